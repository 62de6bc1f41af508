// Compact mode: the bar's text, the controller's timers, and what the page's
// agent-event handler does with it and with confirmation requests.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { compactText } from '$lib/compact/compact-text';
import { CompactModeController } from '$lib/compact/compact-mode.svelte';
import { loadStores, session, storedSessions, user } from '../../../tests/session-store-setup';

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('compactText', () => {
	const label = (tool: string) => ({ desktop_click: '点击' })[tool] ?? tool;
	const long = '整理一下桌面上所有的截图文件并按照日期分别放进不同的文件夹里面然后告诉我结果好吗';
	const cases: [string, { finished: boolean; tool: string | null; pinned: boolean; lastUserMessage: string }, string][] = [
		['finished first', { finished: true, tool: 'desktop_click', pinned: true, lastUserMessage: 'x' }, '已完成'],
		['then the tool', { finished: false, tool: 'desktop_click', pinned: true, lastUserMessage: 'x' }, '正在执行 点击'],
		['a tool without a label', { finished: false, tool: 'desktop_magic', pinned: false, lastUserMessage: '' }, '正在执行 desktop_magic'],
		['then pinned', { finished: false, tool: null, pinned: true, lastUserMessage: 'x' }, '紧凑模式'],
		['then the message, trimmed', { finished: false, tool: null, pinned: false, lastUserMessage: '  打开记事本 ' }, '正在执行：打开记事本'],
		['cut to 36 with an ellipsis', { finished: false, tool: null, pinned: false, lastUserMessage: long }, `正在执行：${long.slice(0, 36)}…`],
		['exactly 36 stays whole', { finished: false, tool: null, pinned: false, lastUserMessage: long.slice(0, 36) }, `正在执行：${long.slice(0, 36)}`],
		['otherwise', { finished: false, tool: null, pinned: false, lastUserMessage: '   ' }, 'Tavrin 正在执行桌面操作']
	];
	test.each(cases)('%s', (_name, input, text) => {
		expect(compactText(input, label)).toBe(text);
	});
});

function rigController(result: Promise<unknown> = Promise.resolve(null)) {
	const requests: boolean[] = [];
	const marks: boolean[] = [];
	const c = new CompactModeController({
		setCompactMode: (on) => {
			requests.push(on);
			return result;
		},
		markDocument: (on) => marks.push(on)
	});
	const state = () => ({ mode: c.mode, pinned: c.pinned, tool: c.tool, finished: c.finished });
	return { c, requests, marks, state };
}

describe('controller', () => {
	test('toggle: off enters pinned, a second toggle leaves; an unpinned mode is pinned first', () => {
		const { c, requests, marks, state } = rigController();
		c.toggle();
		expect(state()).toEqual({ mode: true, pinned: true, tool: null, finished: false });
		c.toggle();
		expect(state()).toEqual({ mode: false, pinned: false, tool: null, finished: false });
		c.enter();
		c.enter();
		c.toggle();
		expect(state()).toMatchObject({ mode: true, pinned: true });
		expect([requests, marks]).toEqual([
			[true, false, true],
			[true, false, true]
		]);
	});

	test('pinned: done shows 已完成 for 2,600 ms, then 紧凑模式 again; a run within it cancels the exit', () => {
		vi.useFakeTimers();
		const { c, state } = rigController();
		c.toggle();
		c.scheduleExit();
		vi.advanceTimersByTime(2599);
		expect(state().finished).toBe(true);
		vi.advanceTimersByTime(1);
		expect(state()).toEqual({ mode: true, pinned: true, tool: null, finished: false });
		c.scheduleExit();
		vi.advanceTimersByTime(1000);
		c.beginRun();
		expect(state().finished).toBe(false);
		vi.advanceTimersByTime(5000);
		expect(state().mode).toBe(true);
	});

	test('unpinned: the end of the run leaves compact mode; scheduleExit while off does nothing', () => {
		vi.useFakeTimers();
		const { c, requests, state } = rigController();
		c.scheduleExit();
		expect(state().finished).toBe(false);
		c.enter();
		c.scheduleExit();
		vi.advanceTimersByTime(2600);
		expect(state()).toEqual({ mode: false, pinned: false, tool: null, finished: false });
		expect(requests).toEqual([true, false]);
	});

	test('a refused request leaves the page in the mode it asked for; the next toggle asks the opposite', async () => {
		const { c, requests, state } = rigController(Promise.reject('no overlay'));
		c.toggle();
		await Promise.resolve();
		expect(state().mode).toBe(true);
		c.toggle();
		expect(requests).toEqual([true, false]);
	});
});

async function rigPage() {
	const loaded = await loadStores(
		{ 'tavrin-sessions': storedSessions({ a: session('a', { messages: [user('u1', '点一下')] }) }, 'a') },
		{ set_compact_mode: { ok: null }, respond_confirmation: { ok: null } }
	);
	const { compactMode } = await import('$lib/compact/compact.svelte');
	const confirm = await import('$lib/confirm/confirm.svelte');
	const { s } = loaded;
	const feed = (...events: Record<string, unknown>[]) => events.forEach((e) => s.handleAgentEvent(e as never));
	const state = () => ({ mode: compactMode.mode, pinned: compactMode.pinned, tool: compactMode.tool, finished: compactMode.finished });
	return { ...loaded, compactMode, confirm, feed, state };
}

describe('the page handler', () => {
	test('desktop tools name the bar only in compact mode, and only the named one clears it; done finishes the run', async () => {
		vi.useFakeTimers();
		const r = await rigPage();
		r.s.streamState.beginTurn('a');
		r.feed({ type: 'tool_start', name: 'desktop_click', call_id: 'c0' });
		expect(r.state().tool).toBe(null);
		r.compactMode.toggle();
		r.feed({ type: 'tool_start', name: 'read_file', call_id: 'c1' });
		expect(r.state().tool).toBe(null);
		r.feed({ type: 'tool_start', name: 'desktop_click', call_id: 'c2' }, { type: 'tool_done', name: 'desktop_type', call_id: 'c9', success: true });
		expect(r.state().tool).toBe('desktop_click');
		r.feed({ type: 'tool_done', name: 'desktop_click', call_id: 'c2', success: true });
		expect(r.state().tool).toBe(null);
		r.feed({ type: 'tool_start', name: 'desktop_key', call_id: 'c3' }, { type: 'done', response: '好了' });
		expect(r.state()).toEqual({ mode: true, pinned: true, tool: null, finished: true });
		vi.advanceTimersByTime(2600);
		expect(r.state()).toEqual({ mode: true, pinned: true, tool: null, finished: false });
	});

	test('a cancelled turn leaves an unpinned mode and keeps a pinned one; an error only clears the run', async () => {
		const r = await rigPage();
		const cases: [Record<string, unknown>, boolean, boolean][] = [
			[{ type: 'cancelled' }, false, false],
			[{ type: 'error', message: 'Generation Cancelled' }, false, false],
			[{ type: 'cancelled' }, true, true],
			[{ type: 'error', message: '模型 API 错误: 500' }, false, true]
		];
		for (const [end, pinned, stays] of cases) {
			r.compactMode.exit();
			r.compactMode.enter({ pinned });
			r.s.streamState.beginTurn('a');
			r.feed({ type: 'tool_start', name: 'desktop_scroll', call_id: 'x' }, end);
			expect({ end, mode: r.state().mode, tool: r.state().tool }).toEqual({ end, mode: stays, tool: null });
		}
	});

	test('confirm_request opens the card; the end of the turn closes it and ends the allowance', async () => {
		const r = await rigPage();
		r.s.streamState.beginTurn('a');
		r.feed({ type: 'confirm_request', id: 'confirm-c1', tool: 'run_command', message: 'Run command: ls\nAllow?' });
		expect([r.confirm.confirmOpen.get(), r.confirm.confirmTool.get(), r.confirm.pendingConfirmationId()]).toEqual([true, 'run_command', 'confirm-c1']);
		r.confirm.answerConfirmation(true, { sessionAllow: true });
		r.feed({ type: 'confirm_request', id: 'confirm-c2', tool: 'run_command', message: 'Run command: ls\nAllow?' });
		expect(r.sent('respond_confirmation').map((i) => i.args)).toEqual([
			{ id: 'confirm-c1', approved: true, remember: null },
			{ id: 'confirm-c2', approved: true, remember: null }
		]);
		r.feed({ type: 'confirm_request', id: 'confirm-c3', tool: 'write_file', message: 'Write to file: a\nAllow?' });
		expect(r.confirm.confirmOpen.get()).toBe(true);
		r.feed({ type: 'done', response: '' });
		expect([r.confirm.confirmOpen.get(), r.confirm.pendingConfirmationId(), r.confirm.isSessionAllowed('run_command')]).toEqual([false, null, false]);
	});
});
