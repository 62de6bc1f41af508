// The shapes of the commands' arguments and results as the interface uses them. The
// back end's records keep their snake_case keys.

export interface AccountProfileView {
	id: string;
	label: string;
	api_base: string;
	api_token_masked: string | null;
	api_token_set: boolean;
}

export interface McpServerView {
	id: string;
	label: string;
	transport: string;
	enabled: boolean;
	command: string | null;
	args: string[];
	/** Variable name → its masked value. */
	env: Record<string, string>;
	/** Variable name → whether a value is stored. */
	env_set?: Record<string, boolean>;
	cwd: string | null;
	url: string | null;
	auth_set: boolean;
	auth_masked: string | null;
}

export interface LlmProfileView {
	id: string;
	label: string;
	provider: string;
	api_base: string;
	api_key_masked: string | null;
	api_key_set: boolean;
	model: string;
	supports_images: boolean;
}

export interface LocalVisionView {
	enabled: boolean;
	api_base: string;
	model: string;
	timeout_secs: number;
}

/** The masked settings snapshot every settings command answers with. */
export interface ConfigView {
	api_base: string;
	api_token_masked: string | null;
	api_token_set: boolean;
	active_mcp_id: string | null;
	mcp_profiles: AccountProfileView[];
	mcp_servers: McpServerView[];
	llm_provider: string;
	llm_api_base: string;
	llm_api_key_masked: string | null;
	llm_api_key_set: boolean;
	llm_model: string;
	active_profile_id: string | null;
	llm_profiles: LlmProfileView[];
	max_iterations: number;
	sediment_visibility: string;
	local_vision: LocalVisionView;
}

export interface TestConnectionArgs {
	profile_id?: string | null;
	llm_api_key?: string | null;
	llm_api_base?: string | null;
	llm_model?: string | null;
}

export interface TestOrbelwrightArgs {
	profile_id?: string | null;
	api_token?: string | null;
	api_base?: string | null;
}

export interface LlmProfileInput {
	id: string;
	label?: string;
	provider: string;
	api_base: string;
	model: string;
	api_key?: string;
}

export interface AccountProfileInput {
	id: string;
	label?: string;
	api_base: string;
	api_token?: string;
}

export interface McpServerInput {
	id: string;
	label?: string;
	transport: string;
	enabled?: boolean;
	command?: string | null;
	args?: string[];
	env?: Record<string, string>;
	cwd?: string | null;
	url?: string | null;
	headers?: Record<string, string>;
	auth_token?: string | null;
}

export interface FeaturedSkill {
	slug: string;
	title: string;
	description: string;
	version: string;
	install_phrase: string;
	sync_phrase: string;
	price_display: string;
}

export interface LocalSkill {
	slug: string;
	title: string;
	description: string;
	scope: 'workspace' | 'user' | string;
	rel_path: string;
}

export interface ExportedSkill {
	files: number;
	path: string;
}

export interface HistoryMessage {
	role: string;
	content: string;
	images?: string[];
}

export type PlanMode = 'auto' | 'on' | 'off';

export interface SendOptions {
	images?: string[] | null;
	profileId?: string | null;
	model?: string | null;
	chatSessionId?: string | null;
	resume?: boolean;
	rewindToUser?: string | null;
	rewindDrop?: boolean;
	recording?: boolean | null;
}

export interface AllowRule {
	tool: string;
	scope: 'command' | 'path' | string;
	value: string;
}

export interface CheckpointSummary {
	epoch: number;
	parent_epoch: number;
	compression_level: string;
	summary_preview: string;
	created_at: string;
}

export interface CheckpointDiff {
	from_epoch: number;
	to_epoch: number;
	summary_changed: boolean;
	text: string;
}

export interface RollbackResult {
	epoch: number;
	summary: string;
	resume_text: string;
	/** The engine's estimate of the restored session's context. */
	context_tokens?: number;
}

export interface WorkspaceCheckpoint {
	session_id: string;
	epoch: number;
	summary_preview: string;
	resume_text: string;
	created_at: string;
}

export interface TaskSuite {
	id: string;
	title: string;
	description: string | null;
	tags: string[];
	step_count: number;
	updated_at: string;
}

export interface TaskAgent {
	id: string;
	name: string;
	task_suite_id: string | null;
	task_suite_title: string | null;
	trigger_mode: string | null;
	file_write_permission: string | null;
	step_strategy: string | null;
	failure_policy: string | null;
	updated_at: string;
}

export interface PromptInput {
	title: string;
	content: string;
	description?: string | null;
	tags?: string[] | null;
}

export interface CreatedPrompt {
	id: string;
	title?: string;
	updated_at?: string;
}

export interface ExploreSubmission {
	system_prompt_id: string;
	slug: string;
	status: string;
	already_submitted: boolean;
}

export interface Announcement {
	id: string;
	title: string;
	body: string;
	url: string;
}

export interface UpdateCheck {
	available: boolean;
	current_version: string;
	latest_version: string;
	release_notes: string;
	download_url: string;
}

/** Usage context values; null and undefined entries are left out. */
export type UsageContext = Record<string, string | number | boolean | null | undefined>;

export interface PlanStep {
	description: string;
	status: string;
}

export interface UsageLayers {
	hot_msgs: number;
	warm_entries: number;
	cold_entries: number;
	hot_tokens: number;
	warm_tokens: number;
	cold_tokens: number;
	total_tokens: number;
	limit: number;
}

/** One payload of the "agent-event" stream, tagged by `type`. */
export type AgentEvent =
	| { type: 'token'; text: string }
	| { type: 'tool_start'; name: string; call_id: string }
	| { type: 'tool_output'; name: string; call_id: string; text: string }
	| {
			type: 'tool_done';
			name: string;
			call_id: string;
			success: boolean;
			summary: string;
			metrics?: Record<string, unknown>;
	  }
	| { type: 'confirm_request'; id: string; tool: string; message: string; place?: string; mcp_tool?: string; mcp_server?: string }
	| { type: 'plan_proposed'; id: string; plan: { title: string; steps: PlanStep[] } }
	| { type: 'plan_approved' }
	| { type: 'plan_rejected' }
	| { type: 'plan_step_start'; index: number; description: string }
	| { type: 'plan_step_done'; index: number; description: string }
	| {
			type: 'usage';
			iteration: number;
			input_tokens: number;
			output_tokens: number;
			context_tokens: number;
			context_limit: number;
			compacted: boolean;
			layers: UsageLayers;
	  }
	| {
			type: 'done';
			response: string;
			iterations: number;
			input_tokens: number;
			output_tokens: number;
			context_tokens: number;
			context_limit: number;
			hit_iteration_cap: boolean;
	  }
	| { type: 'error'; message: string }
	| { type: 'notice'; message: string }
	| { type: 'cancelled'; message: string };
