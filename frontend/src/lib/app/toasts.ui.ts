import { statSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { artefactPath, computed, fixtureUrl, openPage, useBrowser } from '../../../tests/ui/harness';

useBrowser();

interface Fixture {
	showToast(text: string, kind?: string, durationMs?: number): number | null;
	dismissToast(id: number): void;
}

const START = Date.UTC(2025, 0, 1);

async function open(options: { clock?: boolean; theme?: string } = {}) {
	const opened = await openPage();
	if (options.clock) await opened.page.clock.install({ time: START });
	await opened.page.goto(`${fixtureUrl}/toast-stack.html`);
	await opened.page.waitForSelector('html[data-fixture-ready="true"]', { state: 'attached' });
	// From here on the page's time moves only when the test moves it.
	if (options.clock) await opened.page.clock.pauseAt(START + 60_000);
	if (options.theme) await opened.page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), options.theme);
	return opened;
}

function show(page: Page, text: string, kind?: string): Promise<number | null> {
	return page.evaluate(([t, k]) => (window as unknown as { __fixture: Fixture }).__fixture.showToast(t, k), [text, kind] as const);
}

/** What the stack shows: one row per toast, in order. */
async function shown(page: Page) {
	return page.$$eval('.toast-stack .toast', (els) =>
		els.map((el) => ({
			text: (el as HTMLElement).innerText.trim(),
			kind: el.getAttribute('data-toast-kind'),
			error: el.classList.contains('is-error')
		}))
	);
}

describe('toast stack', () => {
	test('shows nothing until a toast comes, and a blank text brings none', async () => {
		const { page, bridge, problems } = await open();
		expect(await page.$('.toast-stack')).toBeNull();
		expect(await show(page, '   \n')).toBeNull();
		expect(await page.$('.toast-stack')).toBeNull();
		expect(await show(page, '  已保存  ')).toBe(1);
		await page.waitForSelector('.toast-stack');
		expect(await page.getAttribute('.toast-stack', 'role')).toBe('status');
		expect(await page.getAttribute('.toast-stack', 'aria-live')).toBe('polite');
		expect(await shown(page)).toEqual([{ text: '已保存', kind: 'info', error: false }]);
		expect(await bridge.invokes()).toEqual([]);
		expect(problems).toEqual([]);
	});

	test('a fourth toast drops the oldest at once; errors are marked', async () => {
		// The page's clock stands still: no timer can take a toast away.
		const { page } = await open({ clock: true });
		for (const t of ['一', '二', '三']) await show(page, t);
		await page.waitForFunction(() => document.querySelectorAll('.toast').length === 3);
		await show(page, '四：保存失败', 'error');
		await page.waitForFunction(() => document.querySelector('.toast')?.textContent?.trim() === '二');
		expect(await shown(page)).toEqual([
			{ text: '二', kind: 'info', error: false },
			{ text: '三', kind: 'info', error: false },
			{ text: '四：保存失败', kind: 'error', error: true }
		]);
	});

	test('the close button dismisses its own toast', async () => {
		// The clock stands still, so only the button can take them away.
		const { page } = await open({ clock: true });
		await show(page, 'first');
		await show(page, 'second');
		const buttons = page.getByRole('button', { name: '关闭' });
		await page.waitForFunction(() => document.querySelectorAll('.toast').length === 2);
		expect(await buttons.count()).toBe(2);
		await buttons.first().click();
		await page.waitForFunction(() => document.querySelectorAll('.toast').length === 1);
		expect((await shown(page)).map((t) => t.text)).toEqual(['second']);
		await buttons.first().click();
		await page.waitForSelector('.toast-stack', { state: 'detached' });
	});

	test('a toast leaves after 4,200 ms', async () => {
		const { page } = await open({ clock: true });
		await show(page, 'early');
		await page.clock.runFor(1000);
		await show(page, 'late');
		await page.clock.runFor(3199);
		expect((await shown(page)).map((t) => t.text)).toEqual(['early', 'late']);
		await page.clock.runFor(1);
		await page.waitForFunction(() => document.querySelectorAll('.toast').length === 1);
		expect((await shown(page)).map((t) => t.text)).toEqual(['late']);
		await page.clock.runFor(1000);
		await page.waitForSelector('.toast-stack', { state: 'detached' });
	});

	test.each(['light', 'dark'])('the stack in the %s theme sits bottom right', async (theme) => {
		const { page, problems } = await open({ theme, clock: true });
		await show(page, '工作目录已切换到 project');
		await show(page, '连接超时，请检查网络或 API 地址', 'error');
		await show(page, 'Token 无效或未填写，请检查后重试');
		await page.waitForFunction(() => document.querySelectorAll('.toast').length === 3);
		const box = await page.evaluate(() => {
			const r = document.querySelector('.toast-stack')!.getBoundingClientRect();
			return { right: innerWidth - r.right, bottom: innerHeight - r.bottom, width: r.width };
		});
		expect(box.right).toBe(16);
		expect(box.bottom).toBe(16);
		expect(box.width).toBeLessThanOrEqual(320);
		expect((await computed(page, '.toast', ['font-size']))['font-size']).toBe('12px');
		const file = artefactPath(`toast-stack-${theme}.png`);
		await page.screenshot({ path: file, animations: 'disabled' });
		expect(statSync(file).size).toBeGreaterThan(1000);
		expect(problems).toEqual([]);
	});
});
