// The command palette's rows: the table and its titles, sessions and models, the
// order and headings with and without a query, the recent list, and the rows bound
// to the real stores.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { useStorage } from '../../../tests/memory-storage';
import {
	buildPaletteCommands,
	paletteRows,
	profileModels,
	readPaletteRecent,
	recordPaletteRun,
	type PaletteActions,
	type PaletteState
} from '$lib/palette/commands';
import { loadStores, session, settle, storedSessions } from '../../../tests/session-store-setup';

const NOW = Date.UTC(2026, 5, 15, 12);
const MIN = 60_000;

const ACTION_IDS = [
	'act-new',
	'act-settings',
	'act-theme',
	'act-sidebar',
	'act-compact',
	'act-terminal',
	'act-find',
	'act-focus',
	'act-shortcuts',
	'act-set-account',
	'act-set-mcp',
	'act-set-system',
	'act-del-session'
];

function state(extra: Partial<PaletteState> = {}): PaletteState {
	return { theme: 'system', sidebarCollapsed: false, compact: false, terminalOpen: false, sessions: [], profiles: [], now: NOW, ...extra };
}

/** Actions that write down each call as "name(args)". */
function recorder() {
	const calls: string[] = [];
	const actions = new Proxy({} as PaletteActions, {
		get:
			(_t, name) =>
			(...args: unknown[]) =>
				calls.push(`${String(name)}(${args.map((a) => JSON.stringify(a)).join(',')})`)
	});
	return { calls, actions };
}

const build = (extra: Partial<PaletteState> = {}) => buildPaletteCommands(state(extra), recorder().actions);
const byId = (extra: Partial<PaletteState>, id: string) => build(extra).find((c) => c.id === id)!;

const SESSIONS = [
	{ id: 'old', title: '旧的', updatedAt: NOW - 3 * 60 * MIN },
	{ id: 'new', title: '', updatedAt: NOW - 5 * MIN },
	{ id: 'mid', title: '中间', updatedAt: NOW - 30 * MIN }
];
const PROFILES = [{ id: 'ds', label: 'DeepSeek', provider: 'deepseek', model: 'deepseek-v4-flash' }];

describe('command table', () => {
	test('actions in their order with hints and keywords, then sessions newest first, then models', () => {
		const commands = build({ sessions: SESSIONS, profiles: PROFILES });
		expect(commands.map((c) => c.id)).toEqual([...ACTION_IDS, 'ses-new', 'ses-mid', 'ses-old', 'mod-ds-deepseek-v4-flash', 'mod-ds-deepseek-v4-pro']);
		expect(commands.map((c) => c.group)).toEqual([...ACTION_IDS.map(() => '动作'), '会话', '会话', '会话', '模型', '模型']);
		const hints = Object.fromEntries(commands.filter((c) => c.hint).map((c) => [c.id, c.hint]));
		expect(hints).toEqual({
			'act-new': 'Ctrl+N',
			'act-settings': 'Ctrl+,',
			'act-sidebar': 'Ctrl+B',
			'act-compact': 'Ctrl+Shift+C',
			'act-find': 'Ctrl+F',
			'act-shortcuts': 'Ctrl+/',
			'ses-new': '5分钟前',
			'ses-mid': '30分钟前',
			'ses-old': '3小时前'
		});
		expect(commands.slice(ACTION_IDS.length).map((c) => c.title)).toEqual([
			'新会话',
			'中间',
			'旧的',
			'DeepSeek · deepseek-v4-flash',
			'DeepSeek · deepseek-v4-pro'
		]);
		expect(byId({}, 'act-compact').keywords).toEqual(['compact', 'jinzou', 'futiao', '浮条', '紧凑']);
		expect(commands.filter((c) => c.group !== '动作').every((c) => c.keywords === undefined)).toBe(true);
	});

	test.each([
		[{}, ['切换主题（当前：主题：跟随系统）', '收起侧栏', '进入紧凑模式', '打开终端']],
		[{ theme: 'dark', sidebarCollapsed: true, compact: true, terminalOpen: true }, ['切换主题（当前：主题：深色）', '展开侧栏', '退出紧凑模式', '关闭终端']],
		[{ theme: 'light' }, ['切换主题（当前：主题：浅色）', '收起侧栏', '进入紧凑模式', '打开终端']]
	] as [Partial<PaletteState>, string[]][])('titles follow the state %j', (extra, titles) => {
		expect(['act-theme', 'act-sidebar', 'act-compact', 'act-terminal'].map((id) => byId(extra, id).title)).toEqual(titles);
	});

	test('at most 40 sessions, the newest', () => {
		const many = Array.from({ length: 45 }, (_, i) => ({ id: `s${i}`, title: `第${i}`, updatedAt: NOW - i * MIN }));
		const ids = build({ sessions: many.reverse() })
			.filter((c) => c.group === '会话')
			.map((c) => c.id);
		expect(ids).toEqual(Array.from({ length: 40 }, (_, i) => `ses-s${i}`));
	});

	test.each([
		['own model in the preset keeps the preset order', { provider: 'deepseek', model: 'deepseek-v4-pro' }, ['deepseek-v4-flash', 'deepseek-v4-pro']],
		['own model not in the preset comes first', { provider: 'kimi', model: 'kimi-latest' }, ['kimi-latest', 'kimi-k2.5', 'moonshot-v1-auto', 'moonshot-v1-8k']],
		['custom provider: only its own model', { provider: 'custom', model: ' my-model ' }, ['my-model']],
		['custom provider without a model: none', { provider: 'custom', model: '' }, []],
		['unknown provider: only its own model', { provider: 'elsewhere', model: 'x-1' }, ['x-1']]
	])('models: %s', (_name, profile, models) => {
		expect(profileModels(profile)).toEqual(models);
	});

	test('model rows name the profile by label, else by id, for every profile in order', () => {
		const profiles = [
			{ id: 'k', label: '', provider: 'kimi', model: 'kimi-latest' },
			{ id: 'c', label: '自建', provider: 'custom', model: 'm1' }
		];
		const rows = build({ profiles }).filter((c) => c.group === '模型');
		expect(rows.map((c) => [c.id, c.title])).toEqual([
			['mod-k-kimi-latest', 'k · kimi-latest'],
			['mod-k-kimi-k2.5', 'k · kimi-k2.5'],
			['mod-k-moonshot-v1-auto', 'k · moonshot-v1-auto'],
			['mod-k-moonshot-v1-8k', 'k · moonshot-v1-8k'],
			['mod-c-m1', '自建 · m1']
		]);
	});

	test('each row runs its own action', () => {
		const { calls, actions } = recorder();
		const commands = buildPaletteCommands(state({ sessions: [SESSIONS[0]], profiles: [{ id: 'c', label: '', provider: 'custom', model: 'm1' }] }), actions);
		for (const c of commands) c.run();
		expect(calls).toEqual([
			'newSession()',
			'openSettings()',
			'cycleTheme()',
			'toggleSidebar()',
			'toggleCompact()',
			'toggleTerminal()',
			'find()',
			'focusComposer()',
			'showShortcuts()',
			'openSettings("account")',
			'openSettings("mcp")',
			'openSettings("system")',
			'deleteCurrentSession()',
			'switchSession("old")',
			'chooseModel("c","m1")'
		]);
	});
});

describe('row order and headings', () => {
	const commands = build({ sessions: SESSIONS, profiles: PROFILES });
	const shown = (query: string, recent: string[] = []) => paletteRows(commands, query, recent).map((r) => (r.heading ? `[${r.heading}] ` : '') + r.command.id);

	test('no query, no recent: the table order with a heading at each group', () => {
		const rows = shown('  ');
		expect(rows.slice(0, 2)).toEqual(['[动作] act-new', 'act-settings']);
		expect(rows.slice(ACTION_IDS.length)).toEqual(['[会话] ses-new', 'ses-mid', 'ses-old', '[模型] mod-ds-deepseek-v4-flash', 'mod-ds-deepseek-v4-pro']);
		expect(rows.filter((r) => r.startsWith('['))).toHaveLength(3);
	});

	test('no query: recent ids first in their order, ids no longer there skipped, headings at every change', () => {
		const rows = shown('', ['ses-mid', 'gone', 'act-find', 'mod-ds-deepseek-v4-pro', 'act-new']);
		expect(rows.slice(0, 6)).toEqual(['[会话] ses-mid', '[动作] act-find', '[模型] mod-ds-deepseek-v4-pro', '[动作] act-new', 'act-settings', 'act-theme']);
		expect(rows.slice(-4)).toEqual(['act-del-session', '[会话] ses-new', 'ses-old', '[模型] mod-ds-deepseek-v4-flash']);
		expect(rows).toHaveLength(commands.length);
	});

	test.each([
		['shezhi', ['act-settings']],
		['mcp', ['act-set-mcp']],
		['zhongduan', ['act-terminal']],
		['v4pro', ['mod-ds-deepseek-v4-pro']],
		['中间', ['ses-mid']],
		['nothing-like-this', []]
	])('query %j finds %j first', (query, first) => {
		const rows = paletteRows(commands, query, ['act-new']);
		expect(rows.slice(0, first.length).map((r) => r.command.id)).toEqual(first);
		expect(rows.every((r) => r.heading === null)).toBe(true);
		if (first.length === 0) expect(rows).toEqual([]);
	});

	test('a query orders by best score; equal scores keep the table order; recent ids do not count', () => {
		// "set": 打开设置 by its keyword "settings" (28.75), then the "settings …" keywords,
		// the shorter the better.
		const rows = paletteRows(commands, 'set', ['act-set-system']).map((r) => r.command.id);
		expect(rows.slice(0, 4)).toEqual(['act-settings', 'act-set-mcp', 'act-set-system', 'act-set-account']);
		const row = (id: string, title: string) => ({ id, group: '动作' as const, title, run: () => {} });
		// "xb", "ab" and "zb" score 0.45 each; "b-x" 6.9.
		const tied = [row('x', 'xb'), row('a', 'ab'), row('top', 'b-x'), row('z', 'zb')];
		expect(paletteRows(tied, 'b', ['z']).map((r) => r.command.id)).toEqual(['top', 'x', 'a', 'z']);
	});
});

describe('recent list', () => {
	afterEach(() => vi.unstubAllGlobals());

	test('twelve at most, newest first: a thirteenth run drops the oldest, a rerun moves to the front', () => {
		const storage = useStorage();
		for (let i = 1; i <= 12; i++) recordPaletteRun(`act-${i}`);
		expect(readPaletteRecent()).toEqual(Array.from({ length: 12 }, (_, i) => `act-${12 - i}`));
		recordPaletteRun('act-13');
		expect(storage.json('tavrin-palette-recent')).toEqual(Array.from({ length: 12 }, (_, i) => `act-${13 - i}`));
		recordPaletteRun('act-5');
		const list = readPaletteRecent();
		expect(list.slice(0, 3)).toEqual(['act-5', 'act-13', 'act-12']);
		expect(list).toHaveLength(12);
		expect(list.filter((id) => id === 'act-5')).toHaveLength(1);
		expect(list).not.toContain('act-1');
	});

	test.each([
		['not JSON', '[oops', []],
		['an object', '{"a":"act-new"}', []],
		['a text', '"act-new"', []],
		['entries that are not texts', '["act-new", 3, null, {"id":"x"}, ["y"], "ses-a"]', ['act-new', 'ses-a']]
	])('stored %s reads as %j, and the next run starts from it', (_name, stored, read) => {
		const storage = useStorage({ 'tavrin-palette-recent': stored });
		expect(readPaletteRecent()).toEqual(read);
		recordPaletteRun('act-find');
		expect(storage.json('tavrin-palette-recent')).toEqual(['act-find', ...read]);
	});

	test('storage that refuses reads and writes: empty, and running still works', () => {
		const refuse = () => {
			throw new DOMException('storage is unavailable', 'SecurityError');
		};
		vi.stubGlobal('localStorage', { getItem: refuse, setItem: refuse, removeItem: refuse });
		expect(readPaletteRecent()).toEqual([]);
		expect(recordPaletteRun('act-new')).toEqual(['act-new']);
	});
});

describe('rows bound to the stores', () => {
	afterEach(() => {
		vi.unstubAllGlobals();
		vi.restoreAllMocks();
	});

	async function rig() {
		const loaded = await loadStores(
			{
				'tavrin-sessions': storedSessions(
					{ a: session('a', { title: '甲', workDirPath: '/w/a' }), b: session('b', { title: '乙', workDirPath: '/w/b', updatedAt: 2000 }) },
					'a'
				)
			},
			{ set_work_dir: { ok: '/w/b' }, cancel_generation: { ok: null } }
		);
		const { paletteActions } = await import('$lib/palette/actions');
		const { router } = await import('$lib/app/router.svelte');
		loaded.s.workDir.set('/w/a');
		return { ...loaded, actions: paletteActions, router };
	}

	test('a session row cancels the other turn, switches, applies its folder and shows the chat', async () => {
		const r = await rig();
		r.router.showSettings({ fromChat: true });
		r.s.streamState.beginTurn('a');
		r.actions.switchSession('b');
		await settle();
		expect(r.s.currentSessionId.get()).toBe('b');
		expect(r.sent('cancel_generation')).toHaveLength(1);
		expect(r.sent('set_work_dir').map((i) => i.args)).toEqual([{ path: '/w/b' }]);
		expect(r.router.view).toBe('chat');
	});

	test('a model row sets the current session model; find shows the chat with the find bar; delete removes the current session', async () => {
		const r = await rig();
		r.router.showSettings({ fromChat: true });
		r.actions.chooseModel('p1', 'm1');
		expect([r.s.getSession('a')?.llmProfileId, r.s.getSession('a')?.llmModel, r.router.view]).toEqual(['p1', 'm1', 'chat']);
		r.router.showSettings({ fromChat: true, tab: 'mcp' });
		r.actions.find();
		expect([r.router.view, r.s.chatFindOpen.get()]).toEqual(['chat', true]);
		r.actions.openSettings('account');
		expect([r.router.view, r.router.settingsFromChat, r.router.settingsTab]).toEqual(['settings', true, 'account']);
		r.actions.deleteCurrentSession();
		expect(Object.keys(r.s.sessionsData.get().sessions)).toEqual(['b']);
	});

	test('a new session from the palette leaves even the first-run settings form', async () => {
		const r = await rig();
		expect(r.router.settingsFirstRun).toBe(true);
		r.actions.newSession();
		expect(r.router.view).toBe('chat');
		expect(r.s.getSession(r.s.currentSessionId.get())?.title).toBe('新会话');
	});
});
