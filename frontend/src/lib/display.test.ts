import { describe, expect, test } from 'vitest';
import { folderLabel } from '$lib/paths';
import { modelSupportsVision, providerLabelOf, providerTable } from '$lib/providers';

describe('providers', () => {
	test('the presets in their order, each with its label, base and models', () => {
		expect(providerTable.map((p) => [p.key, p.label, p.models.length])).toEqual([
			['custom', '自定义', 0],
			['deepseek', 'DeepSeek', 2],
			['openai', 'OpenAI', 4],
			['zhipu', '智谱', 3],
			['kimi', 'Kimi', 3],
			['minimax', 'MiniMax', 2],
			['ollama', 'Ollama 本地', 3],
			['anthropic', 'Anthropic', 4]
		]);
		const base = (key: string) => providerTable.find((p) => p.key === key)!.apiBase;
		expect(base('custom')).toBe('');
		expect(base('ollama')).toBe('http://127.0.0.1:11434/v1');
		expect(new URL(base('deepseek')).pathname).toBe('/');
		expect(new URL(base('zhipu')).pathname).toBe('/api/paas/v4');
		for (const key of ['openai', 'kimi', 'minimax', 'anthropic']) expect(new URL(base(key)).pathname).toBe('/v1');
		expect(providerTable.find((p) => p.key === 'deepseek')!.models).toEqual(['deepseek-v4-flash', 'deepseek-v4-pro']);
	});

	test.each([
		['kimi', 'Kimi'],
		['ollama', 'Ollama 本地'],
		['groq', 'groq'],
		['', '自定义'],
		[null, '自定义']
	])('providerLabelOf(%j) = %s', (key, label) => {
		expect(providerLabelOf(key)).toBe(label);
	});

	test.each<[string | null, boolean]>([
		['deepseek-vision', false],
		['DeepSeek-V4-Pro', false],
		['QWEN2.5-VL', true],
		['gpt-4o-mini', true],
		['gpt-4-turbo', true],
		['claude-3-haiku', true],
		['moonshot-v1-8k', true],
		['glm-4v-plus', true],
		['glm-4-plus', false],
		['gemini-2.0-flash', true],
		['llava-vision', true],
		['llama3.2', false],
		['', false],
		[null, false]
	])('modelSupportsVision(%j) = %s', (model, sees) => {
		expect(modelSupportsVision(model)).toBe(sees);
	});
});

test.each<[string | null, string]>([
	['\\\\?\\C:\\Users\\dev\\project\\', 'project'],
	['C:\\Users\\dev\\tavrin', 'tavrin'],
	['/home/dev/work/', 'work'],
	['/home/dev/work', 'work'],
	['relative', 'relative'],
	['/', '/'],
	['\\\\?\\', '\\\\?\\'],
	['', '工作区'],
	[null, '工作区']
])('folderLabel(%j) = %s', (path, label) => {
	expect(folderLabel(path)).toBe(label);
});
