// The plan card, the confirmation card and compact mode in the built page over the
// mock bridge: answering a plan and following its steps, confirmations with the
// generation allowance, a remembered rule, the delayed close, the keys, focus and
// expiry, compact mode through its shortcut, and screenshots.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, configView, openPage, useBrowser, type PageOptions } from '../../../tests/ui/harness';

useBrowser();

const BRIDGE = {
	get_config: { ok: configView(true) },
	get_work_dir: { ok: '/home/me/proj' },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	send_message: { ok: null, delayMs: 60_000 },
	respond_plan: { ok: null },
	respond_confirmation: { ok: null },
	set_compact_mode: { ok: null },
	'plugin:window|start_dragging': { ok: null }
};

const SESSION = {
	s1: {
		id: 's1',
		title: '整理项目',
		createdAt: 1,
		updatedAt: 2,
		messages: [
			{ id: 'u0', type: 'message', role: 'user', content: '看看项目' },
			{ id: 'a0', type: 'message', role: 'assistant', content: '好的。' }
		],
		llmProfileId: 'default',
		llmModel: 'deepseek-v4-flash',
		workDirPath: '/home/me/proj'
	}
};

async function start(options: PageOptions & { clock?: boolean } = {}) {
	const entries = { 'tavrin-sessions': JSON.stringify({ current: 's1', sessions: SESSION }), ...(options.entries ?? {}) };
	const opened = await openPage({ ...options, entries, bridge: { ...BRIDGE, ...(options.bridge ?? {}) } });
	if (options.clock) await opened.page.clock.install();
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="chat-view"]');
	await opened.page.waitForSelector('#app-loader', { state: 'detached' });
	return opened;
}

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args as any);
const agent = (bridge: MockBridge, payload: Record<string, unknown>) => bridge.emit('agent-event', payload);
const text = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? '').trim()));

async function beginTurn(page: Page, message = '开始') {
	await page.fill('[data-testid="chat-input"]', message);
	await page.press('[data-testid="chat-input"]', 'Enter');
	await page.waitForSelector('[data-testid="stream-rail"]');
}

const steps = (page: Page) =>
	page.$$eval('[data-testid="plan-step"]', (els) => els.map((e) => `${e.getAttribute('data-mark')}:${(e.textContent ?? '').replace(/\s+/g, ' ').trim()}`));

const PLAN = {
	type: 'plan_proposed',
	id: 'plan-1',
	plan: { title: '整理依赖', steps: [{ description: '列出依赖' }, { description: '升级版本' }, { description: '运行测试' }, { description: '写说明' }] }
};

describe('plan card', () => {
	test('approve sends respond_plan once, the steps advance, a cancel fails the running step and skips the rest', async () => {
		const { page, bridge, problems } = await start();
		await beginTurn(page);
		await agent(bridge, PLAN);
		await page.waitForSelector('[data-testid="plan-approve"]');
		expect(await text(page, '[data-testid="plan-phase"]')).toEqual(['待批准']);
		expect(await page.$('[data-testid="plan-meta"]')).toBeNull();
		await page.click('[data-testid="plan-approve"]');
		expect(await text(page, '[data-testid="plan-approve"]')).toEqual(['提交中']);
		expect([await page.isDisabled('[data-testid="plan-approve"]'), await page.isDisabled('[data-testid="plan-reject"]')]).toEqual([true, true]);
		await page.click('[data-testid="plan-reject"]', { force: true });
		expect(await sent(bridge, 'respond_plan')).toEqual([{ id: 'plan-1', approved: true }]);

		await agent(bridge, { type: 'plan_approved' });
		await page.waitForSelector('[data-testid="plan-approve"]', { state: 'detached' });
		expect(await text(page, '[data-testid="plan-phase"], [data-testid="plan-meta"]')).toEqual(['0/4 步', '已批准']);
		await agent(bridge, { type: 'plan_step_start', index: 0, description: '' });
		await agent(bridge, { type: 'plan_step_done', index: 0, description: '' });
		await agent(bridge, { type: 'plan_step_start', index: 1, description: '升级到最新版本' });
		await expect.poll(() => text(page, '[data-testid="plan-meta"]')).toEqual(['1/4 步 · 进行中第 2 步']);
		expect(await steps(page)).toEqual(['check:✓ 1. 列出依赖', 'spinner:2. 升级到最新版本', 'dot:• 3. 运行测试', 'dot:• 4. 写说明']);
		expect(await page.getAttribute('[data-testid="plan-progress"]', 'aria-valuenow')).toBe('25');

		await agent(bridge, { type: 'cancelled' });
		await expect.poll(() => text(page, '[data-testid="plan-meta"]')).toEqual(['4/4 步 · 1 失败']);
		expect(await steps(page)).toEqual(['check:✓ 1. 列出依赖', 'cross:✕ 2. 升级到最新版本', 'dash:– 3. 运行测试', 'dash:– 4. 写说明']);
		expect(await page.getAttribute('[data-testid="plan-progress"]', 'aria-valuenow')).toBe('100');
		expect(await sent(bridge, 'respond_plan')).toHaveLength(1);
		expect(problems).toEqual([]);
	});

	test('a failed answer clears the sending mark; a rejection ends the turn; six steps fold to five', async () => {
		const { page, bridge } = await start({ bridge: { respond_plan: { err: 'no pending plan' } } });
		await beginTurn(page);
		const six = ['一', '二', '三', '四', '五', '六'].map((description) => ({ description }));
		await agent(bridge, { type: 'plan_proposed', id: 'plan-2', plan: { title: '  ', steps: six } });
		await page.waitForSelector('[data-testid="plan-card"]');
		expect(await text(page, '[data-testid="plan-title"]')).toEqual(['执行计划']);
		expect([(await steps(page)).length, ...(await text(page, '[data-testid="plan-toggle"]'))]).toEqual([5, '显示全部 6 步']);
		await page.click('[data-testid="plan-toggle"]');
		expect([(await steps(page)).length, ...(await text(page, '[data-testid="plan-toggle"]'))]).toEqual([6, '收起步骤']);

		await page.click('[data-testid="plan-approve"]');
		await expect.poll(() => page.isDisabled('[data-testid="plan-approve"]')).toBe(false);
		expect(await text(page, '[data-testid="plan-approve"]')).toEqual(['批准并执行']);
		await bridge.answer('respond_plan', { ok: null });
		await page.click('[data-testid="plan-reject"]');
		expect(await sent(bridge, 'respond_plan')).toEqual([
			{ id: 'plan-2', approved: true },
			{ id: 'plan-2', approved: false }
		]);
		await agent(bridge, { type: 'plan_rejected' });
		await page.waitForSelector('[data-testid="stream-rail"]', { state: 'detached' });
		expect(await text(page, '[data-testid="plan-phase"]')).toEqual(['已拒绝']);
		expect(await page.$('[data-testid="plan-reject"]')).toBeNull();
	});
});

const RUN = (id: string, command = 'npm test') => ({ type: 'confirm_request', id, tool: 'run_command', message: `Run command: ${command}\nAllow?` });
const WRITE = (id: string, path = '/home/me/proj/notes.txt') => ({
	type: 'confirm_request',
	id,
	tool: 'write_file',
	message: `Write to file: ${path}\nAllow?`
});

describe('confirmation card', () => {
	test('允许 with both boxes sends the rule and allows run_command for the turn; write_file still asks; the next turn asks again', async () => {
		const { page, bridge, problems } = await start();
		await beginTurn(page);
		await agent(bridge, RUN('confirm-1'));
		await page.waitForSelector('[data-testid="confirm-card"]');
		expect(await text(page, '[data-testid="stream-summary"]')).toEqual(['等待确认 · run_command']);
		expect(await text(page, '[data-testid="confirm-title"], [data-testid="confirm-hint"], [data-testid="confirm-payload"]')).toEqual([
			'运行命令',
			'将在当前工作目录执行',
			'终端 $ npm test'
		]);
		// The composer is disabled while the turn runs, so the card takes the focus.
		await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('confirm-allow');
		await page.check('[data-testid="confirm-session-allow"]');
		await page.check('[data-testid="confirm-remember"]');
		await page.click('[data-testid="confirm-allow"]');
		expect(await sent(bridge, 'respond_confirmation')).toEqual([
			{ id: 'confirm-1', approved: true, remember: { tool: 'run_command', scope: 'command', value: 'npm test' } }
		]);
		await page.waitForSelector('[data-testid="confirm-card"]', { state: 'detached' });

		await agent(bridge, RUN('confirm-2', 'npm run build'));
		await expect.poll(() => sent(bridge, 'respond_confirmation')).toHaveLength(2);
		expect((await sent(bridge, 'respond_confirmation'))[1]).toEqual({ id: 'confirm-2', approved: true, remember: null });
		expect(await page.$('[data-testid="confirm-card"]')).toBeNull();

		await agent(bridge, WRITE('confirm-3'));
		await page.waitForSelector('[data-testid="confirm-card"][data-kind="write_file"]');
		expect(await page.isChecked('[data-testid="confirm-session-allow"]')).toBe(false);
		// The card takes the keys once it has the focus, a frame after it shows.
		await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('confirm-allow');
		await page.keyboard.press('Escape');
		await expect.poll(() => sent(bridge, 'respond_confirmation')).toHaveLength(3);
		expect((await sent(bridge, 'respond_confirmation'))[2]).toEqual({ id: 'confirm-3', approved: false, remember: null });
		// Escape stopped at the card: the turn was not cancelled.
		expect(await sent(bridge, 'cancel_generation')).toEqual([]);

		await agent(bridge, { type: 'done', response: '完成了。' });
		await page.waitForSelector('[data-testid="stream-rail"]', { state: 'detached' });
		await beginTurn(page, '再来');
		await agent(bridge, RUN('confirm-4'));
		await page.waitForSelector('[data-testid="confirm-card"][data-kind="run_command"]');
		expect(await sent(bridge, 'respond_confirmation')).toHaveLength(3);
		// The end of a turn closes a card still waiting.
		await agent(bridge, { type: 'done', response: '' });
		await page.waitForSelector('[data-testid="confirm-card"]', { state: 'detached' });
		expect(problems).toEqual([]);
	});

	test('a request 50 ms after an answer keeps the card and shows it; 200 ms after, the card opens anew', async () => {
		const { page, bridge } = await start({ clock: true });
		await beginTurn(page);
		await agent(bridge, WRITE('c1', '/home/me/proj/a.txt'));
		await page.waitForSelector('[data-testid="confirm-card"]');
		// The page's clock stands still, so only the spacing the test makes counts.
		await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
		const watchCard = () =>
			page.evaluate(() => {
				const w = window as unknown as { seenClosed: boolean; watch?: MutationObserver };
				(document.querySelector('[data-testid="confirm-card"]') as HTMLElement & { mark?: boolean }).mark = true;
				w.seenClosed = false;
				w.watch?.disconnect();
				w.watch = new MutationObserver(() => {
					if (!document.querySelector('[data-testid="confirm-card"]')) w.seenClosed = true;
				});
				w.watch.observe(document.body, { childList: true, subtree: true });
			});
		const cardNow = () =>
			page.evaluate(() => {
				const w = window as unknown as { seenClosed: boolean; watch?: MutationObserver };
				w.watch?.disconnect();
				const now = document.querySelector('[data-testid="confirm-card"]') as (HTMLElement & { mark?: boolean }) | null;
				return { kept: now?.mark === true, seenClosed: w.seenClosed };
			});

		await watchCard();
		await page.click('[data-testid="confirm-allow"]');
		await page.clock.runFor(50);
		await agent(bridge, WRITE('c2', '/home/me/proj/b.txt'));
		await page.clock.runFor(200);
		await page.waitForSelector('[data-testid="confirm-card"]');
		expect(await cardNow()).toEqual({ kept: true, seenClosed: false });
		expect(await text(page, '[data-testid="confirm-payload"]')).toEqual(['路径 /home/me/proj/b.txt']);

		await watchCard();
		await page.click('[data-testid="confirm-allow"]');
		await page.clock.runFor(200);
		await page.waitForSelector('[data-testid="confirm-card"]', { state: 'detached' });
		await agent(bridge, WRITE('c3', '/home/me/proj/c.txt'));
		await page.waitForSelector('[data-testid="confirm-card"]');
		expect(await cardNow()).toEqual({ kept: false, seenClosed: true });
		expect(await text(page, '[data-testid="confirm-payload"]')).toEqual(['路径 /home/me/proj/c.txt']);
		await page.clock.resume();
		expect((await sent(bridge, 'respond_confirmation')).map((a) => a.id)).toEqual(['c1', 'c2']);
	});

	test('a request while the user types keeps the caret, and Enter there sends no answer; Enter on a box does nothing, on the card allows', async () => {
		const { page, bridge } = await start();
		await page.click('[data-testid="chat-input"]');
		await page.keyboard.type('还没写完');
		await page.evaluate(() => (document.querySelector('[data-testid="chat-input"]') as HTMLTextAreaElement).setSelectionRange(2, 2));
		await agent(bridge, { type: 'confirm_request', id: 'c1', tool: 'delete_path', message: 'Delete: /home/me/proj/build\nThis is irreversible. Allow?' });
		await page.waitForSelector('[data-testid="confirm-card"].is-danger');
		await page.waitForTimeout(150);
		expect(
			await page.evaluate(() => {
				const el = document.activeElement as HTMLTextAreaElement;
				return [el.getAttribute('data-testid'), el.selectionStart];
			})
		).toEqual(['chat-input', 2]);
		expect(await page.$('[data-testid="confirm-remember"]')).toBeNull();
		await page.keyboard.press('Shift+Enter');
		await page.keyboard.press('Enter');
		await page.waitForTimeout(100);
		expect(await sent(bridge, 'respond_confirmation')).toEqual([]);
		expect(await page.$('[data-testid="confirm-card"]')).not.toBeNull();

		await page.focus('[data-testid="confirm-session-allow"]');
		await page.keyboard.press('Enter');
		await page.waitForTimeout(100);
		expect(await sent(bridge, 'respond_confirmation')).toEqual([]);
		await page.focus('[data-testid="confirm-card"]');
		await page.keyboard.press('Enter');
		await expect.poll(() => sent(bridge, 'respond_confirmation')).toEqual([{ id: 'c1', approved: true, remember: null }]);
	});

	test("past the back end's 60 s wait the card reads 已超时, the rule box is disabled and no rule is sent", async () => {
		const { page, bridge } = await start({ clock: true });
		await beginTurn(page);
		await agent(bridge, WRITE('c1'));
		await page.waitForSelector('[data-testid="confirm-card"]');
		await page.check('[data-testid="confirm-remember"]');
		expect(await page.$('[data-testid="confirm-expired"]')).toBeNull();
		await page.clock.fastForward(60_000);
		await page.waitForSelector('[data-testid="confirm-expired"]');
		expect([await text(page, '[data-testid="confirm-expired"]'), await page.isDisabled('[data-testid="confirm-remember"]')]).toEqual([['已超时'], true]);
		await page.click('[data-testid="confirm-allow"]');
		await expect.poll(() => sent(bridge, 'respond_confirmation')).toEqual([{ id: 'c1', approved: true, remember: null }]);
	});
});

describe('compact mode', () => {
	const bar = (page: Page) => text(page, '[data-testid="compact-tool"]');

	test('Ctrl+Shift+C enters pinned compact mode; a desktop click names the bar; done shows 已完成 for 2.6 s', async () => {
		const { page, bridge, problems } = await start({ clock: true });
		await beginTurn(page, '帮我点开设置');
		await page.keyboard.press('Control+Shift+C');
		await page.waitForSelector('[data-testid="compact-bar"]:not([hidden])');
		expect(await page.evaluate(() => document.documentElement.getAttribute('data-compact'))).toBe('true');
		expect(await sent(bridge, 'set_compact_mode')).toEqual([{ compact: true }]);
		expect(await bar(page)).toEqual(['紧凑模式']);
		await expect.poll(() => page.isVisible('[data-testid="chat-view"]')).toBe(false);
		// Streaming without a desktop tool still offers the stop.
		expect(await page.isVisible('[data-testid="compact-stop"]')).toBe(true);

		await agent(bridge, { type: 'tool_start', name: 'read_file', call_id: 'r' });
		expect(await bar(page)).toEqual(['紧凑模式']);
		await agent(bridge, { type: 'tool_start', name: 'desktop_click', call_id: 'c' });
		await expect.poll(() => bar(page)).toEqual(['正在执行 点击']);
		await page.click('[data-testid="compact-stop"]');
		expect(await sent(bridge, 'cancel_generation')).toHaveLength(1);
		await agent(bridge, { type: 'tool_done', name: 'desktop_click', call_id: 'c', success: true, summary: '已点击' });
		await expect.poll(() => bar(page)).toEqual(['紧凑模式']);

		await page.clock.pauseAt(Date.now() + 60_000);
		await agent(bridge, { type: 'done', response: '点开了。' });
		await page.waitForSelector('[data-testid="compact-done"]');
		expect(await bar(page)).toEqual(['已完成']);
		expect(await page.$('[data-testid="compact-stop"]')).toBeNull();
		await page.clock.runFor(2599);
		expect(await bar(page)).toEqual(['已完成']);
		await page.clock.runFor(1);
		await page.waitForSelector('[data-testid="compact-idle"]');
		expect(await bar(page)).toEqual(['紧凑模式']);
		await page.clock.resume();
		expect(await page.evaluate(() => document.documentElement.getAttribute('data-compact'))).toBe('true');
		expect(problems).toEqual([]);
	});

	test('the drag area starts a window drag, moves snap once they settle, 展开 and the shortcut leave it', async () => {
		const { page, bridge } = await start({ clock: true });
		await page.keyboard.press('Control+Shift+C');
		await page.waitForSelector('[data-testid="compact-drag"]');
		await page.mouse.move(40, 30);
		await page.mouse.down();
		await page.mouse.up();
		expect(await sent(bridge, 'plugin:window|start_dragging')).toHaveLength(1);
		// The page's clock stands still, so only the moves' own spacing counts.
		await page.clock.pauseAt(Date.now() + 60_000);
		for (let i = 0; i < 3; i++) {
			await bridge.emit('window-moved', { x: i, y: i });
			await page.clock.runFor(300);
		}
		await page.clock.runFor(99);
		expect(await sent(bridge, 'snap_compact_window')).toEqual([]);
		await page.clock.runFor(1);
		expect(await sent(bridge, 'snap_compact_window')).toHaveLength(1);
		await page.clock.resume();
		await page.click('[data-testid="compact-expand"]');
		await page.waitForSelector('[data-testid="chat-view"]', { state: 'visible' });
		expect(await page.evaluate(() => document.documentElement.hasAttribute('data-compact'))).toBe(false);
		await page.keyboard.press('Control+Shift+C');
		await page.keyboard.press('Control+Shift+C');
		expect(await sent(bridge, 'set_compact_mode')).toEqual([{ compact: true }, { compact: false }, { compact: true }, { compact: false }]);
		// Ctrl+C alone is the page's copy, not compact mode.
		await page.keyboard.press('Control+C');
		expect(await sent(bridge, 'set_compact_mode')).toHaveLength(4);
	});
});

describe('screenshots', () => {
	// Pictures are taken once every animation that ends has ended; loops go on.
	const settled = (page: Page) =>
		page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity), null, {
			timeout: 60_000
		});

	test.each(['light', 'dark'] as const)('%s: a plan mid-run, a dangerous delete, the compact bar', async (theme) => {
		const { page, bridge, problems } = await start({ storage: { theme } });
		await beginTurn(page, '整理依赖并清理构建目录');
		await agent(bridge, PLAN);
		await agent(bridge, { type: 'plan_approved' });
		await agent(bridge, { type: 'plan_step_start', index: 0, description: '' });
		await agent(bridge, { type: 'plan_step_done', index: 0, description: '' });
		await agent(bridge, { type: 'plan_step_start', index: 1, description: '' });
		await agent(bridge, { type: 'confirm_request', id: 'c1', tool: 'delete_path', message: 'Delete: /home/me/proj/build\nThis is irreversible. Allow?' });
		await page.waitForSelector('[data-testid="confirm-card"]');
		await settled(page);
		await page.screenshot({ path: artefactPath(`plan-confirm-${theme}.png`) });
		await page.keyboard.press('Control+Shift+C');
		await page.setViewportSize({ width: 420, height: 64 });
		await agent(bridge, { type: 'tool_start', name: 'desktop_click', call_id: 'c' });
		await page.waitForSelector('[data-testid="compact-bar"]:not([hidden])');
		await expect.poll(() => text(page, '[data-testid="compact-tool"]'), { timeout: 60_000 }).toEqual(['正在执行 点击']);
		await settled(page);
		await page.screenshot({ path: artefactPath(`compact-bar-${theme}.png`) });
		expect(problems).toEqual([]);
	});
});
