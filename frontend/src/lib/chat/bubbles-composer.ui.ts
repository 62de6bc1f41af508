// Message bubbles and the composer in the built page over the mock bridge: hostile
// replies render inert, long messages fold, the keys and history of the text area,
// the image limits and the guidance dialog, the attach menu, and a screenshot.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, configView, openPage, useBrowser, type PageOptions } from '../../../tests/ui/harness';

useBrowser();

const VISION = { local_vision: { enabled: true, api_base: 'http://127.0.0.1:11434', model: 'qwen3-vl', timeout_secs: 60 } };

const BRIDGE = {
	get_config: { ok: configView(true) },
	get_work_dir: { ok: '/home/me/proj' },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	send_message: { ok: null, delayMs: 60_000 }
};

const msg = (id: string, role: 'user' | 'assistant', content: string, extra: Record<string, unknown> = {}) => ({
	id,
	type: 'message',
	role,
	content,
	...extra
});

async function start(options: PageOptions & { messages?: unknown[] } = {}) {
	const entries = { ...(options.entries ?? {}) };
	const session = {
		id: 's1',
		title: '测试',
		createdAt: 1,
		updatedAt: 2,
		messages: options.messages ?? [],
		llmProfileId: 'default',
		llmModel: 'deepseek-v4-flash',
		workDirPath: '/home/me/proj'
	};
	entries['tavrin-sessions'] = JSON.stringify({ current: 's1', sessions: { s1: session } });
	const opened = await openPage({ ...options, entries, bridge: { ...BRIDGE, ...(options.bridge ?? {}) } });
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="chat-view"]');
	await opened.page.waitForSelector('#app-loader', { state: 'detached' });
	return opened;
}

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args as any);
const agent = (bridge: MockBridge, payload: Record<string, unknown>) => bridge.emit('agent-event', payload);
const input = (page: Page) => page.inputValue('[data-testid="chat-input"]');
const pendingCount = (page: Page) => page.$$eval('[data-testid="pending-images"] img', (els) => els.length);
const toasts = (page: Page) =>
	page.$$eval('[data-testid="toast-stack"] .toast[data-toast-kind="error"] span', (els) => els.map((e) => (e.textContent ?? '').trim()));

async function finishTurn(page: Page, bridge: MockBridge, reply: string) {
	await agent(bridge, { type: 'token', text: reply });
	await agent(bridge, { type: 'done', response: reply, input_tokens: 1, output_tokens: 1, context_tokens: 10, context_limit: 64000, iterations: 1 });
	await page.waitForSelector('[data-testid="chat-send"]:not(.is-stop)');
}

const HOSTILE = [
	'<script>window.__pwned = 1</script>',
	'<img src=x onerror="window.__pwned=2">',
	'<svg onload="window.__pwned=3"></svg>',
	'<iframe srcdoc="<script>parent.__pwned=4</script>"></iframe>',
	'<noscript><p title="</noscript><img src=x onerror=window.__pwned=5>"></noscript>',
	'<div class="fixed inset-0" id="app-root">cover</div>',
	'<form id="config"><input name="x" autofocus onfocus="window.__pwned=6"></form>',
	'<a href="JaVaScRiPt:window.__pwned=7">a</a> <a href="//evil.example">b</a> [c](javascript:alert(1)) <details open ontoggle="window.__pwned=8">d</details>',
	'<style>body{display:none}</style>',
	'[ok](https://example.com/docs)'
].join('\n\n');

describe('message bubbles', () => {
	test('a stored reply with markup before the Markdown parser has come: its lines, no reveal, then the same Markdown as without the wait', async () => {
		// The parser's own script, found in the built interface by the lexer hook it sets.
		const chunks = fileURLToPath(new URL('../../../build/_app/immutable/chunks', import.meta.url));
		const file = readdirSync(chunks).find((f) => readFileSync(join(chunks, f), 'utf8').includes('provideLexer'));
		expect(file).toBeDefined();
		// A table below its lines: drawn as Markdown it is taller than as text.
		const table = ['| 列 | 值 |', '|---|---|', ...Array.from({ length: 12 }, (_, i) => `| 行 ${i} | ${i} |`)].join('\n');
		const reply = `**粗体** 与 \`代码\`\n- 第一项\n- 第二项\n\n${table}`;
		const earlier = Array.from({ length: 8 }, (_, i) => [msg(`u${i}`, 'user', `问题 ${i}`), msg(`r${i}`, 'assistant', `回答 ${i}`)]).flat();
		const messages = [...earlier, msg('u9', 'user', '你好'), msg('a9', 'assistant', reply)];
		const html = (page: Page) => page.$$eval('[data-testid="msg-assistant"] .md-content', (els) => els.at(-1)!.innerHTML);
		const belowView = (page: Page) => page.$eval('[data-testid="chat-log"]', (el) => Math.round(el.scrollHeight - el.scrollTop - el.clientHeight));

		const session = {
			id: 's1',
			title: '测试',
			createdAt: 1,
			updatedAt: 2,
			messages,
			llmProfileId: 'default',
			llmModel: 'deepseek-v4-flash',
			workDirPath: '/home/me/proj'
		};
		const entries = { 'tavrin-sessions': JSON.stringify({ current: 's1', sessions: { s1: session } }) };
		const { page, bridge, problems } = await openPage({ entries, bridge: BRIDGE });
		let release: () => void = () => {};
		const released = new Promise<void>((resolve) => (release = resolve));
		await page.route(`**/_app/immutable/chunks/${file}`, async (route) => {
			await released;
			await route.continue();
		});
		await page.goto(`${baseUrl}/`);
		await page.waitForSelector('text=**粗体** 与 `代码`');
		expect(await page.$('[data-testid="msg-assistant"] strong')).toBeNull();
		await expect.poll(() => belowView(page)).toBeLessThanOrEqual(1);
		// The window shows nothing before the reply can be shown as it is meant to.
		const reveals = await sent(bridge, 'finish_startup');
		const safety = (await sent(bridge, 'frontend_log')).some((a) => a.message === 'safety reveal fired');
		expect(safety ? reveals.slice(1) : reveals).toEqual([]);
		release();
		await page.waitForSelector('[data-testid="msg-assistant"] table');
		await page.waitForSelector('#app-loader', { state: 'detached' });
		// Drawn taller, the reply still ends at the bottom of the view.
		await expect.poll(() => belowView(page)).toBeLessThanOrEqual(1);
		const late = await html(page);

		const { page: direct } = await start({ messages });
		await direct.waitForSelector('[data-testid="msg-assistant"] table');
		expect(late).toBe(await html(direct));
		expect(late).toContain('<li>第二项</li>');
		expect(problems).toEqual([]);
	});

	test('a streamed hostile reply runs nothing, opens no dialog and keeps only safe markup', async () => {
		const { page, bridge } = await start({ messages: [msg('u1', 'user', '你好')] });
		const dialogs: string[] = [];
		page.on('dialog', (d) => {
			dialogs.push(d.message());
			void d.dismiss();
		});
		await page.fill('[data-testid="chat-input"]', '再来');
		await page.press('[data-testid="chat-input"]', 'Enter');
		await page.waitForSelector('[data-testid="chat-send"].is-stop');
		for (const part of HOSTILE.match(/[\s\S]{1,40}/g)!) await agent(bridge, { type: 'token', text: part });
		await page.waitForSelector('[data-testid="msg-stream-text"]');
		await finishTurn(page, bridge, '');
		await page.waitForSelector('.md-content a.md-link');
		await page.waitForTimeout(300);
		const report = await page.evaluate(() => {
			const body = document.querySelectorAll('.md-content')[0];
			return {
				pwned: (window as any).__pwned,
				tags: [...new Set([...body.querySelectorAll('*')].map((e) => e.localName))].sort(),
				attrs: [
					...new Set([...body.querySelectorAll('*:not(svg *):not(svg)')].flatMap((e) => [...e.attributes].map((a) => `${e.localName}[${a.name}]`)))
				].sort(),
				hrefs: [...body.querySelectorAll('a')].map((a) => a.getAttribute('href')),
				appRoot: document.querySelectorAll('#app-root').length,
				bodyShown: getComputedStyle(document.body).display
			};
		});
		expect(report.pwned).toBeUndefined();
		expect(dialogs).toEqual([]);
		expect(report.tags.filter((t) => !['p', 'a', 'div', 'br'].includes(t))).toEqual([]);
		expect(report.attrs).toEqual(['a[class]', 'a[data-format]', 'a[href]', 'a[rel]', 'a[target]']);
		expect(report.hrefs).toEqual([null, null, null, 'https://example.com/docs']);
		expect(report.appRoot).toBe(1);
		expect(report.bodyShown).not.toBe('none');
	});

	test('the live caret stands out of the text, after its last character, on the line the text ends on', async () => {
		const { page, bridge } = await start({ messages: [msg('u1', 'user', '你好')] });
		await page.fill('[data-testid="chat-input"]', '再来');
		await page.press('[data-testid="chat-input"]', 'Enter');
		await page.waitForSelector('[data-testid="chat-send"].is-stop');
		const where = () =>
			page.evaluate(() => {
				const box = document.querySelector('[data-testid="msg-stream-text"]')!;
				const caret = box.parentElement!.querySelector('.stream-caret') as HTMLElement;
				const range = document.createRange();
				range.selectNodeContents(box);
				const rects = [...range.getClientRects()].filter((r) => r.width > 0);
				const end = rects[rects.length - 1];
				const at = caret.getBoundingClientRect();
				return {
					// Beside the text's box, not in it: the box holds the text alone.
					inBox: box.contains(caret),
					flow: getComputedStyle(caret).position,
					text: box.textContent,
					dx: Math.round(at.left - end.right),
					dy: Math.round(at.bottom - end.bottom)
				};
			});
		for (const [part, shown] of [
			['第一行文字', '第一行文字'],
			['，接着写', '第一行文字，接着写'],
			[' and more words'.repeat(30), '第一行文字，接着写' + ' and more words'.repeat(30)]
		]) {
			await agent(bridge, { type: 'token', text: part });
			await expect.poll(async () => (await where()).text).toBe(shown);
			await expect
				.poll(async () => {
					const { inBox, flow, dx, dy } = await where();
					return { inBox, flow, near: Math.abs(dx) <= 3 && Math.abs(dy) <= 6 };
				})
				.toEqual({ inBox: false, flow: 'absolute', near: true });
		}
		await finishTurn(page, bridge, '');
	});

	test('a long stored reply at the start: the window waits for its Markdown pass, then shows it drawn', async () => {
		const reply = '> a quoted *line* with `code`\n'.repeat(800) + '\nthe end';
		const session = {
			id: 's1',
			title: '测试',
			createdAt: 1,
			updatedAt: 2,
			messages: [msg('u1', 'user', '你好'), msg('a1', 'assistant', reply)],
			llmProfileId: 'default',
			llmModel: 'deepseek-v4-flash',
			workDirPath: '/home/me/proj'
		};
		const entries = { 'tavrin-sessions': JSON.stringify({ current: 's1', sessions: { s1: session } }) };
		const { page, bridge, problems } = await openPage({ entries, bridge: BRIDGE });
		let release: () => void = () => {};
		const released = new Promise<void>((resolve) => (release = resolve));
		let asked = false;
		await page.route('**/_app/immutable/workers/*', async (route) => {
			asked = true;
			await released;
			await route.continue();
		});
		await page.goto(`${baseUrl}/`);
		await expect.poll(() => asked).toBe(true);
		// The parser is there and the pass is asked for: the window is not shown yet.
		await page.waitForSelector('[data-testid="msg-assistant"] .md-content');
		const reveals = await sent(bridge, 'finish_startup');
		const safety = (await sent(bridge, 'frontend_log')).some((a) => a.message === 'safety reveal fired');
		expect(safety ? reveals.slice(1) : reveals).toEqual([]);
		release();
		await page.waitForSelector('[data-testid="msg-assistant"] .md-content blockquote');
		await expect.poll(async () => (await sent(bridge, 'finish_startup')).length).toBeGreaterThan(0);
		expect(problems).toEqual([]);
	});

	// A long stored reply gets its Markdown pass ahead (on the parser's worker); a reply
	// that was shown live is rendered in the frame its live text goes, never an empty box.
	test('a long reply opened and the same reply streamed and finished are drawn alike; the finished one never shows an empty box', async () => {
		const reply = '> a quoted *line* with `code`\n'.repeat(800) + '\nthe end';
		// Another text, so that its rendering is not the one kept of the first.
		const again = reply + ', again';
		const { page, bridge, problems } = await start({ messages: [msg('u1', 'user', '你好'), msg('a1', 'assistant', reply)] });
		const last = () => page.$$eval('[data-testid="msg-assistant"]', (els) => els.at(-1)!.querySelector('.md-content')?.innerHTML ?? null);
		// A long quote is filled in over frames: its HTML once a few frames pass without a change.
		const settled = async (mark: string) => {
			let before: string | null = null;
			await expect
				.poll(async () => {
					const now = await last();
					await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
					const same = now !== null && now.includes(mark) && now === before && now === (await last());
					before = now;
					return same;
				})
				.toBe(true);
			return last();
		};
		const opened = await settled('the end');
		expect(opened).toContain('<blockquote>');

		await page.fill('[data-testid="chat-input"]', '再来');
		await page.press('[data-testid="chat-input"]', 'Enter');
		await page.waitForSelector('[data-testid="chat-send"].is-stop');
		await agent(bridge, { type: 'token', text: again });
		await expect.poll(() => page.$$eval('[data-testid="msg-stream-text"]', (els) => (els.at(-1)?.textContent ?? '').includes('the end'))).toBe(true);
		// Every frame from here on: what the last reply's box holds.
		await page.evaluate(() => {
			const seen: string[] = ((window as any).__seen = []);
			const look = () => {
				const bubble = [...document.querySelectorAll('[data-testid="msg-assistant"]')].at(-1)!;
				const body = bubble.querySelector('.msg-body');
				seen.push(!body ? 'none' : body.classList.contains('md-content') ? (body.childNodes.length > 0 ? 'rendered' : 'empty') : 'live');
				requestAnimationFrame(look);
			};
			requestAnimationFrame(look);
		});
		await finishTurn(page, bridge, again);
		const finished = await settled('the end, again');
		const seen: string[] = await page.evaluate(() => (window as any).__seen);
		expect([...new Set(seen)]).toEqual(seen[0] === 'rendered' ? ['rendered'] : ['live', 'rendered']);
		expect(finished!.replace('the end, again', 'the end')).toBe(opened);
		expect(problems).toEqual([]);
	});

	test('a message folds above 900 characters, at 900 only when taller than 320 px', async () => {
		const long = 'abcd '.repeat(180) + 'x';
		const exact = 'abcd '.repeat(180);
		const tall = ('line of text\n'.repeat(69) + 'end').slice(0, 900);
		const { page } = await start({ messages: [msg('a1', 'assistant', long), msg('a2', 'assistant', exact), msg('a3', 'assistant', tall)] });
		await page.waitForSelector('[data-testid="msg-assistant"]');
		const state = () =>
			page.$$eval('[data-testid="msg-assistant"]', (els) =>
				els.map((e) => ({
					clamped: e.classList.contains('is-clamped'),
					button: e.querySelector('[data-testid="message-expand"]')?.textContent?.trim() ?? null
				}))
			);
		expect([long.length, exact.length, tall.length]).toEqual([901, 900, 900]);
		await expect.poll(state, { timeout: 60_000 }).toEqual([
			{ clamped: true, button: '展开全文' },
			{ clamped: false, button: null },
			{ clamped: true, button: '展开全文' }
		]);
		await page.click('[data-testid="msg-assistant"] >> nth=0 >> [data-testid="message-expand"]');
		await expect.poll(async () => (await state())[0]).toEqual({ clamped: false, button: '收起' });
		expect(await page.getAttribute('[data-testid="message-expand"] >> nth=0', 'aria-expanded')).toBe('true');
	});

	test('an error reply shows its text unrendered with copy and retry only; a stripped image shows its placeholder', async () => {
		const { page } = await start({
			messages: [msg('u1', 'user', '看图', { imagesStripped: true }), msg('e1', 'assistant', '请求失败：**429**', { error: true })]
		});
		await page.waitForSelector('[data-testid="msg-assistant"].is-error');
		const actions = await page.$$eval(
			'[data-testid="msg-assistant"].is-error ~ [data-testid="msg-actions"] button, .message:has(.is-error) [data-testid="msg-actions"] button',
			(els) => [...new Set(els.map((e) => `${e.getAttribute('data-testid')}:${e.getAttribute('aria-label')}`))]
		);
		expect(actions).toEqual(['msg-copy:复制', 'msg-retry:重试']);
		expect(await page.textContent('[data-testid="msg-assistant"].is-error .msg-text')).toBe('请求失败：**429**');
		expect(await page.textContent('[data-testid="msg-image-placeholder"]')).toBe('（图片）');
	});

	// Nested markup costs the Markdown pass about the square of its depth: each shape
	// comes out with its nesting cut at the bound and the rest as text, word included.
	test('deeply nested replies render bounded, the text past the bound kept as text', async () => {
		const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join('\n');
		const shapes: [string, string][] = [
			['list', '- '.repeat(3000) + 'word'],
			['ordered list', '1. '.repeat(3000) + 'word'],
			['quote', '> '.repeat(3000) + 'word'],
			['quoted list', '> - '.repeat(1500) + 'word'],
			['indented list', lines(150, (i) => '  '.repeat(i) + '- item') + ' word'],
			['quote lines', lines(300, (i) => '>'.repeat(i + 1) + ' x') + ' word'],
			['emphasis', '*'.repeat(3000) + 'word' + '*'.repeat(3000)],
			['underscores', '_'.repeat(3000) + 'word' + '_'.repeat(3000)],
			['strike-through', 'x ' + '~~'.repeat(1500) + 'word' + '~~'.repeat(1500)],
			['brackets', '['.repeat(3000) + 'word' + ']'.repeat(3000)],
			['links', '['.repeat(3000) + 'word' + '](https://a.example/)'.repeat(3000)],
			['emphasised links', '*['.repeat(1500) + 'word' + '](https://a.example/)*'.repeat(1500)]
		];
		const { page } = await start({ messages: shapes.map(([, source], i) => msg(`a${i}`, 'assistant', source)) });
		await page.waitForSelector(`[data-testid="msg-assistant"] >> nth=${shapes.length - 1}`);
		await page.waitForSelector(`.md-content >> nth=${shapes.length - 1}`);
		const report = await page.$$eval('.md-content', (bodies) =>
			bodies.map((body) => {
				let blocks = 0;
				let inlines = 0;
				for (const el of body.querySelectorAll('*')) {
					let b = 0;
					let n = 0;
					for (let at: Element | null = el; at && at !== body; at = at.parentElement) {
						if (['ul', 'ol', 'blockquote'].includes(at.localName)) b++;
						if (['em', 'strong', 'del', 'a'].includes(at.localName)) n++;
					}
					blocks = Math.max(blocks, b);
					inlines = Math.max(inlines, n);
				}
				return { blocks, inlines, word: (body.textContent ?? '').includes('word') };
			})
		);
		expect(report.length).toBe(shapes.length);
		shapes.forEach(([name], i) => {
			expect(report[i].blocks, name).toBeLessThanOrEqual(16);
			expect(report[i].inlines, name).toBeLessThanOrEqual(8);
			expect(report[i].word, name).toBe(true);
		});
		// The cut shows: the list nests to the bound, then its markers stand as text.
		expect(report[0].blocks).toBe(16);
		expect(await page.$eval('.md-content', (body) => body.textContent?.includes('- - - word'))).toBe(true);
	});

	test('copying a code block copies only its code and marks the button for 1.6 s', async () => {
		const { page } = await start({ messages: [msg('u1', 'user', '给我代码'), msg('a1', 'assistant', '```ts\nconst a = 1;\n```')] });
		await page.evaluate(() => {
			(window as any).__copied = [];
			Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => void (window as any).__copied.push(t) } });
		});
		await page.click('.md-code-copy');
		await page.waitForSelector('.md-code-copy.is-copied[title="已复制"]');
		expect(await page.evaluate(() => (window as any).__copied)).toEqual(['const a = 1;\n']);
		await page.waitForSelector('.md-code-copy:not(.is-copied)[title="复制代码"]', { timeout: 60_000 });
	});
});

describe('composer', () => {
	test('Enter sends, Shift+Enter breaks, composition and blank text do nothing; the arrow keys walk the history', async () => {
		const { page, bridge } = await start();
		const box = '[data-testid="chat-input"]';
		await page.fill(box, '   ');
		await page.press(box, 'Enter');
		await page.evaluate(() => {
			const el = document.getElementById('chat-input') as HTMLTextAreaElement;
			el.value = '输入法';
			el.dispatchEvent(new Event('input'));
			el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
			el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
		});
		expect(await sent(bridge, 'send_message')).toEqual([]);
		await page.fill(box, 'first');
		await page.press(box, 'Shift+Enter');
		await page.type(box, 'line');
		expect(await input(page)).toBe('first\nline');
		await page.press(box, 'Enter');
		await expect.poll(() => sent(bridge, 'send_message')).toHaveLength(1);
		expect((await sent(bridge, 'send_message'))[0].message).toBe('first\nline');
		await finishTurn(page, bridge, 'ok');
		await page.fill(box, 'second');
		await page.press(box, 'Enter');
		await expect.poll(() => sent(bridge, 'send_message')).toHaveLength(2);
		await finishTurn(page, bridge, 'ok');
		expect(await input(page)).toBe('');
		const seen: string[] = [];
		for (const key of ['ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown']) {
			await page.press(box, key);
			seen.push(await input(page));
		}
		expect(seen).toEqual(['second', 'first\nline', 'second', '']);
		await page.fill(box, 'typed');
		await page.press(box, 'ArrowUp');
		expect(await input(page)).toBe('typed');
		expect(await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-composer-history')!))).toEqual(['second', 'first\nline']);
	});

	test('the text area grows to 120 px, the hint counts long input and shows the plan mode', async () => {
		const { page } = await start({ entries: { 'tavrin-plan-mode': 'auto' } });
		const box = '[data-testid="chat-input"]';
		const rest = await page.$eval(box, (e) => e.getBoundingClientRect().height);
		await page.fill(box, '字'.repeat(200) + '\n'.repeat(20));
		await expect.poll(() => page.$eval(box, (e) => e.getBoundingClientRect().height)).toBe(120);
		expect(rest).toBeLessThan(40);
		expect(await page.getAttribute(box, 'placeholder')).toBe('描述任务，先生成计划…');
		const hint = await page.textContent('[data-testid="composer-hint"]');
		expect(hint?.replace(/\s+/g, ' ').trim()).toBe('Enter 发送 · Shift+Enter 换行 · 计划模式已开 220 字');
	});

	test('images: a 6.5 MB file and a 4.6 MB file are refused with the toast, the tenth is ignored', async () => {
		const { page } = await start({ bridge: { get_config: { ok: configView(true, VISION) } } });
		const png = (name: string, bytes: number) => ({ name, mimeType: 'image/png', buffer: Buffer.alloc(bytes, 7) });
		await page.setInputFiles('[data-testid="image-file-input"]', [png('big.png', Math.round(6.5 * 1024 * 1024))]);
		await expect.poll(() => toasts(page), { timeout: 60_000 }).toEqual(['图片超过 6MB，未添加']);
		await page.click('[data-testid="toast-stack"] .toast-x');
		await page.waitForSelector('[data-testid="toast-stack"]', { state: 'detached' });
		// Small enough as a file, too long as a data URL.
		await page.setInputFiles('[data-testid="image-file-input"]', [png('wide.png', Math.round(4.6 * 1024 * 1024))]);
		await expect.poll(() => toasts(page), { timeout: 60_000 }).toEqual(['图片超过 6MB，未添加']);
		expect(await pendingCount(page)).toBe(0);
		await page.setInputFiles(
			'[data-testid="image-file-input"]',
			Array.from({ length: 10 }, (_, i) => png(`p${i}.png`, 100))
		);
		await expect.poll(() => pendingCount(page), { timeout: 60_000 }).toBe(9);
		await page.click('[data-testid="pending-image-remove-0"]');
		await expect.poll(() => pendingCount(page)).toBe(8);
		expect(await page.isDisabled('[data-testid="chat-send"]')).toBe(false);
	});

	test('without vision a paste does nothing, a drop and the image button open the guidance dialog', async () => {
		const { page } = await start();
		await page.focus('[data-testid="chat-input"]');
		await page.evaluate(() => {
			const dt = new DataTransfer();
			dt.items.add(new File([new Uint8Array(10)], 'a.png', { type: 'image/png' }));
			document.getElementById('chat-input')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
		});
		await page.waitForTimeout(200);
		expect(await pendingCount(page)).toBe(0);
		expect(await page.$('[data-testid="image-guidance-dialog"]')).toBeNull();
		const overlay = await page.evaluate(async () => {
			const dt = new DataTransfer();
			dt.items.add(new File([new Uint8Array(10)], 'a.png', { type: 'image/png' }));
			const fire = (type: string) => document.body.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
			fire('dragenter');
			await new Promise((r) => requestAnimationFrame(() => r(null)));
			const shown = document.querySelector('[data-testid="image-drop-overlay"]')?.textContent?.trim() ?? null;
			fire('drop');
			return shown;
		});
		expect(overlay).toBe('松开以添加图片');
		await page.waitForSelector('[data-testid="image-guidance-dialog"]');
		expect(await page.$('[data-testid="image-drop-overlay"]')).toBeNull();
		expect(await page.textContent('#image-guidance-title')).toBe('当前模型不支持图片');
		await page.keyboard.press('Escape');
		await page.waitForSelector('[data-testid="image-guidance-dialog"]', { state: 'detached' });
		await page.click('[data-testid="image-attach"]');
		await page.click('[data-testid="image-guidance-open-settings"]');
		await page.waitForFunction(() => document.documentElement.getAttribute('data-app-view') === 'settings');
	});
});

describe('attach menu', () => {
	const SKILLS = [
		{ slug: 'weekly', title: '周报', description: '汇总本周提交', scope: 'workspace', rel_path: '.tavrin/skills/weekly/SKILL.md' },
		{ slug: 'lint', title: 'Lint', description: '', scope: 'user', rel_path: '~/.tavrin/skills/lint/SKILL.md' }
	];
	const SERVERS = [
		{ id: 'fs', label: 'Files', transport: 'stdio', enabled: true, command: 'fs', args: [] },
		{ id: 'web', label: '', transport: 'http', enabled: false, command: null, args: [] }
	];

	test('choosing a skill replaces the composer text with its request; search narrows the list', async () => {
		const { page } = await start({ bridge: { list_local_skills: { ok: SKILLS } } });
		await page.fill('[data-testid="chat-input"]', '旧的文字');
		await page.click('[data-testid="attach-menu-trigger"]');
		await page.click('[data-testid="attach-open-skills"]');
		await page.waitForSelector('[data-testid="capability-skill-weekly"][data-scope="workspace"]');
		await page.screenshot({ path: artefactPath('attach-menu.png') });
		await page.fill('[data-testid="attach-skills-search"]', 'LINT');
		await expect
			.poll(() => page.$$eval('[data-testid^="capability-skill-"]:not([data-testid*="export"])', (els) => els.map((e) => e.getAttribute('data-testid'))))
			.toEqual(['capability-skill-lint']);
		await page.fill('[data-testid="attach-skills-search"]', '');
		await page.click('[data-testid="capability-skill-weekly"] .attach-row-main');
		await page.waitForSelector('[data-testid="attach-menu-pop"]', { state: 'detached' });
		await expect.poll(() => input(page)).toBe('请按工作区 Skill「周报」执行（汇总本周提交）。Skill 路径：.tavrin/skills/weekly/SKILL.md');
		expect(await page.evaluate(() => document.activeElement?.id)).toBe('chat-input');
	});

	test('a server switch applies one change at a time and stores the returned settings', async () => {
		const after = configView(true, { mcp_servers: [{ ...SERVERS[0], enabled: false }, SERVERS[1]] });
		const { page, bridge } = await start({
			bridge: {
				get_config: { ok: configView(true, { mcp_servers: SERVERS }) },
				list_local_skills: { ok: [] },
				set_mcp_server_enabled: { ok: after, held: true }
			}
		});
		await page.click('[data-testid="attach-menu-trigger"]');
		await page.click('[data-testid="attach-open-mcp"]');
		expect(await page.textContent('[data-testid="capability-mcp-web"]')).toContain('http · 停用');
		await page.click('[data-testid="attach-mcp-toggle-fs"]');
		expect(await page.isDisabled('[data-testid="attach-mcp-toggle-fs"]')).toBe(true);
		await page.click('[data-testid="attach-mcp-toggle-web"]');
		expect(await sent(bridge, 'set_mcp_server_enabled')).toEqual([{ id: 'fs', enabled: false }]);
		expect(await bridge.release('set_mcp_server_enabled')).toBe(1);
		await page.waitForSelector('[data-testid="attach-mcp-toggle-fs"]:not(.is-on):not([disabled])', { timeout: 60_000 });
		expect(await sent(bridge, 'set_mcp_server_enabled')).toEqual([{ id: 'fs', enabled: false }]);
		await page.keyboard.press('Escape');
		await page.waitForSelector('[data-testid="attach-menu-pop"]', { state: 'detached' });
	});
});

test('screenshot: a reply with code and a table under a user bubble with an image', async () => {
	const image =
		'data:image/svg+xml;base64,' +
		Buffer.from(
			'<svg xmlns="http://www.w3.org/2000/svg" width="160" height="100"><rect width="160" height="100" fill="#4f7cff"/><circle cx="50" cy="50" r="28" fill="#ffd34f"/></svg>'
		).toString('base64');
	const reply = [
		'这是 **统计脚本**，按目录汇总代码行数：',
		'',
		'```python',
		'import os',
		'',
		'def count(root: str) -> dict[str, int]:',
		'    out = {}',
		'    for d, _, files in os.walk(root):',
		'        out[d] = sum(1 for f in files if f.endswith(".py"))',
		'    return out',
		'```',
		'',
		'| 目录 | 文件数 | 说明 |',
		'|:--|--:|:--|',
		'| core | 42 | 核心库 |',
		'| tests | 17 | 测试 |',
		'',
		'详见 [文档](https://example.com/docs)。'
	].join('\n');
	const { page } = await start({
		messages: [msg('u1', 'user', '看看这张图，再写个统计脚本', { images: [image] }), msg('a1', 'assistant', reply)]
	});
	await page.waitForSelector('.md-code-block');
	await page.evaluate(() => document.fonts.ready);
	await page.click('[data-testid="message-expand"]');
	await page.waitForSelector('[data-testid="message-expand"].is-open');
	await page.fill('[data-testid="chat-input"]', '谢谢！');
	await page.screenshot({ path: artefactPath('bubbles-composer.png') });
	expect(await page.$$eval('[data-testid="msg-image"]', (els) => els.length)).toBe(1);
});
