// The application root in the built page over the mock bridge: start-up paths, the
// reveal, the boot error view, window notifications and the global keys.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, configView, fixtureUrl, openPage, useBrowser, type PageOptions } from '../../../tests/ui/harness';

useBrowser();

const KEY_SET = { get_config: { ok: configView(true) }, get_work_dir: { ok: '/home/me/proj' } };

async function start(options: PageOptions & { clock?: boolean } = {}) {
	const opened = await openPage(options);
	// A page clock that runs on its own until a test pauses it.
	if (options.clock) await opened.page.clock.install();
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="app-frame"]');
	return opened;
}

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args);

/** The boot's own finish_startup calls: a boot slower than the safety reveal (a busy
 *  machine) has the safety path tell the shell first, which the log records. */
async function bootReveals(bridge: MockBridge) {
	const reveals = await sent(bridge, 'finish_startup');
	const safety = (await sent(bridge, 'frontend_log')).some((a) => (a as { message: string }).message === 'safety reveal fired');
	return safety ? reveals.slice(1) : reveals;
}

const view = (page: Page) => page.evaluate(() => document.documentElement.getAttribute('data-app-view'));

const storedSessions = (page: Page) =>
	page.evaluate(() => {
		const text = localStorage.getItem('tavrin-sessions');
		return text === null ? null : Object.values(JSON.parse(text).sessions as Record<string, { workDirPath?: string }>);
	});

describe('start-up', () => {
	test('with a model key: the chat view with one session, revealed once', async () => {
		const { page, bridge, problems } = await start({ bridge: KEY_SET });
		await page.waitForSelector('[data-testid="chat-shell"] [data-testid="chat-view"]');
		expect(await view(page)).toBe('chat');
		expect(await page.evaluate(() => (window as unknown as { __TAVRIN_VIEW__: string }).__TAVRIN_VIEW__)).toBe('chat');
		await expect.poll(() => bootReveals(bridge)).toEqual([{ dark: false }]);
		await page.waitForSelector('#app-loader', { state: 'detached' });
		const sessions = await storedSessions(page);
		expect(sessions).toHaveLength(1);
		expect(sessions![0].workDirPath).toBe('/home/me/proj');
		expect(await page.$('[data-testid="firstrun-wizard"]')).toBeNull();
		// The chat view asks once for an update and an announcement.
		expect([(await sent(bridge, 'check_update')).length, (await sent(bridge, 'fetch_announce')).length]).toEqual([1, 1]);
		const logged = (await sent(bridge, 'frontend_log')).map((a) => (a as { message: string }).message);
		expect(logged).toEqual(
			expect.arrayContaining(['bootstrap start', 'config loaded key_set=true token_set=false', 'navigate → chat (bootstrap)', 'revealed; view=chat'])
		);
		expect(logged.filter((m) => m.startsWith('revealed'))).toHaveLength(1);
		await page.waitForTimeout(600);
		expect(await bootReveals(bridge)).toHaveLength(1);
		expect(problems).toEqual([]);
	});

	test('with a model key the settings view is not loaded for the start: held back, it holds back nothing', async () => {
		// The settings page's own script, found in the built interface by its markup.
		const chunks = fileURLToPath(new URL('../../../build/_app/immutable/chunks', import.meta.url));
		const file = readdirSync(chunks).find((f) => readFileSync(join(chunks, f), 'utf8').includes('data-testid="settings-page"'));
		expect(file).toBeDefined();
		const { page, bridge, problems } = await openPage({ bridge: KEY_SET });
		let release: () => void = () => {};
		const released = new Promise<void>((resolve) => (release = resolve));
		let asked = false;
		await page.route(`**/_app/immutable/chunks/${file}`, async (route) => {
			asked = true;
			await released;
			await route.continue();
		});
		await page.goto(`${baseUrl}/`);
		await page.waitForSelector('[data-testid="chat-shell"] [data-testid="chat-view"]');
		await expect.poll(() => bootReveals(bridge), { timeout: 60_000 }).toEqual([{ dark: false }]);
		// The quiet after the reveal may fetch it; once it comes, the settings open.
		release();
		await page.keyboard.press('Control+,');
		await page.waitForSelector('[data-testid="settings-shell"] [data-testid="settings-page"]');
		expect(asked).toBe(true);
		expect(problems).toEqual([]);
	});

	test('without a key: the first-run wizard over the settings view, no session', async () => {
		const { page, bridge, problems } = await start();
		await page.waitForSelector('[data-testid="firstrun-wizard"]');
		expect(await view(page)).toBe('settings');
		expect(await page.$('[data-testid="settings-shell"]')).not.toBeNull();
		await expect.poll(() => bootReveals(bridge)).toHaveLength(1);
		expect(await storedSessions(page)).toBeNull();
		expect(await sent(bridge, 'check_update')).toEqual([]);
		expect(problems).toEqual([]);
	});

	test.each([
		{ name: 'without a key: the first-run views', bridge: {}, shown: '[data-testid="firstrun-wizard"]' },
		{ name: 'with a key: the chat view', bridge: KEY_SET, shown: '[data-testid="chat-shell"] [data-testid="chat-view"]' }
	])('the settings are read with the boot page, before the start script runs, and once ($name)', async ({ bridge: table, shown }) => {
		const entry = fileURLToPath(new URL('../../../build/_app/immutable/entry', import.meta.url));
		const startScript = readdirSync(entry).find((f) => f.startsWith('start.'));
		expect(startScript).toBeDefined();
		const { page, bridge, problems } = await openPage({ bridge: table });
		let release: () => void = () => {};
		const released = new Promise<void>((resolve) => (release = resolve));
		await page.route(`**/_app/immutable/entry/${startScript}`, async (route) => {
			await released;
			await route.continue();
		});
		await page.goto(`${baseUrl}/`, { waitUntil: 'commit' });
		await expect.poll(() => sent(bridge, 'get_config'), { timeout: 60_000 }).toHaveLength(1);
		release();
		await page.waitForSelector(shown);
		await expect.poll(() => bootReveals(bridge), { timeout: 60_000 }).toHaveLength(1);
		expect(await sent(bridge, 'get_config')).toHaveLength(1);
		expect(problems).toEqual([]);
	});

	test('settings that take long: the safety reveal at 2.5 s, then one more at the real reveal', async () => {
		const before = Date.now();
		// Held until the safety reveal has come: the read goes out with the page, so a
		// fixed delay would be counted from before the boot's own start.
		const { page, bridge, problems } = await start({ bridge: { get_config: { ok: configView(true), held: true } } });
		await expect.poll(() => sent(bridge, 'finish_startup'), { timeout: 60_000 }).toHaveLength(1);
		// The safety path revealed, not the boot: it has not got its settings yet.
		expect(Date.now() - before).toBeGreaterThan(2400);
		const logged = await sent(bridge, 'frontend_log');
		expect(logged).toContainEqual({ level: 'error', message: 'safety reveal fired' });
		expect(logged.some((a) => String((a as { message: string }).message).startsWith('revealed'))).toBe(false);
		expect(await page.evaluate(() => document.getElementById('app-loader')?.classList.contains('fade-out') ?? true)).toBe(true);
		await bridge.release('get_config');
		await expect.poll(() => sent(bridge, 'finish_startup'), { timeout: 60_000 }).toHaveLength(2);
		expect(await view(page)).toBe('chat');
		// The safety reveal is told through the log, not as a console problem.
		expect(problems).toEqual([]);
	});

	test('a refused agent-event subscription shows the boot error view and reveals the window', async () => {
		const { page, bridge } = await start({ bridge: { 'listen:agent-event': { err: '事件通道不可用' } } });
		await page.waitForSelector('[data-testid="boot-error"]');
		expect(await page.textContent('[data-testid="boot-error"] h1')).toBe('启动失败');
		expect(await page.textContent('[data-testid="boot-error-message"]')).toBe('事件通道不可用');
		// The failure came after the first-run path was chosen; the wizard stays away.
		expect(await page.$('[data-testid="firstrun-wizard"]')).toBeNull();
		await expect.poll(() => bootReveals(bridge)).toHaveLength(1);
		expect(await sent(bridge, 'frontend_log')).toContainEqual({ level: 'error', message: 'init failed: 事件通道不可用' });
		// The banner shows the error; clearing it hides the strip.
		expect(await page.textContent('[data-testid="diag-error"]')).toBe('init failed: 事件通道不可用');
		await page.click('[data-testid="diag-dismiss"]');
		expect(await page.$('[data-testid="diag-error"]')).toBeNull();
		expect(await page.textContent('[data-testid="diag-view"]')).toBe('view=settings');
	});

	test.each<[string, string, boolean]>([
		['dark', 'light', true],
		['light', 'dark', false],
		['system', 'dark', true]
	])('stored theme "%s" under a %s system: the title bar is told dark=%s', async (stored, scheme, dark) => {
		const { page, bridge } = await start({ storage: { theme: stored }, colorScheme: scheme as 'light' | 'dark' });
		await expect.poll(() => sent(bridge, 'set_titlebar_theme')).toEqual([{ dark }]);
		expect(await page.getAttribute('html', 'data-theme')).toBe(dark ? 'dark' : 'light');
		await expect.poll(() => bootReveals(bridge)).toEqual([{ dark }]);
	});

	test.each<[string, string, number]>([
		['a damaged store deletes no stored agent session', '{"current": "a", "sessions": {', 0],
		['a readable store tidies each folder', JSON.stringify({ current: 'a', sessions: { a: { title: 't', workDirPath: '/w', messages: [] } } }), 1]
	])('%s', async (_name, stored, gcCalls) => {
		const { page, bridge } = await start({
			bridge: KEY_SET,
			entries: { 'tavrin-sessions': stored, 'tavrin-workspaces': JSON.stringify({ items: [{ id: 'w', path: '/w' }] }) }
		});
		await expect.poll(() => bootReveals(bridge)).toHaveLength(1);
		// A tidy that is not due gets 300 ms to show up; one that is due may come later on a busy machine.
		await page.waitForTimeout(300);
		const tidied = async () => (await sent(bridge, 'gc_orphan_agent_sessions')).filter((a) => (a as { workDir: string }).workDir === '/w');
		await expect.poll(tidied).toHaveLength(gcCalls);
	});
});

describe('window notifications', () => {
	test('a burst of moves saves once, 400 ms after the last; closing saves at once', async () => {
		const { page, bridge } = await start({ clock: true, bridge: { ...KEY_SET, 'plugin:window|is_maximized': { ok: true } } });
		await expect.poll(() => bridge.listeners('window-moved')).toBe(1);
		// From here on the page's time moves only when the test moves it, however slow the machine.
		await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10_000);
		for (let i = 0; i < 5; i++) {
			if (i > 0) await page.clock.runFor(80);
			await bridge.emit('window-moved', { x: i, y: i });
		}
		await page.clock.runFor(399);
		expect(await sent(bridge, 'save_window_state')).toEqual([]);
		await page.clock.runFor(1);
		expect(await sent(bridge, 'save_window_state')).toEqual([{ maximized: true }]);
		await page.clock.runFor(2000);
		expect(await sent(bridge, 'save_window_state')).toEqual([{ maximized: true }]);
		expect(await sent(bridge, 'snap_compact_window')).toEqual([]);

		await bridge.emit('window-close-requested', {});
		expect(await sent(bridge, 'save_window_state')).toHaveLength(2);
		await bridge.emit('window-focus', { focused: false });
		expect(await page.getAttribute('html', 'data-window-focused')).toBe('false');
		await bridge.emit('window-focus', { focused: true });
		expect(await page.getAttribute('html', 'data-window-focused')).toBe('true');
	});

	test('a resize reads the maximised state again before it saves', async () => {
		const { page, bridge } = await start({ bridge: KEY_SET });
		await expect.poll(() => bridge.listeners('window-resized')).toBe(1);
		await bridge.answer('plugin:window|is_maximized', { ok: true });
		await bridge.emit('window-resized', {});
		await expect.poll(() => sent(bridge, 'save_window_state'), { timeout: 60_000 }).toEqual([{ maximized: true }]);
		expect(page.isClosed()).toBe(false);
	});
});

describe('keys and hooks', () => {
	test('Ctrl+, leaves neither the first-run settings nor, in the chat, fails to open settings', async () => {
		let { page } = await start();
		await page.waitForSelector('[data-testid="firstrun-wizard"]');
		await page.keyboard.press('Control+Comma');
		await page.waitForTimeout(100);
		expect(await view(page)).toBe('settings');

		({ page } = await start({ bridge: KEY_SET }));
		await page.waitForSelector('[data-testid="chat-view"]');
		await page.keyboard.press('Control+Comma');
		await page.waitForSelector('[data-testid="settings-shell"]');
		expect(await page.evaluate(() => (window as unknown as { __tavrinView(): string }).__tavrinView())).toBe('settings');
		await page.keyboard.press('Meta+Comma');
		await page.waitForSelector('[data-testid="chat-view"]');
		// Ctrl+F only in the chat view; it does not leave it.
		await page.keyboard.press('Control+F');
		expect(await view(page)).toBe('chat');
	});

	test('window hooks drive the router and the work directory', async () => {
		const { page, bridge } = await start({ bridge: { ...KEY_SET, set_work_dir: { ok: '/canon/next' } } });
		await page.waitForSelector('[data-testid="chat-view"]');
		await page.evaluate(() => (window as any).__tavrinShowSettings({ tab: 'account', fromChat: true }));
		expect(await view(page)).toBe('settings');
		expect(await page.evaluate(() => (window as any).__tavrinSetWorkDir('next'))).toBe('/canon/next');
		expect(await page.evaluate(() => (window as any).__tavrinGetWorkDir())).toBe('/canon/next');
		expect((await storedSessions(page))![0].workDirPath).toBe('/canon/next');
		await page.evaluate(() => (window as any).__tavrinShowChat());
		expect(await view(page)).toBe('chat');
		const logged = (await sent(bridge, 'frontend_log')).map((a) => (a as { message: string }).message);
		expect(logged).toEqual(expect.arrayContaining(['navigate → settings (firstRun=false, fromChat=true, tab=account)', 'navigate → chat (hook)']));
	});

	test('Esc closes the palette before it cancels a running turn', async () => {
		const { page, bridge, problems } = await openPage({ bridge: KEY_SET });
		await page.goto(`${fixtureUrl}/app-root.html`);
		await page.waitForSelector('[data-testid="chat-view"]', { state: 'attached' });
		await page.keyboard.press('Control+K');
		await page.waitForSelector('[data-testid="command-palette"]');
		await page.evaluate(() => (window as any).__fixture.streamState.beginTurn('s1'));
		await page.keyboard.press('Escape');
		await page.waitForSelector('[data-testid="command-palette"]', { state: 'detached' });
		expect(await sent(bridge, 'cancel_generation')).toEqual([]);
		await page.keyboard.press('Escape');
		await expect.poll(() => sent(bridge, 'cancel_generation')).toHaveLength(1);
		expect(problems).toEqual([]);
	});
});

describe('pictures', () => {
	test.each(['light', 'dark'])('the boot error view and the diagnostics banner (%s)', async (theme) => {
		const { page } = await start({ storage: { theme }, bridge: { 'listen:agent-event': { err: '事件通道不可用：桥接脚本未注入' } } });
		await page.waitForSelector('[data-testid="boot-error"]');
		await page.waitForSelector('#app-loader', { state: 'detached' });
		await page.click('[data-testid="diag-toggle"]');
		await page.evaluate(() => document.fonts.ready);
		const file = artefactPath(`boot-error-${theme}.png`);
		await page.screenshot({ path: file, animations: 'disabled' });
		expect(statSync(file).size).toBeGreaterThan(1000);
		expect(await page.textContent('[data-testid="diag-log"]')).toContain('E init failed: 事件通道不可用：桥接脚本未注入');
	});

	test.each(['light', 'dark'])('the chat root with the forced banner, an update and an announcement (%s)', async (theme) => {
		const { page, bridge, problems } = await start({
			storage: { theme },
			entries: { 'tavrin-diag': '1' },
			bridge: {
				...KEY_SET,
				check_update: { ok: { available: true, current_version: '0.1.0', latest_version: '0.2.0', release_notes: '修复<b>若干</b>问题', download_url: '' } },
				fetch_announce: { ok: { id: 'a1', title: '服务维护通知', body: '<img src=x onerror=alert(1)>本周六凌晨维护两小时。', url: '' } }
			}
		});
		await page.waitForSelector('[data-testid="announce-banner"]');
		await page.waitForSelector('[data-testid="update-banner"]');
		await page.waitForSelector('#app-loader', { state: 'detached' });
		// A loaded machine may pass the safety reveal first; its error line is not what this picture shows.
		await expect
			.poll(async () => (await sent(bridge, 'frontend_log')).some((a) => String((a as { message: string }).message).startsWith('revealed')), {
				timeout: 60_000
			})
			.toBe(true);
		if (await page.$('[data-testid="diag-dismiss"]')) await page.click('[data-testid="diag-dismiss"]');
		expect(await page.textContent('[data-testid="diag-last"]')).toBe('revealed; view=chat');
		// Texts from the network stay text.
		expect(await page.textContent('[data-testid="announce-banner-text"]')).toBe('<img src=x onerror=alert(1)>本周六凌晨维护两小时。');
		expect(await page.$('[data-testid="announce-banner"] img, [data-testid="update-banner"] b')).toBeNull();
		expect(await page.$('[data-testid="announce-banner-open"]')).toBeNull();
		await page.evaluate(() => document.fonts.ready);
		const file = artefactPath(`chat-root-${theme}.png`);
		await page.screenshot({ path: file, animations: 'disabled' });
		expect(statSync(file).size).toBeGreaterThan(1000);
		await page.click('[data-testid="announce-banner-read"]');
		expect(await page.evaluate(() => localStorage.getItem('tavrin-announce-read'))).toBe('["a1"]');
		await page.click('[data-testid="update-banner-later"]');
		expect(await page.$('[data-testid="update-banner"]')).toBeNull();
		expect(await sent(bridge, 'install_update')).toEqual([]);
		expect(problems).toEqual([]);
	});

	test('an installed update offers the restart', async () => {
		const { page, bridge, problems } = await start({
			bridge: {
				...KEY_SET,
				check_update: { ok: { available: true, current_version: '0.1.0', latest_version: '0.2.0', release_notes: '', download_url: '' } },
				install_update: { ok: null },
				'plugin:process|restart': { ok: null }
			}
		});
		await page.click('[data-testid="update-banner-install"]');
		await page.waitForSelector('[data-testid="update-banner-installed"]');
		expect(await page.textContent('[data-testid="update-banner-installed"]')).toBe('更新已安装，重启后生效');
		expect(await page.$('[data-testid="update-banner-install"]')).toBeNull();
		await page.waitForSelector('#app-loader', { state: 'detached' });
		await page.evaluate(() => document.fonts.ready);
		await page.screenshot({ path: artefactPath('update-installed.png'), animations: 'disabled' });
		await page.click('[data-testid="update-banner-restart"]');
		await expect.poll(async () => (await sent(bridge, 'plugin:process|restart')).length).toBe(1);
		expect(await sent(bridge, 'install_update')).toHaveLength(1);
		expect(problems).toEqual([]);
	});
});
