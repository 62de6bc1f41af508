// The command palette and the shortcuts dialog in the built page over the mock bridge:
// finding and running rows with the keyboard, the edges of the list, switching to a
// session in another folder, closing, and screenshots of both.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { AnswerTable, MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, computed, configView, openPage, useBrowser } from '../../../tests/ui/harness';

useBrowser();

const PROJ = '/home/me/proj';
const OTHER = '/home/me/other';
const AT = Date.UTC(2026, 5, 15, 9, 0);
const MIN = 60_000;

const PROFILES = [
	{
		id: 'default',
		label: 'DeepSeek',
		provider: 'deepseek',
		api_base: '',
		api_key_masked: 'sk-1••••',
		api_key_set: true,
		model: 'deepseek-v4-flash',
		supports_images: false
	},
	{ id: 'moon', label: '月之暗面', provider: 'kimi', api_base: '', api_key_masked: 'sk-2••••', api_key_set: true, model: 'kimi-latest', supports_images: false }
];

const BRIDGE: AnswerTable = {
	get_config: { ok: configView(true, { llm_profiles: PROFILES }) },
	get_work_dir: { ok: PROJ },
	set_work_dir: { ok: OTHER },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	send_message: { ok: null, delayMs: 60_000 }
};

const stored = (id: string, title: string, updatedAt: number, workDirPath: string) => ({
	id,
	title,
	createdAt: 1,
	updatedAt,
	messages: [{ id: `${id}-u`, type: 'message', role: 'user', content: `${title}？` }],
	llmProfileId: 'default',
	llmModel: 'deepseek-v4-flash',
	workDirPath
});

async function start(entries: Record<string, string> = {}) {
	const sessions = {
		s1: stored('s1', '修复构建', AT - 3 * MIN, PROJ),
		s2: stored('s2', '发布脚本', AT - 2 * 60 * MIN, OTHER),
		s3: stored('s3', '写文档', AT - 26 * 60 * MIN, PROJ)
	};
	const opened = await openPage({ entries: { 'tavrin-sessions': JSON.stringify({ current: 's1', sessions }), ...entries }, bridge: BRIDGE });
	await opened.page.clock.install({ time: AT });
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="chat-view"]');
	await opened.page.waitForSelector('#app-loader', { state: 'detached' });
	return opened;
}

const PALETTE = '[data-testid="command-palette"]';
const INPUT = '[data-testid="palette-input"]';
const ITEM = '[data-testid="palette-item"]';

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args as any);
const texts = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? '').trim()));
const activeId = (page: Page) => page.$$eval(`${ITEM}.is-active`, (els) => els.map((e) => e.getAttribute('data-command-id')));
const ids = (page: Page) => page.$$eval(ITEM, (els) => els.map((e) => e.getAttribute('data-command-id')));

async function openPalette(page: Page) {
	await page.keyboard.press('Control+K');
	await page.waitForSelector(INPUT);
	await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'palette-input');
}

describe('command palette', () => {
	test('opens with grouped rows; "shezhi" finds 打开设置 and Enter opens the settings; it then comes first', async () => {
		const { page, bridge, problems } = await start();
		await openPalette(page);
		expect(await texts(page, '[data-testid="palette-heading"]')).toEqual(['动作', '会话', '模型']);
		const all = await ids(page);
		expect(all.slice(-9)).toEqual([
			'ses-s1',
			'ses-s2',
			'ses-s3',
			'mod-default-deepseek-v4-flash',
			'mod-default-deepseek-v4-pro',
			'mod-moon-kimi-latest',
			'mod-moon-kimi-k2.5',
			'mod-moon-moonshot-v1-auto',
			'mod-moon-moonshot-v1-8k'
		]);
		const sessionRows = await page.$$eval(`${ITEM}[data-command-id^="ses-"]`, (els) =>
			els.map((e) => [...e.querySelectorAll('span')].map((s) => s.textContent?.trim()).join('|'))
		);
		expect(sessionRows).toEqual(['修复构建|3分钟前', '发布脚本|2小时前', '写文档|昨天']);
		expect(await activeId(page)).toEqual(['act-new']);
		expect(await page.getAttribute(`${ITEM}.is-active`, 'aria-selected')).toBe('true');
		await page.screenshot({ path: artefactPath('palette-top.png') });
		// Scrolled down to the sessions and models, with their headings.
		await page.$eval('[role="listbox"][aria-label="命令列表"]', (el) => (el.scrollTop = el.scrollHeight));
		await page.screenshot({ path: artefactPath('palette-groups.png') });

		await page.keyboard.type('shezhi');
		expect(await page.$$('[data-testid="palette-heading"]')).toEqual([]);
		expect(await activeId(page)).toEqual(['act-settings']);
		await page.keyboard.press('Enter');
		await page.waitForSelector('[data-testid="settings-shell"]');
		await page.waitForSelector(PALETTE, { state: 'detached' });
		expect(await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-palette-recent')!))).toEqual(['act-settings']);
		expect(await sent(bridge, 'send_message')).toEqual([]);

		await openPalette(page);
		expect((await ids(page)).slice(0, 2)).toEqual(['act-settings', 'act-new']);
		expect(await activeId(page)).toEqual(['act-settings']);
		expect(problems).toEqual([]);
	});

	test('arrows stop at the ends, pointing makes a row active, Enter with no rows does nothing, Esc closes', async () => {
		const { page, bridge } = await start();
		await openPalette(page);
		await page.keyboard.press('ArrowUp');
		expect(await activeId(page)).toEqual(['act-new']);
		await page.keyboard.press('ArrowDown');
		await page.keyboard.press('ArrowDown');
		expect(await activeId(page)).toEqual(['act-theme']);
		const count = (await ids(page)).length;
		for (let i = 0; i < count + 2; i++) await page.keyboard.press('ArrowDown');
		expect(await activeId(page)).toEqual(['mod-moon-moonshot-v1-8k']);
		// The last row was scrolled into view.
		const visible = await page.$eval(`${ITEM}.is-active`, (el) => {
			const list = el.closest('[role="listbox"]')!.getBoundingClientRect();
			const row = el.getBoundingClientRect();
			return row.top >= list.top && row.bottom <= list.bottom + 0.5;
		});
		expect(visible).toBe(true);
		await page.hover(`${ITEM}[data-command-id="ses-s2"]`);
		expect(await activeId(page)).toEqual(['ses-s2']);

		await page.fill(INPUT, 'qqqzzz');
		await page.waitForSelector('[data-testid="palette-empty"]');
		expect((await page.textContent('[data-testid="palette-empty"]'))?.trim()).toBe('无匹配结果');
		await page.keyboard.press('Enter');
		expect(await page.$(PALETTE)).not.toBeNull();
		expect(await page.inputValue(INPUT)).toBe('qqqzzz');
		expect(await page.evaluate(() => localStorage.getItem('tavrin-palette-recent'))).toBeNull();

		await page.keyboard.press('Escape');
		await page.waitForSelector(PALETTE, { state: 'detached' });
		expect(await sent(bridge, 'cancel_generation')).toEqual([]);
		// Opening again starts over.
		await openPalette(page);
		expect(await page.inputValue(INPUT)).toBe('');
		expect(await activeId(page)).toEqual(['act-new']);
	});

	test('a session row switches to it and applies its folder; a backdrop click closes', async () => {
		const { page, bridge } = await start();
		await openPalette(page);
		await page.keyboard.type('发布');
		await page.click(`${ITEM}[data-command-id="ses-s2"]`);
		await page.waitForSelector(PALETTE, { state: 'detached' });
		await expect.poll(() => sent(bridge, 'set_work_dir')).toEqual([{ path: OTHER }]);
		expect(await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-sessions')!).current)).toBe('s2');

		await openPalette(page);
		await page.click(INPUT);
		expect(await page.$(PALETTE)).not.toBeNull();
		await page.mouse.click(20, 700);
		await page.waitForSelector(PALETTE, { state: 'detached' });
	});

	test('a model row sets the session model; the recent list keeps twelve', async () => {
		const recent = Array.from({ length: 12 }, (_, i) => `act-old-${i}`);
		const { page } = await start({ 'tavrin-palette-recent': JSON.stringify(recent) });
		await openPalette(page);
		await page.keyboard.type('kimilatest');
		expect((await activeId(page))[0]).toBe('mod-moon-kimi-latest');
		await page.keyboard.press('Enter');
		await page.waitForSelector(PALETTE, { state: 'detached' });
		await page.waitForFunction(() => JSON.parse(localStorage.getItem('tavrin-sessions')!).sessions.s1.llmModel === 'kimi-latest');
		const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-palette-recent')!));
		expect(stored).toEqual(['mod-moon-kimi-latest', ...recent.slice(0, 11)]);
	});
});

describe("the palette's style sheet", () => {
	test('is not one the boot page waits for; it comes with the palette, before the palette shows', async () => {
		const { page, problems } = await start();
		const boot = await (await page.request.get(`${baseUrl}/`)).text();
		const linked = [...boot.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)].map((m) => /href="([^"]*)"/.exec(m[0])![1]);
		expect(linked.length).toBeGreaterThan(1);
		for (const href of linked) expect(await (await page.request.get(new URL(href, `${baseUrl}/`).href)).text()).not.toContain('palette-backdrop');
		await openPalette(page);
		// 12vh of the 740 pixel high window, from the palette's own rules.
		expect((await computed(page, PALETTE, ['padding-top']))['padding-top']).toBe('88.8px');
		expect(problems).toEqual([]);
	});
});

describe('shortcuts dialog', () => {
	test('Ctrl+/ shows the ten shortcuts; the close button and the backdrop close it', async () => {
		const { page, problems } = await start();
		await page.keyboard.press('Control+/');
		await page.waitForSelector('[data-testid="shortcuts-dialog"]');
		expect(await page.getAttribute('[data-testid="shortcuts-dialog"]', 'aria-label')).toBe('键盘快捷键');
		expect(await texts(page, '[data-testid="shortcuts-dialog"] h2')).toEqual(['键盘快捷键']);
		const rows = await page.$$eval('[data-testid="shortcuts-row"]', (els) =>
			els.map((e) => [e.querySelector('span')?.textContent?.trim(), e.querySelector('kbd')?.textContent?.trim()])
		);
		expect(rows).toEqual([
			['新建会话', 'Ctrl+N'],
			['命令面板', 'Ctrl+K'],
			['在会话中查找', 'Ctrl+F'],
			['收起 / 展开侧栏', 'Ctrl+B'],
			['设置', 'Ctrl+,'],
			['切换紧凑模式', 'Ctrl+Shift+C'],
			['快捷键帮助', 'Ctrl+/'],
			['停止生成 · 关闭浮层', 'Esc'],
			['发送消息', 'Enter'],
			['消息换行', 'Shift+Enter']
		]);
		await page.screenshot({ path: artefactPath('shortcuts-dialog.png') });
		await page.click('[data-testid="shortcuts-close"][aria-label="关闭"]');
		await page.waitForSelector('[data-testid="shortcuts-dialog"]', { state: 'detached' });

		await page.keyboard.press('Control+/');
		await page.waitForSelector('[data-testid="shortcuts-dialog"]');
		await page.click('[data-testid="shortcuts-dialog"] h2');
		expect(await page.$('[data-testid="shortcuts-dialog"]')).not.toBeNull();
		await page.mouse.click(20, 20);
		await page.waitForSelector('[data-testid="shortcuts-dialog"]', { state: 'detached' });
		expect(problems).toEqual([]);
	});
});
