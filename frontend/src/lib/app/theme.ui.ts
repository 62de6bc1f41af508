import type { Page } from 'playwright-core';
import { expect, test } from 'vitest';
import { baseUrl, openPage, useBrowser, waitForMount } from '../../../tests/ui/harness';

useBrowser();

// Elements the components will build from the shared classes.
const FIXTURE = `
	<div data-probe class="modal-panel">panel</div>
	<div data-probe class="toast">toast</div>
	<button data-probe class="btn-primary">go</button>
	<button data-probe class="chip is-on">on</button>
	<input data-probe class="field" />
	<div data-probe class="md-content"><div class="md-code-block"><div class="md-code-head">ts</div>
		<pre><code class="hljs"><span class="hljs-keyword">const</span> <span class="hljs-string">"s"</span></code></pre></div></div>
`;

type Probe = { name: string; selector: string; property: string; light: string; dark: string };

// One row per themed value; the token rows read the custom property on the root.
const PROBES: Probe[] = [
	{ name: 'background token', selector: ':root', property: '--color-background', light: '#f7f7f8', dark: '#000' },
	{ name: 'elevated surface token', selector: ':root', property: '--color-surface-elevated', light: '', dark: '#1a1a21' },
	{ name: 'application root', selector: '#app-root', property: 'background-color', light: 'rgb(247, 247, 248)', dark: 'rgb(0, 0, 0)' },
	{ name: 'primary button fill', selector: '.btn-primary', property: 'background-color', light: 'rgb(0, 105, 217)', dark: 'rgb(43, 110, 219)' },
	{ name: 'modal panel fill', selector: '.modal-panel', property: 'background-color', light: 'rgb(255, 255, 255)', dark: 'rgb(26, 26, 33)' },
	{ name: 'toast fill', selector: '.toast', property: 'background-color', light: 'rgb(255, 255, 255)', dark: 'rgb(26, 26, 33)' },
	{ name: 'code block head', selector: '.md-code-head', property: 'background-color', light: 'rgb(255, 255, 255)', dark: 'rgb(26, 26, 33)' },
	{ name: 'code block body', selector: '.md-code-block', property: 'background-color', light: 'rgb(240, 240, 242)', dark: 'rgb(19, 19, 24)' },
	{ name: 'chip that is on', selector: '.chip', property: 'border-top-color', light: 'rgb(0, 123, 255)', dark: 'rgb(77, 159, 255)' },
	{ name: 'field border', selector: '.field', property: 'border-top-color', light: 'rgba(15, 18, 22, 0.09)', dark: 'rgba(255, 255, 255, 0.08)' },
	{ name: 'highlighted code base', selector: '.hljs', property: 'color', light: 'rgb(36, 41, 46)', dark: 'rgb(220, 224, 230)' },
	{ name: 'highlighted code fill', selector: '.hljs', property: 'background-color', light: 'rgb(255, 255, 255)', dark: 'rgba(0, 0, 0, 0)' },
	{ name: 'highlighted keyword', selector: '.hljs-keyword', property: 'color', light: 'rgb(215, 58, 73)', dark: 'rgb(255, 123, 114)' },
	{ name: 'highlighted string', selector: '.hljs-string', property: 'color', light: 'rgb(3, 47, 98)', dark: 'rgb(165, 214, 255)' }
];

async function read(page: Page): Promise<Record<string, string>> {
	return page.evaluate((probes) => {
		const out: Record<string, string> = {};
		for (const p of probes) {
			const el = p.selector === ':root' ? document.documentElement : document.querySelector(p.selector);
			if (!el) throw new Error(`no element matches ${p.selector}`);
			out[p.name] = getComputedStyle(el).getPropertyValue(p.property).trim();
		}
		return out;
	}, PROBES);
}

const expected = (theme: 'light' | 'dark') => Object.fromEntries(PROBES.map((p) => [p.name, p[theme]]));

test('switching data-theme recolours tokens and primitives without a reload', async () => {
	const { page, problems } = await openPage({ storage: { theme: 'light' } });
	await page.goto(`${baseUrl}/`);
	await waitForMount(page);
	await page.evaluate((html) => {
		const holder = document.createElement('div');
		holder.innerHTML = html;
		document.querySelector('[data-testid="layout-root"]')!.append(holder);
		(window as unknown as { sameDocument: boolean }).sameDocument = true;
	}, FIXTURE);

	// Hover colours of some primitives move over 0.12 s; read once they have settled.
	const setTheme = async (theme: string) => {
		await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
		await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)), null, {
			timeout: 60_000
		});
	};
	expect(await read(page)).toEqual(expected('light'));
	await setTheme('dark');
	expect(await read(page)).toEqual(expected('dark'));
	await setTheme('light');
	expect(await read(page)).toEqual(expected('light'));
	expect(await page.evaluate(() => (window as unknown as { sameDocument?: boolean }).sameDocument)).toBe(true);
	expect(problems).toEqual([]);
});
