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

/** Settings as get_config answers them: no model key unless `keySet`. */
export function configView(keySet = false, extra: Record<string, unknown> = {}) {
	return {
		api_base: '',
		api_token_masked: null,
		api_token_set: false,
		active_mcp_id: null,
		mcp_profiles: [],
		mcp_servers: [],
		llm_provider: 'deepseek',
		llm_api_base: '',
		llm_api_key_masked: keySet ? 'sk-1••••' : null,
		llm_api_key_set: keySet,
		llm_model: 'deepseek-v4-flash',
		active_profile_id: 'default',
		llm_profiles: [
			{
				id: 'default',
				label: 'DeepSeek',
				provider: 'deepseek',
				api_base: '',
				api_key_masked: null,
				api_key_set: keySet,
				model: 'deepseek-v4-flash',
				supports_images: false
			}
		],
		max_iterations: 40,
		sediment_visibility: 'explore',
		local_vision: { enabled: false, api_base: '', model: '', timeout_secs: 60 },
		...extra
	};
}

/** Answers for everything the interface sends while it starts: a fresh install with
 *  no model key, no update and no announcement. */
export const STARTUP_BRIDGE: AnswerTable = {
	get_config: { ok: configView() },
	get_work_dir: { ok: '' },
	set_titlebar_theme: { ok: null },
	finish_startup: { ok: null },
	clear_taskbar_progress: { ok: null },
	frontend_log: { ok: null },
	clear_agent_session: { ok: null },
	gc_orphan_agent_sessions: { ok: 0 },
	check_update: { ok: { available: false, current_version: '0.1.0', latest_version: '', release_notes: '', download_url: '' } },
	fetch_announce: { ok: null },
	'plugin:window|is_maximized': { ok: false },
	save_window_state: { ok: null },
	snap_compact_window: { ok: null },
	cancel_generation: { ok: null }
};

export interface PageOptions {
	storage?: Storage;
	reducedMotion?: boolean;
	/** The system colour scheme the page sees (default light). */
	colorScheme?: 'light' | 'dark';
	/** Refuse the interface's script files: only the boot page's own markup,
	 *  styles and inline scripts take effect, as at the first paint. */
	withoutAppScripts?: boolean;
	/** Merged over STARTUP_BRIDGE. */
	bridge?: AnswerTable;
	/** Local-storage entries set before the page's first script runs. */
	entries?: Record<string, string>;
}

export interface OpenPage {
	page: Page;
	bridge: MockBridge;
	/** Console errors, uncaught exceptions and refused resources, as they happen. */
	problems: string[];
}

const SAFETY_REVEAL_LINE = /^\[tavrin\] safety reveal fired$/;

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
	if (options.entries) {
		await context.addInitScript((entries) => {
			for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
		}, options.entries);
	}
	if (options.withoutAppScripts) {
		await context.route('**/_app/**/*.js', (route) => route.abort('blockedbyclient'));
	}
	const page = await context.newPage();
	// Waits end on their state; the ceiling is for a hang.
	page.setDefaultTimeout(60_000);
	const problems: string[] = [];
	page.on('console', (m) => {
		// A boot slower than the safety reveal (a busy machine) is not a fault by itself;
		// tests that care read it from the bridge's frontend_log.
		if (m.type() === 'error' && !SAFETY_REVEAL_LINE.test(m.text())) problems.push(`console: ${m.text()}`);
	});
	page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
	const bridge = await MockBridge.install(page, { ...STARTUP_BRIDGE, ...options.bridge });
	return { page, bridge, problems };
}

/** Waits until the root layout has mounted into the application root. */
export async function waitForMount(page: Page): Promise<void> {
	await page.waitForSelector('#app-root [data-testid="layout-root"]', { state: 'attached', timeout: 60_000 });
}

export function artefactPath(name: string): string {
	const dir = inject('artefactDir');
	mkdirSync(dir, { recursive: true });
	return join(dir, name);
}

/** Computed styles of the first element matching each selector. */
export async function computed(page: Page, selector: string, properties: string[]): Promise<Record<string, string>> {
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
