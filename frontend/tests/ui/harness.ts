// Pages for the browser tests: a fresh context per page over the shared chromium,
// with the mock bridge, the stored theme and the media features set up before the
// boot page's first script runs.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, inject } from 'vitest';
import { MockBridge, type AnswerTable } from '../mock-bridge';

export const baseUrl = inject('baseUrl');
export const fixtureUrl = inject('fixtureUrl');

/** The main window's size. */
export const VIEWPORT = { width: 1120, height: 740 };

/** What the test sets up in local storage before the page loads. */
export type Storage =
	| { theme: string | null }
	/** Every access to local storage throws, as when storage is unavailable. */
	| { throws: true };

export interface PageOptions {
	storage?: Storage;
	reducedMotion?: boolean;
	/** The system colour scheme the page sees (default light). */
	colorScheme?: 'light' | 'dark';
	/** Refuse the interface's script files: only the boot page's own markup,
	 *  styles and inline scripts take effect, as at the first paint. */
	withoutAppScripts?: boolean;
	bridge?: AnswerTable;
}

export interface OpenPage {
	page: Page;
	bridge: MockBridge;
	/** Console errors, uncaught exceptions and refused resources, as they happen. */
	problems: string[];
}

let browser: Browser | undefined;
const contexts: BrowserContext[] = [];

/** Connects the file's tests to the shared browser; call once at the top level. */
export function useBrowser(): void {
	beforeAll(async () => {
		browser = await chromium.connect(inject('wsEndpoint'), { timeout: 15_000 });
	});
	afterAll(async () => {
		await Promise.all(contexts.splice(0).map((c) => c.close()));
		await browser?.close();
	});
}

export async function openPage(options: PageOptions = {}): Promise<OpenPage> {
	if (!browser) throw new Error('useBrowser() was not called in this test file');
	const context = await browser.newContext({
		viewport: VIEWPORT,
		reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
		colorScheme: options.colorScheme ?? 'light'
	});
	contexts.push(context);
	const storage = options.storage;
	if (storage && 'throws' in storage) {
		await context.addInitScript(() => {
			Object.defineProperty(window, 'localStorage', {
				configurable: true,
				get() {
					throw new DOMException('storage is unavailable', 'SecurityError');
				}
			});
		});
	} else if (storage && storage.theme !== null) {
		await context.addInitScript((theme) => localStorage.setItem('tavrin-theme', theme), storage.theme);
	}
	if (options.withoutAppScripts) {
		await context.route('**/_app/**/*.js', (route) => route.abort('blockedbyclient'));
	}
	const page = await context.newPage();
	const problems: string[] = [];
	page.on('console', (m) => {
		if (m.type() === 'error') problems.push(`console: ${m.text()}`);
	});
	page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
	const bridge = await MockBridge.install(page, options.bridge ?? {});
	return { page, bridge, problems };
}

/** Waits until the root layout has mounted into the application root. */
export async function waitForMount(page: Page): Promise<void> {
	await page.waitForSelector('#app-root [data-testid="layout-root"]', { state: 'attached', timeout: 10_000 });
}

export function artefactPath(name: string): string {
	const dir = inject('artefactDir');
	mkdirSync(dir, { recursive: true });
	return join(dir, name);
}

/** Computed styles of the first element matching each selector. */
export async function computed(
	page: Page,
	selector: string,
	properties: string[]
): Promise<Record<string, string>> {
	return page.evaluate(
		([sel, props]) => {
			const el = document.querySelector(sel);
			if (!el) throw new Error(`no element matches ${sel}`);
			const style = getComputedStyle(el);
			return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p).trim()]));
		},
		[selector, properties] as const
	);
}
