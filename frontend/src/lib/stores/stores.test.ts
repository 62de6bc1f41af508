// The shared stores read their keys once, when their module loads: each test loads
// them afresh over the storage and window it sets up.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { stubBridge } from '../../../tests/bridge-stub';

type Stores = typeof import('$lib/stores');

class MemoryStorage {
	readonly data = new Map<string, string>();
	constructor(entries: Record<string, string> = {}) {
		for (const [k, v] of Object.entries(entries)) this.data.set(k, v);
	}
	getItem(key: string) {
		return this.data.get(key) ?? null;
	}
	setItem(key: string, value: string) {
		this.data.set(key, String(value));
	}
	removeItem(key: string) {
		this.data.delete(key);
	}
}

function useStorage(entries: Record<string, string> = {}): MemoryStorage {
	const storage = new MemoryStorage(entries);
	vi.stubGlobal('localStorage', storage);
	return storage;
}

/** Storage that is refused: reaching it throws, and so would every call on it. */
function refuseStorage(): void {
	Object.defineProperty(globalThis, 'localStorage', {
		configurable: true,
		get() {
			throw new Error('SecurityError: storage is unavailable');
		}
	});
}

async function load(): Promise<Stores> {
	vi.resetModules();
	return import('$lib/stores');
}

beforeEach(() => {
	vi.stubGlobal('window', undefined);
});

afterEach(() => {
	vi.unstubAllGlobals();
	delete (globalThis as { localStorage?: unknown }).localStorage;
	vi.restoreAllMocks();
	vi.useRealTimers();
});

describe('sidebar width', () => {
	test.each<{ name: string; stored?: string; window?: number; width: number }>([
		{ name: 'the 45 % cap wins over the minimum in a 400-px window', stored: '300', window: 400, width: 180 },
		{ name: 'a stored 1000 in a 1200-px window', stored: '1000', window: 1200, width: 480 },
		{ name: 'a stored 100 in a wide window', stored: '100', window: 1920, width: 200 },
		{ name: 'a stored fraction is rounded', stored: '233.5', window: 1920, width: 234 },
		{ name: 'a stored text that is no number', stored: 'wide', window: 1920, width: 256 },
		{ name: 'a blank stored text', stored: ' ', window: 1920, width: 256 },
		{ name: 'nothing stored', window: 400, width: 256 },
		{ name: 'no window counts as 1920 px', stored: '900', width: 480 },
		{ name: 'no window, 420 stays', stored: '420', width: 420 }
	])('$name → $width', async ({ stored, window, width }) => {
		useStorage(stored === undefined ? {} : { 'tavrin-sidebar-width': stored });
		if (window !== undefined) vi.stubGlobal('window', { innerWidth: window });
		const s = await load();
		expect(s.sidebarWidth.get()).toBe(width);
	});

	test('setSidebarWidth stores the clamped width as decimal text', async () => {
		const storage = useStorage();
		vi.stubGlobal('window', { innerWidth: 1000 });
		const s = await load();
		s.setSidebarWidth(612.4);
		expect([s.sidebarWidth.get(), storage.getItem('tavrin-sidebar-width')]).toEqual([450, '450']);
		s.setSidebarWidth(10);
		expect([s.sidebarWidth.get(), storage.getItem('tavrin-sidebar-width')]).toEqual([200, '200']);
		s.setSidebarWidth(Number.NaN);
		expect([s.sidebarWidth.get(), storage.getItem('tavrin-sidebar-width')]).toEqual([200, '200']);
	});
});

describe('stored preferences', () => {
	test.each<[stored: string | undefined, mode: string]>([
		['on', 'on'],
		['off', 'off'],
		['auto', 'auto'],
		['ON', 'auto'],
		['yes', 'auto'],
		[undefined, 'auto']
	])('plan mode stored as %j starts as %s', async (stored, mode) => {
		useStorage(stored === undefined ? {} : { 'tavrin-plan-mode': stored });
		expect((await load()).planMode.get()).toBe(mode);
	});

	test.each<[key: string, stored: string | undefined, store: keyof Stores, value: unknown]>([
		['tavrin-auto-continue', '0', 'autoContinueEnabled', false],
		['tavrin-auto-continue', 'false', 'autoContinueEnabled', true],
		['tavrin-auto-continue', undefined, 'autoContinueEnabled', true],
		['tavrin-sidebar-collapsed', '1', 'sidebarCollapsed', true],
		['tavrin-sidebar-collapsed', 'true', 'sidebarCollapsed', false],
		['tavrin-sidebar-tab', 'library', 'sidebarTab', 'library'],
		['tavrin-sidebar-tab', 'Library', 'sidebarTab', 'sessions'],
		['tavrin-recent-dirs', '["/a",3,"/b"]', 'recentDirs', ['/a', '/b']],
		['tavrin-recent-dirs', '{"0":"/a"}', 'recentDirs', []],
		['tavrin-recent-dirs', '["/a"', 'recentDirs', []]
	])('%s stored as %j: %s starts as %j', async (key, stored, store, value) => {
		useStorage(stored === undefined ? {} : { [key]: stored });
		const s = await load();
		expect((s[store] as { get(): unknown }).get()).toEqual(value);
	});

	test('setters write their keys on every change', async () => {
		const storage = useStorage();
		const s = await load();
		s.toggleSidebar();
		expect(storage.getItem('tavrin-sidebar-collapsed')).toBe('1');
		s.toggleSidebar();
		expect([s.sidebarCollapsed.get(), storage.getItem('tavrin-sidebar-collapsed')]).toEqual([false, '0']);
		s.setPlanMode('off');
		s.setAutoContinueEnabled(false);
		s.sidebarTab.set('library');
		expect(Object.fromEntries(storage.data)).toEqual({
			'tavrin-sidebar-collapsed': '0',
			'tavrin-plan-mode': 'off',
			'tavrin-auto-continue': '0',
			'tavrin-sidebar-tab': 'library'
		});
	});

	test('pushRecentDir moves a known directory to the front and keeps eight', async () => {
		const storage = useStorage({ 'tavrin-recent-dirs': JSON.stringify(['/a', '/b', '/c', '/d']) });
		const s = await load();
		s.pushRecentDir('/c');
		expect(s.recentDirs.get()).toEqual(['/c', '/a', '/b', '/d']);
		for (const d of ['/e', '/f', '/g', '/h']) s.pushRecentDir(d);
		expect(s.recentDirs.get()).toEqual(['/h', '/g', '/f', '/e', '/c', '/a', '/b', '/d']);
		s.pushRecentDir('/i');
		expect(s.recentDirs.get()).toEqual(['/i', '/h', '/g', '/f', '/e', '/c', '/a', '/b']);
		// Equal means the same text.
		s.pushRecentDir('/I');
		expect(s.recentDirs.get().slice(0, 2)).toEqual(['/I', '/i']);
		expect(JSON.parse(storage.getItem('tavrin-recent-dirs')!)).toEqual(s.recentDirs.get());
	});

	test('a storage that throws on every access: defaults, and setters still work in memory', async () => {
		refuseStorage();
		vi.stubGlobal('window', { innerWidth: 1200 });
		const s = await load();
		expect({
			collapsed: s.sidebarCollapsed.get(),
			width: s.sidebarWidth.get(),
			tab: s.sidebarTab.get(),
			plan: s.planMode.get(),
			auto: s.autoContinueEnabled.get(),
			recent: s.recentDirs.get()
		}).toEqual({ collapsed: false, width: 256, tab: 'sessions', plan: 'auto', auto: true, recent: [] });
		s.toggleSidebar();
		s.setSidebarWidth(300);
		s.setPlanMode('on');
		s.setAutoContinueEnabled(false);
		s.pushRecentDir('/w');
		s.sidebarTab.set('library');
		expect([s.sidebarCollapsed.get(), s.sidebarWidth.get(), s.planMode.get(), s.autoContinueEnabled.get()]).toEqual([true, 300, 'on', false]);
		expect(s.recentDirs.get()).toEqual(['/w']);
	});
});

describe('storage helpers', () => {
	test('a storage whose calls throw gives defaults and drops writes', async () => {
		vi.stubGlobal('localStorage', {
			getItem: () => {
				throw new Error('denied');
			},
			setItem: () => {
				throw new Error('QuotaExceededError');
			},
			removeItem: () => {
				throw new Error('denied');
			}
		});
		const storage = await import('$lib/storage');
		expect(storage.readStored('tavrin-diag', 'fallback')).toBe('fallback');
		expect(storage.readStoredJson('tavrin-workspaces', [])).toEqual([]);
		expect(() => storage.writeStored('tavrin-diag', '1')).not.toThrow();
		expect(() => storage.writeStoredJson('tavrin-diag', { a: 1 })).not.toThrow();
		expect(() => storage.removeStored('tavrin-diag')).not.toThrow();
		expect(storage.readStored('tavrin-workdir-nudge', null, 'session')).toBeNull();
	});

	test('every key begins with "tavrin-"', async () => {
		const { STORAGE_KEYS } = await import('$lib/storage');
		expect(Object.values(STORAGE_KEYS).filter((k) => !k.startsWith('tavrin-'))).toEqual([]);
	});
});

describe('automatic continues and requests', () => {
	test('three continues per session, again after a reset', async () => {
		useStorage();
		const s = await load();
		const take = (sid: string, n: number) => Array.from({ length: n }, () => s.takeAutoContinue(sid));
		expect(take('s1', 4)).toEqual([true, true, true, false]);
		expect(take('s2', 1)).toEqual([true]);
		s.resetAutoContinue('s1');
		expect(take('s1', 4)).toEqual([true, true, true, false]);
		expect(take('s2', 3)).toEqual([true, true, false]);
	});

	test('requests carry the time as nonce; a blank composer fill is no request', async () => {
		useStorage();
		vi.useFakeTimers();
		vi.setSystemTime(1_700_000_000_000);
		const s = await load();
		s.requestAutoContinue('s1');
		expect(s.autoContinueRequest.get()).toEqual({ sid: 's1', nonce: 1_700_000_000_000 });
		const seen: unknown[] = [];
		s.composerFillRequest.subscribe((r) => seen.push(r));
		s.requestComposerFill('  /review the diff \n');
		s.requestComposerFill('   ');
		vi.setSystemTime(1_700_000_000_005);
		s.requestComposerFill('/review the diff');
		expect(seen).toEqual([null, { text: '/review the diff', nonce: 1_700_000_000_000 }, { text: '/review the diff', nonce: 1_700_000_000_005 }]);
	});
});

describe('configuration and work directory', () => {
	test('loadConfig stores the view; a failure logs, returns null and keeps the old one', async () => {
		useStorage();
		const s = await load();
		stubBridge({ get_config: { ok: { llm_api_key_set: true } } });
		await expect(s.loadConfig()).resolves.toEqual({ llm_api_key_set: true });
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		stubBridge({ get_config: { err: 'config.toml: parse error' } });
		await expect(s.loadConfig()).resolves.toBeNull();
		expect(s.config.get()).toEqual({ llm_api_key_set: true });
		expect(error).toHaveBeenCalledWith('get_config failed:', 'config.toml: parse error');
	});

	test("the boot takes the boot page's settings read once instead of asking; a failed one counts as failed", async () => {
		useStorage();
		const s = await load();
		const { takeBootConfig } = await import('$lib/api');
		const bridge = stubBridge({ get_config: { ok: { llm_api_key_set: false } } });
		vi.stubGlobal('__tavrinBootConfig', Promise.resolve({ llm_api_key_set: true }));
		await expect(s.loadConfig(takeBootConfig())).resolves.toEqual({ llm_api_key_set: true });
		expect(bridge.invokes()).toEqual([]);
		// Taken: the next read asks the shell.
		expect(takeBootConfig()).toBeNull();
		await expect(s.loadConfig(takeBootConfig())).resolves.toEqual({ llm_api_key_set: false });
		expect(bridge.invokes().map((i) => i.cmd)).toEqual(['get_config']);
		vi.spyOn(console, 'error').mockImplementation(() => {});
		vi.stubGlobal('__tavrinBootConfig', Promise.reject('config.toml: parse error'));
		await expect(s.loadConfig(takeBootConfig())).resolves.toBeNull();
		expect(s.config.get()).toEqual({ llm_api_key_set: false });
	});

	test('loadWorkDir stores the directory; a failure gives "" and keeps the old one', async () => {
		useStorage();
		const s = await load();
		stubBridge({ get_work_dir: { ok: '/w' } });
		await expect(s.loadWorkDir()).resolves.toBe('/w');
		stubBridge({ get_work_dir: { err: 'poisoned lock: another task failed inside' } });
		await expect(s.loadWorkDir()).resolves.toBe('');
		expect(s.workDir.get()).toBe('/w');
	});

	test('applyWorkDir takes the canonical directory, records it and tells the workspace store', async () => {
		const storage = useStorage();
		const s = await load();
		s.workDir.set('/old');
		const mock = stubBridge({ set_work_dir: { ok: '/home/dev/project' } });
		const hook = vi.fn();
		s.setAfterWorkDirApplied(hook);
		await expect(s.applyWorkDir(' ~/project ', { bindSession: false })).resolves.toBe('/home/dev/project');
		expect(mock.invokes()).toEqual([{ cmd: 'set_work_dir', args: { path: ' ~/project ' } }]);
		expect(s.workDir.get()).toBe('/home/dev/project');
		expect(storage.getItem('tavrin-recent-dirs')).toBe('["/home/dev/project"]');
		expect(hook).toHaveBeenCalledExactlyOnceWith('/home/dev/project', '/old', { bindSession: false });
	});

	test('a refused directory rejects unchanged and touches nothing', async () => {
		useStorage();
		const s = await load();
		s.workDir.set('/old');
		stubBridge({ set_work_dir: { err: '目录不存在: /nope' } });
		const hook = vi.fn();
		s.setAfterWorkDirApplied(hook);
		await expect(s.applyWorkDir('/nope')).rejects.toBe('目录不存在: /nope');
		expect([s.workDir.get(), s.recentDirs.get(), hook.mock.calls.length]).toEqual(['/old', [], 0]);
	});

	test.each<[string, () => unknown]>([
		[
			'throws',
			() => {
				throw new Error('workspace list unreadable');
			}
		],
		['rejects', () => Promise.reject(new Error('workspace list unreadable'))]
	])('a workspace store that %s only warns; the directory stays applied', async (_name, hook) => {
		useStorage();
		const s = await load();
		stubBridge({ set_work_dir: { ok: '/w' } });
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		s.setAfterWorkDirApplied(hook);
		await expect(s.applyWorkDir('/w')).resolves.toBe('/w');
		expect(s.workDir.get()).toBe('/w');
		expect(warn).toHaveBeenCalledWith('workspace sync failed:', new Error('workspace list unreadable'));
	});

	test('without a workspace store the directory is applied all the same', async () => {
		useStorage();
		const s = await load();
		stubBridge({ set_work_dir: { ok: '/w' } });
		await expect(s.applyWorkDir('/w')).resolves.toBe('/w');
		expect(s.recentDirs.get()).toEqual(['/w']);
	});

	test('browseAndApplyWorkDir applies the chosen folder with bindSession; a cancel does nothing', async () => {
		useStorage();
		const s = await load();
		const hook = vi.fn();
		s.setAfterWorkDirApplied(hook);
		let mock = stubBridge({ browse_work_dir: { ok: null }, set_work_dir: { ok: '/never' } });
		await expect(s.browseAndApplyWorkDir()).resolves.toBeNull();
		expect(mock.invokes().map((i) => i.cmd)).toEqual(['browse_work_dir']);
		mock = stubBridge({ browse_work_dir: { ok: '/picked' }, set_work_dir: { ok: '/picked' } });
		await expect(s.browseAndApplyWorkDir()).resolves.toBe('/picked');
		expect(mock.invokes().map((i) => i.cmd)).toEqual(['browse_work_dir', 'set_work_dir']);
		expect(hook).toHaveBeenCalledExactlyOnceWith('/picked', '', { bindSession: true });
	});
});

test('a store calls back at once, on each change, and not after unsubscribing', async () => {
	const { observable } = await import('$lib/stores/observable');
	const store = observable(1);
	const seen: number[] = [];
	const stop = store.subscribe((v) => seen.push(v));
	store.set(1);
	store.update((v) => v + 1);
	stop();
	store.set(5);
	expect(seen).toEqual([1, 2]);
	// The same object set again still notifies: it may have changed in place.
	const list = observable<string[]>([]);
	const lists: string[][] = [];
	list.subscribe((v) => lists.push([...v]));
	list.update((v) => (v.push('a'), v));
	expect(lists).toEqual([[], ['a']]);
});

describe('the running turn', () => {
	test("a batch of tokens reads whole at every point; a turn's end drops what was still being taken in", async () => {
		const { StreamState } = await import('$lib/stores/stream.svelte');
		const stream = new StreamState();
		stream.beginTurn('a');
		const seen: string[] = [];
		for (const t of ['一', '', '二', '三']) {
			stream.appendToken(t);
			seen.push(stream.streamingContent);
		}
		expect(seen).toEqual(['一', '一', '一二', '一二三']);
		await Promise.resolve();
		expect(stream.streamingContent).toBe('一二三');
		stream.appendToken('四');
		stream.endTurn();
		expect(stream.streamingContent).toBe('');
		await Promise.resolve();
		expect(stream.streamingContent).toBe('');
		stream.beginTurn('b');
		stream.appendToken('x');
		stream.beginTurn('c');
		stream.appendToken('y');
		await Promise.resolve();
		expect(stream.streamingContent).toBe('y');
	});
});
