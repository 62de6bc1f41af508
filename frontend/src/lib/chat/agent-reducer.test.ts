// Agent-event sequences folded into the transcript of the turn's session, over the
// real session store with frames, toasts and usage records held by the test.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createAgentEventHandler, type AgentEventInput, type AgentEventStores } from '$lib/chat/agent-reducer';
import { loadStores, reply, session, storedSessions, user } from '../../../tests/session-store-setup';
import type { ToolItem } from '$lib/stores/session-types';

beforeEach(() => {
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

async function rig(sessions: Record<string, unknown> = { a: session('a', { title: '会话甲', messages: [user('u1', '问题')] }) }, current = 'a') {
	const { s, storage } = await loadStores({ 'tavrin-sessions': storedSessions(sessions, current) });
	const frames: (() => void)[] = [];
	const toasts: [string, string][] = [];
	const records: [string, Record<string, string>][] = [];
	const capped: string[] = [];
	const appends: string[] = [];
	const confirms: string[][] = [];
	const stream = new s.StreamState();
	const stores: AgentEventStores = {
		stream,
		currentSessionId: () => s.currentSessionId.get(),
		getSession: s.getSession,
		appendItem: s.appendItem,
		insertItemBefore: s.insertItemBefore,
		patchItem: s.patchItem,
		moveItemToEnd: s.moveItemToEnd,
		removeItem: s.removeItem,
		appendToolDetail: (id, text, sid) => {
			appends.push(text);
			s.appendToolDetail(id, text, sid);
		},
		markUndoneToolsStopped: s.markUndoneToolsStopped,
		markActivePlanInterrupted: s.markActivePlanInterrupted,
		findLatestPlanId: s.findLatestPlanId,
		flushSessionPersist: s.flushSessionPersist,
		prefillSedimentCandidate: s.prefillSedimentCandidate,
		newMessage: s.newMessage,
		newTool: s.newTool,
		newPlan: s.newPlan,
		applyUsageEvent: s.applyUsageEvent,
		applyDoneUsage: s.applyDoneUsage,
		trackUsage: (action, context) => records.push([action, context]),
		getTurnOrigin: () => s.turnOrigin.get(),
		setTurnOrigin: (o) => s.turnOrigin.set(o),
		showToast: (text, kind) => toasts.push([text, kind]),
		requestFrame: (run) => frames.push(run),
		cancelFrame: (h) => {
			frames[h - 1] = () => {};
		},
		afterCappedDone: (sid) => capped.push(sid),
		openConfirmation: (id, tool, message) => {
			confirms.push([id, tool, message]);
		}
	};
	const handler = createAgentEventHandler(stores);
	// Fed as the wire may carry them: unknown tags and values of any type included.
	const feed = (...events: Record<string, unknown>[]) => events.forEach((e) => handler.handle(e as AgentEventInput));
	const runFrames = () => frames.splice(0).forEach((f) => f());
	/** The transcript of a session, reduced to what the tests compare. */
	const items = (id = 'a') =>
		s.getSession(id)!.messages.map((i) => {
			switch (i.type) {
				case 'message':
					return `${i.role}${i.error ? '!' : ''}${i.stopped ? '■' : ''}:${i.content}`;
				case 'tool':
					return `tool ${i.name}${i.done ? (i.error ? ' failed' : ' done') : ' running'}:${i.summary}|${i.detail}`;
				case 'plan':
					return `plan ${i.phase}:${i.steps.map((st) => `${st.description}=${st.status}`).join(',')}`;
				default:
					return i.type;
			}
		});
	return { s, storage, stream, handler, feed, frames, runFrames, toasts, records, capped, appends, confirms, items };
}

describe('tokens and tools', () => {
	test('the bubble is made once at the first token and shows the stream; done writes the answer', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'token', text: '你' }, { type: 'token', text: '好' }, { type: 'token' });
		expect(r.items()).toEqual(['user:问题', 'assistant:']);
		expect(r.stream.streamingContent).toBe('你好');
		const bubble = r.stream.streamingBubbleId;
		r.feed({ type: 'done', response: '  你好！ ', hit_iteration_cap: false, input_tokens: 3, output_tokens: 4 });
		expect(r.items()).toEqual(['user:问题', 'assistant:你好！']);
		expect(r.s.getSession('a')!.messages[1]).toMatchObject({ id: bubble, hitCap: false });
		expect(r.stream.isStreaming).toBe(false);
		expect(r.s.usage.get()).toMatchObject({ inputTokens: 3, outputTokens: 4 });
	});

	test('a done with an empty response keeps the streamed text; one without a bubble adds no reply', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'token', text: '半句' }, { type: 'done', response: '   ' });
		expect(r.items()).toEqual(['user:问题', 'assistant:半句']);
		r.stream.beginTurn('a');
		r.feed({ type: 'done', response: '没有流' });
		expect(r.items()).toEqual(['user:问题', 'assistant:半句']);
	});

	test('a tool started mid-answer goes above the bubble, and the bubble ends below every tool', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed(
			{ type: 'tool_start', name: 'list_directory', call_id: 'c0' },
			{ type: 'tool_done', name: 'list_directory', call_id: 'c0', success: true, summary: '3 项' },
			{ type: 'token', text: '先看' },
			{ type: 'tool_start', name: 'read_file', call_id: 'c1' },
			{ type: 'tool_start', name: 'search_code', call_id: '' }
		);
		expect(r.items()).toEqual([
			'user:问题',
			'tool list_directory done:3 项|3 项',
			'tool read_file running:运行中…|',
			'tool search_code running:运行中…|',
			'assistant:'
		]);
		r.feed(
			{ type: 'tool_done', name: 'read_file', call_id: 'c1', success: false, summary: '' },
			{ type: 'tool_done', name: 'search_code', call_id: '', success: true, summary: '', metrics: { hits: 2 } },
			{ type: 'done', response: '看完了' }
		);
		expect(r.items()).toEqual([
			'user:问题',
			'tool list_directory done:3 项|3 项',
			'tool read_file failed:失败|',
			'tool search_code done:完成|',
			'assistant:看完了'
		]);
		const tools = r.s.getSession('a')!.messages.filter((i) => i.type === 'tool');
		expect(tools.map((t) => t.expanded)).toEqual([false, true, false]);
		expect(tools[2].metrics).toEqual({ hits: 2 });
	});

	// While the turn runs, the bubble shows every model call's text as it came; the
	// finished reply is the final answer alone (what earlier calls said stays in the
	// model's history on the back end).
	test.each<{ name: string; events: Record<string, unknown>[]; streamed: string; reply: string }>([
		{
			name: 'text, a tool call, then the answer',
			events: [
				{ type: 'token', text: '我来创建 hello.txt。' },
				{ type: 'tool_start', name: 'write_file', call_id: 'c1' },
				{ type: 'tool_done', name: 'write_file', call_id: 'c1', success: true, summary: '已写入' },
				{ type: 'token', text: '已创建' },
				{ type: 'token', text: ' hello.txt。' },
				{ type: 'done', response: '已创建 hello.txt。' }
			],
			streamed: '我来创建 hello.txt。已创建 hello.txt。',
			reply: '已创建 hello.txt。'
		},
		{
			name: 'two calls in a row, the last without text, and an answer that was not streamed',
			events: [
				{ type: 'token', text: '先读。' },
				{ type: 'tool_start', name: 'read_file', call_id: 'a' },
				{ type: 'tool_done', name: 'read_file', call_id: 'a', success: true, summary: '' },
				{ type: 'token', text: '再找。' },
				{ type: 'tool_start', name: 'search_code', call_id: 'b' },
				{ type: 'tool_done', name: 'search_code', call_id: 'b', success: true, summary: '' },
				{ type: 'done', response: 'Max iterations reached.', hit_iteration_cap: true }
			],
			streamed: '先读。再找。',
			reply: 'Max iterations reached.'
		},
		{
			name: 'tool calls without text before the answer add no blank paragraph',
			events: [
				{ type: 'tool_start', name: 'list_directory', call_id: 'a' },
				{ type: 'tool_done', name: 'list_directory', call_id: 'a', success: true, summary: '' },
				{ type: 'token', text: '好了' },
				{ type: 'done', response: '好了！' }
			],
			streamed: '好了',
			reply: '好了！'
		},
		{
			name: 'plan steps and the summary each keep their text',
			events: [
				{ type: 'plan_step_start', index: 0, description: '一' },
				{ type: 'token', text: '第一步做完。' },
				{ type: 'plan_step_done', index: 0, description: '一' },
				{ type: 'plan_step_start', index: 1, description: '二' },
				{ type: 'token', text: '第二步做完。' },
				{ type: 'plan_step_done', index: 1, description: '二' },
				{ type: 'token', text: '总结' },
				{ type: 'done', response: '总结：都做完了。' }
			],
			streamed: '第一步做完。第二步做完。总结',
			reply: '总结：都做完了。'
		}
	])('$name', async ({ events, streamed, reply }) => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed(...events.slice(0, -1));
		expect(r.stream.streamingContent).toBe(streamed);
		r.feed(events.at(-1)!);
		const replies = r.items().filter((i) => i.startsWith('assistant'));
		expect(replies).toEqual([`assistant:${reply}`]);
		expect(r.items().at(-1)).toBe(`assistant:${reply}`);
	});

	test('1,000 output chunks in one frame make one append per tool, in order, before the done summary', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'tool_start', name: 'run_command', call_id: 'x' }, { type: 'tool_start', name: 'run_command', call_id: 'y' });
		for (let i = 0; i < 1000; i++) r.feed({ type: 'tool_output', call_id: i % 2 ? 'y' : 'x', text: `${i};` });
		expect(r.frames).toHaveLength(1);
		expect(r.appends).toHaveLength(0);
		r.runFrames();
		expect(r.appends).toHaveLength(2);
		const detail = (n: number) => (r.s.getSession('a')!.messages[n] as { detail: string }).detail;
		expect(detail(1).split(';').slice(0, 3)).toEqual(['0', '2', '4']);
		expect(detail(2).endsWith('997;999;')).toBe(true);
		// Output still buffered when the tool ends is written first; a done without a
		// summary keeps the live output as the detail.
		r.feed({ type: 'tool_output', call_id: 'x', text: 'tail;' }, { type: 'tool_output', call_id: 'y', text: 'other;' });
		r.feed({ type: 'tool_done', call_id: 'x', success: true, summary: '' });
		expect(detail(1).endsWith('998;tail;')).toBe(true);
		expect(detail(2).endsWith('999;')).toBe(true);
		r.runFrames();
		expect(detail(2).endsWith('999;other;')).toBe(true);
		expect(r.appends).toHaveLength(4);
	});

	test('a finished command keeps its live output and adds the result, shown once where the result holds it', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		const listing = ['total 8', 'drwxr-xr-x 2 me me 4096 .', 'drwxr-xr-x 9 me me 4096 ..', '-rw-r--r-- 1 me me 3 a.txt'];
		r.feed({ type: 'tool_start', name: 'run_command', call_id: 'c' });
		for (const line of listing) r.feed({ type: 'tool_output', call_id: 'c', text: `${line}\n` });
		r.runFrames();
		r.feed({ type: 'tool_done', name: 'run_command', call_id: 'c', success: true, summary: listing.join('\n') + '\n' });
		expect((r.s.getSession('a')!.messages[1] as ToolItem).detail).toBe(listing.join('\n') + '\n');
		// A result that is only the exit status: the 1,000 live lines stay, the status follows.
		r.feed({ type: 'tool_start', name: 'run_command', call_id: 'd' });
		for (let i = 0; i < 1000; i++) r.feed({ type: 'tool_output', call_id: 'd', text: `line ${i}\n` });
		r.feed({ type: 'tool_done', name: 'run_command', call_id: 'd', success: false, summary: 'exit status 2' });
		const failed = r.s.getSession('a')!.messages[2] as ToolItem;
		expect(failed.detail.split('\n')).toHaveLength(1001);
		expect(failed.detail.endsWith('line 999\nexit status 2')).toBe(true);
		expect([failed.summary, failed.error, failed.expanded]).toEqual(['exit status 2', true, true]);
	});

	test.each<[string, string, string, string]>([
		['no live output: the result', '', 'Exit code 1\n', 'Exit code 1\n'],
		['no result: the live output', 'a\n', '', 'a\n'],
		['the result holds every line: once', 'oops\n', 'Exit code 1\n[stderr]\noops\n', 'Exit code 1\n[stderr]\noops\n'],
		['stdout and stderr interleaved live, split in the result: once', 'a\nwarn\nb\n', 'a\nb\n[stderr]\nwarn\n', 'a\nb\n[stderr]\nwarn\n'],
		['a streamed result with time stamps: once', 'hi\noops\n', '[  0.001s] hi\n[  0.002s] [stderr] oops\n', '[  0.001s] hi\n[  0.002s] [stderr] oops\n'],
		['a line streamed twice but in the result once: both', 'x\nx\n', 'x\n', 'x\nx\nx\n'],
		['a result cut at its start: both', 'first\nlast\n', '[… cut]\nlast\n', 'first\nlast\n[… cut]\nlast\n'],
		['a summary line only: after the output, with no separator', 'building\n', '完成: 2 passed', 'building\n完成: 2 passed']
	])('tool_done detail: %s', async (_name, live, summary, detail) => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'tool_start', name: 'run_command', call_id: 'c' });
		if (live) r.feed({ type: 'tool_output', call_id: 'c', text: live });
		r.feed({ type: 'tool_done', name: 'run_command', call_id: 'c', success: true, summary });
		expect((r.s.getSession('a')!.messages[1] as ToolItem).detail).toBe(detail);
	});

	test('events for a call key never recorded change nothing', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'tool_start', name: 'read_file', call_id: 'c1' });
		const before = r.items();
		r.feed(
			{ type: 'tool_output', call_id: 'nope', text: 'x' },
			{ type: 'tool_done', call_id: 'nope', success: false, summary: 'x' },
			{ type: 'tool_output', name: 'read_file', text: 'by name, but recorded by id' },
			{ type: 'mystery', text: 'x' },
			'not an object' as unknown as Record<string, unknown>
		);
		r.runFrames();
		expect(r.items()).toEqual(before);
	});
});

describe('stops and failures', () => {
	test.each([[{ type: 'cancelled', message: 'cancelled' }], [{ type: 'error', message: 'Request Canceled by user' }], [{ type: 'error', message: '已停止' }]])(
		'%j after streamed text: text, a blank line and the stop mark; running tools stopped',
		async (stop) => {
			const r = await rig();
			r.stream.beginTurn('a');
			r.feed({ type: 'tool_start', name: 'run_command', call_id: 'c' }, { type: 'token', text: '写到一半\n\n— 已停止生成 ' }, stop);
			expect(r.items()).toEqual(['user:问题', 'tool run_command done:已停止|', 'assistant■:写到一半\n\n— 已停止生成']);
			expect(r.stream.isStreaming).toBe(false);
		}
	);

	test('a stop after a tool call keeps the streamed text as it came, then the stop mark', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed(
			{ type: 'token', text: 'Looking.' },
			{ type: 'tool_start', name: 'search_code', call_id: 'c' },
			{ type: 'tool_done', name: 'search_code', call_id: 'c', success: true, summary: '' },
			{ type: 'token', text: 'Found' },
			{ type: 'cancelled', message: 'cancelled' }
		);
		expect(r.items().at(-1)).toBe('assistant■:Looking.Found\n\n— 已停止生成');
	});

	test('a stop with no streamed text appends its own stopped reply', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'cancelled', message: 'cancelled' });
		expect(r.items()).toEqual(['user:问题', 'assistant■:— 已停止生成']);
	});

	test('an error drops the partial answer, adds an error reply and fails the running plan step', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed(
			{ type: 'plan_proposed', id: 'p1', plan: { title: '三步', steps: [{ description: '一' }, { description: '二' }, { description: '三' }] } },
			{ type: 'plan_approved' },
			{ type: 'plan_step_start', index: 0, description: '' },
			{ type: 'plan_step_done', index: 0, description: '' },
			{ type: 'plan_step_start', index: 1, description: '第二步' },
			{ type: 'token', text: '部分' },
			{ type: 'error', message: '模型 API 错误: 500' }
		);
		expect(r.items()).toEqual(['user:问题', 'plan approved:一=done,第二步=failed,三=skipped', 'assistant!:模型 API 错误: 500']);
		r.stream.beginTurn('a');
		r.feed({ type: 'error' });
		expect(r.items().at(-1)).toBe('assistant!:发生错误');
	});

	test('an error after a tool call drops the whole partial answer; the tool card stays', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed(
			{ type: 'token', text: '我来创建 hello.txt。' },
			{ type: 'tool_start', name: 'write_file', call_id: 'c1' },
			{ type: 'tool_done', name: 'write_file', call_id: 'c1', success: true, summary: '' },
			{ type: 'token', text: '已创' },
			{ type: 'error', message: '模型 API 错误: 502' }
		);
		expect(r.items()).toEqual(['user:问题', 'tool write_file done:完成|', 'assistant!:模型 API 错误: 502']);
	});

	test('saving for a close stores the turn as stopped, at once and once', async () => {
		const r = await rig();
		const ended = vi.fn();
		r.stream.addStreamEndHook(ended);
		r.stream.beginTurn('a');
		r.s.deferSessionPersist.set(true);
		r.feed(
			{ type: 'token', text: '我来运行 ls。' },
			{ type: 'tool_start', name: 'run_command', call_id: 'c' },
			{ type: 'tool_output', name: 'run_command', call_id: 'c', text: 'a.txt\n' }
		);
		r.handler.saveForClose();
		r.handler.saveForClose();
		const stored = r.storage.json('tavrin-sessions').sessions.a.messages;
		expect(stored.map((i: Record<string, unknown>) => [i.type, i.content ?? i.summary, i.done ?? i.stopped])).toEqual([
			['message', '问题', undefined],
			['tool', '已停止', true],
			['message', '我来运行 ls。\n\n— 已停止生成', true]
		]);
		expect(r.stream.isStreaming).toBe(false);
		expect(ended).toHaveBeenCalledTimes(1);
		expect(r.s.deferSessionPersist.get()).toBe(false);
	});

	test('plan_step_start past the end pads numbered steps; starting another sends the last back to pending', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'plan_proposed', id: 'p', plan: { steps: [{ description: 'a' }, { description: 'b' }] } });
		r.feed({ type: 'plan_step_start', index: 1, description: '' }, { type: 'plan_step_start', index: 4, description: '收尾' });
		expect(r.items().at(-1)).toBe('plan proposed:a=pending,b=pending,步骤 3=pending,步骤 4=pending,收尾=in_progress');
		r.feed({ type: 'plan_step_start', index: -1 }, { type: 'plan_step_start', index: 1.5 }, { type: 'plan_step_start', index: 1e9 });
		expect(r.s.getSession('a')!.messages.at(-1)).toMatchObject({ steps: { length: 5 } });
		r.feed({ type: 'plan_rejected' });
		expect(r.items().at(-1)).toMatch(/^plan rejected:/);
		expect(r.stream.isStreaming).toBe(false);
	});
});

describe('routing', () => {
	test('events go to the turn session after a switch; its done shows a toast there and nothing here', async () => {
		const r = await rig({
			a: session('a', { title: '后台的', messages: [user('u1', '问题')] }),
			b: session('b', { title: '眼前的', messages: [user('u2', '别的')] })
		});
		r.stream.beginTurn('a');
		r.feed({ type: 'token', text: '答' });
		r.s.switchSession('b');
		r.feed({ type: 'tool_start', name: 'read_file', call_id: 'c' }, { type: 'tool_done', call_id: 'c', success: true, summary: '' });
		r.feed({ type: 'done', response: '答完' });
		expect(r.items('a')).toEqual(['user:问题', 'tool read_file done:完成|', 'assistant:答完']);
		expect(r.items('b')).toEqual(['user:别的']);
		expect(r.toasts).toEqual([['「后台的」已完成回复', 'info']]);
	});

	test('an error in a left session: toast with the first 80 characters', async () => {
		const r = await rig({ a: session('a', { messages: [user('u1', '问')] }), b: session('b') });
		r.stream.beginTurn('a');
		r.s.switchSession('b');
		r.feed({ type: 'error', message: 'x'.repeat(100) });
		expect(r.toasts).toEqual([[`后台会话出错：${'x'.repeat(80)}`, 'error']]);
		expect(r.items('a').at(-1)).toBe(`assistant!:${'x'.repeat(100)}`);
	});

	test('a done reports the turn: origin, distinct tool names (first 12), tool count; origin back to chat', async () => {
		const r = await rig();
		r.s.turnOrigin.set('scene');
		r.stream.beginTurn('a');
		const names = ['a', 'b', 'a', ...Array.from({ length: 12 }, (_, i) => `t${i}`)];
		names.forEach((name, i) => r.feed({ type: 'tool_start', name, call_id: `c${i}` }));
		r.feed({ type: 'done', response: 'ok', hit_iteration_cap: true });
		expect(r.records).toEqual([
			['tavrin_chat_done', { from: 'scene', tools: ['a', 'b', 't0', 't1', 't2', 't3', 't4', 't5', 't6', 't7', 't8', 't9'].join(','), tool_count: '15' }]
		]);
		expect(r.s.turnOrigin.get()).toBe('chat');
		expect(r.capped).toEqual(['a']);
	});

	test('the end of a turn runs the end hooks once, and the stored transcript holds the reply', async () => {
		const r = await rig();
		const ended = vi.fn();
		r.stream.addStreamEndHook(ended);
		r.stream.beginTurn('a');
		r.s.deferSessionPersist.set(true);
		r.feed({ type: 'token', text: '存' }, { type: 'done', response: '存好' });
		expect(ended).toHaveBeenCalledTimes(1);
		expect(r.storage.json('tavrin-sessions').sessions.a.messages.at(-1)).toMatchObject({ content: '存好' });
		expect(r.s.deferSessionPersist.get()).toBe(false);
	});

	test('the forced stop ends the turn as a cancelled event would', async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'tool_start', name: 'run_command', call_id: 'c' }, { type: 'token', text: '一半' });
		r.handler.forceStop();
		expect(r.items()).toEqual(['user:问题', 'tool run_command done:已停止|', 'assistant■:一半\n\n— 已停止生成']);
		expect(r.stream.isStreaming).toBe(false);
	});
});

describe('a turn the page did not start (the page was loaded again while it ran)', () => {
	test('its events show it running in the current session, with a stop; its end stores the reply', async () => {
		const r = await rig();
		r.feed({ type: 'tool_start', name: 'list_directory', call_id: 'c0' }, { type: 'token', text: '接着' });
		expect(r.stream.isStreaming).toBe(true);
		expect(r.stream.streamSessionId).toBe('a');
		expect(r.items()).toEqual(['user:问题', 'tool list_directory running:运行中…|', 'assistant:']);
		r.feed({ type: 'tool_done', name: 'list_directory', call_id: 'c0', success: true, summary: '2 项' }, { type: 'done', response: '完整的回答' });
		expect(r.stream.isStreaming).toBe(false);
		expect(r.items()).toEqual(['user:问题', 'tool list_directory done:2 项|2 项', 'assistant:完整的回答']);
		expect(r.storage.json('tavrin-sessions').sessions.a.messages.at(-1)).toMatchObject({ content: '完整的回答' });
	});

	test('the empty reply the page stored before it went is the one the turn fills', async () => {
		const r = await rig({ a: session('a', { messages: [user('u1', '问题'), reply('r1', '')] }) });
		r.feed({ type: 'token', text: '接着' });
		expect(r.stream.streamingBubbleId).toBe('r1');
		r.feed({ type: 'done', response: '完整的回答' });
		expect(r.items()).toEqual(['user:问题', 'assistant:完整的回答']);
	});

	test('the turn as the back end gives it again takes up the cards the page stored: no card twice, the text so far, the question open', async () => {
		const tool = (id: string, callId: string) => ({ id, type: 'tool', name: 'write_file', done: false, error: false, summary: '运行中…', detail: '', callId });
		const plan = { id: 'p1', type: 'plan', planId: 'plan-1', title: '计划', phase: 'proposed', steps: [{ description: '写文件', status: 'pending' }] };
		const r = await rig({
			a: session('a', {
				messages: [user('u0', '上一问'), tool('old', 'c1'), reply('r0', '上一答'), user('u1', '问题'), plan, tool('t1', 'c1'), reply('r1', '')]
			})
		});
		// Stored while it ran, the card shows stopped after the load.
		expect(r.items().slice(4)).toEqual(['plan proposed:写文件=pending', 'tool write_file done:已停止|', 'assistant:']);
		r.feed(
			{ type: 'plan_proposed', id: 'plan-1', plan: { title: '计划', steps: [{ description: '写文件' }] } },
			{ type: 'plan_approved', id: 'plan-1' },
			{ type: 'plan_step_start', index: 0, description: '写文件' },
			{ type: 'token', text: '先说一段。' },
			{ type: 'tool_start', name: 'write_file', call_id: 'c1' },
			{ type: 'tool_output', name: 'write_file', call_id: 'c1', text: '写入中\n' },
			{ type: 'confirm_request', id: 'confirm-c1', tool: 'write_file', message: 'Write to file: a.txt\nAllow?' }
		);
		r.runFrames();
		expect(r.stream.isStreaming).toBe(true);
		expect(r.stream.streamingBubbleId).toBe('r1');
		expect(r.stream.streamingContent).toBe('先说一段。');
		expect(r.confirms).toEqual([['confirm-c1', 'write_file', 'Write to file: a.txt\nAllow?']]);
		expect(r.items()).toEqual([
			'user:上一问',
			'tool write_file done:已停止|',
			'assistant:上一答',
			'user:问题',
			'plan approved:写文件=in_progress',
			'tool write_file running:运行中…|写入中\n',
			'assistant:'
		]);
		// What the back end sends from here on goes to the same cards.
		r.feed(
			{ type: 'tool_done', name: 'write_file', call_id: 'c1', success: true, summary: '已写入' },
			{ type: 'tool_start', name: 'write_file', call_id: 'c1' },
			{ type: 'done', response: '写好了。' }
		);
		expect(r.items().slice(4)).toEqual([
			'plan approved:写文件=in_progress',
			'tool write_file done:已写入|写入中\n已写入',
			'tool write_file running:运行中…|',
			'assistant:写好了。'
		]);
	});

	test("once a turn has ended here, late events of it start none (output a command's reader sent after the end)", async () => {
		const r = await rig();
		r.stream.beginTurn('a');
		r.feed({ type: 'token', text: '好' }, { type: 'done', response: '好了' });
		r.feed({ type: 'tool_output', name: 'run_command', call_id: 'c9', text: '晚到的输出' }, { type: 'token', text: '晚' });
		expect(r.stream.isStreaming).toBe(false);
	});

	test.each([
		['an end', { type: 'done', response: '无' }],
		['a cancel', { type: 'cancelled' }],
		['a notice', { type: 'notice', message: '提示' }],
		['a confirmation', { type: 'confirm_request', id: 'confirm-c1', tool: 'write_file', message: '写入？' }],
		['usage figures', { type: 'usage', input_tokens: 1 }]
	])('%s alone starts no turn', async (_, event) => {
		const r = await rig();
		r.feed(event);
		expect(r.stream.isStreaming).toBe(false);
	});
});
