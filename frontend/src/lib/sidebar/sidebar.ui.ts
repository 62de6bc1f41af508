// The session sidebar, its native menus and the two dialogs it opens, in the built
// page over the mock bridge; the shell's popup request is answered by a recording
// fake, so a test picks the item the user would choose.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { AnswerTable, MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, configView, openPage, useBrowser, type PageOptions } from '../../../tests/ui/harness';

useBrowser();

const PROJ = '/home/me/proj';
const OTHER = '/home/me/other';
const POPUP = 'plugin:menu|popup';

const BRIDGE: AnswerTable = {
	get_config: { ok: configView(true) },
	get_work_dir: { ok: PROJ },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	send_message: { ok: null, delayMs: 60_000 },
	[POPUP]: { ok: null }
};

const stored = (id: string, title: string, extra: Record<string, unknown> = {}) => ({
	id,
	title,
	createdAt: 1,
	updatedAt: 2,
	messages: [{ id: `${id}-u`, type: 'message', role: 'user', content: `${title}？` }],
	llmProfileId: 'default',
	llmModel: 'deepseek-v4-flash',
	workDirPath: PROJ,
	...extra
});

interface Setup extends PageOptions {
	sessions?: Record<string, unknown>;
	current?: string;
	workspaces?: { id: string; path: string; label?: string }[];
	recent?: string[];
	/** Epoch milliseconds the page's clock starts at (installed before the page loads). */
	clockAt?: number;
}

const TWO_WORKSPACES = [
	{ id: 'w1', path: PROJ, label: 'proj' },
	{ id: 'w2', path: OTHER, label: 'other' }
];

async function start(setup: Setup = {}) {
	const entries: Record<string, string> = { ...(setup.entries ?? {}) };
	const sessions = setup.sessions ?? { s1: stored('s1', '修复构建'), s2: stored('s2', '写文档') };
	entries['tavrin-sessions'] = JSON.stringify({ current: setup.current ?? 's1', sessions });
	const workspaces = setup.workspaces ?? TWO_WORKSPACES;
	entries['tavrin-workspaces'] = JSON.stringify({
		currentId: workspaces[0]?.id ?? null,
		items: workspaces.map((w) => ({ label: w.path.split('/').pop(), lastUsedAt: 5, ...w }))
	});
	if (setup.recent) entries['tavrin-recent-dirs'] = JSON.stringify(setup.recent);
	const opened = await openPage({ ...setup, entries, bridge: { ...BRIDGE, ...(setup.bridge ?? {}) } });
	if (setup.clockAt !== undefined) await opened.page.clock.install({ time: setup.clockAt });
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="workspace-panel"]');
	await opened.page.waitForSelector('#app-loader', { state: 'detached' });
	return opened;
}

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args as any);
const text = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? '').trim()));
const attr = (page: Page, selector: string, name: string) => page.$$eval(selector, (els, n) => els.map((e) => e.getAttribute(n)), name);
const group = (id: string) => `[data-testid="workspace-group"][data-workspace-id="${id}"]`;
const row = (id: string) => `[data-testid="session-row"][data-session-id="${id}"]`;
const storedSession = (page: Page, id: string) => page.evaluate((sid) => JSON.parse(localStorage.getItem('tavrin-sessions')!).sessions[sid], id);
const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? null);
const titles = (page: Page) => text(page, '[data-testid="session-title"]');

async function sessionMenu(page: Page, id: string, item: string) {
	await page.hover(row(id));
	await page.click(`${row(id)} [data-testid="session-more"]`);
	await page.click(`[data-testid="session-menu"] [data-testid="${item}"]`);
}

describe('workspaces', () => {
	test('another workspace is applied without rebinding the session and unfolds; the current one only folds', async () => {
		const { page, bridge, problems } = await start({ bridge: { set_work_dir: { ok: OTHER } } });
		expect(await text(page, '[data-testid="workspace-heading"]')).toEqual(['工作区(2)']);
		expect(await attr(page, '[data-testid="workspace-group"]', 'data-expanded')).toEqual(['1', '0']);
		expect(await attr(page, '[data-testid="workspace-row"]', 'data-active')).toEqual(['1', '0']);
		await page.click(`${group('w2')} [data-testid="workspace-main"]`);
		await page.waitForSelector(`${group('w2')}[data-expanded="1"] [data-testid="workspace-row"][data-active="1"]`);
		expect(await sent(bridge, 'set_work_dir')).toEqual([{ path: OTHER }]);
		expect((await storedSession(page, 's1')).workDirPath).toBe(PROJ);
		// A folder without sessions gets a new one, which becomes current there.
		await page.waitForSelector(`${group('w2')} [data-testid="session-row"][data-active="true"]`);
		expect(await page.$(`${group('w1')} [data-testid="session-row"][data-active="true"]`)).toBeNull();
		await page.click(`${group('w2')} [data-testid="workspace-main"]`);
		await page.waitForSelector(`${group('w2')}[data-expanded="0"]`);
		// The old workspace folds by default once it is no longer current; its chevron opens it
		// without activating it.
		expect(await attr(page, group('w1'), 'data-expanded')).toEqual(['0']);
		await page.click(`${group('w1')} [data-testid="workspace-collapse"]`);
		await page.waitForSelector(`${group('w1')}[data-expanded="1"]`);
		expect(await sent(bridge, 'set_work_dir')).toHaveLength(1);
		expect(await attr(page, '[data-testid="workspace-row"]', 'data-active')).toEqual(['0', '1']);
		expect(problems).toEqual([]);
	});

	test('another folder brings its newest session, or a new one, and clears no stored session', async () => {
		const { page, bridge, problems } = await start({
			sessions: {
				s1: stored('s1', '修复构建'),
				s2: { ...stored('s2', '写文档', { workDirPath: OTHER }), updatedAt: 9 },
				s3: { ...stored('s3', '旧问题', { workDirPath: OTHER }), updatedAt: 1 }
			},
			bridge: { set_work_dir: { ok: OTHER } }
		});
		const current = () => page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-sessions')!).current);
		await page.click(`${group('w2')} [data-testid="workspace-main"]`);
		await expect.poll(current).toBe('s2');
		await page.waitForSelector(`${row('s2')}[data-active="true"]`);
		await bridge.answer('set_work_dir', { ok: PROJ });
		await page.click(`${group('w1')} [data-testid="workspace-main"]`);
		await expect.poll(current).toBe('s1');
		expect(await sent(bridge, 'set_work_dir')).toEqual([{ path: OTHER }, { path: PROJ }]);
		expect(await sent(bridge, 'clear_agent_session')).toEqual([]);
		expect(Object.keys(JSON.parse((await page.evaluate(() => localStorage.getItem('tavrin-sessions')))!).sessions).sort()).toEqual(['s1', 's2', 's3']);
		expect(problems).toEqual([]);
	});

	test('a session whose folder is not the live one applies its folder before its turn is sent', async () => {
		const { page, bridge } = await start({
			sessions: { s1: stored('s1', '修复构建'), s2: stored('s2', '写文档', { workDirPath: OTHER }) },
			current: 's1',
			bridge: { get_work_dir: { ok: OTHER }, set_work_dir: { ok: PROJ } }
		});
		await page.fill('#chat-input', '列出目录');
		await page.click('[data-testid="chat-send"]');
		await expect.poll(() => sent(bridge, 'send_message')).toHaveLength(1);
		const order = (await bridge.invokes()).filter((i) => i.cmd === 'set_work_dir' || i.cmd === 'send_message');
		expect(order.map((i) => [i.cmd, (i.args as any).path ?? (i.args as any).chatSessionId])).toEqual([
			['set_work_dir', PROJ],
			['send_message', 's1']
		]);
		expect((await storedSession(page, 's1')).workDirPath).toBe(PROJ);
	});

	test('a workspace whose folder is gone leaves the list with a toast and no error line; other failures stay in the line', async () => {
		const { page, bridge } = await start({ bridge: { set_work_dir: { err: `目录不存在: ${OTHER}` } } });
		await page.click(`${group('w2')} [data-testid="workspace-main"]`);
		await page.waitForSelector(group('w2'), { state: 'detached' });
		expect(await text(page, '.toast > span')).toContain('「other」目录已删除，已从列表移除');
		expect(await page.$('[data-testid="workspace-err"]')).toBeNull();
		expect(await text(page, '[data-testid="workspace-heading"]')).toEqual(['工作区(1)']);

		await bridge.answer('set_work_dir', { err: '权限不足' });
		await bridge.answer('open_folder_path', { err: '无法打开' });
		await page.click(`${group('w1')} [data-testid="session-new"]`);
		await page.waitForSelector('[data-testid="workspace-err"]');
		expect(await text(page, '[data-testid="workspace-err"]')).toEqual(['权限不足']);
		expect(await titles(page)).toEqual(['修复构建', '写文档']);
		await page.hover(`${group('w1')} [data-testid="workspace-row"]`);
		await page.click(`${group('w1')} [data-testid="workspace-more"]`);
		await page.click('[data-testid="workspace-open-folder"]');
		await page.waitForFunction(() => document.querySelector('[data-testid="workspace-err"]')?.textContent?.trim() === '无法打开');
		expect(await sent(bridge, 'open_folder_path')).toEqual([{ path: PROJ }]);
	});

	test('a workspace being activated is busy; a folder group that is no workspace applies its path quietly', async () => {
		const { page, bridge } = await start({
			sessions: { s1: stored('s1', '修复构建'), s9: stored('s9', '零散', { workDirPath: OTHER }) },
			bridge: { set_work_dir: { err: '权限不足', held: true } }
		});
		await page.click(`${group('w2')} [data-testid="workspace-main"]`);
		await page.waitForSelector(`${group('w2')} [data-testid="workspace-main"]:disabled`);
		expect(await page.isDisabled(`${group('w2')} [data-testid="session-new"]`)).toBe(true);
		expect(await page.isDisabled(`${group('w1')} [data-testid="session-new"]`)).toBe(false);
		await page.click(`${group('w1')} [data-testid="session-new"]`);
		expect(await bridge.release('set_work_dir')).toBe(1);
		await bridge.answer('set_work_dir', { err: '权限不足' });
		await page.waitForSelector('[data-testid="workspace-err"]');
		expect(await text(page, '[data-testid="workspace-err"]')).toEqual(['权限不足']);
		expect(await sent(bridge, 'set_work_dir')).toEqual([{ path: OTHER }]);
		expect(await page.isEnabled(`${group('w2')} [data-testid="workspace-main"]`)).toBe(true);

		// Its sessions keep their folder once the workspace is removed: a plain folder group.
		await page.hover(`${group('w2')} [data-testid="workspace-row"]`);
		await page.click(`${group('w2')} [data-testid="workspace-more"]`);
		await page.click('[data-testid="workspace-remove-btn"]');
		const loose = group(`path:${OTHER}`);
		await page.waitForSelector(loose);
		expect(await page.$('[data-testid="workspace-err"]')).toBeNull();
		expect(await attr(page, `${loose} [data-testid="workspace-row"]`, 'data-ctx')).toEqual([null]);
		expect(await page.$(`${loose} [data-testid="workspace-more"]`)).toBeNull();
		const expanded = (await attr(page, loose, 'data-expanded'))[0];
		await page.click(`${loose} [data-testid="workspace-main"]`);
		await page.waitForSelector(`${loose}[data-expanded="${expanded === '1' ? '0' : '1'}"]`);
		await expect.poll(() => sent(bridge, 'set_work_dir')).toHaveLength(2);
		await page.waitForTimeout(500);
		expect(await page.$('[data-testid="workspace-err"]')).toBeNull();
	});

	test('with no workspaces the tree asks for a folder even though sessions exist', async () => {
		const { page } = await start({ workspaces: [], bridge: { get_work_dir: { ok: '' } } });
		expect(await text(page, '[data-testid="workspace-empty"]')).toEqual(['添加项目目录后显示在此']);
		expect(await text(page, '[data-testid="workspace-heading"]')).toEqual(['工作区']);
	});
});

describe('sessions', () => {
	test('search ignores case, unfolds every group with hits and says when nothing matches', async () => {
		const { page } = await start({
			sessions: { s1: stored('s1', 'Fix Build'), s2: stored('s2', '写文档'), s3: stored('s3', 'build docs', { workDirPath: OTHER }) }
		});
		expect(await titles(page)).toEqual(['Fix Build', '写文档']);
		await page.fill('[data-testid="session-search"]', 'BUILD');
		await expect.poll(() => titles(page)).toEqual(['Fix Build', 'build docs']);
		expect(await attr(page, '[data-testid="workspace-group"]', 'data-expanded')).toEqual(['1', '1']);
		await page.fill('[data-testid="session-search"]', 'zzz');
		await page.waitForSelector('[data-testid="workspace-empty"]');
		expect(await text(page, '[data-testid="workspace-empty"]')).toEqual(['无匹配会话']);
		await page.click('.workspace-search-clear');
		await expect.poll(() => titles(page)).toEqual(['Fix Build', '写文档']);
	});

	test('a click switches sessions; rename keeps the title on Escape and on a blank Enter, and takes a new one', async () => {
		const { page } = await start();
		await page.click(row('s2'));
		await page.waitForSelector(`${row('s2')}[data-active="true"]`);
		expect(await attr(page, '[data-testid="session-row"]', 'data-active')).toEqual(['false', 'true']);

		await sessionMenu(page, 's1', 'session-rename-btn');
		await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'session-rename');
		await page.keyboard.type('丢掉');
		await page.keyboard.press('Escape');
		await page.waitForSelector('[data-testid="session-rename"]', { state: 'detached' });
		expect((await storedSession(page, 's1')).title).toBe('修复构建');

		await sessionMenu(page, 's1', 'session-rename-btn');
		await page.fill('[data-testid="session-rename"]', '   ');
		await page.press('[data-testid="session-rename"]', 'Enter');
		await page.waitForSelector('[data-testid="session-rename"]', { state: 'detached' });
		expect((await storedSession(page, 's1')).title).toBe('修复构建');

		await sessionMenu(page, 's1', 'session-rename-btn');
		await page.fill('[data-testid="session-rename"]', '修复发布构建');
		await page.click('[data-testid="session-search"]');
		await page.waitForSelector('[data-testid="session-rename"]', { state: 'detached' });
		await expect.poll(async () => (await storedSession(page, 's1')).title).toBe('修复发布构建');
		expect(await attr(page, '[data-testid="session-row"]', 'data-active')).toEqual(['false', 'true']);
	});

	test('going back and forth between sessions of two folders keeps both stored agent sessions', async () => {
		const { page, bridge, problems } = await start({
			sessions: { s1: stored('s1', '修复构建'), s2: stored('s2', '写文档', { workDirPath: OTHER }) },
			bridge: { set_work_dir: { ok: OTHER } }
		});
		const active = (w: string) => page.waitForSelector(`${group(w)} [data-testid="workspace-row"][data-active="1"]`);
		const openGroup = async (w: string) => {
			if ((await attr(page, group(w), 'data-expanded'))[0] !== '1') await page.click(`${group(w)} [data-testid="workspace-collapse"]`);
			await page.waitForSelector(`${group(w)}[data-expanded="1"]`);
		};
		for (const [target, w, dir] of [
			['s2', 'w2', OTHER],
			['s1', 'w1', PROJ],
			['s2', 'w2', OTHER]
		] as const) {
			await bridge.answer('set_work_dir', { ok: dir });
			await openGroup(w);
			await page.click(row(target));
			await active(w);
			await page.waitForSelector(`${row(target)}[data-active="true"]`);
		}
		expect(await sent(bridge, 'set_work_dir')).toEqual([{ path: OTHER }, { path: PROJ }, { path: OTHER }]);
		await page.waitForTimeout(100);
		expect(await sent(bridge, 'clear_agent_session')).toEqual([]);
		expect([(await storedSession(page, 's1')).workDirPath, (await storedSession(page, 's2')).workDirPath]).toEqual([PROJ, OTHER]);
		expect(problems).toEqual([]);
	});

	test('deleting the only session leaves one new empty session; a press outside closes the menu', async () => {
		const { page } = await start({ sessions: { s1: stored('s1', '唯一') } });
		await page.hover(row('s1'));
		await page.click(`${row('s1')} [data-testid="session-more"]`);
		await page.waitForSelector('[data-testid="session-menu"]');
		await page.click('[data-testid="workspace-heading"]');
		await page.waitForSelector('[data-testid="session-menu"]', { state: 'detached' });
		await sessionMenu(page, 's1', 'session-delete');
		await page.waitForSelector(row('s1'), { state: 'detached' });
		expect(await titles(page)).toEqual(['新会话']);
		expect(await attr(page, '[data-testid="session-row"]', 'data-active')).toEqual(['true']);
		const state = await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-sessions')!));
		expect(Object.keys(state.sessions)).toEqual([state.current]);
		expect(state.sessions[state.current].messages).toEqual([]);
	});

	test('relative times age with the clock, without any other change', async () => {
		const at = Date.UTC(2026, 5, 1, 9, 0, 0);
		const { page } = await start({ clockAt: at, sessions: { s1: stored('s1', '修复构建', { updatedAt: at - 30_000 }) } });
		expect(await text(page, '[data-testid="session-time"]')).toEqual(['刚刚']);
		await page.clock.runFor(2 * 60_000);
		await expect.poll(() => text(page, '[data-testid="session-time"]')).toEqual(['2分钟前']);
	});
});

describe('native menus', () => {
	test('the session, workspace and selection menus go through the shell and run the chosen item', async () => {
		const { page, bridge, problems } = await start({ bridge: { [POPUP]: { ok: 'session-rename' } } });
		await page.click(`${row('s1')} [data-testid="session-title"]`, { button: 'right' });
		await page.waitForSelector('[data-testid="session-rename"]');
		const [popup] = await sent(bridge, POPUP);
		expect(popup.items).toEqual([
			{ id: 'session-copy', text: '复制' },
			{ id: 'session-rename', text: '重命名' },
			{ id: 'session-rollback', text: '回退检查点' },
			{ separator: true },
			{ id: 'session-delete', text: '删除' }
		]);
		expect(typeof popup.x).toBe('number');
		await page.keyboard.press('Escape');

		await bridge.answer(POPUP, { ok: 'workspace-remove' });
		await page.click(`${group('w2')} [data-testid="workspace-label"]`, { button: 'right' });
		await page.waitForSelector(group('w2'), { state: 'detached' });
		expect((await sent(bridge, POPUP))[1].items).toEqual([
			{ id: 'workspace-open', text: '打开文件夹' },
			{ separator: true },
			{ id: 'workspace-remove', text: '移除工作区' }
		]);

		await bridge.answer(POPUP, { ok: null });
		await page.click('[data-testid="session-search"]', { button: 'right' });
		await expect.poll(async () => (await sent(bridge, POPUP)).length).toBe(3);
		expect((await sent(bridge, POPUP))[2].items).toEqual([
			{ predefined: 'cut', text: '剪切' },
			{ predefined: 'copy', text: '复制' },
			{ predefined: 'paste', text: '粘贴' },
			{ separator: true },
			{ predefined: 'select_all', text: '全选' }
		]);
		// Empty space with no selection: no menu at all, and the page's own one stays away.
		const prevented = await page.evaluate(() => {
			getSelection()?.removeAllRanges();
			const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
			document.querySelector('[data-testid="chat-log"]')!.dispatchEvent(e);
			return e.defaultPrevented;
		});
		expect(prevented).toBe(true);
		await page.waitForTimeout(50);
		expect(await sent(bridge, POPUP)).toHaveLength(3);
		expect(problems).toEqual([]);
	});

	test('copy writes the session title to the clipboard, from the row menu and from the native one', async () => {
		const { page, bridge } = await start({ bridge: { [POPUP]: { ok: 'session-copy' } } });
		await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
		await sessionMenu(page, 's2', 'session-copy-title');
		await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('写文档');
		expect(await page.$('[data-testid="session-menu"]')).toBeNull();
		expect(await attr(page, '[data-testid="session-row"]', 'data-active')).toEqual(['true', 'false']);
		await page.click(`${row('s1')} [data-testid="session-title"]`, { button: 'right' });
		await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('修复构建');
		expect(await sent(bridge, POPUP)).toHaveLength(1);
	});

	test('a failed popup is a console warning only', async () => {
		const { page, bridge } = await start({ bridge: { [POPUP]: { err: 'no menu' } } });
		const warned = new Promise<string>((resolve) =>
			page.on('console', (m) => {
				if (m.type() === 'warning' && m.text().includes('[tavrin] native context menu failed')) resolve(m.text());
			})
		);
		await page.click(`${row('s1')} [data-testid="session-title"]`, { button: 'right' });
		expect(await warned).toContain('no menu');
		expect(await sent(bridge, POPUP)).toHaveLength(1);
	});

	test('a streaming session shows the spinner and offers only copy (screenshot with an open menu)', async () => {
		const at = Date.now();
		const { page, bridge } = await start({
			sessions: {
				s1: stored('s1', '修复构建', { updatedAt: at - 5 * 60_000 }),
				s2: stored('s2', '写文档', { updatedAt: at - 3 * 3_600_000 }),
				s3: stored('s3', '整理依赖', { updatedAt: at - 2 * 86_400_000 })
			}
		});
		await page.fill('[data-testid="chat-input"]', '跑一下测试');
		await page.click('[data-testid="chat-send"]');
		await page.waitForSelector(`${row('s1')}[data-session-streaming="1"] .session-spinner`);
		expect(await page.$(`${row('s1')} [data-testid="session-more"]`)).toBeNull();
		await page.click(`${row('s1')} [data-testid="session-title"]`, { button: 'right' });
		await expect.poll(async () => (await sent(bridge, POPUP)).at(-1)?.items).toEqual([{ id: 'session-copy', text: '复制' }]);
		await page.hover(row('s2'));
		await page.click(`${row('s2')} [data-testid="session-more"]`);
		await page.waitForSelector('[data-testid="session-menu"]');
		await page.waitForTimeout(300);
		await page.screenshot({ path: artefactPath('sidebar-streaming-menu.png') });
	});
});

const CHECKPOINTS = [
	{ epoch: 5, parent_epoch: 4, compression_level: 'none', summary_preview: '加了测试', created_at: '2026-06-01T09:00:00Z' },
	{ epoch: 4, parent_epoch: 3, compression_level: 'light', summary_preview: '', created_at: '2026-06-01T08:00:00Z' },
	{ epoch: 3, parent_epoch: 0, compression_level: 'none', summary_preview: '初始', created_at: '2026-06-01T07:00:00Z' }
];

describe('checkpoint dialog', () => {
	test('three rows: the second is chosen with its diff, the third re-diffs, a refusal keeps the dialog, then the rollback', async () => {
		const { page, bridge, problems } = await start({
			bridge: {
				list_session_checkpoints: { ok: CHECKPOINTS },
				diff_session_checkpoints: { ok: { from_epoch: 4, to_epoch: 5, summary_changed: true, text: '  +1 条消息\n' } },
				rollback_session_epoch: { err: '会话尚未落盘' }
			}
		});
		await sessionMenu(page, 's1', 'session-rollback-checkpoint');
		await page.waitForSelector('[data-testid="checkpoint-diff"] pre:text("+1 条消息")');
		expect(await sent(bridge, 'list_session_checkpoints')).toEqual([{ chatSessionId: 's1' }]);
		expect(await sent(bridge, 'diff_session_checkpoints')).toEqual([{ chatSessionId: 's1', fromEpoch: 4, toEpoch: 5 }]);
		expect(await text(page, '[data-testid="checkpoint-badge"]')).toEqual(['当前']);
		expect(await text(page, '[data-testid="checkpoint-preview"]')).toEqual(['加了测试', '（无摘要）', '初始']);
		expect(await attr(page, '[role="option"]', 'aria-selected')).toEqual(['false', 'true', 'false']);
		expect(await page.isDisabled('[data-testid="checkpoint-current"]')).toBe(true);
		expect(await focused(page)).toBe('checkpoint-dialog');
		await page.waitForTimeout(300);
		await page.screenshot({ path: artefactPath('checkpoint-dialog.png') });

		await page.click('[data-testid="checkpoint-epoch-3"]');
		await expect.poll(() => sent(bridge, 'diff_session_checkpoints')).toHaveLength(2);
		expect((await sent(bridge, 'diff_session_checkpoints'))[1]).toEqual({ chatSessionId: 's1', fromEpoch: 3, toEpoch: 5 });
		expect(await attr(page, '[role="option"]', 'aria-selected')).toEqual(['false', 'false', 'true']);

		await page.click('[data-testid="checkpoint-confirm"]');
		await page.waitForSelector('[data-testid="checkpoint-error"]');
		expect(await text(page, '[data-testid="checkpoint-error"]')).toEqual(['会话尚未落盘']);
		expect(await page.isEnabled('[data-testid="checkpoint-confirm"]')).toBe(true);

		await bridge.answer('rollback_session_epoch', { ok: { epoch: 3, resume_text: '从初始状态继续。' } });
		await page.click('[data-testid="checkpoint-confirm"]');
		await page.waitForSelector('[data-testid="checkpoint-dialog"]', { state: 'detached' });
		expect((await sent(bridge, 'rollback_session_epoch')).at(-1)).toEqual({ chatSessionId: 's1', targetEpoch: 3 });
		await expect.poll(() => text(page, '.msg-body')).toEqual(['已回退到检查点 3。\n从初始状态继续。']);
		expect(await attr(page, '[data-testid="session-row"]', 'data-active')).toEqual(['true', 'false']);
		expect(problems).toEqual([]);
	});

	test("after a rollback the usage meter shows the restored session's figures, also after a restart", async () => {
		const { page, bridge } = await start({
			bridge: {
				list_session_checkpoints: { ok: CHECKPOINTS },
				diff_session_checkpoints: { ok: { from_epoch: 4, to_epoch: 5, summary_changed: true, text: '' } },
				rollback_session_epoch: { ok: { epoch: 3, summary: '', resume_text: '从初始状态继续。', context_tokens: 29 } }
			}
		});
		const meter = async () => (await text(page, '[data-testid="usage-meter"]'))[0].replace(/\s+/g, ' ');
		await bridge.emit('agent-event', {
			type: 'usage',
			iteration: 4,
			input_tokens: 900,
			output_tokens: 100,
			context_tokens: 111_000,
			context_limit: 64_000,
			compacted: true
		});
		await expect.poll(meter).toBe('Ctx 111k/64k ·1.0k ·4 次 已压缩');
		await sessionMenu(page, 's1', 'session-rollback-checkpoint');
		await page.click('[data-testid="checkpoint-epoch-3"]');
		await page.click('[data-testid="checkpoint-confirm"]');
		await page.waitForSelector('[data-testid="checkpoint-dialog"]', { state: 'detached' });
		await expect.poll(meter).toBe('Ctx 29/64k');
		expect(await storedSession(page, 's1')).not.toHaveProperty('context');
		await page.reload();
		await page.waitForSelector('[data-testid="workspace-panel"]');
		await expect.poll(meter).toBe('Ctx 0/64k');
	});

	test.each([
		['an empty list', { ok: [] }, '没有可回退的检查点'],
		['a failed listing', { err: '未绑定工作区' }, '未绑定工作区']
	])('%s is told in the empty area, confirm stays disabled', async (_name, answer, shown) => {
		const { page } = await start({ bridge: { list_session_checkpoints: answer } });
		await sessionMenu(page, 's1', 'session-rollback-checkpoint');
		await page.waitForSelector('[data-testid="checkpoint-empty"]');
		expect(await text(page, '[data-testid="checkpoint-empty"]')).toEqual([shown]);
		expect(await page.isDisabled('[data-testid="checkpoint-confirm"]')).toBe(true);
	});

	test('one checkpoint: the current row, disabled, with the error line saying there is nothing to roll back (screenshot); Escape closes without stopping the turn', async () => {
		const { page, bridge } = await start({ bridge: { list_session_checkpoints: { ok: CHECKPOINTS.slice(0, 1) } } });
		await sessionMenu(page, 's1', 'session-rollback-checkpoint');
		await page.waitForSelector('[data-testid="checkpoint-error"]');
		expect(await text(page, '[data-testid="checkpoint-error"]')).toEqual(['没有可回退的检查点']);
		expect(await attr(page, '[data-testid="checkpoint-error"]', 'role')).toEqual(['alert']);
		expect(await page.$('[data-testid="checkpoint-empty"]')).toBeNull();
		expect(await page.isDisabled('[data-testid="checkpoint-current"]')).toBe(true);
		await page.waitForTimeout(300);
		await page.screenshot({ path: artefactPath('checkpoint-dialog-single.png') });
		expect(await page.$('[data-testid="checkpoint-diff"]')).toBeNull();
		expect(await page.isDisabled('[data-testid="checkpoint-confirm"]')).toBe(true);
		await page.evaluate(() => window.addEventListener('keydown', (e) => e.key === 'Escape' && ((window as any).__escapeSeen = true)));
		await page.keyboard.press('Escape');
		await page.waitForSelector('[data-testid="checkpoint-dialog"]', { state: 'detached' });
		expect(await page.evaluate(() => (window as any).__escapeSeen ?? false)).toBe(false);
		expect(await sent(bridge, 'cancel_generation')).toEqual([]);
	});
});

describe('work-directory dialog', () => {
	const EIGHT = Array.from({ length: 8 }, (_, i) => `/srv/p${i + 1}`);

	test('prefilled; blank is refused, a refused folder keeps the dialog and the recent list, the same folder sends no clear', async () => {
		const { page, bridge, problems } = await start({ recent: [PROJ, OTHER], bridge: { set_work_dir: { err: '目录不存在: /nope' } } });
		await page.click('[data-testid="workspace-add"]');
		await page.waitForSelector('[data-testid="workdir-dialog"]');
		expect(await page.inputValue('[data-testid="workdir-input"]')).toBe(PROJ);
		expect(await focused(page)).toBe('workdir-input');
		expect(await text(page, '.workdir-recent-item')).toEqual([PROJ, OTHER]);

		await page.fill('[data-testid="workdir-input"]', '   ');
		await page.press('[data-testid="workdir-input"]', 'Enter');
		expect(await text(page, '[data-testid="workdir-error"]')).toEqual(['请选择或输入项目目录']);
		expect(await sent(bridge, 'set_work_dir')).toEqual([]);

		await page.fill('[data-testid="workdir-input"]', ' /nope ');
		await page.click('[data-testid="workdir-confirm"]');
		await page.waitForFunction(() => document.querySelector('[data-testid="workdir-error"]')?.textContent === '目录不存在: /nope');
		expect(await sent(bridge, 'set_work_dir')).toEqual([{ path: '/nope' }]);
		expect(await text(page, '.workdir-recent-item')).toEqual([PROJ, OTHER]);
		expect(await text(page, '[data-testid="workspace-heading"]')).toEqual(['工作区(2)']);

		const clearsBefore = (await sent(bridge, 'clear_agent_session')).length;
		await bridge.answer('set_work_dir', { ok: PROJ });
		await page.fill('[data-testid="workdir-input"]', `${PROJ}/`);
		await page.press('[data-testid="workdir-input"]', 'Enter');
		await page.waitForSelector('[data-testid="workdir-dialog"]', { state: 'detached' });
		expect((await sent(bridge, 'set_work_dir')).at(-1)).toEqual({ path: `${PROJ}/` });
		await page.waitForTimeout(50);
		expect(await sent(bridge, 'clear_agent_session')).toHaveLength(clearsBefore);
		expect(problems).toEqual([]);
	});

	test('a cancelled picker leaves the dialog open; the error stays after closing until the next opening', async () => {
		const { page, bridge } = await start({ bridge: { browse_work_dir: { ok: null }, set_work_dir: { err: '不是目录: /etc/passwd' } } });
		await page.click('[data-testid="workspace-add"]');
		await page.click('[data-testid="workdir-browse"]');
		await expect.poll(() => sent(bridge, 'browse_work_dir')).toHaveLength(1);
		await page.waitForSelector('[data-testid="workdir-browse"]:not([disabled])');
		expect(await page.isVisible('[data-testid="workdir-dialog"]')).toBe(true);
		expect(await sent(bridge, 'set_work_dir')).toEqual([]);

		await page.fill('[data-testid="workdir-input"]', '/etc/passwd');
		await page.click('[data-testid="workdir-confirm"]');
		await page.waitForSelector('[data-testid="workdir-error"]');
		await page.keyboard.press('Escape');
		await page.waitForSelector('[data-testid="workdir-dialog"]', { state: 'detached' });
		expect(await page.evaluate(() => document.querySelector('[data-testid="chat-view"]') !== null)).toBe(true);
		await page.click('[data-testid="workspace-add"]');
		await page.waitForSelector('[data-testid="workdir-dialog"]');
		expect(await page.$('[data-testid="workdir-error"]')).toBeNull();
	});

	test('a picked folder binds the session; a ninth folder keeps the newest eight', async () => {
		const { page, bridge } = await start({ recent: EIGHT, bridge: { browse_work_dir: { ok: '/srv/new' }, set_work_dir: { ok: '/srv/new' } } });
		await page.click('[data-testid="workspace-add"]');
		await page.click('[data-testid="workdir-browse"]');
		await page.waitForSelector('[data-testid="workdir-dialog"]', { state: 'detached' });
		expect(await sent(bridge, 'set_work_dir')).toEqual([{ path: '/srv/new' }]);
		const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-recent-dirs')!));
		expect(recent).toEqual(['/srv/new', ...EIGHT.slice(0, 7)]);
		await expect.poll(async () => (await storedSession(page, 's1')).workDirPath).toBe('/srv/new');
		expect(await sent(bridge, 'clear_agent_session')).toContainEqual({ chatSessionId: 's1' });
		await page.click('[data-testid="workspace-add"]');
		expect(await text(page, '.workdir-recent-item')).toEqual(['/srv/new', ...EIGHT.slice(0, 7)]);
		await page.waitForTimeout(300);
		await page.screenshot({ path: artefactPath('workdir-dialog.png') });
	});
});
