// Masked settings snapshots as the settings commands answer them, for the settings
// form's tests in node and in the browser.
import type { AccountProfileView, ConfigView, LlmProfileView, McpServerView } from '$lib/api';

export const llmProfile = (over: Partial<LlmProfileView> = {}): LlmProfileView => ({
	id: 'default',
	label: 'DeepSeek',
	provider: 'deepseek',
	api_base: 'https://api.deepseek.com',
	api_key_masked: null,
	api_key_set: false,
	model: 'deepseek-v4-flash',
	supports_images: false,
	...over
});

export const account = (over: Partial<AccountProfileView> = {}): AccountProfileView => ({
	id: 'default',
	label: 'Orbelwright',
	api_base: 'https://www.orbelwright.com',
	api_token_masked: null,
	api_token_set: false,
	...over
});

export const mcpServer = (over: Partial<McpServerView> = {}): McpServerView => ({
	id: 'fs',
	label: 'fs',
	transport: 'stdio',
	enabled: true,
	command: 'npx',
	args: ['-y', '@modelcontextprotocol/server-filesystem'],
	env: {},
	cwd: null,
	url: null,
	auth_set: false,
	auth_masked: null,
	...over
});

/** A snapshot whose top-level model fields follow the active profile. */
export function configView(over: Partial<ConfigView> = {}): ConfigView {
	const profiles = over.llm_profiles ?? [llmProfile()];
	const activeId = over.active_profile_id !== undefined ? over.active_profile_id : (profiles[0]?.id ?? null);
	const active = profiles.find((p) => p.id === activeId) ?? profiles[0];
	const accounts = over.mcp_profiles ?? [account()];
	const activeMcp = over.active_mcp_id !== undefined ? over.active_mcp_id : (accounts[0]?.id ?? null);
	const acct = accounts.find((a) => a.id === activeMcp);
	return {
		api_base: acct?.api_base ?? 'https://www.orbelwright.com',
		api_token_masked: acct?.api_token_masked ?? null,
		api_token_set: acct?.api_token_set ?? false,
		active_mcp_id: activeMcp,
		mcp_profiles: accounts,
		mcp_servers: [],
		llm_provider: active?.provider ?? 'deepseek',
		llm_api_base: active?.api_base ?? '',
		llm_api_key_masked: active?.api_key_masked ?? null,
		llm_api_key_set: active?.api_key_set ?? false,
		llm_model: active?.model ?? '',
		active_profile_id: activeId,
		llm_profiles: profiles,
		max_iterations: 25,
		sediment_visibility: 'explore',
		local_vision: { enabled: true, api_base: 'http://127.0.0.1:11434/v1', model: 'qwen3-vl:8b', timeout_secs: 60 },
		...over
	};
}

/** A stored key on the default profile: the state after a finished first run. */
export const keyedView = (over: Partial<ConfigView> = {}) =>
	configView({
		llm_profiles: [llmProfile({ api_key_set: true, api_key_masked: 'sk-a••••wxyz' })],
		...over
	});
