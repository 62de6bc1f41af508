// The root's pure parts: the diagnostics log, the banners' checkers and read list,
// the theme preference and the global key table.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStorage } from '../../../tests/memory-storage';
import { stubBridge } from '../../../tests/bridge-stub';
import type { AnswerTable } from '../../../tests/mock-bridge';

type Stores = typeof import('$lib/stores');

async function load(table: AnswerTable = {}, entries: Record<string, string> = {}) {
	vi.resetModules();
	const storage = useStorage(entries);
	const bridge = stubBridge({ frontend_log: { ok: null }, set_titlebar_theme: { ok: null }, cancel_generation: { ok: null }, ...table });
	const s: Stores = await import('$lib/stores');
	const keys = await import('$lib/app/keys');
	const router = await import('$lib/app/router.svelte');
	return {
		s,
		keys,
		router,
		storage,
		bridge,
		sent: (cmd: string) =>
			bridge
				.invokes()
				.filter((i) => i.cmd === cmd)
				.map((i) => i.args as any)
	};
}

const settle = () => new Promise((r) => setTimeout(r, 10));

beforeEach(() => {
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('diagnostics log', () => {
	test('keeps the last 31 entries: ids 10 to 40 after 40 lines', async () => {
		const { s } = await load();
		for (let i = 1; i <= 40; i++) s.diagLog(`line ${i}`);
		const ids = s.diagEntries.get().map((e) => e.id);
		expect(ids).toEqual(Array.from({ length: 31 }, (_, i) => i + 10));
	});

	test('errors set the last error until cleared; the tail marks levels', async () => {
		const { s, sent } = await load();
		expect(s.diagTail()).toBe('');
		s.diagLog('one');
		s.diagError(new Error('boom'), 'window.error');
		s.diagError('plain text', 'unhandledrejection');
		s.diagLog('two', 'warn');
		expect(s.diagLastError.get()).toBe('unhandledrejection: plain text');
		expect(s.diagTail()).toBe('I one\nE window.error: boom\nE unhandledrejection: plain text\nI two');
		expect(s.diagTail(2)).toBe('E unhandledrejection: plain text\nI two');
		expect(console.error).toHaveBeenCalledWith('[tavrin] window.error: boom');
		expect(console.info).toHaveBeenCalledWith('[tavrin] two');
		s.clearDiagError();
		expect(s.diagLastError.get()).toBeNull();
		await settle();
		expect(sent('frontend_log')).toEqual([
			{ level: 'info', message: 'one' },
			{ level: 'error', message: 'window.error: boom' },
			{ level: 'error', message: 'unhandledrejection: plain text' },
			{ level: 'warn', message: 'two' }
		]);
	});

	test('a refused forward and a missing document leave the log working', async () => {
		const { s } = await load({ frontend_log: { err: 'no shell' } });
		s.diagLog('x'.repeat(300), 'error');
		await settle();
		expect(s.diagEntries.get()).toHaveLength(1);
	});

	test('the document carries the last line, cut to 240 characters, and its level', async () => {
		const attributes: Record<string, string> = {};
		vi.stubGlobal('document', { documentElement: { setAttribute: (k: string, v: string) => (attributes[k] = v) } });
		const { s } = await load();
		s.diagLog('é'.repeat(300), 'error');
		expect(attributes).toEqual({ 'data-last-diag': 'é'.repeat(240), 'data-last-diag-level': 'error' });
	});
});

describe('read announcements', () => {
	test('a 21st id drops the oldest; a known id is not added twice', async () => {
		const ids = Array.from({ length: 20 }, (_, i) => `a${i}`);
		const { s, storage } = await load({}, { 'tavrin-announce-read': JSON.stringify(ids) });
		s.addAnnouncementRead('a5');
		expect(storage.json('tavrin-announce-read')).toEqual(ids);
		s.addAnnouncementRead('new');
		expect(storage.json('tavrin-announce-read')).toEqual([...ids.slice(1), 'new']);
		expect([s.isAnnouncementRead('new'), s.isAnnouncementRead('a0')]).toEqual([true, false]);
	});

	test.each(['{broken', '{"a": 1}', '"a1"'])('a broken list %s counts as empty and is not overwritten', async (text) => {
		const { s, storage } = await load({}, { 'tavrin-announce-read': text });
		expect(s.isAnnouncementRead('a1')).toBe(false);
		s.addAnnouncementRead('a1');
		expect(storage.getItem('tavrin-announce-read')).toBe(text);
	});
});

const noUpdate = { available: false, current_version: '1', latest_version: '', release_notes: '', download_url: '' };

describe('update checker', () => {
	test.each<[string, AnswerTable[string], string]>([
		['an offer with a version', { ok: { ...noUpdate, available: true, latest_version: '2.0', release_notes: 'notes' } }, 'available'],
		['available with an empty version', { ok: { ...noUpdate, available: true } }, 'dismissed'],
		['nothing newer', { ok: noUpdate }, 'dismissed'],
		['a failed check', { err: 'offline' }, 'dismissed']
	])('%s → %s', async (_name, answer, phase) => {
		const { s } = await load({ check_update: answer });
		const checker = new s.UpdateChecker();
		await checker.checkNow();
		expect(checker.phase).toBe(phase);
		if (phase === 'available') expect([checker.latest, checker.notes]).toEqual(['2.0', 'notes']);
	});

	test('a second check does nothing; a failed install returns to the offer', async () => {
		const { s, sent, bridge } = await load({
			check_update: { ok: { ...noUpdate, available: true, latest_version: '2.0' } },
			install_update: { err: 'signature mismatch' }
		});
		const checker = new s.UpdateChecker();
		await checker.checkNow();
		await checker.checkNow();
		expect(sent('check_update')).toHaveLength(1);
		const installing = checker.install();
		expect(checker.phase).toBe('installing');
		await installing;
		expect(checker.phase).toBe('available');
		bridge.answer('install_update', { ok: null });
		await checker.install();
		expect(checker.phase).toBe('installed');
		// Installed: the banner offers the restart, and installs nothing more.
		await checker.install();
		expect(sent('install_update')).toHaveLength(2);
		bridge.answer('plugin:process|restart', { err: 'cannot start the program' });
		await checker.restart();
		expect(checker.phase).toBe('installed');
		bridge.answer('plugin:process|restart', { ok: null });
		await checker.restart();
		expect(sent('plugin:process|restart')).toHaveLength(2);
		checker.dismiss();
		await checker.restart();
		expect(sent('plugin:process|restart')).toHaveLength(2);
	});
});

describe('announcement checker', () => {
	const item = { id: 'a1', title: 't', body: 'b', url: '' };
	test.each<[string, AnswerTable[string], Record<string, string>, string]>([
		['a new announcement', { ok: item }, {}, 'visible'],
		['one already read', { ok: item }, { 'tavrin-announce-read': '["a1"]' }, 'dismissed'],
		['one without an id', { ok: { ...item, id: '' } }, {}, 'dismissed'],
		['none', { ok: null }, {}, 'dismissed'],
		['a failure', { err: 'offline' }, {}, 'dismissed']
	])('%s → %s', async (_name, answer, entries, phase) => {
		const { s } = await load({ fetch_announce: answer }, entries);
		const checker = new s.AnnouncementChecker();
		await checker.checkNow();
		expect(checker.phase).toBe(phase);
	});

	test('"later" leaves it unread; "read" stores its id', async () => {
		const { s, storage } = await load({ fetch_announce: { ok: item } });
		const later = new s.AnnouncementChecker();
		await later.checkNow();
		later.dismiss();
		expect([later.phase, storage.getItem('tavrin-announce-read')]).toEqual(['dismissed', null]);
		const read = new s.AnnouncementChecker();
		await read.checkNow();
		read.markRead();
		expect([read.phase, storage.json('tavrin-announce-read')]).toEqual(['read', ['a1']]);
	});
});

class FakeQuery {
	matches: boolean;
	readonly listeners = new Set<() => void>();
	constructor(matches: boolean) {
		this.matches = matches;
	}
	addEventListener(_: string, l: () => void) {
		this.listeners.add(l);
	}
	removeEventListener(_: string, l: () => void) {
		this.listeners.delete(l);
	}
}

describe('theme preference', () => {
	test.each<[string | null, string]>([
		['dark', 'dark'],
		['light', 'light'],
		['system', 'system'],
		['DARK', 'system'],
		[null, 'system']
	])('stored %s reads as %s', async (stored, preference) => {
		const { s } = await load({}, stored === null ? {} : { 'tavrin-theme': stored });
		expect(s.readThemePreference()).toBe(preference);
		expect(s.themePreference.get()).toBe(preference);
	});

	test('the cycle, the labels, one system listener and the title bar', async () => {
		const query = new FakeQuery(true);
		vi.stubGlobal('window', { matchMedia: () => query });
		const attributes: Record<string, string> = {};
		vi.stubGlobal('document', { documentElement: { setAttribute: (k: string, v: string) => (attributes[k] = v) } });
		const { s, storage, sent } = await load({}, { 'tavrin-theme': 'system' });
		s.restoreThemePreference();
		expect([s.resolvedTheme.get(), attributes['data-theme'], query.listeners.size]).toEqual(['dark', 'dark', 1]);
		const seen: string[] = [];
		for (let i = 0; i < 3; i++) {
			s.cycleThemePreference();
			seen.push(`${s.themePreference.get()}/${s.resolvedTheme.get()}/${s.themePreferenceLabel(s.themePreference.get())}/${query.listeners.size}`);
		}
		expect(seen).toEqual(['light/light/主题：浅色/0', 'dark/dark/主题：深色/0', 'system/dark/主题：跟随系统/1']);
		expect(storage.getItem('tavrin-theme')).toBe('system');
		// The system turns light: the page follows.
		query.matches = false;
		for (const l of [...query.listeners]) l();
		expect([s.resolvedTheme.get(), attributes['data-theme'], query.listeners.size]).toEqual(['light', 'light', 1]);
		await settle();
		expect(sent('set_titlebar_theme').map((a) => a.dark)).toEqual([true, false, true, true, false]);
		expect(s.themePreferenceLabel('anything')).toBe('主题：浅色');
	});

	test('without a media query "system" is light', async () => {
		const { s } = await load({}, { 'tavrin-theme': 'system' });
		s.restoreThemePreference();
		expect(s.resolvedTheme.get()).toBe('light');
	});
});

describe('global keys', () => {
	const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) => {
		const event = {
			key: k,
			ctrlKey: !!mods.ctrl,
			metaKey: !!mods.meta,
			shiftKey: !!mods.shift,
			defaultPrevented: false,
			preventDefault() {
				this.defaultPrevented = true;
			}
		};
		return event as unknown as KeyboardEvent & { defaultPrevented: boolean };
	};

	test('Esc closes the find bar, the palette, the shortcuts, then cancels a turn; never prevents', async () => {
		const { s, keys, sent } = await load();
		s.chatFindOpen.set(true);
		s.paletteOpen.set(true);
		s.shortcutsOpen.set(true);
		s.streamState.beginTurn('s1');
		const states: string[] = [];
		for (let i = 0; i < 4; i++) {
			const e = key('Escape', { shift: i === 1 });
			keys.handleGlobalKey(e);
			await settle();
			states.push(`${s.chatFindOpen.get()}${s.paletteOpen.get()}${s.shortcutsOpen.get()}${sent('cancel_generation').length}${e.defaultPrevented}`);
		}
		expect(states).toEqual(['falsetruetrue0false', 'falsefalsetrue0false', 'falsefalsefalse0false', 'falsefalsefalse1false']);
	});

	test('Ctrl shortcuts act, with Control or Meta and with Shift, and prevent the default', async () => {
		const { s, keys, router } = await load();
		const r = router.router;
		const press = (k: string, mods = { ctrl: true }) => {
			const e = key(k, mods);
			return [keys.handleGlobalKey(e), e.defaultPrevented];
		};
		expect(press('K')).toEqual([true, true]);
		expect(s.paletteOpen.get()).toBe(true);
		press('k', { meta: true, shift: true } as any);
		expect(s.paletteOpen.get()).toBe(false);
		press('?', { ctrl: true, shift: true } as any);
		expect(s.shortcutsOpen.get()).toBe(true);
		press('/');
		expect(s.shortcutsOpen.get()).toBe(false);
		const collapsed = s.sidebarCollapsed.get();
		press('b');
		expect(s.sidebarCollapsed.get()).toBe(!collapsed);
		// Settings view in its first-run form: Ctrl+, and Ctrl+F stay put; Ctrl+N makes a
		// session but does not leave.
		press(',');
		press('f');
		expect([r.view, s.chatFindOpen.get()]).toEqual(['settings', false]);
		press('n');
		expect([r.view, Object.keys(s.sessionsData.get().sessions).length]).toEqual(['settings', 1]);
		r.showChat('test');
		press('f');
		expect(s.chatFindOpen.get()).toBe(true);
		press(',');
		expect([r.view, r.settingsFromChat, r.settingsFirstRun]).toEqual(['settings', true, false]);
		press('n');
		expect(r.view).toBe('chat');
		expect(press('c')).toEqual([false, false]);
		expect(press('k', {} as any)).toEqual([false, false]);
	});

	test('Ctrl+N during a turn cancels it first', async () => {
		const { s, keys, sent } = await load();
		s.streamState.beginTurn('s1');
		keys.handleGlobalKey(key('n', { ctrl: true }));
		await settle();
		expect(sent('cancel_generation')).toHaveLength(1);
	});
});
