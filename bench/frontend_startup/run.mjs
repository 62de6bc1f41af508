// Start-up of the built interface with a large transcript store: serves
// frontend/build, opens it in Debian's chromium with a stand-in bridge that answers
// at once, stores 120 sessions of 150 items (about 4 MB) under "tavrin-sessions"
// as an earlier start leaves it (every session bound to a folder and a model, so the
// start itself writes nothing back) and prints the time from navigation to the
// page's finish_startup call. The store is written into each fresh browser context from
// a blank page of the origin before the interface opens, outside the timing.
// Run: scripts/with-node node bench/frontend_startup/run.mjs [runs]   (needs scripts/build-frontend)
import { chromium, serveBuild } from '../serve-build.mjs';

const runs = Number(process.argv[2] ?? 5);
const TARGET_MS = 400;

const { server, url } = await serveBuild();
const origin = new URL(url).origin;

function bigStore() {
	const sessions = {};
	const text = '这是一段用于测量启动时间的较长回复，包含若干中文与 ASCII 字符 (lorem ipsum dolor sit amet). '.repeat(3);
	for (let s = 0; s < 120; s++) {
		const id = `s${s}`;
		const messages = [];
		for (let i = 0; i < 150; i++) {
			const kind = i % 3;
			if (kind === 0) messages.push({ id: `${id}-m${i}`, type: 'message', role: 'user', content: `问题 ${i}：${text.slice(0, 60)}` });
			else if (kind === 1) messages.push({ id: `${id}-t${i}`, type: 'tool', name: 'run_command', done: true, error: false, summary: 'ok', detail: text });
			else messages.push({ id: `${id}-m${i}`, type: 'message', role: 'assistant', content: text });
		}
		sessions[id] = { id, title: `会话 ${s}`, createdAt: 1_700_000_000_000 + s, updatedAt: 1_700_000_000_000 + s, workDirPath: `/work/p${s % 6}`, llmProfileId: 'default', llmModel: 'm', messages };
	}
	return JSON.stringify({ current: 's0', sessions });
}

// The bridge answers every command at once; finish_startup records its time.
const bridgeScript = `(() => {
	const config = { llm_api_key_set: true, api_token_set: false, active_profile_id: 'default', llm_model: 'm',
		llm_profiles: [{ id: 'default', model: 'm' }], mcp_profiles: [], mcp_servers: [], local_vision: { enabled: false } };
	const answers = { get_config: config, get_work_dir: '/work/p0', 'plugin:window|is_maximized': false };
	window.__TAVRIN_BRIDGE__ = Object.freeze({
		invoke(cmd) {
			if (cmd === 'finish_startup' && window.__finishedAt === undefined) window.__finishedAt = performance.now();
			return Promise.resolve(cmd in answers ? answers[cmd] : null);
		},
		listen() { return Promise.resolve(() => {}); }
	});
})();`;

const store = bigStore();
const browser = await chromium.launch({ executablePath: process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium', args: ['--disable-gpu'] });
const times = [];
try {
	for (let i = 0; i < runs; i++) {
		const context = await browser.newContext({ viewport: { width: 1120, height: 740 } });
		await context.route(`${origin}/seed.html`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
		const page = await context.newPage();
		await page.goto(`${origin}/seed.html`);
		await page.evaluate((text) => localStorage.setItem('tavrin-sessions', text), store);
		await context.addInitScript(bridgeScript);
		await page.goto(url);
		await page.waitForFunction(() => window.__finishedAt !== undefined, null, { timeout: 10_000 });
		times.push(await page.evaluate(() => window.__finishedAt));
		await context.close();
	}
} finally {
	await browser.close();
	server.close();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`tavrin-sessions: ${(store.length / 1e6).toFixed(2)} MB, 120 sessions x 150 items`);
console.log(`navigation to finish_startup: median ${median.toFixed(0)} ms (runs: ${times.map((t) => t.toFixed(0)).join(', ')}; target < ${TARGET_MS} ms)`);
