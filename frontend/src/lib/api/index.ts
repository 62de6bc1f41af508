// The command client: one function per back-end command and the agent-event
// subscription. Every call is one request through the bridge; its result or error
// string reaches the caller unchanged (trackUsage alone never rejects). Optional
// arguments the caller leaves out go as null, so each request carries every key the
// command reads.
import { invoke, listen, type Unlisten } from './bridge';
import type {
	AccountProfileInput,
	AgentEvent,
	AllowRule,
	Announcement,
	CheckpointDiff,
	CheckpointSummary,
	ConfigView,
	CreatedPrompt,
	ExploreSubmission,
	ExportedSkill,
	FeaturedSkill,
	HistoryMessage,
	LlmProfileInput,
	LocalSkill,
	McpServerInput,
	PlanMode,
	PromptInput,
	RollbackResult,
	SendOptions,
	TaskAgent,
	TaskSuite,
	TestConnectionArgs,
	TestOrbelwrightArgs,
	UpdateCheck,
	UsageContext,
	WorkspaceCheckpoint
} from './types';

export type * from './types';
export type { Unlisten } from './bridge';

/** The only event the back end sends to the page. */
export const AGENT_EVENT_CHANNEL = 'agent-event';

/** The usage context's default `client`. */
export const USAGE_CLIENT = 'tavrin-desktop';

// Settings and model profiles.

export const getConfig = () => invoke<ConfigView>('get_config');

/** The settings read the boot page sent before the start script ran, once; null when
 *  there is none (a page without the shell) or it was taken already. */
export function takeBootConfig(): Promise<ConfigView> | null {
	const holder = globalThis as { __tavrinBootConfig?: Promise<ConfigView> };
	const answer = holder.__tavrinBootConfig;
	delete holder.__tavrinBootConfig;
	return answer && typeof answer.then === 'function' ? answer : null;
}

export const saveConfig = (updates: Record<string, string>) => invoke<ConfigView>('save_config', { updates });

/** True when the test request succeeded; any other value counts as failure. */
export const testConnection = (args?: TestConnectionArgs | null) => invoke<unknown>('test_connection', { args: args ?? null });

export const upsertLlmProfile = (profile: LlmProfileInput) => invoke<ConfigView>('upsert_llm_profile', { args: profile });

export const deleteLlmProfile = (id: string) => invoke<ConfigView>('delete_llm_profile', { id });

export const setActiveLlmProfile = (id: string) => invoke<ConfigView>('set_active_llm_profile', { id });

// Hosted-platform accounts.

export const upsertMcpProfile = (profile: AccountProfileInput) => invoke<ConfigView>('upsert_mcp_profile', { args: profile });

export const deleteMcpProfile = (id: string) => invoke<ConfigView>('delete_mcp_profile', { id });

export const setActiveMcpProfile = (id: string) => invoke<ConfigView>('set_active_mcp_profile', { id });

export const clearMcpProfileToken = (id: string) => invoke<ConfigView>('clear_mcp_profile_token', { id });

// MCP servers.

export const upsertMcpServer = (server: McpServerInput) => invoke<ConfigView>('upsert_mcp_server', { args: server });

export const importMcpServers = (json: string, replace = false) => invoke<ConfigView>('import_mcp_servers', { args: { json, replace } });

export const addOrbelwrightMcpPreset = () => invoke<ConfigView>('add_orbelwright_mcp_preset');

export const deleteMcpServer = (id: string) => invoke<ConfigView>('delete_mcp_server', { id });

export const setMcpServerEnabled = (id: string, enabled: boolean) => invoke<ConfigView>('set_mcp_server_enabled', { id, enabled });

export const testMcpServer = (id: string) => invoke<string>('test_mcp_server', { id });

// Skills.

export const listSkills = () => invoke<FeaturedSkill[]>('list_skills');

export const listLocalSkills = () => invoke<LocalSkill[]>('list_local_skills');

export const exportSkill = (slug: string) => invoke<ExportedSkill>('export_skill', { slug });

/** A sentence; one containing "成功" reports success. */
export const testOrbelwright = (args?: TestOrbelwrightArgs | null) => invoke<string>('test_orbelwright', { args: args ?? null });

// Chat turns.

/** Resolves with null once the turn has ended; its output arrives as agent events. */
export function sendMessage(message: string, history: HistoryMessage[] = [], planMode: PlanMode | string = 'auto', options: SendOptions = {}): Promise<null> {
	const images = options.images && options.images.length > 0 ? options.images : null;
	return invoke<null>('send_message', {
		message,
		images,
		history,
		planMode,
		profileId: options.profileId ?? null,
		model: options.model ?? null,
		chatSessionId: options.chatSessionId ?? null,
		resume: options.resume ?? false,
		rewindToUser: options.rewindToUser ?? null,
		rewindDrop: options.rewindDrop ?? false,
		recording: options.recording ?? null
	});
}

// Allow rules.

export const getAllowRules = () => invoke<AllowRule[]>('get_allow_rules');

export const removeAllowRule = (tool: string, scope: string, value: string) => invoke<AllowRule[]>('remove_allow_rule', { tool, scope, value });

export const clearAllowRules = () => invoke<AllowRule[]>('clear_allow_rules');

// Agent sessions and checkpoints.

export const clearAgentSession = (chatSessionId: string) => invoke<null>('clear_agent_session', { chatSessionId });

export const dropAgentMemory = (chatSessionId: string) => invoke<null>('drop_agent_memory', { chatSessionId });

export const listSessionCheckpoints = (chatSessionId: string) => invoke<CheckpointSummary[]>('list_session_checkpoints', { chatSessionId });

export const diffSessionCheckpoints = (chatSessionId: string, fromEpoch: number, toEpoch: number) =>
	invoke<CheckpointDiff>('diff_session_checkpoints', { chatSessionId, fromEpoch, toEpoch });

export const rollbackSessionEpoch = (chatSessionId: string, targetEpoch: number) =>
	invoke<RollbackResult>('rollback_session_epoch', { chatSessionId, targetEpoch });

export const gcOrphanAgentSessions = (workDir: string, keepIds: string[]) => invoke<number>('gc_orphan_agent_sessions', { workDir, keepIds });

export const latestWorkspaceCheckpoint = (workDir: string, excludeSessionId?: string | null) =>
	invoke<WorkspaceCheckpoint | null>('latest_workspace_checkpoint', {
		workDir,
		excludeSessionId: excludeSessionId ?? null
	});

// The running generation.

export const cancelGeneration = () => invoke<null>('cancel_generation');

export const respondConfirmation = (id: string, approved: boolean, remember?: AllowRule | null) =>
	invoke<null>('respond_confirmation', { id, approved, remember: remember ?? null });

export const respondPlan = (id: string, approved: boolean) => invoke<null>('respond_plan', { id, approved });

// Hosted platform.

export const listSuites = () => invoke<TaskSuite[]>('list_suites');

export const listAgents = () => invoke<TaskAgent[]>('list_agents');

export const createPrompt = (prompt: PromptInput) => invoke<CreatedPrompt>('create_prompt', { args: prompt });

export const submitExplore = (promptId: string) => invoke<ExploreSubmission>('submit_explore', { args: { prompt_id: promptId } });

/** Sends one usage record; never rejects. Entries that are null or undefined are left
 *  out, the others go as text, and a `client` entry replaces the default. */
export async function trackUsage(action: string, context: UsageContext = {}): Promise<void> {
	const sent: Record<string, string> = { client: USAGE_CLIENT };
	for (const [key, value] of Object.entries(context ?? {})) {
		if (value !== null && value !== undefined) sent[key] = String(value);
	}
	try {
		await invoke('track_usage', { action, context: sent });
	} catch {
		// Usage records are best effort.
	}
}

/** The back end runs it with the active model settings. */
export const runSuite = (id: string) => invoke<null>('run_suite', { id });

export const runAgent = (id: string) => invoke<null>('run_agent', { id });

// Work directory.

export const getWorkDir = () => invoke<string>('get_work_dir');

/** Resolves with the directory as the back end stored it. */
export const setWorkDir = (path: string) => invoke<string>('set_work_dir', { path });

/** The chosen folder, or null when the dialog was cancelled. */
export const browseWorkDir = () => invoke<string | null>('browse_work_dir');

export const openFolderPath = (path: string) => invoke<null>('open_folder_path', { path });

// Window and desktop shell.

export const setTitlebarTheme = (dark: boolean) => invoke<null>('set_titlebar_theme', { dark });

export const finishStartup = (dark: boolean) => invoke<null>('finish_startup', { dark });

export const clearTaskbarProgress = () => invoke<null>('clear_taskbar_progress');

export const setWindowTitle = (title: string) => invoke<null>('set_window_title', { title });

// Announcements and updates.

export const fetchAnnounce = () => invoke<Announcement | null>('fetch_announce');

export const checkUpdate = () => invoke<UpdateCheck>('check_update');

export const installUpdate = () => invoke<null>('install_update');

export const startAccountConnect = () => invoke<ConfigView>('start_account_connect');

export const openExternalUrl = (url: string) => invoke<null>('open_external_url', { url });

export const setCompactMode = (compact: boolean) => invoke<null>('set_compact_mode', { compact });

export const saveWindowState = (maximized: boolean) => invoke<null>('save_window_state', { maximized });

/** Calls `handler` with each agent-event payload, in the order the back end emitted
 *  them; resolves, once registered, with the function that ends the subscription. */
export const listenAgentEvents = (handler: (event: AgentEvent) => void): Promise<Unlisten> => listen<AgentEvent>(AGENT_EVENT_CHANNEL, handler);

export const snapCompactWindow = () => invoke<null>('snap_compact_window');
