// The session store: what a load repairs, how sessions are made, capped and removed,
// and what a save writes.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { quickStartCards } from '$lib/scenes';
import { loadStores, reply, session, settle, storedSessions, T0, user } from '../../../tests/session-store-setup';

beforeEach(() => {
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
	vi.useRealTimers();
});

describe('loading "tavrin-sessions"', () => {
	test('current naming a deleted session falls back to the first; no sessions, no current', async () => {
		let { s } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a'), b: session('b') }, 'gone') });
		expect(s.sessionsData.get().current).toBe('a');
		({ s } = await loadStores({ 'tavrin-sessions': storedSessions({}, 'gone') }));
		expect(s.sessionsData.get()).toEqual({ current: null, sessions: {} });
	});

	test('session ids: key, else the stored id, else a new one; a taken id is skipped', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({
				a: session('a', { title: 'first' }),
				'': session('a', { title: 'second' }),
				skip: 'not an object',
				b: session('zzz', { title: 'keyed' })
			})
		});
		const sessions = s.sessionsData.get().sessions;
		expect(Object.keys(sessions)).toEqual(['a', 'b']);
		expect([sessions.a.title, sessions.b.id, sessions.b.title]).toEqual(['first', 'b', 'keyed']);
	});

	test('items: unknown types dropped, duplicate ids renamed, fields repaired', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({
				a: session('a', {
					title: '',
					createdAt: 0,
					llmModel: '  gpt-4o  ',
					llmProfileId: '   ',
					extra: 'kept',
					messages: [
						user('u1', '你好'),
						user('u1', '再来', { note: 'kept' }),
						{ type: 'reasoning', id: 'r' },
						'not an item',
						{ type: 'message', role: 'system', content: 5 },
						{
							id: 'p',
							type: 'plan',
							title: '   ',
							phase: 'running',
							steps: [{ description: '', status: 'weird' }, { description: 'go', status: 'done' }, 7]
						},
						{ id: 't', type: 'tool', done: 1 },
						{ id: 'x', type: 'sediment', content: '2. 在入口打开本项，核对目标后发送。', status: 'archived', errorText: 3 }
					]
				})
			})
		});
		const a = s.sessionsData.get().sessions.a;
		expect(a.title).toBe('新会话');
		expect([a.createdAt, a.updatedAt, a.extra, a.llmModel, 'llmProfileId' in a]).toEqual([T0, 1000, 'kept', 'gpt-4o', false]);
		const [u1, u1b, sys, plan, tool, sediment] = a.messages as any[];
		expect(u1).toEqual({ id: 'u1', type: 'message', role: 'user', content: '你好' });
		expect(u1b.id).toMatch(/^u1-m[0-9a-z]+$/);
		expect(u1b.note).toBe('kept');
		// The second user message starts a turn; the plan and the tool move before the
		// system message, which counts as a user message here.
		expect(sys).toMatchObject({ role: 'user', content: '' });
		expect(sys.id).toMatch(/^m[0-9a-z]+$/);
		expect(plan).toEqual({
			id: 'p',
			type: 'plan',
			title: '执行计划',
			phase: 'proposed',
			steps: [
				{ description: '步骤', status: 'pending' },
				{ description: 'go', status: 'done' }
			]
		});
		expect(tool).toEqual({ id: 't', type: 'tool', name: 'tool', done: true, error: false, summary: '', detail: '' });
		expect(sediment).toEqual({
			id: 'x',
			type: 'sediment',
			title: '会话沉淀',
			content: '2. 在「场景」→「精选」打开本项，核对目标后发送。',
			status: 'idle'
		});
	});

	test('the repair of the live state publishes repaired copies and leaves the records it read as they were', async () => {
		const { s } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a', { messages: [user('u1', 'q')] }) }, 'a') });
		s.mutateSessions((d) => {
			d.sessions.a = { ...d.sessions.a, messages: [user('u1', 'q'), { id: 'u1', type: 'message', role: 'system', content: 5 }] as never };
		}, 'never');
		const before = s.sessionsData.get();
		const odd = before.sessions.a.messages[1];
		s.repairSessions();
		const [, repaired] = s.sessionsData.get().sessions.a.messages;
		expect(repaired).toMatchObject({ type: 'message', role: 'user', content: '' });
		expect(repaired.id).toMatch(/^u1-m[0-9a-z]+$/);
		expect(odd).toEqual({ id: 'u1', type: 'message', role: 'system', content: 5 });
		expect(before.sessions.a.messages[1]).toBe(odd);
	});

	test('a tool card stored while it ran loads as stopped, its output kept; a finished one is left alone', async () => {
		const running = { id: 't1', type: 'tool', name: 'run_command', done: false, error: false, summary: '运行中…', detail: 'a.txt\n', expanded: true };
		const failed = { id: 't2', type: 'tool', name: 'read_file', done: true, error: true, summary: '失败', detail: 'x', expanded: true };
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({ a: session('a', { messages: [user('u1', '列目录'), failed, running] }) })
		});
		const tools = s.sessionsData.get().sessions.a.messages.filter((i) => i.type === 'tool');
		expect(tools).toEqual([failed, { ...running, done: true, summary: '已停止', expanded: false }]);
	});

	test('each turn is regrouped: plans, tools, replies, failed or stopped replies, save-as-prompt cards', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({
				a: session('a', {
					messages: [
						reply('intro', 'before any question'),
						{ id: 'tool0', type: 'tool', name: 'x' },
						user('u', 'q'),
						reply('r', 'answer'),
						{ id: 't', type: 'tool', name: 'read_file' },
						{ id: 'p', type: 'plan', steps: [] },
						{ id: 'sd', type: 'sediment' },
						reply('stop', 'cut', { stopped: true }),
						reply('err', 'boom', { error: true }),
						{ id: 't2', type: 'tool', name: 'write_file' },
						user('u2', 'next'),
						reply('r2', 'ok')
					]
				})
			})
		});
		expect(s.sessionsData.get().sessions.a.messages.map((i) => i.id)).toEqual(['intro', 'tool0', 'u', 'p', 't', 't2', 'r', 'stop', 'err', 'sd', 'u2', 'r2']);
	});

	test('a renamed session whose first message is a quick-start prompt gets the card title back', async () => {
		const card = quickStartCards[1];
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({
				a: session('a', { title: '我改过的名字', messages: [user('u', card.prompt)] }),
				b: session('b', { title: '我改过的名字', messages: [user('u', '看看 tavrin-merge-ready-report.md')] }),
				c: session('c', { title: '我改过的名字', messages: [user('u', '普通的问题')] })
			})
		});
		const titles = Object.values(s.sessionsData.get().sessions).map((x) => x.title);
		expect(titles).toEqual([card.title, '合并前审查自动', '我改过的名字']);
	});

	test('a candidate is kept only with title and content, and cut to size', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({
				a: session('a', { sedimentCandidate: { title: ' T '.repeat(100), content: 'c'.repeat(6000), updatedAt: 'x' } }),
				b: session('b', { sedimentCandidate: { title: 'T', content: '   ' } })
			})
		});
		const { a, b } = s.sessionsData.get().sessions;
		expect(a.sedimentCandidate!.title.length).toBe(255);
		expect([a.sedimentCandidate!.content.length, a.sedimentCandidate!.updatedAt]).toEqual([5000, T0]);
		expect('sedimentCandidate' in b).toBe(false);
	});

	test.each<[string, string]>([
		['damaged JSON', '{"current": "a", "sessions": {'],
		['a value that is no object', '[1, 2, 3]'],
		['a session map that is no object', '{"current": null, "sessions": "a"}']
	])('%s: empty state, nothing written at load, the text kept aside at the first save', async (_name, text) => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': text });
		expect(s.sessionsData.get()).toEqual({ current: null, sessions: {} });
		expect(s.sessionsLoadedFromStorage).toBe(false);
		expect(storage.writes).toEqual([]);
		s.createSession();
		s.createSession();
		expect(storage.getItem('tavrin-sessions-backup')).toBe(text);
		expect(storage.writes.filter(([k]) => k === 'tavrin-sessions-backup')).toHaveLength(1);
		expect(Object.keys(storage.json('tavrin-sessions').sessions)).toHaveLength(1);
	});

	test('a readable store loads without writing; storage that cannot be read starts empty', async () => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a') }, 'a') });
		expect([s.sessionsLoadedFromStorage, storage.writes]).toEqual([true, []]);
		vi.resetModules();
		Object.defineProperty(globalThis, 'localStorage', {
			configurable: true,
			get() {
				throw new Error('SecurityError');
			}
		});
		const fresh = await import('$lib/stores');
		expect([fresh.sessionsData.get(), fresh.sessionsLoadedFromStorage]).toEqual([{ current: null, sessions: {} }, false]);
		delete (globalThis as { localStorage?: unknown }).localStorage;
	});

	test('resetSessions keeps the stored text aside, clears every agent session and saves one new session', async () => {
		const text = storedSessions({ a: session('a', { messages: [user('u', 'q')] }), b: session('b') }, 'a');
		const { s, storage, sent } = await loadStores({ 'tavrin-sessions': text });
		s.deferSessionPersist.set(true);
		s.resetSessions();
		expect(storage.getItem('tavrin-sessions-backup')).toBe(text);
		expect(sent('clear_agent_session').map((i) => i.args.chatSessionId)).toEqual(['a', 'b']);
		const saved = storage.json('tavrin-sessions');
		expect(Object.values(saved.sessions)).toEqual([expect.objectContaining({ title: '新会话', messages: [] })]);
		expect(saved.current).toBe(Object.keys(saved.sessions)[0]);
	});
});

describe('creating and removing sessions', () => {
	const folderSessions = (n: number, folder: string, extra: (i: number) => Record<string, unknown> = () => ({})) =>
		Object.fromEntries(
			Array.from({ length: n }, (_, i) => [
				`${folder}${i}`,
				session(`${folder}${i}`, { title: `t${i}`, updatedAt: 5000 + i, workDirPath: `/w/${folder}`, messages: [user('u', 'q')], ...extra(i) })
			])
		);

	test('an empty shell of the same folder is reused; one of another folder is not', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({ a: session('a', { workDirPath: '/w/a' }), b: session('b', { workDirPath: '/w/b', messages: [user('u', 'q')] }) }, 'b')
		});
		s.workDir.set('/w/a/');
		expect(s.createSession()).toBe('a');
		expect(s.currentSessionId.get()).toBe('a');
		s.workDir.set('/w/b');
		const id = s.createSession();
		expect(id).not.toMatch(/^[ab]$/);
		expect(s.sessionsData.get().sessions[id]).toMatchObject({ title: '新会话', workDirPath: '/w/b', createdAt: T0, updatedAt: T0 });
	});

	test('a new session takes the model defaults and, without a live folder, the current workspace', async () => {
		const { s } = await loadStores({
			'tavrin-workspaces': JSON.stringify({
				currentId: 'w2',
				items: [
					{ id: 'w1', path: '/one' },
					{ id: 'w2', path: '/two' }
				]
			})
		});
		s.config.set({
			active_profile_id: 'p2',
			llm_model: 'fallback',
			llm_profiles: [
				{ id: 'p1', model: 'm1' },
				{ id: 'p2', model: '' }
			]
		} as any);
		const id = s.createSession();
		expect(s.sessionsData.get().sessions[id]).toMatchObject({ llmProfileId: 'p2', llmModel: 'fallback', workDirPath: '/two' });
	});

	test('a full folder gives up an empty shell first, else its oldest session that is not current', async () => {
		let { s, sent } = await loadStores({
			'tavrin-sessions': storedSessions({ ...folderSessions(40, 'a'), other: session('other', { workDirPath: '/w/b', updatedAt: 1 }) }, 'a0')
		});
		s.workDir.set('/w/a');
		s.createSession();
		const left = Object.keys(s.sessionsData.get().sessions);
		expect(left).toHaveLength(41);
		expect(left).not.toContain('a1');
		expect(left).toContain('a0');
		expect(sent('clear_agent_session').map((i) => i.args.chatSessionId)).toEqual(['a1']);

		// An empty shell that is current is reused instead; one that is not goes first.
		({ s } = await loadStores({
			'tavrin-sessions': storedSessions(
				{ ...folderSessions(39, 'a'), shell: session('shell', { title: '新会话', workDirPath: '/w/a', updatedAt: 99999, messages: [] }) },
				'a0'
			)
		}));
		s.workDir.set('/w/a');
		expect(s.createSession()).toBe('shell');
	});

	test('enforceWorkspaceSessionCaps trims every folder to 40, sparing the protected session', async () => {
		const { s, sent } = await loadStores({
			'tavrin-sessions': storedSessions(
				{
					...folderSessions(43, 'a', (i) => (i === 20 ? { title: '新会话', messages: [] } : {})),
					...folderSessions(40, 'b'),
					...Object.fromEntries(Array.from({ length: 41 }, (_, i) => [`n${i}`, session(`n${i}`, { title: 'x', updatedAt: i + 1, messages: [user('u', 'q')] })]))
				},
				'b0'
			)
		});
		s.enforceWorkspaceSessionCaps('a0');
		const removed = sent('clear_agent_session').map((i) => i.args.chatSessionId);
		expect(removed).toEqual(['a20', 'a1', 'a2', 'n0']);
		expect(s.currentSessionId.get()).toBe('b0');
		await settle();
		// Each removal asks for the orphan clean-up, which lists no folder here.
		expect(sent('gc_orphan_agent_sessions')).toEqual([]);
	});

	test('deleting the current session picks the newest; deleting the only one leaves one new empty session', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({ a: session('a', { updatedAt: 10 }), b: session('b', { updatedAt: 30 }), c: session('c', { updatedAt: 20 }) }, 'a')
		});
		s.deleteSession('a');
		expect(s.currentSessionId.get()).toBe('b');
		s.deleteSession('b');
		s.deleteSession('c');
		const sessions = Object.values(s.sessionsData.get().sessions);
		expect(sessions).toHaveLength(1);
		expect(sessions[0]).toMatchObject({ title: '新会话', messages: [] });
		expect(s.currentSessionId.get()).toBe(sessions[0].id);
		s.deleteSession('missing');
		expect(Object.values(s.sessionsData.get().sessions)).toEqual(sessions);
	});

	test('removal clears the agent sessions and then asks each folder to drop orphans', async () => {
		const { s, sent } = await loadStores({
			'tavrin-sessions': storedSessions(
				{ a: session('a', { workDirPath: '/w/x' }), b: session('b', { workDirPath: '/w/x/' }), c: session('c', { workDirPath: '/w/X' }) },
				'a'
			),
			'tavrin-workspaces': JSON.stringify({ items: [{ path: '/w/x' }, { path: '/w/X' }] })
		});
		s.workDir.set(' /w/x ');
		s.deleteSession('a');
		await settle();
		expect(sent('gc_orphan_agent_sessions').map((i) => i.args)).toEqual([
			{ workDir: '/w/x', keepIds: ['b'] },
			{ workDir: '/w/X', keepIds: ['c'] }
		]);
	});

	test('hygiene prunes shells and caps folders; the back-end clean-up runs only after a good load', async () => {
		const stored = {
			'tavrin-sessions': storedSessions({ cur: session('cur'), shell: session('shell'), named: session('named', { title: 'kept' }) }, 'cur'),
			'tavrin-workspaces': JSON.stringify({ items: [{ path: '/w' }] })
		};
		let { s, sent } = await loadStores(stored);
		await s.hygieneSessions();
		expect(Object.keys(s.sessionsData.get().sessions)).toEqual(['cur', 'named']);
		expect(sent('gc_orphan_agent_sessions').map((i) => i.args)).toContainEqual({ workDir: '/w', keepIds: [] });

		for (const broken of [{ ...stored, 'tavrin-sessions': '{oops' }, { 'tavrin-workspaces': stored['tavrin-workspaces'] }]) {
			({ s, sent } = await loadStores(broken));
			await s.hygieneSessions();
			await settle();
			expect(sent('gc_orphan_agent_sessions')).toEqual([]);
		}
	});
});

describe('sessions by workspace', () => {
	test('no workspaces: no groups, whatever the sessions', async () => {
		const { s } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a') }) });
		expect(s.sessionsByWorkspace.get()).toEqual([]);
	});

	test('one group per workspace, then other folders; unbound sessions join the current workspace', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({
				a: session('a', { workDirPath: '/w/one', updatedAt: 1 }),
				b: session('b', { workDirPath: '/elsewhere/proj', updatedAt: 5 }),
				c: session('c', { updatedAt: 3 }),
				d: session('d', { workDirPath: '/w/two/', updatedAt: 2 }),
				e: session('e', { workDirPath: '/elsewhere/proj/', updatedAt: 9 }),
				f: session('f', { workDirPath: '/W/One', updatedAt: 4 })
			}),
			'tavrin-workspaces': JSON.stringify({
				currentId: 'w2',
				items: [
					{ id: 'w1', path: '/w/one', label: 'One' },
					{ id: 'w2', path: '/w/two' }
				]
			})
		});
		const groups = s.sessionsByWorkspace.get().map((g) => ({ ...g, sessions: g.sessions.map((x) => x.id) }));
		expect(groups).toEqual([
			{ id: 'w1', label: 'One', path: '/w/one', workspaceId: 'w1', sessions: ['a'] },
			{ id: 'w2', label: 'two', path: '/w/two', workspaceId: 'w2', sessions: ['c', 'd'] },
			{ id: 'path:/elsewhere/proj', label: 'proj', path: '/elsewhere/proj/', workspaceId: null, sessions: ['e', 'b'] },
			{ id: 'path:/W/One', label: 'One', path: '/W/One', workspaceId: null, sessions: ['f'] }
		]);
		// The same value comes back until sessions or workspaces change.
		expect(s.sessionsByWorkspace.get()).toBe(s.sessionsByWorkspace.get());
	});
});

describe('saving', () => {
	const big = 'x'.repeat(5000);
	const withTool = (detail: string, summary = '') =>
		storedSessions(
			{
				a: session('a', {
					messages: [user('u', 'look', { images: ['data:image/png;base64,AAAA'] }), { id: 't', type: 'tool', name: 'run_command', done: true, summary, detail }]
				})
			},
			'a'
		);

	test('images are stripped and long tool output cut in storage only', async () => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': withTool('') });
		s.patchItem('t', { detail: `line one\n\n  ${big}` });
		const [u, t] = storage.json('tavrin-sessions').sessions.a.messages;
		expect(u).toEqual({ id: 'u', type: 'message', role: 'user', content: 'look', imagesStripped: true });
		expect(t.detail).toBe(`line one\n\n  ${big}`.slice(0, 4096) + '\n…');
		expect(t.summary).toBe(`line one ${'x'.repeat(108)}`);
		const live = s.sessionsData.get().sessions.a.messages as any[];
		expect([live[0].images, live[1].detail.length]).toEqual([['data:image/png;base64,AAAA'], 5012]);
	});

	test.each([
		['in pieces of 1,000 lines', 1000],
		['in pieces of 137 lines', 137],
		['all at once', 200_000]
	])("a command's long live output, %s, stays bounded; its stored copy is the whole output's", async (_name, per) => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': withTool('') });
		s.patchItem('t', { done: false });
		const lines = Array.from({ length: 200_000 }, (_, i) => `line ${i + 1}\n`);
		for (let i = 0; i < lines.length; i += per) s.appendToolDetail('t', lines.slice(i, i + per).join(''));
		const whole = lines.join('');
		const detail = (s.sessionsData.get().sessions.a.messages[1] as any).detail as string;
		expect(detail.length).toBeLessThan(70_000);
		expect(detail.startsWith(whole.slice(0, 16_384))).toBe(true);
		expect(detail.endsWith('line 199999\nline 200000\n')).toBe(true);
		// One line between says how many lines it stands for: with the kept ones, all of them.
		const marks = [...detail.matchAll(/\n… 已省略 (\d+) 行 …\n/g)];
		expect(marks).toHaveLength(1);
		const kept = detail
			.replace(marks[0][0], '\n')
			.split('\n')
			.filter((l) => l !== '').length;
		expect(kept - 1 + Number(marks[0][1])).toBe(200_000);
		s.flushSessionPersist();
		expect(storage.json('tavrin-sessions').sessions.a.messages[1].detail).toBe(whole.slice(0, 4096) + '\n…');
	});

	test("a full storage: a second write without tool output, each loss told once until a save succeeds; a refused save holds back the next start's clean-up", async () => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': withTool('y'.repeat(3000), 'ran') });
		const toasts = () => s.toasts.get().map((t) => [t.kind, t.text]);
		storage.quota = 2000;
		s.renameSession('a', 'first');
		s.renameSession('a', 'first again');
		await settle();
		expect(storage.json('tavrin-sessions').sessions.a).toMatchObject({ title: 'first again' });
		expect(storage.json('tavrin-sessions').sessions.a.messages[1]).toMatchObject({ detail: '', summary: 'ran' });
		expect(toasts()).toEqual([['error', '本地存储空间不足：工具输出未随会话保存']]);

		storage.quota = 10;
		s.renameSession('a', 'second');
		s.renameSession('a', 'third');
		await settle();
		expect(toasts()).toEqual([
			['error', '本地存储空间不足：工具输出未随会话保存'],
			['error', '会话记录无法保存：本地存储空间不足']
		]);
		expect(console.warn).toHaveBeenCalledWith('Failed to save sessions (truncate retry):', expect.anything());
		expect(console.warn).toHaveBeenCalledWith('Failed to save sessions:', expect.anything());
		expect(storage.getItem('tavrin-sessions-behind')).toBe('1');

		// Later saves keep trying; once one goes through, the marker goes and a new
		// failure is told again.
		storage.quota = null;
		s.renameSession('a', 'fourth');
		expect(storage.json('tavrin-sessions').sessions.a.title).toBe('fourth');
		expect(storage.getItem('tavrin-sessions-behind')).toBeNull();
		storage.quota = 10;
		s.renameSession('a', 'fifth');
		await settle();
		expect(toasts().filter(([, t]) => t === '会话记录无法保存：本地存储空间不足')).toHaveLength(2);
		expect(storage.getItem('tavrin-sessions-behind')).toBe('1');
		// A start from that store keeps the back end's sessions: some it holds are not in it.
		const again = await loadStores(Object.fromEntries(storage.data));
		expect(again.s.sessionsLoadedFromStorage).toBe(false);
	});

	test('a whole text refused for room is not built again while it cannot fit; a shorter one is tried whole again', async () => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': withTool('长'.repeat(3000), 'ran'), other: 'o'.repeat(200) });
		const { storedCopy } = await import('$lib/stores/session-model');
		const tries = vi.spyOn(storage, 'setItem');
		const saves = () => tries.mock.calls.filter(([key]) => key === 'tavrin-sessions').length;
		storage.room = 2 * JSON.stringify(storedCopy(s.sessionsData.get())).length + 100 + 2 * 'other'.length + 400;
		const added = [s.newMessage('assistant', '答'.repeat(150))];
		s.appendItem(added[0]);
		await settle();
		expect(saves()).toBe(2);
		// Each change makes the text longer than the refused one, by more than the
		// other key could have taken: no room for it, so only the text without tool
		// output is built and written.
		for (let i = 0; i < 3; i++) {
			added.push(s.newMessage('assistant', '答'.repeat(150)));
			s.appendItem(added[added.length - 1]);
			await settle();
			expect(saves()).toBe(3 + i);
			expect(storage.getItem('tavrin-sessions')).toBe(JSON.stringify(storedCopy(s.sessionsData.get(), true)));
		}
		// A shorter text is tried whole again.
		for (const item of added) s.removeItem(item.id);
		await settle();
		expect(storage.getItem('tavrin-sessions')).toBe(JSON.stringify(storedCopy(s.sessionsData.get())));
		expect(s.toasts.get().map((t) => t.text)).toEqual(['本地存储空间不足：工具输出未随会话保存']);
	});

	test('a store past the quota with no tool output to leave out is written once per save, and the loss told', async () => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a') }, 'a') });
		const tries = vi.spyOn(storage, 'setItem');
		storage.quota = 5000;
		s.appendItem(s.newMessage('assistant', '长'.repeat(6000)));
		expect(tries.mock.calls.filter(([key]) => key === 'tavrin-sessions')).toHaveLength(1);
		expect(s.toasts.get().map((t) => t.text)).toEqual(['会话记录无法保存：本地存储空间不足']);
		expect(storage.getItem('tavrin-sessions-behind')).toBe('1');
	});

	test('while deferred, changes are saved 450 ms after the last one; a flush saves at once', async () => {
		vi.useFakeTimers();
		const { s, storage } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a') }, 'a') });
		s.deferSessionPersist.set(true);
		s.appendItem(s.newMessage('user', 'one'));
		vi.advanceTimersByTime(400);
		s.appendItem(s.newMessage('assistant', 'two'));
		vi.advanceTimersByTime(449);
		expect(storage.writes).toEqual([]);
		vi.advanceTimersByTime(1);
		expect(storage.json('tavrin-sessions').sessions.a.messages.map((m: any) => m.content)).toEqual(['one', 'two']);

		s.appendItem(s.newMessage('assistant', 'three'));
		s.flushSessionPersist();
		expect(storage.writes).toHaveLength(2);
		expect(s.deferSessionPersist.get()).toBe(false);
		vi.advanceTimersByTime(1000);
		expect(storage.writes).toHaveLength(2);
		s.appendItem(s.newMessage('assistant', 'four'));
		expect(storage.writes).toHaveLength(3);
	});
});

describe('what a save writes and what it costs', () => {
	const output = Array.from({ length: 40 }, (_, i) => `  ${i} | let v = "第 ${i} 行";\t\\\n`).join('');
	// Sessions of every shape the store keeps: optional fields, images, long output.
	const shapes = () =>
		storedSessions(
			{
				a: session('a', {
					title: '第一个',
					workDirPath: '/w/a',
					llmProfileId: 'p',
					llmModel: 'm',
					extra: { kept: [1, 2] },
					sedimentCandidate: { title: 't', content: 'c', updatedAt: 5 },
					messages: [
						user('u1', '看图 "引号" \\ \u2028', { images: ['data:image/png;base64,AAAA'] }),
						{ id: 't1', type: 'tool', name: 'run_command', done: true, summary: '', detail: 'z'.repeat(6000), metrics: { ms: 3 } },
						// The output as the back end ends a call: its summary is the same text.
						{ id: 't2', type: 'tool', name: 'read_file', done: true, summary: output, detail: output },
						{ id: 't3', type: 'tool', name: 'read_file', done: true, summary: output, detail: output, metrics: { note: '"\u0000\u0001' } },
						reply('r1', '好\n的', { stopped: true })
					]
				}),
				b: session('b', {
					messages: [user('u2', 'q'), { id: 'p1', type: 'plan', title: '计划', phase: 'approved', steps: [{ description: 'd', status: 'done' }] }]
				})
			},
			'a'
		);

	test('the written text is JSON.stringify of the stored copy after every kind of change', async () => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': shapes() });
		const { storedCopy, storedLeastBytes } = await import('$lib/stores/session-model');
		const changes: (() => unknown)[] = [
			() => s.appendItem(s.newMessage('assistant', '答复 \u0000 \ud800')),
			() => s.patchItem('t1', { summary: undefined, expanded: true }),
			() => s.renameSession('b', '改名'),
			() => s.appendToolDetail('t1', 'more '.repeat(1000)),
			() => s.patchItem('t2', { expanded: true }),
			() => s.appendToolDetail('t3', 'more'),
			() => s.createSession(),
			() => s.switchSession('b'),
			() => s.removeItem('u2', 'b'),
			() => s.setSessionLlm('p2', 'm2'),
			() => s.deleteSession('a'),
			() => s.bindCurrentSessionWorkDir('/w/c')
		];
		// Every other save has room only for a store without tool output: another key
		// takes the rest of the room.
		const room = 200_000;
		storage.room = room;
		const stored = (text: string) => 2 * text.length;
		for (const [i, change] of changes.entries()) {
			const bare = stored(JSON.stringify(storedCopy(s.sessionsData.get(), true)));
			if (i % 2 === 0) storage.data.delete('filler');
			else storage.data.set('filler', 'f'.repeat(room - bare - 2000));
			change();
			await settle();
			const whole = JSON.stringify(storedCopy(s.sessionsData.get()));
			// The room it takes, reckoned without building it.
			expect(storedLeastBytes(s.sessionsData.get())).toBe((/[\u0100-\uffff]/.test(whole) ? 2 : 1) * whole.length);
			const filler = storage.getItem('filler')?.length ?? 0;
			const expected = stored(whole) + filler + 'filler'.length + 30 <= room ? whole : JSON.stringify(storedCopy(s.sessionsData.get(), true));
			expect(storage.getItem('tavrin-sessions')).toBe(expected);
		}
		expect(storage.writes.some(([, text]) => text.includes('"detail":""'))).toBe(true);
	});

	test('a save after a change to one session does not serialise the others again', async () => {
		const long = 'long reply '.repeat(2000);
		const sessions = Object.fromEntries(
			Array.from({ length: 30 }, (_, i) => [`s${i}`, session(`s${i}`, { messages: [user(`u${i}`, 'q'), reply(`r${i}`, long)] })])
		);
		const { s, storage } = await loadStores({ 'tavrin-sessions': storedSessions(sessions, 's0') });
		// The others are kept from their second save on.
		for (const warm of ['warm', 'warm again']) {
			s.appendItem(s.newMessage('user', warm));
			await settle();
		}
		const stringify = vi.spyOn(JSON, 'stringify');
		s.appendItem(s.newMessage('user', 'one more'));
		const written = storage.getItem('tavrin-sessions')!;
		const serialised = stringify.mock.results.reduce((n, r) => n + (typeof r.value === 'string' ? r.value.length : 0), 0);
		expect(written).toContain('one more');
		expect(serialised).toBeLessThan(written.length / 10);
	});

	test('changes in one task are written twice at most: the first at once, the last when the task is done', async () => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a') }, 'a') });
		for (let i = 0; i < 20; i++) s.appendItem(s.newMessage('assistant', `part ${i}`));
		expect(storage.writes).toHaveLength(1);
		expect(storage.json('tavrin-sessions').sessions.a.messages).toHaveLength(1);
		await Promise.resolve();
		expect(storage.writes).toHaveLength(2);
		expect(storage.json('tavrin-sessions').sessions.a.messages).toHaveLength(20);
		// A save asked for at once writes what the task changed so far, and nothing follows.
		s.renameSession('a', 'x');
		s.renameSession('a', 'y');
		s.flushSessionPersist();
		expect(storage.json('tavrin-sessions').sessions.a.title).toBe('y');
		await settle();
		expect(storage.writes).toHaveLength(4);
	});
});

describe('transcript and session operations', () => {
	test('the first user message names a new session; renames are trimmed and capped', async () => {
		const { s, advance } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a') }, 'a') });
		advance(5);
		s.appendItem(s.newMessage('assistant', 'hello'));
		expect(s.currentSession.get()!.title).toBe('新会话');
		s.appendItem(s.newMessage('user', '请帮我看看构建为什么失败了？多谢'));
		expect(s.currentSession.get()).toMatchObject({ title: '帮我看看构建为什么失败了', updatedAt: T0 + 5 });
		s.renameSession('a', '   ');
		s.renameSession('a', ` ${'名'.repeat(90)} `);
		expect(s.currentSession.get()!.title).toBe('名'.repeat(80));
		s.appendItem(s.newMessage('user', 'another'));
		expect(s.currentSession.get()!.title).toBe('名'.repeat(80));
	});

	test('item edits address items by id, in the given session or the current one', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({ a: session('a', { messages: [user('1', 'a'), reply('2', 'b'), reply('3', 'c')] }), b: session('b') }, 'a')
		});
		const ids = () => s.sessionsData.get().sessions.a.messages.map((i) => i.id);
		s.insertItemBefore('2', { ...s.newMessage('user', 'x'), id: 'x' });
		s.insertItemBefore('missing', { ...s.newMessage('user', 'y'), id: 'y' });
		expect(ids()).toEqual(['1', 'x', '2', '3', 'y']);
		s.moveItemToEnd('x');
		s.removeItem('y');
		expect(ids()).toEqual(['1', '2', '3', 'x']);
		s.removeItemsAfter('2');
		expect(ids()).toEqual(['1', '2']);
		s.removeItemsFrom('2');
		expect(ids()).toEqual(['1']);
		const tool = s.newTool('run_command');
		s.appendItem(tool, 'b');
		s.appendToolDetail(tool.id, 'out ', 'b');
		s.appendToolDetail(tool.id, 'put', 'b');
		s.appendToolDetail('1', 'not a tool');
		expect(s.sessionsData.get().sessions.b.messages).toEqual([{ ...tool, detail: 'out put' }]);
		expect(s.sessionsData.get().sessions.a.messages).toEqual([{ id: '1', type: 'message', role: 'user', content: 'a' }]);
	});

	test('an interrupted turn stops its tools and its plan', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions({
				a: session('a', {
					messages: [
						{ id: 'p0', type: 'plan', steps: [{ description: 'old', status: 'pending' }] },
						{ id: 't1', type: 'tool', name: 'a', done: false, expanded: true, detail: 'kept', summary: '运行中…' },
						{ id: 't2', type: 'tool', name: 'b', done: true, error: true, summary: 'failed' },
						{
							id: 'p1',
							type: 'plan',
							steps: [
								{ description: '1', status: 'done' },
								{ description: '2', status: 'in_progress' },
								{ description: '3', status: 'pending' }
							]
						}
					]
				})
			})
		});
		s.markUndoneToolsStopped('a');
		s.markActivePlanInterrupted('a');
		const [p0, t1, t2, p1] = s.sessionsData.get().sessions.a.messages as any[];
		expect(t1).toMatchObject({ done: true, error: false, summary: '已停止', expanded: false, detail: 'kept' });
		expect(t2).toMatchObject({ done: true, error: true, summary: 'failed' });
		expect(p1.steps.map((x: any) => x.status)).toEqual(['done', 'failed', 'skipped']);
		expect(p0.steps[0].status).toBe('pending');
		expect(s.findLatestPlanId('a')).toBe('p1');
		expect(s.findLatestPlanId('missing')).toBeNull();
	});

	test('builders', async () => {
		const { s } = await loadStores();
		expect(s.newMessage('assistant', 'x', false, { stopped: true, images: [] })).toEqual({
			id: expect.stringMatching(/^m[0-9a-z]{8}[0-9a-z]{1,4}$/),
			type: 'message',
			role: 'assistant',
			content: 'x',
			error: false,
			stopped: true
		});
		expect(
			s.newPlan(
				{
					title: '  ',
					steps: [
						{ description: 'a', status: 'running' },
						{ description: 'b', status: 'skipped' }
					]
				},
				'plan-1'
			)
		).toMatchObject({
			planId: 'plan-1',
			title: '执行计划',
			phase: 'proposed',
			steps: [
				{ description: 'a', status: 'pending' },
				{ description: 'b', status: 'skipped' }
			]
		});
		expect(s.newSediment(' ', 'c'.repeat(6000))).toMatchObject({ title: '会话沉淀', status: 'idle', content: 'c'.repeat(5000) });
		expect(s.newTool('read_file')).toMatchObject({ done: false, summary: '运行中…', detail: '', expanded: false, startedAt: T0 });
	});

	test('model choices: set, defaults and repair of profiles that no longer exist', async () => {
		const { s } = await loadStores({
			'tavrin-sessions': storedSessions(
				{
					a: session('a', { llmProfileId: 'gone', llmModel: 'own-model' }),
					b: session('b', { llmProfileId: 'p1' }),
					c: session('c'),
					d: session('d', { llmProfileId: 'p1', llmModel: 'kept', updatedAt: 77 })
				},
				'd'
			)
		});
		s.config.set({
			active_profile_id: null,
			llm_model: 'cfg',
			llm_profiles: [
				{ id: 'p0', model: '' },
				{ id: 'p1', model: 'm1' }
			]
		} as any);
		s.ensureSessionLlm();
		const pick = (id: string) => {
			const x = s.sessionsData.get().sessions[id];
			return [x.llmProfileId, x.llmModel, x.updatedAt];
		};
		expect([pick('a'), pick('b'), pick('c'), pick('d')]).toEqual([
			['p0', 'own-model', 1000],
			['p1', 'm1', 1000],
			['p0', 'cfg', 1000],
			['p1', 'kept', 77]
		]);
		s.setSessionLlm(' p0 ', '  ');
		expect(pick('d')).toEqual(['p1', 'kept', 77]);
		s.setSessionLlm(' p0 ', ' m9 ');
		expect(pick('d')).toEqual(['p0', 'm9', T0]);
		expect(s.defaultSessionLlm(null)).toEqual({});
	});

	test('ensureSession: the current, else the first, else a new one', async () => {
		let { s } = await loadStores({ 'tavrin-sessions': storedSessions({ a: session('a'), b: session('b') }, 'b') });
		expect(s.ensureSession()).toBe('b');
		({ s } = await loadStores({ 'tavrin-sessions': JSON.stringify({ sessions: { a: session('a') } }) }));
		s.mutateSessions((d) => {
			d.current = null;
		});
		expect(s.ensureSession()).toBe('a');
		({ s } = await loadStores());
		const id = s.ensureSession();
		expect(Object.keys(s.sessionsData.get().sessions)).toEqual([id]);
	});
});
