import { statSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { artefactPath, baseUrl, computed, openPage, useBrowser, VIEWPORT, waitForMount, type Storage } from '../../../tests/ui/harness';

useBrowser();

const LIGHT = {
	html: 'rgb(244, 246, 248)',
	loader: 'rgb(255, 255, 255)',
	title: 'rgb(26, 43, 76)',
	fill: 'rgb(0, 123, 255)'
};
const DARK = {
	html: 'rgb(0, 0, 0)',
	loader: 'rgb(0, 0, 0)',
	title: 'rgb(230, 230, 235)',
	fill: 'rgb(77, 159, 255)'
};

async function splashColours(page: Page) {
	return {
		html: (await computed(page, 'html', ['background-color']))['background-color'],
		loader: (await computed(page, '#app-loader', ['background-color']))['background-color'],
		title: (await computed(page, '.splash-title', ['color'])).color,
		fill: (await computed(page, '.splash-progress-fill', ['background-color']))['background-color']
	};
}

describe('first paint, before any of the interface scripts', () => {
	// The system scheme is dark throughout: only a stored "dark" may darken the splash.
	test.each<{ name: string; storage: Storage; attribute: string | null; colours: typeof LIGHT }>([
		{ name: '"dark" stored paints black', storage: { theme: 'dark' }, attribute: 'dark', colours: DARK },
		{ name: 'nothing stored paints light', storage: { theme: null }, attribute: 'light', colours: LIGHT },
		{ name: '"system" stored is kept and paints light', storage: { theme: 'system' }, attribute: 'system', colours: LIGHT },
		{ name: 'a storage that throws leaves no attribute', storage: { throws: true }, attribute: null, colours: LIGHT }
	])('$name', async ({ storage, attribute, colours }) => {
		const { page, problems } = await openPage({ storage, colorScheme: 'dark', withoutAppScripts: true });
		await page.goto(`${baseUrl}/`, { waitUntil: 'load' });
		expect(await page.getAttribute('html', 'data-theme')).toBe(attribute);
		expect(await splashColours(page)).toEqual(colours);
		// The theme script swallowed the storage error; only the refused files complain.
		expect(problems.filter((p) => !p.includes('_app/') && !p.includes('ERR_BLOCKED_BY_CLIENT'))).toEqual([]);
	});
});

describe('start-up', () => {
	test.each(['light', 'dark'])('the start script never shows (%s)', async (theme) => {
		const { page, problems } = await openPage({ storage: { theme } });
		await page.goto(`${baseUrl}/`);
		await waitForMount(page);
		const seen = await page.evaluate(() => {
			const root = document.getElementById('app-root')!;
			const script = root.querySelector(':scope > script')!;
			const box = script.getBoundingClientRect();
			return {
				display: getComputedStyle(script).display,
				box: [box.width, box.height],
				scriptFirst: root.firstElementChild === script,
				text: document.body.innerText
			};
		});
		expect(seen.display).toBe('none');
		expect(seen.box).toEqual([0, 0]);
		expect(seen.scriptFirst).toBe(true);
		expect(seen.text).not.toMatch(/sveltekit|import\(|currentScript/);
		// Once the application sheet applies, the root follows the theme's token.
		expect((await computed(page, '#app-root', ['background-color']))['background-color']).toBe(theme === 'dark' ? 'rgb(0, 0, 0)' : 'rgb(247, 247, 248)');
		expect(problems).toEqual([]);
	});

	test('"/" mounts the application frame in the root layout over the whole window', async () => {
		const { page, problems } = await openPage();
		await page.goto(`${baseUrl}/`);
		await waitForMount(page);
		await page.waitForSelector('[data-testid="app-frame"]');
		const layout = await page.evaluate(() => {
			const el = document.querySelector('[data-testid="layout-root"]')!;
			const frame = document.querySelector('[data-testid="app-frame"]')!;
			const box = el.getBoundingClientRect();
			const frameBox = frame.getBoundingClientRect();
			return {
				classes: el.className,
				size: [box.width, box.height],
				frame: [frameBox.width, frameBox.height],
				first: el.firstElementChild === frame
			};
		});
		expect(layout.classes.split(/\s+/).sort()).toEqual(
			'relative flex flex-col flex-1 min-h-0 h-full w-full overflow-hidden bg-[var(--color-background)]'.split(' ').sort()
		);
		expect(layout.size).toEqual([VIEWPORT.width, VIEWPORT.height]);
		expect(layout.frame).toEqual([VIEWPORT.width, VIEWPORT.height]);
		expect(layout.first).toBe(true);
		// The framework's route announcer stays out of sight without its style attribute.
		const announcer = await computed(page, '#svelte-announcer', ['position', 'width', 'height', 'clip-path']);
		expect(announcer).toEqual({ position: 'absolute', width: '1px', height: '1px', 'clip-path': 'inset(50%)' });
		expect(problems).toEqual([]);
	});

	test('any other address mounts the root layout with the error page', async () => {
		const { page } = await openPage();
		await page.goto(`${baseUrl}/settings`);
		await waitForMount(page);
		await page.waitForSelector('[data-testid="layout-root"] h1');
		const error = await page.evaluate(() => ({
			heading: document.querySelector('[data-testid="layout-root"] h1')?.textContent,
			message: document.querySelector('[data-testid="layout-root"] p')?.textContent
		}));
		expect(error).toEqual({ heading: '404', message: 'Not Found' });
	});
});

describe('splash pictures', () => {
	test.each(['light', 'dark'])('the splash in the %s theme', async (theme) => {
		// Settings that never come and a page clock that stands still keep the splash up until
		// the picture is taken, however slowly the page starts.
		const { page, problems } = await openPage({ storage: { theme }, bridge: { get_config: { ok: null, delayMs: 20_000 } } });
		await page.clock.install();
		await page.clock.pauseAt(Date.now() + 1000);
		await page.goto(`${baseUrl}/`);
		await waitForMount(page);
		await page.evaluate(() => document.fonts.ready);
		// The title's weight 800 is drawn from the heaviest embedded face.
		const loaded = await page.evaluate(() =>
			[...document.fonts].filter((f) => f.family.replace(/['"]/g, '') === 'Figtree' && f.status === 'loaded').map((f) => f.weight)
		);
		expect(loaded).toContain('700');
		const file = artefactPath(`splash-${theme}.png`);
		await page.screenshot({ path: file, animations: 'disabled' });
		expect(await page.evaluate(() => document.getElementById('app-loader')?.classList.contains('fade-out'))).toBe(false);
		expect(statSync(file).size).toBeGreaterThan(1000);
		expect(problems).toEqual([]);
	});
});
