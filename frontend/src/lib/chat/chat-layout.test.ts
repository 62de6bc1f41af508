// The chat view's pure parts: rows and their window, the status rail, the usage
// meter, the plan-mode switch and the model menu.
import { describe, expect, test } from 'vitest';
import { filterModelEntries, imagesAllowed, modelChipText, modelMenuEntries, MODEL_SEARCH_FROM } from '$lib/chat/model-selection';
import { nextPlanMode, replyPercent, streamStatus, usageMeter, type StreamStatusInput } from '$lib/chat/stream-status';
import { buildRows, computeWindow, estimateRowHeight, keepRowIdentity, rowClasses, rowKey, type TranscriptBlock } from '$lib/chat/transcript';
import type { SessionItem, ToolItem } from '$lib/stores/session-types';
import { initialUsage } from '$lib/stores/usage.svelte';

const msg = (id: string, role: 'user' | 'assistant' = 'assistant'): SessionItem => ({ id, type: 'message', role, content: id });
const tool = (id: string, extra: Partial<ToolItem> = {}): ToolItem => ({
	id,
	type: 'tool',
	name: 'read_file',
	done: true,
	error: false,
	summary: '',
	detail: '',
	...extra
});
const plan = (phase: 'proposed' | 'approved' | 'rejected', statuses: string[]): SessionItem => ({
	id: `p-${phase}`,
	type: 'plan',
	title: 't',
	phase,
	steps: statuses.map((status, i) => ({ description: `s${i + 1}`, status: status as never }))
});

describe('rows', () => {
	test('keys, classes and estimates', () => {
		const items = [msg('u1', 'user'), tool('t1'), tool('t2', { done: false }), tool('t3', { expanded: true }), msg('a1'), msg('u2', 'user')];
		const rows = buildRows(items, null);
		expect(rows.map(rowKey)).toEqual(['u1', 't1', 't2', 't3', 'a1', 'u2']);
		expect(rows.map((r) => rowClasses(r, items).join(' '))).toEqual([
			'',
			'is-tool tool-stack-start',
			'is-tool tool-stack-mid',
			'is-tool tool-stack-end',
			'',
			'is-turn-start'
		]);
		expect(rows.map(estimateRowHeight)).toEqual([180, 72, 280, 280, 180, 180]);
		const group: TranscriptBlock = { kind: 'tool_group', items: [tool('a'), tool('b', { done: false }), tool('c')], startIndex: 1 };
		expect([rowKey(group), estimateRowHeight(group), rowClasses(group, items).join(' ')]).toEqual([
			'g-a-b-c',
			44 + 30 + 280 + 30,
			'is-tool tool-stack-start tool-stack-end'
		]);
		expect(estimateRowHeight({ kind: 'single', item: plan('proposed', []), index: 0 })).toBe(260);
	});

	test('a rebuild keeps unchanged rows and replaces changed ones', () => {
		const items = [msg('a'), msg('b'), msg('c')];
		const first = buildRows(items, null);
		const changed = [items[0], { ...items[1], content: 'new' } as SessionItem, items[2]];
		const second = keepRowIdentity(first, buildRows(changed, null));
		expect(second.map((r, i) => r === first[i])).toEqual([true, false, true]);
		const shifted = keepRowIdentity(first, buildRows([msg('z'), ...items], null));
		expect(shifted.some((r) => first.includes(r))).toBe(false);
	});

	test.each([
		['one appended', (i: SessionItem[]) => [...i, msg('d')], [true, true, true, false]],
		['the last replaced, one appended', (i: SessionItem[]) => [i[0], i[1], { ...i[2], content: 'x' } as SessionItem, msg('d')], [true, true, false, false]],
		['one removed in the middle', (i: SessionItem[]) => [i[0], i[2]], [true, false]],
		['the last removed', (i: SessionItem[]) => [i[0], i[1]], [true, true]]
	])('a rebuild with %s keeps exactly the rows that stayed where they were', (_, change, kept) => {
		const items = [msg('a'), msg('b'), msg('c')];
		const first = keepRowIdentity([], buildRows(items, null));
		const next = keepRowIdentity(first, buildRows(change(items), null));
		expect(next.map((r) => first.includes(r))).toEqual(kept);
		expect(next.map(rowKey)).toEqual(change(items).map((i) => i.id));
	});
});

describe('windowing', () => {
	const uniform = (n: number, h = 100) => Array.from({ length: n }, () => h);

	test('40 rows or fewer render whole', () => {
		expect(computeWindow({ heights: uniform(40), scrollTop: 0, viewportHeight: 720, stickToBottom: false })).toEqual({
			first: 0,
			end: 40,
			padTop: 0,
			padBottom: 0
		});
	});

	test.each([
		// 300 rows of 100 + 14: total 34186; stuck to the bottom the anchor is 33466.
		{ scrollTop: 0, stick: true, first: 279, end: 300 },
		{ scrollTop: 0, stick: false, first: 0, end: 21 },
		{ scrollTop: 11400, stick: false, first: 85, end: 121 },
		// 120 px from the bottom counts as the bottom.
		{ scrollTop: 34186 - 720 - 100, stick: false, first: 279, end: 300 }
	])('scrollTop $scrollTop, stuck $stick: rows $first to $end', ({ scrollTop, stick, first, end }) => {
		const w = computeWindow({ heights: uniform(300), scrollTop, viewportHeight: 720, stickToBottom: stick });
		expect([w.first, w.end]).toEqual([first, end]);
		expect(w.padTop).toBe(first * 114);
		expect(w.padBottom).toBe((300 - end) * 114);
		// The blocks and the rendered rows keep the whole height.
		expect(w.padTop + w.padBottom + (end - first) * 114).toBe(300 * 114);
	});

	test.each([
		// Stuck to the bottom the band is the last 720 px (the rows from 293), one row spare.
		{ scrollTop: 0, stick: true, first: 292, end: 300 },
		{ scrollTop: 11400, stick: false, first: 98, end: 108 }
	])('first drawing, scrollTop $scrollTop: only the rows in view, $first to $end', ({ scrollTop, stick, first, end }) => {
		const w = computeWindow({ heights: uniform(300), scrollTop, viewportHeight: 720, stickToBottom: stick, first: true });
		expect([w.first, w.end]).toEqual([first, end]);
		expect(w.padTop + w.padBottom + (end - first) * 114).toBe(300 * 114);
		const later = computeWindow({ heights: uniform(300), scrollTop, viewportHeight: 720, stickToBottom: stick });
		expect(later.first).toBeLessThan(w.first);
	});

	test('measured heights move the window', () => {
		const heights = uniform(100);
		heights.fill(1000, 0, 10);
		const w = computeWindow({ heights, scrollTop: 0, viewportHeight: 720, stickToBottom: false });
		expect([w.first, w.end]).toEqual([0, 7]);
	});
});

describe('status rail', () => {
	const input = (extra: Partial<StreamStatusInput> = {}): StreamStatusInput => ({
		items: [],
		usage: initialUsage(),
		planMode: 'off',
		now: 65_000,
		streamStartedAt: 0,
		streamingBubbleId: null,
		streamingContent: '',
		...extra
	});

	test.each([
		[10, 36],
		[1000, 84],
		[1561, 89],
		[1562, 90],
		[100_000, 90]
	])('a reply of %i characters fills %i %%', (chars, pct) => {
		expect(replyPercent(chars)).toBe(pct);
		const s = streamStatus(input({ streamingBubbleId: 'b', streamingContent: 'x'.repeat(chars) }));
		expect([s.phase, s.progressPct, s.progressLabel, s.indeterminate]).toEqual(['回复', pct, `已接收 ${chars} 字`, false]);
	});

	test.each([
		[
			'confirmation',
			input({ confirmation: { open: true, tool: 'run_command' }, items: [tool('t', { done: false })] }),
			['确认', '等待确认 · run_command', '确认请求', null, true]
		],
		[
			'running tool above a plan',
			input({ items: [plan('approved', ['in_progress']), tool('t', { done: false, name: 'grep' })] }),
			['工具', '正在调用 grep', '工具输出', null, true]
		],
		['proposed plan', input({ items: [plan('proposed', ['pending', 'pending'])] }), ['计划', '计划已提出，等待批准', '计划', 0, false]],
		[
			'second of four steps, one done',
			input({ items: [plan('approved', ['done', 'in_progress', 'pending', 'pending'])] }),
			['执行', '第 2/4 步 · s2', '计划步骤', 25, false]
		],
		['approved, between steps', input({ items: [plan('approved', ['done', 'pending', 'pending'])] }), ['执行', '按计划执行中', '计划步骤', 33, false]],
		[
			'a rejected plan does not stop the scan',
			input({ items: [tool('t', { done: false }), plan('rejected', ['pending'])] }),
			['工具', '正在调用 read_file', '工具输出', null, true]
		],
		['thinking', input({ streamingBubbleId: 'b' }), ['思考', '正在思考…', '流式', null, true]],
		['plan mode auto: the back end may not plan', input({ planMode: 'auto' }), ['处理', '处理中…', '自动', null, true]],
		['plan mode on, before the first model call', input({ planMode: 'on' }), ['处理', '正在生成计划…', '计划', null, true]],
		['plan mode on, between model calls', input({ planMode: 'on', usage: { ...initialUsage(), iterations: 2 } }), ['处理', '处理中…', '计划', null, true]],
		['plan mode off', input({ planMode: 'off' }), ['处理', '处理中…', '流式', null, true]],
		// Only the running turn counts: the items after the last user message.
		[
			'a finished plan of an earlier turn',
			input({ items: [msg('u1', 'user'), plan('approved', ['done', 'done', 'done']), msg('u2', 'user')] }),
			['处理', '处理中…', '流式', null, true]
		],
		[
			"an earlier turn's plan in plan mode on, the new turn between calls",
			input({
				planMode: 'on',
				usage: { ...initialUsage(), iterations: 1 },
				items: [msg('u1', 'user'), plan('approved', ['done']), msg('u2', 'user'), tool('t')]
			}),
			['处理', '处理中…', '计划', null, true]
		],
		[
			"a library run's plan after its user message",
			input({ items: [msg('u1', 'user'), plan('approved', ['in_progress', 'pending'])] }),
			['执行', '第 1/2 步 · s1', '计划步骤', 0, false]
		]
	])('%s', (_name, given, [phase, summary, format, pct, indeterminate]) => {
		const s = streamStatus(given);
		expect([s.phase, s.summary, s.format, s.progressPct, s.indeterminate]).toEqual([phase, summary, format, pct, indeterminate]);
	});

	test('base labels', () => {
		const quiet = streamStatus(input());
		expect([quiet.elapsedLabel, quiet.tokensLabel, quiet.iterLabel, quiet.contextLabel]).toEqual(['1m 05s', '估算中', '准备中', 'Ctx 0/64k']);
		const busy = streamStatus(input({ usage: { ...initialUsage(), inputTokens: 1000, outputTokens: 234, iterations: 3, contextTokens: 12345 } }));
		expect([busy.tokensLabel, busy.iterLabel, busy.contextLabel]).toEqual(['1.2k tok', '第 3 轮', 'Ctx 12k/64k']);
	});
});

describe('usage meter and plan switch', () => {
	test('a single bar without archived layers; three segments with them', () => {
		const u = { ...initialUsage(), contextTokens: 32000, inputTokens: 10, outputTokens: 5, iterations: 2 };
		const single = usageMeter(u, 50);
		expect(single).toMatchObject({
			segments: null,
			barPct: 50,
			title: 'Context 占用与本轮 tokens（估算）',
			context: 'Ctx 32k/64k',
			turn: '15',
			iterations: '2 次'
		});
		const layers = {
			hot_msgs: 3,
			warm_entries: 2,
			cold_entries: 1,
			hot_tokens: 16000,
			warm_tokens: 8000,
			cold_tokens: 8000,
			total_tokens: 32000,
			limit: 64000
		};
		const layered = usageMeter({ ...u, layers }, 50);
		expect(layered.segments).toEqual([
			{ layer: 'hot', pct: 25 },
			{ layer: 'warm', pct: 12.5 },
			{ layer: 'cold', pct: 12.5 }
		]);
		expect(layered.title).toBe('热 16k · 温 8.0k · 冷 8.0k · 归档 3 条');
		expect(usageMeter({ ...u, layers: { ...layers, warm_entries: 0, cold_entries: 0 } }, 50).segments).toBeNull();
		expect(usageMeter(initialUsage(), 0)).toMatchObject({ turn: null, iterations: null });
	});

	test('auto → on → off → auto', () => {
		expect([nextPlanMode('auto'), nextPlanMode('on'), nextPlanMode('off')]).toEqual(['on', 'off', 'auto']);
	});
});

describe('model menu', () => {
	const profile = (id: string, provider: string, model: string, label = id) => ({
		id,
		label,
		provider,
		model,
		api_base: '',
		api_key_masked: null,
		api_key_set: true,
		supports_images: false
	});
	const config = (profiles: ReturnType<typeof profile>[], extra = {}) =>
		({
			active_profile_id: profiles[0]?.id ?? null,
			llm_model: '',
			llm_provider: '',
			llm_profiles: profiles,
			local_vision: { enabled: false },
			...extra
		}) as never;

	test('preset models per profile, the own model first, pairs listed once', () => {
		const view = config([profile('a', 'deepseek', 'deepseek-v4-pro', '甲'), profile('b', 'deepseek', 'deepseek-v4-pro'), profile('c', 'nobody', 'mine')]);
		expect(modelMenuEntries({}, view).map((e) => `${e.profileId}/${e.label}/${e.model}`)).toEqual([
			'a/甲/deepseek-v4-flash',
			'a/甲/deepseek-v4-pro',
			'b/b/deepseek-v4-flash',
			'b/b/deepseek-v4-pro',
			'c/c/mine'
		]);
	});

	test('a session bound to a model its preset lacks shows that model first in its profile', () => {
		const view = config([profile('a', 'kimi', 'kimi-k2.5'), profile('b', 'openai', 'gpt-4o')]);
		const entries = modelMenuEntries({ llmProfileId: 'b', llmModel: ' my-tuned ' }, view);
		expect(entries.filter((e) => e.profileId === 'b').map((e) => e.model)).toEqual(['my-tuned', 'gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo', 'o1-mini']);
		expect(entries.filter((e) => e.profileId === 'a').map((e) => e.model)[0]).toBe('kimi-k2.5');
	});

	test('without profiles one entry from the settings, labelled by the provider', () => {
		const view = config([], { active_profile_id: 'default', llm_model: 'm1', llm_provider: 'ollama' });
		expect(modelMenuEntries(null, view)).toEqual([{ profileId: 'default', label: 'ollama', model: 'm1' }]);
		expect(modelMenuEntries(null, config([], { llm_model: 'm1' }))).toEqual([]);
	});

	test('the search field comes from seven entries; the filter reads label and model', () => {
		const view = config([profile('a', 'openai', 'gpt-4o', '工作'), profile('b', 'minimax', 'MiniMax-M2.5')]);
		const entries = modelMenuEntries(null, view);
		expect(entries).toHaveLength(6);
		expect(entries.length > MODEL_SEARCH_FROM).toBe(false);
		expect(modelMenuEntries(null, config([profile('a', 'openai', 'x'), profile('b', 'minimax', 'y')])).length > MODEL_SEARCH_FROM).toBe(true);
		expect(filterModelEntries(entries, ' 工作 GPT-4O-m').map((e) => e.model)).toEqual(['gpt-4o-mini']);
		expect(filterModelEntries(entries, 'minimax').map((e) => e.model)).toEqual(['MiniMax-M2.5']);
		expect(filterModelEntries(entries, '   ')).toHaveLength(6);
	});

	test('chip text and images', () => {
		const view = config([profile('a', 'openai', 'gpt-4o', '工作')]);
		expect(modelChipText({ llmModel: 'gpt-4o' }, view)).toBe('工作 · gpt-4o');
		expect(modelChipText({}, config([profile('a', 'openai', '', ' ')]))).toBe('模型');
		expect(modelChipText({}, config([profile('a', 'openai', '', 'gpt-4o')]))).toBe('gpt-4o · 模型');
		expect(modelChipText({ llmModel: 'gpt-4o' }, config([profile('a', 'openai', '', 'gpt-4o')]))).toBe('gpt-4o');
		expect(imagesAllowed({ llmModel: 'deepseek-v4-pro' }, view)).toBe(false);
		expect(imagesAllowed({ llmModel: 'deepseek-v4-pro' }, config([profile('a', 'openai', 'x')], { local_vision: { enabled: true } }))).toBe(true);
		expect(imagesAllowed({ llmModel: 'gpt-4o' }, view)).toBe(true);
	});
});
