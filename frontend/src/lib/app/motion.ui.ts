import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { baseUrl, openPage, useBrowser, waitForMount } from '../../../tests/ui/harness';

useBrowser();

const FIXTURE = `
	<div class="modal-overlay"><div class="modal-panel">panel</div></div>
	<div class="toast-stack"><div class="toast">toast</div></div>
	<span class="spin"></span>
`;

// Durations in seconds with motion allowed; under reduced motion every one is 0.01 ms.
const ANIMATIONS: [selector: string, seconds: number][] = [
	['.splash-stage', 0.35],
	['.splash-logo', 2],
	['.splash-title', 0.4],
	['.splash-subtitle', 0.4],
	['.splash-progress', 0.35],
	['.splash-progress-fill', 0.8],
	['.modal-overlay', 0.14],
	['.modal-panel', 0.16],
	['.toast', 0.16],
	['.spin', 0.7]
];

async function load(reducedMotion: boolean): Promise<Page> {
	// Settings that never come and a page clock that stands still keep the splash in the
	// page while it is measured, however slowly the page starts: the safety reveal
	// waits on that clock.
	const { page } = await openPage({ reducedMotion, bridge: { get_config: { ok: null, delayMs: 20_000 } } });
	await page.clock.install();
	await page.clock.pauseAt(Date.now() + 1000);
	await page.goto(`${baseUrl}/`);
	await waitForMount(page);
	await page.evaluate((html) => {
		const holder = document.createElement('div');
		holder.innerHTML = html;
		document.body.append(holder);
	}, FIXTURE);
	return page;
}

async function durations(page: Page): Promise<Record<string, number>> {
	const selectors = ANIMATIONS.map(([s]) => s);
	const seconds = await page.evaluate((sels) => {
		const out: Record<string, number> = {};
		for (const s of sels) out[s] = parseFloat(getComputedStyle(document.querySelector(s)!).animationDuration);
		const loader = document.getElementById('app-loader')!;
		loader.classList.add('fade-out');
		out['#app-loader.fade-out'] = parseFloat(getComputedStyle(loader).transitionDuration);
		return out;
	}, selectors);
	// Milliseconds, rounded past float noise.
	return Object.fromEntries(Object.entries(seconds).map(([k, v]) => [k, Math.round(v * 1e8) / 1e5]));
}

describe('motion', () => {
	test('with motion allowed, animations keep their lengths', async () => {
		const page = await load(false);
		expect(await durations(page)).toEqual({
			...Object.fromEntries(ANIMATIONS.map(([s, sec]) => [s, sec * 1000])),
			'#app-loader.fade-out': 450
		});
		// The logo keeps pulsing.
		expect(await page.evaluate(() => document.getAnimations().some((a) => a.playState === 'running'))).toBe(true);
	});

	test('under reduced motion, everything lasts 0.01 ms and the splash is complete at once', async () => {
		const page = await load(true);
		// The splash shows its end state, with no animation still moving it.
		const ends = () =>
			page.evaluate(() => ({
				fill: getComputedStyle(document.querySelector('.splash-progress-fill')!).width,
				title: getComputedStyle(document.querySelector('.splash-title')!).opacity
			}));
		await expect.poll(ends).toEqual({ fill: '200px', title: '1' });
		// Loops too come to an end: the pulse and the spinner run a single pass.
		await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'), null, {
			timeout: 60_000
		});
		expect(await durations(page)).toEqual({
			...Object.fromEntries(ANIMATIONS.map(([s]) => [s, 0.01])),
			'#app-loader.fade-out': 0.01
		});
	});
});
