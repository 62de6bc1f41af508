// The model providers the settings, the first-run wizard, the model menu and the
// command palette offer, and the guess whether a model can see images.

export interface ProviderPreset {
	key: string;
	label: string;
	/** The OpenAI-compatible base the form fills in; empty for a custom provider. */
	apiBase: string;
	models: readonly string[];
}

export const CUSTOM_PROVIDER_LABEL = '自定义';

export const providerTable: readonly ProviderPreset[] = [
	{ key: 'custom', label: CUSTOM_PROVIDER_LABEL, apiBase: '', models: [] },
	{ key: 'deepseek', label: 'DeepSeek', apiBase: 'https://api.deepseek.com', models: ['deepseek-v4-flash', 'deepseek-v4-pro'] },
	{
		key: 'openai',
		label: 'OpenAI',
		apiBase: 'https://api.openai.com/v1',
		models: ['gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo', 'o1-mini']
	},
	{
		key: 'zhipu',
		label: '智谱',
		apiBase: 'https://open.bigmodel.cn/api/paas/v4',
		models: ['glm-4-flash', 'glm-4-plus', 'glm-4.5']
	},
	{
		key: 'kimi',
		label: 'Kimi',
		apiBase: 'https://api.moonshot.cn/v1',
		models: ['kimi-k2.5', 'moonshot-v1-auto', 'moonshot-v1-8k']
	},
	{ key: 'minimax', label: 'MiniMax', apiBase: 'https://api.minimax.chat/v1', models: ['MiniMax-M2.5', 'abab6.5s-chat'] },
	{ key: 'ollama', label: 'Ollama 本地', apiBase: 'http://127.0.0.1:11434/v1', models: ['llama3.2', 'qwen2.5', 'deepseek-r1'] },
	{
		key: 'anthropic',
		label: 'Anthropic',
		apiBase: 'https://api.anthropic.com/v1',
		models: ['claude-sonnet-4-20250514', 'claude-3.5-sonnet', 'claude-3-opus', 'claude-3-haiku']
	}
];

export function providerPreset(key: string): ProviderPreset | undefined {
	return providerTable.find((p) => p.key === key);
}

/** The preset's label; an unknown key is its own label, an empty one "自定义". */
export function providerLabelOf(key: string | null | undefined): string {
	if (!key) return CUSTOM_PROVIDER_LABEL;
	return providerPreset(key)?.label ?? key;
}

const VISION_HINTS = ['gpt-4o', 'gpt-4', 'claude', 'kimi', 'moonshot', 'qwen', 'glm-4v', 'gemini', 'vision'];

/** A guess from the name; DeepSeek models never see images. */
export function modelSupportsVision(model: string | null | undefined): boolean {
	const name = (model ?? '').toLowerCase();
	if (name.includes('deepseek')) return false;
	return VISION_HINTS.some((hint) => name.includes(hint));
}
