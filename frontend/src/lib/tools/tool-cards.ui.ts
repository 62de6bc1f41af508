// Tool cards, grouped runs, the terminal panel and the find bar in the chat view over
// the mock bridge: streamed output written as text, listings, folding after a turn, a
// stopped command, finding in message bodies only, and pictures of the cards.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, configView, fixtureUrl, openPage, useBrowser, type PageOptions } from '../../../tests/ui/harness';

useBrowser();

const BRIDGE = {
	get_config: { ok: configView(true) },
	get_work_dir: { ok: '/home/me/proj' },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	open_external_url: { ok: null },
	send_message: { ok: null, delayMs: 60_000 }
};

const stored = (id: string, title: string, messages: unknown[]) => ({
	id,
	title,
	createdAt: 1,
	updatedAt: 2,
	messages,
	llmProfileId: 'default',
	llmModel: 'deepseek-v4-flash',
	workDirPath: '/home/me/proj'
});

async function start(options: PageOptions & { sessions?: Record<string, unknown>; current?: string; withoutHighlights?: boolean; clock?: boolean } = {}) {
	const sessions = options.sessions ?? { s1: stored('s1', '工具', [{ id: 'u0', type: 'message', role: 'user', content: '早先' }]) };
	const entries = { ...(options.entries ?? {}), 'tavrin-sessions': JSON.stringify({ current: options.current ?? 's1', sessions }) };
	const opened = await openPage({ ...options, entries, bridge: { ...BRIDGE, ...(options.bridge ?? {}) } });
	await opened.page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
	if (options.withoutHighlights) await opened.page.addInitScript(() => delete (window as any).Highlight);
	// A page clock that runs on its own until a test pauses it.
	if (options.clock) await opened.page.clock.install();
	await opened.page.goto(`${fixtureUrl}/chat-tools.html`);
	await opened.page.waitForSelector('[data-testid="chat-view"]');
	return opened;
}

const agent = (bridge: MockBridge, payload: Record<string, unknown>) => bridge.emit('agent-event', payload);
const text = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? '').trim()));
const attr = (page: Page, selector: string, name: string) => page.getAttribute(selector, name);

async function beginTurn(page: Page, message = '跑一下') {
	await page.fill('[data-testid="chat-input"]', message);
	await page.click('[data-testid="chat-send"]:not(.is-stop)');
	await page.waitForSelector('[data-testid="chat-send"].is-stop');
}

const HOSTILE = '<img src=x onerror=window.__pwned=1>\n</pre><script>window.__pwned=2</script>\n';

describe('a shell command', () => {
	test('1,000 streamed chunks with markup in them end as text in the card and the terminal panel', async () => {
		const { page, bridge, problems } = await start();
		await beginTurn(page);
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1' });
		await page.waitForSelector('[data-testid="tool-status"].is-running [data-testid="tool-progress"]');
		expect(await attr(page, '[data-testid="tool-status"]', 'data-format')).toBe('shell');
		await page.evaluate((hostile) => {
			const mock = (window as any).__TAVRIN_MOCK__;
			for (let i = 0; i < 1000; i++) {
				const text = i === 500 ? hostile : `line ${i}\n`;
				mock.emit('agent-event', { type: 'tool_output', name: 'run_command', call_id: 'c1', text });
			}
		}, HOSTILE);
		await page.waitForFunction(() => document.querySelector('[data-testid="tool-live-tail"]')?.textContent?.includes('line 999'));
		expect(await attr(page, '[data-testid="tool-live-tail"]', 'title')).toBe('line 999');
		// Unfolded while running: the whole output in the live box, kept scrolled to its end.
		await page.click('[data-testid="tool-status"] .tool-toggle');
		await page.waitForSelector('[data-testid="tool-live-output"]');
		const live = await page.$eval('[data-testid="tool-live-output"]', (el) => ({
			text: el.textContent ?? '',
			atEnd: el.scrollHeight - el.scrollTop - el.clientHeight < 4
		}));
		expect(live.text).toContain(HOSTILE);
		expect(live.atEnd).toBe(true);

		await page.evaluate(() => (window as any).__fixture.toggleTerminal());
		await page.waitForSelector('[data-testid="terminal-panel"]');
		expect(await text(page, '[data-testid="terminal-count"]')).toEqual(['1 条命令']);
		expect(await text(page, '[data-testid="terminal-bar-text"]')).toEqual(['运行中…']);
		// The result is the whole output again: the card and the panel show it once.
		const expected = Array.from({ length: 1000 }, (_, i) => (i === 500 ? HOSTILE : `line ${i}\n`)).join('');
		await agent(bridge, { type: 'tool_done', name: 'run_command', call_id: 'c1', success: true, summary: expected });
		// A successful end folds the card to one line with a peek of its output.
		await page.waitForSelector('[data-testid="tool-status"].is-done.is-compact');
		expect(await text(page, '[data-testid="tool-peek"]')).toEqual(['line 0 · line 1']);
		await page.click('[data-testid="tool-status"] .tool-toggle');
		const shell = await page.$eval('[data-testid="tool-shell"]', (el) => el.textContent ?? '');
		expect(shell).toBe(expected);
		expect(await text(page, '[data-testid="tool-headline"]')).toEqual(['line 0']);
		expect(await attr(page, '[data-testid="terminal-bar-text"]', 'title')).toBe(expected);
		const entry = await page.$eval('[data-testid="terminal-panel"] .terminal-output', (el) => el.textContent ?? '');
		expect(entry).toBe(expected);
		const injected = await page.evaluate(() => ({
			imgs: document.querySelectorAll('[data-testid="chat-view"] img').length,
			scripts: document.querySelectorAll('[data-testid="chat-view"] script').length,
			pwned: (window as any).__pwned
		}));
		expect(injected).toEqual({ imgs: 0, scripts: 0, pwned: undefined });
		expect(problems).toEqual([]);
	});

	test('a failed command whose result is only its exit status keeps all 1,000 output lines, then the status', async () => {
		const { page, bridge, problems } = await start();
		await beginTurn(page);
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1' });
		await page.evaluate(() => {
			const mock = (window as any).__TAVRIN_MOCK__;
			for (let i = 0; i < 1000; i++) mock.emit('agent-event', { type: 'tool_output', name: 'run_command', call_id: 'c1', text: `step ${i}\n` });
		});
		await page.waitForFunction(() => document.querySelector('[data-testid="tool-live-tail"]')?.textContent?.includes('step 999'));
		await page.evaluate(() => (window as any).__fixture.toggleTerminal());
		await page.waitForSelector('[data-testid="terminal-panel"]');
		expect(await text(page, '[data-testid="terminal-bar-text"]')).toEqual(['运行中…']);
		await agent(bridge, { type: 'tool_done', name: 'run_command', call_id: 'c1', success: false, summary: 'exit status 2' });
		// A failure opens unfolded, headed by the result's first line.
		await page.waitForSelector('[data-testid="tool-status"].is-error [data-testid="tool-shell"]');
		expect(await text(page, '[data-testid="tool-headline"]')).toEqual(['exit status 2']);
		const lines = (await page.$eval('[data-testid="tool-shell"]', (el) => el.textContent ?? '')).split('\n');
		expect(lines).toHaveLength(1001);
		expect(lines.slice(0, 2)).toEqual(['step 0', 'step 1']);
		expect(lines.slice(-2)).toEqual(['step 999', 'exit status 2']);
		expect(await text(page, '[data-testid="terminal-bar-text"]')).toEqual(['exit status 2']);
		const panel = (await page.$eval('[data-testid="terminal-panel"] .terminal-output', (el) => el.textContent ?? '')).split('\n');
		expect([panel.length, panel[0], panel.at(-1)]).toEqual([1001, 'step 0', 'exit status 2']);
		await page.$eval('[data-testid="tool-shell"]', (el) => (el.scrollTop = el.scrollHeight));
		await page.evaluate(() => document.querySelector('[data-testid="stream-rail"]')?.remove());
		await page.screenshot({ path: artefactPath('tool-card-failed-command.png') });
		expect(problems).toEqual([]);
	});

	test('a stopped command shows "已停止" with a stop mark, no progress bar, in the full layout', async () => {
		const { page, bridge } = await start();
		await beginTurn(page);
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1' });
		await agent(bridge, { type: 'tool_output', name: 'run_command', call_id: 'c1', text: 'building…\n' });
		await page.waitForSelector('[data-testid="tool-live-tail"]');
		await agent(bridge, { type: 'cancelled' });
		await page.waitForSelector('[data-testid="tool-status"][data-stopped="true"]');
		const card = '[data-testid="tool-status"]';
		expect(await page.$eval(card, (el) => [...el.classList].filter((c) => c.startsWith('is-')).sort())).toEqual(['is-stopped']);
		expect(await text(page, '[data-testid="tool-headline"]')).toEqual(['已停止']);
		expect(await page.$('[data-testid="tool-progress"]')).toBeNull();
		expect(await page.$('[data-testid="tool-spinner"]')).toBeNull();
		expect(await attr(page, `${card} .tool-toggle`, 'aria-expanded')).toBe('false');
		expect(await text(page, '[data-testid="tool-subline"]')).toEqual([]);
		await page.evaluate(() => (window as any).__fixture.toggleTerminal());
		expect(await text(page, '.terminal-summary')).toEqual(['已停止']);
	});
});

describe('a running turn', () => {
	// Without compositing, a box turned or moved on every frame inside a scroll container
	// had the engine repaint the whole view on every frame.
	test('every endless animation changes paint only: the spinners and progress bars move, turn and scale no box', async () => {
		const { page, bridge } = await start();
		await beginTurn(page);
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1' });
		await page.waitForSelector('[data-testid="tool-status"].is-running [data-testid="tool-progress"]');
		await page.waitForSelector('[data-session-streaming="1"] .session-spinner');
		await page.waitForSelector('[data-testid="stream-progress"]');
		const loops = await page.evaluate(() =>
			document
				.getAnimations()
				.filter((a) => a.effect?.getTiming().iterations === Infinity)
				.map((a) => {
					const effect = a.effect as KeyframeEffect;
					const target = effect.target as HTMLElement;
					return {
						on: target.classList.contains('session-spinner') ? 'session-spinner' : target.closest('[data-testid]')?.getAttribute('data-testid'),
						moves: effect.getKeyframes().some((k) => ['transform', 'translate', 'rotate', 'scale'].some((p) => p in k))
					};
				})
		);
		expect(loops.map((l) => l.on)).toEqual(expect.arrayContaining(['session-spinner', 'tool-spinner', 'tool-progress', 'stream-progress']));
		expect(loops.filter((l) => l.moves)).toEqual([]);
	});
});

describe('cards', () => {
	const LISTING = '\\\\?\\C:\\proj/\n[dir] My Docs\n[file] main.rs (1.2 KB)\n[file] README.md (310 B)\n';

	test('a directory listing unfolds to rows with icons; folding is stored on the item', async () => {
		const { page, bridge } = await start({ clock: true });
		await beginTurn(page);
		await agent(bridge, { type: 'tool_start', name: 'list_directory', call_id: 'l1' });
		await agent(bridge, { type: 'tool_done', name: 'list_directory', call_id: 'l1', success: true, summary: LISTING, metrics: { entries: 3 } });
		await page.waitForSelector('[data-testid="tool-status"].is-compact');
		const card = '[data-testid="tool-status"]';
		expect(await attr(page, card, 'data-metrics')).toBe('{"entries":3}');
		expect(await text(page, '[data-testid="tool-headline"]')).toEqual(['C:/proj']);
		expect(await page.$('[data-testid="tool-copy"]')).toBeNull();
		await page.click(`${card} .tool-toggle`);
		await page.waitForSelector('[data-testid="tool-listing"]');
		expect(await attr(page, `${card} .tool-toggle`, 'title')).toBe('收起');
		const rows = await page.$$eval('[data-testid="tool-listing"] .tool-listing-row', (els) =>
			els.map((e) => [
				e.getAttribute('data-kind'),
				e.querySelector('.tool-listing-name')?.textContent,
				e.querySelector('.tool-listing-size')?.textContent ?? '',
				!!e.querySelector('svg')
			])
		);
		expect(rows).toEqual([
			['dir', 'My Docs', '', true],
			['file', 'main.rs', '1.2 KB', true],
			['file', 'README.md', '310 B', true]
		]);
		expect(await text(page, '.tool-listing-root')).toEqual(['C:/proj/']);
		expect(await text(page, '[data-testid="tool-subline"]')).toEqual(['1 个目录 · 2 个文件']);
		expect(await text(page, '[data-testid="tool-format"]')).toEqual(['目录']);
		const storedExpanded = () =>
			page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-sessions')!).sessions.s1.messages.find((m: any) => m.type === 'tool')?.expanded);
		await agent(bridge, { type: 'done', response: '', input_tokens: 1, output_tokens: 1, context_tokens: 1, context_limit: 64000, iterations: 1 });
		await page.waitForSelector('[data-testid="chat-send"]:not(.is-stop)');
		await expect.poll(storedExpanded).toBe(true);
		// The copy button copies the output and marks itself for a moment.
		// The mark's timer moves only when the test moves the page's time, so a slow poll cannot miss it.
		await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10_000);
		await page.click('[data-testid="tool-copy"]');
		// The clipboard write is asynchronous: the mark comes once it is done.
		const mark = () => attr(page, '[data-testid="tool-copy"]', 'title');
		await expect.poll(mark, { timeout: 60_000 }).toBe('已复制');
		expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(LISTING);
		await page.clock.runFor(5_000);
		await expect.poll(mark, { timeout: 60_000 }).toBe('复制输出');
		expect(await attr(page, `${card} .tool-toggle`, 'aria-expanded')).toBe('true');
	});

	test('a failed run opens unfolded; a link output opens through the shell, never in the page', async () => {
		const { page, bridge } = await start();
		await beginTurn(page);
		await agent(bridge, { type: 'tool_start', name: 'mcp_fetch', call_id: 'x' });
		await agent(bridge, { type: 'tool_done', name: 'mcp_fetch', call_id: 'x', success: false, summary: '' });
		await page.waitForSelector('[data-testid="tool-status"].is-error');
		expect(await text(page, '[data-testid="tool-headline"]')).toEqual(['失败']);
		expect(await attr(page, '[data-testid="tool-status"] .tool-toggle', 'aria-expanded')).toBe('true');
		await agent(bridge, { type: 'tool_start', name: 'mcp_link', call_id: 'y' });
		await agent(bridge, { type: 'tool_done', name: 'mcp_link', call_id: 'y', success: true, summary: 'www.example.com/a?q=1' });
		await page.waitForSelector('[data-tool="mcp_link"].is-done');
		await page.click('[data-tool="mcp_link"] .tool-toggle');
		expect(await attr(page, '[data-testid="tool-link"]', 'href')).toBe('https://www.example.com/a?q=1');
		const before = page.url();
		await page.click('[data-testid="tool-link"]');
		await expect
			.poll(async () => (await bridge.invokes()).filter((i) => i.cmd === 'open_external_url').map((i) => i.args))
			.toEqual([{ url: 'https://www.example.com/a?q=1' }]);
		expect(page.url()).toBe(before);
	});

	test('three read_file runs are single cards during the turn and one group after it', async () => {
		const { page, bridge } = await start();
		await beginTurn(page);
		for (const id of ['r1', 'r2', 'r3']) {
			await agent(bridge, { type: 'tool_start', name: 'read_file', call_id: id });
			await agent(bridge, { type: 'tool_done', name: 'read_file', call_id: id, success: true, summary: `const ${id} = 1;\n` });
		}
		await page.waitForFunction(() => document.querySelectorAll('[data-testid="tool-status"].is-done').length === 3);
		expect(await page.$('[data-testid="tool-group"]')).toBeNull();
		expect(await page.$$eval('[data-testid="tool-status"]', (els) => els.map((e) => e.classList.contains('is-stacked')))).toEqual([false, true, true]);
		await agent(bridge, { type: 'done', response: '读完了', input_tokens: 1, output_tokens: 1, context_tokens: 1, context_limit: 64000, iterations: 1 });
		await page.waitForSelector('[data-testid="tool-group"]');
		expect(await attr(page, '[data-testid="tool-group"]', 'data-count')).toBe('3');
		expect(await text(page, '[data-testid="tool-group-title"]')).toEqual(['已执行 3 步']);
		expect(await text(page, '[data-testid="tool-group-peek"]')).toEqual(['读取文件…']);
		expect(await page.$('[data-testid="tool-status"]')).toBeNull();
		await page.click('[data-testid="tool-group-toggle"]');
		await page.waitForSelector('[data-testid="tool-group-body"]');
		expect(await attr(page, '[data-testid="tool-group-toggle"]', 'aria-expanded')).toBe('true');
		expect(
			await page.$$eval('[data-testid="tool-group-body"] [data-testid="tool-status"]', (els) => els.map((e) => e.classList.contains('is-stacked')))
		).toEqual([false, true, true]);
		const group = () =>
			page.evaluate(() =>
				JSON.parse(localStorage.getItem('tavrin-sessions')!)
					.sessions.s1.messages.filter((m: any) => m.type === 'tool')
					.map((m: any) => m.groupExpanded ?? null)
			);
		await expect.poll(group).toEqual([true, null, null]);
		await page.click('[data-testid="tool-group-toggle"]');
		await page.waitForSelector('[data-testid="tool-group-body"]', { state: 'detached' });
	});
});

describe('the terminal panel', () => {
	const cmd = (id: string, summary: string, detail: string, error = false) => ({ id, type: 'tool', name: 'run_command', done: true, error, summary, detail });

	test('empty, then one session’s commands; a copy marks one entry at a time for 1.2 s', async () => {
		const { page } = await start({
			sessions: {
				s1: stored('s1', '空', [{ id: 'u0', type: 'message', role: 'user', content: '你好' }]),
				s2: stored('s2', '命令', [cmd('a', 'ls', 'a.txt\n'), cmd('b', '失败', 'no such file', true), cmd('c', '   ', '  ')])
			},
			clock: true
		});
		await page.evaluate(() => (window as any).__fixture.toggleTerminal());
		await page.waitForSelector('[data-testid="terminal-panel"]');
		expect(await text(page, '[data-testid="terminal-count"]')).toEqual(['0 条命令']);
		expect(await text(page, '[data-testid="terminal-empty"]')).toEqual(['运行命令后，输出会汇总到这里。']);
		await page.evaluate(() => (window as any).__fixture.switchSession('s2'));
		await page.waitForSelector('[data-testid="terminal-entry-a"]');
		expect(await text(page, '[data-testid="terminal-count"]')).toEqual(['3 条命令']);
		// The bar is the summary alone, on one line.
		const bar = await page.$eval('[data-testid="terminal-entry-a"] .terminal-bar', (el) => (el.textContent ?? '').replace(/\s+/g, ''));
		expect(bar).toBe('ls复制');
		expect(await page.$eval('[data-testid="terminal-entry-b"]', (el) => el.classList.contains('is-error'))).toBe(true);
		const titles = () => page.$$eval('[data-testid="terminal-copy"]', (els) => els.map((e) => e.getAttribute('title')));
		// The marks' timers move only when the test moves the page's time.
		await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10_000);
		// Blank detail and summary: nothing copied, no mark.
		await page.click('[data-testid="terminal-entry-c"] [data-testid="terminal-copy"]');
		await page.clock.runFor(50);
		expect(await titles()).toEqual(['复制', '复制', '复制']);
		await page.click('[data-testid="terminal-entry-a"] [data-testid="terminal-copy"]');
		await expect.poll(titles).toEqual(['已复制', '复制', '复制']);
		expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('a.txt');
		await page.clock.runFor(700);
		await page.click('[data-testid="terminal-entry-b"] [data-testid="terminal-copy"]');
		await expect.poll(titles).toEqual(['复制', '已复制', '复制']);
		// A's 1.2 s run out now and leave B's mark alone.
		await page.clock.runFor(700);
		expect(await titles()).toEqual(['复制', '已复制', '复制']);
		await page.clock.runFor(499);
		expect(await titles()).toEqual(['复制', '已复制', '复制']);
		await page.clock.runFor(1);
		expect(await titles()).toEqual(['复制', '复制', '复制']);
		await page.clock.resume();
		await page.click('[data-testid="terminal-close"]');
		await page.waitForSelector('[data-testid="terminal-panel"]', { state: 'detached' });
		expect(await page.evaluate(() => (window as any).__fixture.terminalOpen())).toBe(false);
	});
});

describe('the find bar', () => {
	const marks = (page: Page) =>
		page.evaluate(() => ({
			all: (CSS as any).highlights.get('tavrin-find')?.size ?? 0,
			current: (CSS as any).highlights.get('tavrin-find-current')?.size ?? 0
		}));

	test('counts non-overlapping hits in messages only, wraps, follows a reply, clears on a session switch', async () => {
		const { page, bridge } = await start({
			sessions: {
				s1: stored('s1', '查找', [
					{ id: 'u1', type: 'message', role: 'user', content: 'AAAA' },
					{ id: 't1', type: 'tool', name: 'run_command', done: true, error: false, summary: 'aa aa', detail: 'aa aa aa', expanded: true },
					{ id: 'a1', type: 'message', role: 'assistant', content: 'x aa y' }
				]),
				s2: stored('s2', '别的', [{ id: 'u2', type: 'message', role: 'user', content: 'aa' }])
			}
		});
		await page.waitForSelector('[data-testid="tool-shell"]');
		await page.keyboard.press('Control+f');
		await page.waitForSelector('[data-testid="find-bar"]');
		expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('find-input');
		expect(await page.isDisabled('[data-testid="find-next"]')).toBe(true);
		await page.fill('[data-testid="find-input"]', '   ');
		expect(await page.$('[data-testid="find-count"]')).toBeNull();
		await page.fill('[data-testid="find-input"]', 'aa');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['1/3']);
		expect(await marks(page)).toEqual({ all: 3, current: 1 });
		await page.press('[data-testid="find-input"]', 'Enter');
		await page.press('[data-testid="find-input"]', 'Enter');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['3/3']);
		await page.click('[data-testid="find-next"]');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['1/3']);
		await page.press('[data-testid="find-input"]', 'Shift+Enter');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['3/3']);
		await page.press('[data-testid="find-input"]', 'Shift+Enter');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['2/3']);

		// A streamed reply is searched again 250 ms after it pauses, on the same hit number.
		await beginTurn(page, '再说');
		await agent(bridge, { type: 'token', text: 'aa bb aa' });
		await expect.poll(() => text(page, '[data-testid="find-count"]'), { timeout: 60_000 }).toEqual(['2/5']);

		await page.evaluate(() => (window as any).__fixture.switchSession('s2'));
		await expect.poll(() => page.inputValue('[data-testid="find-input"]')).toBe('');
		expect(await marks(page)).toEqual({ all: 0, current: 0 });
		expect(await page.$('[data-testid="find-count"]')).toBeNull();
		await page.fill('[data-testid="find-input"]', 'AA');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['1/1']);
		// Escape in the field closes the bar and goes no further: the running turn goes on.
		await page.press('[data-testid="find-input"]', 'Escape');
		await page.waitForSelector('[data-testid="find-bar"]', { state: 'detached' });
		expect((await bridge.invokes()).filter((i) => i.cmd === 'cancel_generation')).toEqual([]);
		expect(await marks(page)).toEqual({ all: 0, current: 0 });
		// Reopened: the old query, selected, searched again.
		await page.keyboard.press('Control+f');
		await page.waitForSelector('[data-testid="find-bar"]');
		await expect.poll(() => text(page, '[data-testid="find-count"]')).toEqual(['1/1']);
		const selection = await page.$eval('[data-testid="find-input"]', (el) => {
			const input = el as HTMLInputElement;
			return [input.value, input.selectionStart, input.selectionEnd];
		});
		expect(selection).toEqual(['AA', 0, 2]);
		expect(await marks(page)).toEqual({ all: 1, current: 1 });
	});

	test("without the page's highlight support the bar still counts and steps", async () => {
		const { page, problems } = await start({
			withoutHighlights: true,
			sessions: {
				s1: stored('s1', '查找', [
					{ id: 'u1', type: 'message', role: 'user', content: 'ab ab' },
					{ id: 'a1', type: 'message', role: 'assistant', content: 'AB' }
				])
			}
		});
		await page.keyboard.press('Control+f');
		await page.fill('[data-testid="find-input"]', 'ab');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['1/3']);
		await page.click('[data-testid="find-prev"]');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['3/3']);
		expect(await page.evaluate(() => (CSS as any).highlights?.size ?? 0)).toBe(0);
		expect(problems).toEqual([]);
	});
});

describe('pictures', () => {
	test.each(['light', 'dark'] as const)('%s: running, failed, stopped, listing and group cards', async (theme) => {
		const listing = '/home/me/proj/\n[dir] desktop\n[dir] frontend\n[file] CMakeLists.txt (2.1 KB)\n[file] README.md (7.9 KB)\n';
		const wrote = 'Wrote 3 lines (58 bytes) to /home/me/proj/notes.txt';
		const { page, bridge } = await start({
			storage: { theme },
			sessions: {
				s1: stored('s1', '工具卡', [
					{ id: 'u1', type: 'message', role: 'user', content: '看看项目，跑一下测试' },
					{ id: 'g1', type: 'tool', name: 'read_file', done: true, error: false, summary: 'const a = 1;', detail: 'const a = 1;' },
					{ id: 'g2', type: 'tool', name: 'git_status', done: true, error: false, summary: 'M README.md', detail: 'M README.md' },
					{ id: 'g3', type: 'tool', name: 'search_code', done: true, error: false, summary: 'src/a.ts:3: foo', detail: 'src/a.ts:3: foo' },
					{ id: 'a1', type: 'message', role: 'assistant', content: '先看目录，再写文件。' },
					{ id: 'l1', type: 'tool', name: 'list_directory', done: true, error: false, summary: listing, detail: listing, expanded: true },
					{ id: 'w1', type: 'tool', name: 'write_file', done: true, error: false, summary: wrote, detail: wrote, expanded: true },
					{
						id: 'f1',
						type: 'tool',
						name: 'edit_file',
						done: true,
						error: true,
						summary: 'old_string not found in notes.txt',
						detail: 'old_string not found in notes.txt',
						expanded: true
					},
					{ id: 'x1', type: 'tool', name: 'run_command', done: true, error: false, summary: '已停止', detail: 'npm test\n> vitest run\n' }
				])
			}
		});
		await page.setViewportSize({ width: 1120, height: 1500 });
		await beginTurn(page, '跑测试');
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1' });
		await agent(bridge, {
			type: 'tool_output',
			name: 'run_command',
			call_id: 'c1',
			text: ' ✓ src/lib/tools/tool-cards.test.ts (85 tests) 35ms\n ✓ src/lib/stores/usage.test.ts (12 tests) 9ms\n'
		});
		await page.waitForSelector('[data-testid="tool-live-tail"]');
		await page.evaluate(() => (window as any).__fixture.toggleTerminal());
		await page.waitForTimeout(1200);
		await page.evaluate(() => document.fonts.ready);
		await page.screenshot({ path: artefactPath(`tool-cards-running-${theme}.png`) });
		await agent(bridge, { type: 'tool_done', name: 'run_command', call_id: 'c1', success: true, summary: '完成: 2 passed' });
		await agent(bridge, { type: 'done', response: '', input_tokens: 1, output_tokens: 1, context_tokens: 1, context_limit: 64000, iterations: 1 });
		await page.waitForSelector('[data-testid="tool-group"]');
		await page.click('[data-testid="tool-group-toggle"]');
		await page.evaluate(() => (window as any).__fixture.toggleTerminal());
		await page.$eval('[data-testid="chat-log"]', (el) => (el.scrollTop = 0));
		await page.waitForTimeout(300);
		await page.screenshot({ path: artefactPath(`tool-cards-${theme}.png`) });
		await page.keyboard.press('Control+f');
		await page.fill('[data-testid="find-input"]', '目录');
		await page.waitForTimeout(400);
		await page.screenshot({ path: artefactPath(`find-bar-${theme}.png`) });
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['1/1']);
	});
});
