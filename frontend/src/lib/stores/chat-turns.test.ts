// The turn operations as the back end sees them (the send_message arguments) and as
// the transcript shows them, with the page's own agent-event handler.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadStores, reply, session, settle, storedSessions, user } from '../../../tests/session-store-setup';

beforeEach(() => {
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});

// A turn leaves a debounced save behind; it must not land in the next test's storage.
let flushLast: (() => void) | null = null;

afterEach(() => {
	flushLast?.();
	flushLast = null;
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
	vi.useRealTimers();
});

const CONFIG = {
	active_profile_id: 'p1',
	llm_model: 'fallback-model',
	llm_profiles: [{ id: 'p1', label: '主', provider: 'openai', model: 'gpt-4o' }],
	local_vision: { enabled: false }
};

async function rig(messages: unknown[] = [], table = {}) {
	const loaded = await loadStores(
		{ 'tavrin-sessions': storedSessions({ a: session('a', { title: '旧题', llmProfileId: 'p1', llmModel: 'gpt-4o', messages }) }, 'a') },
		{ send_message: { ok: null }, cancel_generation: { ok: null }, track_usage: { ok: null }, ...table }
	);
	const { s } = loaded;
	s.config.set(CONFIG as never);
	flushLast = () => s.flushSessionPersist();
	const sends = () => loaded.sent('send_message').map((i) => i.args);
	const contents = () => s.getSession('a')!.messages.map((i) => (i.type === 'message' ? `${i.role}:${i.content}` : i.type));
	return { ...loaded, sends, contents, turns: s.chatTurns, emit: s.handleAgentEvent };
}

describe('send_message arguments', () => {
	test('a plain send: trimmed text, history before the new message, the session model and plan mode', async () => {
		const r = await rig([user('u1', '早先'), reply('r1', '早先的答')]);
		r.s.planMode.set('off');
		r.turns.inputText = '  现在的问题  ';
		r.turns.pendingImages = [{ dataUrl: 'data:image/png;base64,AAAA', name: 'a.png', size: 26 }];
		const done = r.turns.sendTurn();
		expect(r.turns.inputText).toBe('');
		expect(r.s.streamState.isStreaming).toBe(true);
		expect(r.contents()).toEqual(['user:早先', 'assistant:早先的答', 'user:现在的问题']);
		await done;
		expect(r.sends()).toEqual([
			{
				message: '现在的问题',
				images: ['data:image/png;base64,AAAA'],
				history: [
					{ role: 'user', content: '早先' },
					{ role: 'assistant', content: '早先的答' }
				],
				planMode: 'off',
				profileId: 'p1',
				model: 'gpt-4o',
				chatSessionId: 'a',
				resume: false,
				rewindToUser: null,
				rewindDrop: false,
				recording: null
			}
		]);
		expect(r.turns.pendingImages).toEqual([]);
	});

	test('nothing is sent for a blank text without images, or while a turn runs; an image alone is sent', async () => {
		const r = await rig();
		r.turns.inputText = '   ';
		await r.turns.sendTurn();
		expect(r.sends()).toHaveLength(0);
		r.turns.pendingImages = [{ dataUrl: 'data:image/png;base64,BB', name: 'b', size: 24 }];
		r.s.streamState.beginTurn('a');
		await r.turns.sendTurn();
		expect(r.sends()).toHaveLength(0);
		r.s.streamState.endTurn();
		await r.turns.sendTurn();
		expect(r.sends().map((a) => [a.message, a.images])).toEqual([['', ['data:image/png;base64,BB']]]);
	});

	test('editing the second of three questions cuts from it, rewinds to its old text and drops it', async () => {
		const r = await rig([user('u1', '一'), reply('r1', '答一'), user('u2', '二'), reply('r2', '答二'), user('u3', '三'), reply('r3', '答三')]);
		r.turns.beginEdit('u2', '二', ['data:image/png;base64,CC', 'https://x/y.png']);
		expect(r.turns.inputText).toBe('二');
		expect(r.turns.pendingImages).toEqual([{ dataUrl: 'data:image/png;base64,CC', name: '粘贴图片', size: 24 }]);
		r.turns.inputText = '二（改）';
		await r.turns.sendTurn();
		expect(r.contents()).toEqual(['user:一', 'assistant:答一', 'user:二（改）']);
		const [args] = r.sends();
		expect(args).toMatchObject({ message: '二（改）', rewindToUser: '二', rewindDrop: true, resume: false });
		expect(args.history).toEqual([
			{ role: 'user', content: '一' },
			{ role: 'assistant', content: '答一' }
		]);
		expect(r.turns.editTarget).toBeNull();
	});

	test('regenerate: everything after the question goes, resume true, rewind to its text, no new question', async () => {
		const r = await rig(
			[user('u1', '一'), reply('r1', '答一'), user('u2', '二'), 'tool', reply('r2', '答二')].map((i) =>
				i === 'tool' ? { id: 't', type: 'tool', name: 'read_file', done: true, error: false, summary: '', detail: '' } : i
			)
		);
		r.turns.regenerateReply('r2');
		await settle();
		expect(r.contents()).toEqual(['user:一', 'assistant:答一', 'user:二']);
		expect(r.sends()).toEqual([expect.objectContaining({ message: '二', resume: true, rewindToUser: '二', rewindDrop: false })]);
	});

	test('retry removes the error reply and resends the question before it without appending it', async () => {
		const r = await rig([user('u0', '早先'), reply('r0', '早先的答'), user('u1', '一'), reply('e1', '忙', { error: true })]);
		r.turns.retryReply('e1');
		await settle();
		expect(r.contents()).toEqual(['user:早先', 'assistant:早先的答', 'user:一']);
		// The failed turn went back without its question: not a resume, so the back end
		// asks it (once: the history ends with it for a session rebuilt from it).
		expect(r.sends()).toEqual([
			expect.objectContaining({
				message: '一',
				resume: false,
				rewindToUser: null,
				history: [
					{ role: 'user', content: '早先' },
					{ role: 'assistant', content: '早先的答' },
					{ role: 'user', content: '一' }
				]
			})
		]);
	});

	test('a rejected send becomes an error reply with the text unchanged; the images stay', async () => {
		const r = await rig([], { send_message: { err: '正在生成中，请稍候' } });
		r.turns.pendingImages = [{ dataUrl: 'data:image/png;base64,DD', name: 'd', size: 24 }];
		await r.turns.sendTurn('问');
		expect(r.contents()).toEqual(['user:问', 'assistant:正在生成中，请稍候']);
		expect(r.s.getSession('a')!.messages[1]).toMatchObject({ error: true });
		expect(r.s.streamState.isStreaming).toBe(false);
		expect(r.turns.pendingImages).toHaveLength(1);
	});

	test('a quick start names the session after its card; a plain first message only a new session', async () => {
		const r = await rig();
		await r.turns.sendTurn('随便问问', {});
		expect(r.s.getSession('a')!.title).toBe('旧题');
		r.emit({ type: 'done', response: '好' });
		await r.turns.sendTurn('提示', { fromScene: true, sessionTitle: '了解项目结构' });
		expect(r.s.getSession('a')!.title).toBe('了解项目结构');
	});
});

describe('automatic continue', () => {
	test('three capped replies continue by themselves, the fourth waits for the user', async () => {
		vi.useFakeTimers();
		const r = await rig();
		const stop = r.s.autoContinueRequest.subscribe((req) => r.turns.onAutoContinueRequest(req));
		const cappedTurn = async () => {
			r.emit({ type: 'token', text: '到上限' });
			r.emit({ type: 'done', response: '到上限', hit_iteration_cap: true });
			await vi.advanceTimersByTimeAsync(900);
		};
		void r.turns.sendTurn('长任务');
		await vi.advanceTimersByTimeAsync(5);
		for (let i = 0; i < 4; i++) await cappedTurn();
		expect(r.sends().map((a) => a.message)).toEqual(['长任务', '继续执行', '继续执行', '继续执行']);
		// A message of the user's own starts the count again.
		void r.turns.sendTurn('再来');
		await vi.advanceTimersByTimeAsync(5);
		await cappedTurn();
		expect(
			r
				.sends()
				.map((a) => a.message)
				.slice(4)
		).toEqual(['再来', '继续执行']);
		stop();
	});

	test('waits for the previous send to resolve, and is dropped when the composer holds text', async () => {
		vi.useFakeTimers();
		const r = await rig([], { send_message: { ok: null, delayMs: 3000 } });
		const stop = r.s.autoContinueRequest.subscribe((req) => r.turns.onAutoContinueRequest(req));
		void r.turns.sendTurn('长任务');
		r.emit({ type: 'token', text: '到上限' });
		r.emit({ type: 'done', response: '到上限', hit_iteration_cap: true });
		await vi.advanceTimersByTimeAsync(1000);
		expect(r.sends()).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(2100);
		expect(r.sends().map((a) => a.message)).toEqual(['长任务', '继续执行']);
		await vi.advanceTimersByTimeAsync(3100);
		r.turns.inputText = '我自己的话';
		r.emit({ type: 'done', response: '又到上限', hit_iteration_cap: true });
		await vi.advanceTimersByTimeAsync(1000);
		expect(r.sends()).toHaveLength(2);
		stop();
	});
});

describe('stop and leaving the turn', () => {
	test('a stop without a cancelled event frees the view after 1.2 s, tools stopped, text kept', async () => {
		vi.useFakeTimers();
		const r = await rig([], { send_message: { ok: null, delayMs: 60_000 } });
		void r.turns.sendTurn('跑');
		r.emit({ type: 'tool_start', name: 'run_command', call_id: 'c' });
		r.emit({ type: 'token', text: '半' });
		void r.turns.stopTurn();
		await vi.advanceTimersByTimeAsync(1100);
		expect(r.s.streamState.isStreaming).toBe(true);
		expect(r.sent('cancel_generation')).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(200);
		expect(r.s.streamState.isStreaming).toBe(false);
		expect(r.s.getSession('a')!.messages.map((i) => (i.type === 'tool' ? i.summary : i.content))).toEqual(['跑', '已停止', '半\n\n— 已停止生成']);
	});

	test('the forced end is for the stopped turn only: a turn sent after its cancelled event runs on', async () => {
		vi.useFakeTimers();
		const r = await rig([], { send_message: { ok: null, delayMs: 60_000 } });
		void r.turns.sendTurn('跑');
		void r.turns.stopTurn();
		await vi.advanceTimersByTimeAsync(100);
		r.emit({ type: 'cancelled' });
		expect(r.s.streamState.isStreaming).toBe(false);
		// Edited and sent again at once, in the same session.
		void r.turns.sendTurn('再跑');
		await vi.advanceTimersByTimeAsync(1500);
		expect(r.s.streamState.isStreaming).toBe(true);
		expect(r.contents()).toEqual(['user:跑', 'assistant:— 已停止生成', 'user:再跑']);
	});

	test('switching away or starting a new session cancels the running turn; switching within it does not', async () => {
		const r = await rig([], { send_message: { ok: null, delayMs: 60_000 } });
		r.s.mutateSessions((d) => {
			d.sessions.b = { id: 'b', title: 'b', createdAt: 1, updatedAt: 1, messages: [] };
		});
		void r.turns.sendTurn('跑');
		r.turns.switchToSession('a');
		expect(r.sent('cancel_generation')).toHaveLength(0);
		r.turns.switchToSession('b');
		expect(r.s.currentSessionId.get()).toBe('b');
		r.turns.startNewSession();
		expect(r.sent('cancel_generation')).toHaveLength(2);
		r.emit({ type: 'token', text: '仍归 a' });
		r.emit({ type: 'done', response: '仍归 a' });
		expect(r.contents()).toEqual(['user:跑', 'assistant:仍归 a']);
	});
});
