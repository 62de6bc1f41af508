// The chat view under load: opens sessions of 200, 2,000 and 8,000 items in the built
// interface (Debian's chromium, a stand-in bridge) and, in the same run, two reference
// pages of the same origin that read the same 2,000-item store and draw the same last
// rows: a bare page (plain DOM calls, text only) and the floor of a framework page, a
// minimal Svelte page built with the interface's own toolchain that renders the
// replies with the same Markdown library. Prints the time from navigation to the first
// transcript row of each (min/median/max of the rounds) and the ratios 2,000 items /
// Svelte floor and 8,000 / 2,000 items. Then it streams the output of one tool as
// 20,000 chunks at 60 events per frame into the 2,000-item session and prints the
// longest frame. Each store is written into a fresh browser context from a blank page
// of the origin before the page under test opens, outside the timing. All three pages
// are served alike, by the browser context itself, as the program serves its own page
// from its own scheme: no HTTP connection limit for one of them and not the others.
// Run: scripts/with-node node bench/chat_transcript/run.mjs [rounds]   (needs scripts/build-frontend)
import { readFileSync, rmSync } from 'node:fs';
import { buildFile, chromium } from '../serve-build.mjs';
import { buildFloor } from './floor/build.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const SIZES = [200, 2000, 8000];
const CHUNKS = 20000;
const PER_FRAME = 60;
const FLOOR_RATIO_TARGET = 1.3;
const GROWTH_RATIO_TARGET = 1.2;
const FRAME_TARGET_MS = 50;

// Never reached over the network: every request of the origin is answered by the context.
const url = 'http://bench.localhost/';
const origin = new URL(url).origin;
const floor = await buildFloor();

function store(count) {
	const text = '一段较长的回复，用来让每一行都有些分量 (lorem ipsum dolor sit amet). '.repeat(4);
	const messages = [];
	for (let i = 0; i < count; i++) {
		if (i % 4 === 0) messages.push({ id: `m${i}`, type: 'message', role: 'user', content: `问题 ${i}` });
		else if (i % 4 === 1) messages.push({ id: `m${i}`, type: 'tool', name: 'run_command', done: true, error: false, summary: 'ok', detail: text });
		else messages.push({ id: `m${i}`, type: 'message', role: 'assistant', content: text });
	}
	const session = { id: 'big', title: '长会话', createdAt: 1, updatedAt: 2, workDirPath: '/work/p', llmProfileId: 'default', llmModel: 'm', messages };
	return JSON.stringify({ current: 'big', sessions: { big: session } });
}

// The reference: what any page must do with the store, and no more.
const barePage = `<!doctype html><html><head><meta charset="utf-8"></head><body><div id="rows"></div><script>
	const parsed = JSON.parse(localStorage.getItem('tavrin-sessions'));
	const messages = parsed.sessions[parsed.current].messages;
	const rows = document.getElementById('rows');
	for (const m of messages.slice(-Number(new URLSearchParams(location.search).get('rows') ?? 40))) {
		const row = document.createElement('div');
		row.dataset.blockKey = m.id;
		row.textContent = m.type === 'tool' ? m.name + ' ' + m.summary : m.content;
		rows.appendChild(row);
	}
</script></body></html>`;

// The page says when its first row is there. Polling for it instead (waitForFunction)
// would compile the driver's injected script in the page after its load event, in the
// middle of a start-up that is still running, and so only on pages whose first row comes
// after that event: the interface, never the reference pages.
const FIRST_ROW_MESSAGE = 'bench:first-row';

// Answers every command at once, except send_message, which stays open like a long
// turn; agent events are emitted from the page through the recorded handler.
const bridgeScript = `(() => {
	const config = { llm_api_key_set: true, api_token_set: false, active_profile_id: 'default', llm_model: 'm',
		llm_profiles: [{ id: 'default', model: 'm' }], mcp_profiles: [], mcp_servers: [], local_vision: { enabled: false } };
	const answers = { get_config: config, get_work_dir: '/work/p', 'plugin:window|is_maximized': false };
	window.__benchHandlers = [];
	window.__TAVRIN_BRIDGE__ = Object.freeze({
		invoke(cmd) {
			if (cmd === 'send_message') return new Promise(() => {});
			return Promise.resolve(cmd in answers ? answers[cmd] : null);
		},
		listen(event, handler) {
			if (event === 'agent-event') window.__benchHandlers.push(handler);
			return Promise.resolve(() => {});
		}
	});
	new MutationObserver((_, observer) => {
		if (document.querySelector('[data-block-key]')) {
			window.__firstRowAt = performance.now();
			window.__rowsAtFirstRow = document.querySelectorAll('[data-block-key]').length;
			observer.disconnect();
			console.debug(${JSON.stringify(FIRST_ROW_MESSAGE)});
		}
	}).observe(document, { childList: true, subtree: true });
})();`;

/** A fresh context and a page in it whose origin holds `text` as its store, written
 *  from a blank page before the page under test is opened. */
async function open(browser, text) {
	const context = await browser.newContext({ viewport: { width: 1120, height: 740 } });
	await context.route((u) => u.origin === origin, async (route) => {
		const { pathname } = new URL(route.request().url());
		if (pathname === '/seed.html') return route.fulfill({ contentType: 'text/html', body: '<!doctype html>' });
		if (pathname === '/bare.html') return route.fulfill({ contentType: 'text/html', body: barePage });
		const found = pathname.startsWith('/floor/')
			? await buildFile(pathname.slice('/floor'.length), floor.dir)
			: await buildFile(pathname);
		return found ? route.fulfill({ contentType: found.type, body: found.body }) : route.fulfill({ status: 404 });
	});
	const page = await context.newPage();
	await page.goto(`${origin}/seed.html`);
	await page.evaluate((value) => localStorage.setItem('tavrin-sessions', value), text);
	await context.addInitScript(bridgeScript);
	return { context, page };
}

/** Opens `address` in `page` and waits for its first row. */
async function gotoFirstRow(page, address) {
	const shown = page.waitForEvent('console', { predicate: (m) => m.text() === FIRST_ROW_MESSAGE, timeout: 30_000 });
	await page.goto(address);
	await shown;
}

/** Navigation to the first row, in ms. */
async function firstRow(browser, text, path) {
	const { context, page } = await open(browser, text);
	page.on('pageerror', (e) => console.log('pageerror', e.message));
	try {
		await gotoFirstRow(page, url + path);
		return await page.evaluate(() => window.__firstRowAt);
	} finally {
		await context.close();
	}
}

/** How many transcript rows the interface has drawn when its first row appears. */
async function rowsAtFirstRow(browser, text) {
	const { context, page } = await open(browser, text);
	try {
		await gotoFirstRow(page, url);
		return await page.evaluate(() => window.__rowsAtFirstRow);
	} finally {
		await context.close();
	}
}

const goals = [];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `min/median/max ${Math.min(...xs).toFixed(0)}/${median(xs).toFixed(0)}/${Math.max(...xs).toFixed(0)} ms: ${xs.map((t) => t.toFixed(0)).join(', ')}`;
// The machine may be shared: the load beside the figures says how far to trust them.
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const browser = await chromium.launch({ executablePath: process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium', args: ['--disable-gpu'] });
try {
	const stores = new Map(SIZES.map((n) => [n, store(n)]));
	console.log(`load average at the start: ${loadAverage()}`);
	// The references draw as many of the last rows as the interface does at first.
	const shown = await rowsAtFirstRow(browser, stores.get(2000));
	const times = { bare: [], floor: [] };
	for (const n of SIZES) times[n] = [];
	// Interleaved, so that a change in the machine's load touches every kind alike.
	for (let round = 0; round < ROUNDS; round++) {
		times.bare.push(await firstRow(browser, stores.get(2000), `bare.html?rows=${shown}`));
		times.floor.push(await firstRow(browser, stores.get(2000), `floor/index.html?rows=${shown}`));
		for (const n of SIZES) times[n].push(await firstRow(browser, stores.get(n), ''));
	}
	console.log(`load average after the rounds: ${loadAverage()}`);
	console.log(`bare page (2,000-item store, last ${shown} rows): first row ${fmt(times.bare)}`);
	console.log(`minimal Svelte page (2,000-item store, last ${shown} rows, Markdown): first row ${fmt(times.floor)}`);
	for (const n of SIZES)
		console.log(`session of ${n} items (${(stores.get(n).length / 1e6).toFixed(2)} MB): first row ${fmt(times[n])}`);
	const overFloor = median(times[2000]) / median(times.floor);
	const growth = median(times[8000]) / median(times[2000]);
	console.log(`first row, 200 items / minimal Svelte page: ${(median(times[200]) / median(times.floor)).toFixed(2)}`);
	console.log(`first row, 2,000 items / bare page: ${(median(times[2000]) / median(times.bare)).toFixed(2)}; ` +
		`minimal Svelte page / bare page: ${(median(times.floor) / median(times.bare)).toFixed(2)}`);
	goals.push(['first-row-2000-vs-svelte', overFloor, FLOOR_RATIO_TARGET]);
	goals.push(['first-row-8000-vs-2000', growth, GROWTH_RATIO_TARGET]);

	const { context, page } = await open(browser, stores.get(2000));
	await gotoFirstRow(page, url);
	const rows = await page.$$eval('[data-block-key]', (els) => els.length);
	await page.fill('[data-testid="chat-input"]', '跑');
	await page.click('[data-testid="chat-send"]');
	await page.waitForSelector('[data-testid="stream-rail"]');
	const result = await page.evaluate(
		({ chunks, perFrame }) =>
			new Promise((resolve) => {
				const emit = (payload) => window.__benchHandlers.forEach((h) => h(payload));
				emit({ type: 'tool_start', name: 'run_command', call_id: 'bench' });
				let sent = 0;
				let last = performance.now();
				let longest = 0;
				const frame = (t) => {
					longest = Math.max(longest, t - last);
					last = t;
					for (let i = 0; i < perFrame && sent < chunks; i++, sent++) {
						emit({ type: 'tool_output', name: 'run_command', call_id: 'bench', text: `line ${sent}\n` });
					}
					if (sent < chunks) requestAnimationFrame(frame);
					else {
						emit({ type: 'tool_done', name: 'run_command', call_id: 'bench', success: true, summary: 'ok' });
						requestAnimationFrame(() => resolve({ longest, frames: Math.ceil(chunks / perFrame) }));
					}
				};
				requestAnimationFrame((t) => {
					last = t;
					requestAnimationFrame(frame);
				});
			}),
		{ chunks: CHUNKS, perFrame: PER_FRAME }
	);
	console.log(`session of 2000 items: ${rows} rows rendered`);
	console.log(`${CHUNKS} tool_output chunks at ${PER_FRAME} per frame (${result.frames} frames): longest frame ${result.longest.toFixed(1)} ms (target <= ${FRAME_TARGET_MS} ms)`);
	goals.push(['longest-frame-over-50ms', result.longest / FRAME_TARGET_MS, 1]);
	await context.close();
} finally {
	await browser.close();
	rmSync(floor.work, { recursive: true, force: true });
}
for (const [name, ratio, target] of goals)
	console.log(`goal ${name}: ${ratio.toFixed(2)} (target ${target}) ${ratio <= target ? 'met' : 'not met'}`);
