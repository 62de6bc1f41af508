// The chat view under load: opens a session of 2,000 items in the built interface
// (Debian's chromium, a stand-in bridge), then streams the output of one tool as
// 20,000 chunks at 60 events per frame, and prints the time from navigation to the
// first rendered transcript row and the longest frame while the output streams.
// Run: scripts/with-node node bench/chat_transcript/run.mjs   (needs scripts/build-frontend)
import { chromium, serveBuild } from '../serve-build.mjs';

const ITEMS = 2000;
const CHUNKS = 20000;
const PER_FRAME = 60;
const FIRST_RENDER_TARGET_MS = 300;
const FRAME_TARGET_MS = 50;

const { server, url } = await serveBuild();

function store() {
	const text = '一段较长的回复，用来让每一行都有些分量 (lorem ipsum dolor sit amet). '.repeat(4);
	const messages = [];
	for (let i = 0; i < ITEMS; i++) {
		if (i % 4 === 0) messages.push({ id: `m${i}`, type: 'message', role: 'user', content: `问题 ${i}` });
		else if (i % 4 === 1) messages.push({ id: `m${i}`, type: 'tool', name: 'run_command', done: true, error: false, summary: 'ok', detail: text });
		else messages.push({ id: `m${i}`, type: 'message', role: 'assistant', content: text });
	}
	const session = { id: 'big', title: '长会话', createdAt: 1, updatedAt: 2, workDirPath: '/work/p', llmProfileId: 'default', llmModel: 'm', messages };
	return JSON.stringify({ current: 'big', sessions: { big: session } });
}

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
			observer.disconnect();
		}
	}).observe(document, { childList: true, subtree: true });
})();`;

const browser = await chromium.launch({ executablePath: process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium', args: ['--disable-gpu'] });
try {
	const context = await browser.newContext({ viewport: { width: 1120, height: 740 } });
	await context.addInitScript(bridgeScript);
	await context.addInitScript((text) => localStorage.setItem('tavrin-sessions', text), store());
	const page = await context.newPage();
	await page.goto(url);
	await page.waitForFunction(() => window.__firstRowAt !== undefined, null, { timeout: 20_000 });
	const firstRow = await page.evaluate(() => window.__firstRowAt);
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
	console.log(`session of ${ITEMS} items: first row ${firstRow.toFixed(0)} ms after navigation, ${rows} rows rendered (target < ${FIRST_RENDER_TARGET_MS} ms)`);
	console.log(`${CHUNKS} tool_output chunks at ${PER_FRAME} per frame (${result.frames} frames): longest frame ${result.longest.toFixed(1)} ms (target <= ${FRAME_TARGET_MS} ms)`);
	await context.close();
} finally {
	await browser.close();
	server.close();
}
