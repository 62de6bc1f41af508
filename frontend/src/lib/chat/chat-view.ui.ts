// The chat view in the built page over the mock bridge: a quick start streamed into
// its bubble, a stop without its event, the windowed transcript, following the
// bottom, the model menu, and screenshots of the screen.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, configView, openPage, useBrowser, type PageOptions } from '../../../tests/ui/harness';

useBrowser();

const CHAT_BRIDGE = {
	get_config: { ok: configView(true) },
	get_work_dir: { ok: '/home/me/proj' },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	send_message: { ok: null, delayMs: 60_000 }
};

const stored = (id: string, title: string, messages: unknown[], extra: Record<string, unknown> = {}) => ({
	id,
	title,
	createdAt: 1,
	updatedAt: 2,
	messages,
	llmProfileId: 'default',
	llmModel: 'deepseek-v4-flash',
	workDirPath: '/home/me/proj',
	...extra
});

async function start(options: PageOptions & { sessions?: Record<string, unknown>; current?: string } = {}) {
	const entries = { ...(options.entries ?? {}) };
	if (options.sessions) entries['tavrin-sessions'] = JSON.stringify({ current: options.current ?? null, sessions: options.sessions });
	const opened = await openPage({ ...options, entries, bridge: { ...CHAT_BRIDGE, ...(options.bridge ?? {}) } });
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="chat-view"]');
	await opened.page.waitForSelector('#app-loader', { state: 'detached' });
	return opened;
}

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args as any);
const agent = (bridge: MockBridge, payload: Record<string, unknown>) => bridge.emit('agent-event', payload);
const text = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? '').trim()));

describe('a turn', () => {
	test('a quick start sends its prompt with the history, streams into the bubble, the rail goes at done', async () => {
		const { page, bridge, problems } = await start({
			sessions: { s1: stored('s1', '新会话', []) },
			current: 's1'
		});
		await page.click('[data-testid="scene-structure"]');
		await expect.poll(() => sent(bridge, 'send_message')).toHaveLength(1);
		const [args] = await sent(bridge, 'send_message');
		expect(args).toMatchObject({
			message: '先列出当前工作目录的顶层结构，用三句话说明这是什么项目、主要入口在哪。',
			history: [],
			chatSessionId: 's1',
			profileId: 'default',
			model: 'deepseek-v4-flash',
			resume: false
		});
		expect(await sent(bridge, 'track_usage')).toEqual([
			{ action: 'tavrin_scene_run', context: { client: 'tavrin-desktop', scene: 'structure', from: 'welcome' } }
		]);
		await page.waitForSelector('[data-testid="stream-rail"]');
		// The automatic plan mode may not plan at all: the rail claims no plan.
		expect(await text(page, '[data-testid="stream-summary"]')).toEqual(['处理中…']);
		await agent(bridge, { type: 'token', text: '这是一个' });
		await agent(bridge, { type: 'token', text: '桌面项目。' });
		await page.waitForFunction(() => document.querySelector('[data-testid="msg-assistant"] .msg-body')?.textContent === '这是一个桌面项目。');
		expect(await text(page, '[data-testid="stream-phase"]')).toEqual(['回复']);
		await expect.poll(() => page.getAttribute('[data-testid="stream-progress"]', 'aria-valuenow')).toBe('36');
		expect(await page.isDisabled('[data-testid="chat-input"]')).toBe(true);
		await agent(bridge, {
			type: 'done',
			response: '这是一个桌面项目。',
			input_tokens: 1200,
			output_tokens: 80,
			context_tokens: 5000,
			context_limit: 64000,
			iterations: 1
		});
		await page.waitForSelector('[data-testid="stream-rail"]', { state: 'detached' });
		expect(await text(page, '.msg-body')).toEqual(['先列出当前工作目录的顶层结构，用三句话说明这是什么项目、主要入口在哪。', '这是一个桌面项目。']);
		expect(await text(page, '[data-testid="usage-context"]')).toEqual(['Ctx 5.0k/64k']);
		expect(await text(page, '[data-testid="usage-turn"]')).toEqual(['1.3k']);
		const title = await sent(bridge, 'set_window_title');
		expect(title.at(-1)).toEqual({ title: '了解项目结构' });
		const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-sessions')!).sessions.s1.messages.map((m: any) => m.content));
		expect(saved).toEqual(['先列出当前工作目录的顶层结构，用三句话说明这是什么项目、主要入口在哪。', '这是一个桌面项目。']);
		// No usage figures are kept with the session.
		expect(await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('tavrin-sessions')!).sessions.s1))).not.toContain('context');
		expect(problems).toEqual([]);
	});

	test('the rail counts the first character at once and a reply streamed in many tasks a few times a second, up to its last one', async () => {
		const { page } = await start({ sessions: { s1: stored('s1', '改代码', []) }, current: 's1' });
		await page.fill('[data-testid="chat-input"]', '写一段');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await page.waitForSelector('[data-testid="stream-rail"]');
		const changes = await page.evaluate(async () => {
			const emit = (text: string) => (window as any).__TAVRIN_MOCK__.emit('agent-event', { type: 'token', text });
			emit('一');
			// Read in the same task: the first character shows as soon as it is drawn.
			await new Promise((r) => requestAnimationFrame(r));
			const first = document.querySelector('[data-testid="stream-progress-label"]')?.textContent;
			let count = 0;
			const observer = new MutationObserver(() => count++);
			observer.observe(document.querySelector('[data-testid="stream-rail"]')!, { subtree: true, characterData: true, childList: true });
			// Sixty batches, each in a task of its own, as the shell delivers them.
			for (let i = 0; i < 60; i++) {
				emit('字');
				await new Promise((r) => setTimeout(r, 0));
			}
			observer.disconnect();
			return { first, count };
		});
		expect(changes.first).toBe('已接收 1 字');
		expect(changes.count).toBeLessThan(30);
		await expect.poll(() => text(page, '[data-testid="stream-progress-label"]')).toEqual(['已接收 61 字']);
	});

	test('after a restart the gauge starts empty at 64k, also for a session stored with figures, until a turn reports', async () => {
		const { page, bridge } = await start({
			sessions: { s1: stored('s1', '改代码', [{ id: 'u0', type: 'message', role: 'user', content: '早先' }], { context: { tokens: 12300, limit: 128000 } }) },
			current: 's1'
		});
		await page.waitForSelector('[data-testid="msg-user"]');
		expect(await text(page, '[data-testid="usage-context"]')).toEqual(['Ctx 0/64k']);
		await page.fill('[data-testid="chat-input"]', '再来');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await agent(bridge, { type: 'usage', iteration: 1, context_tokens: 14100, context_limit: 128000 });
		await expect.poll(() => text(page, '[data-testid="usage-context"]')).toEqual(['Ctx 14k/128k']);
	});

	test('a stop whose cancelled event never comes frees the view after 1.2 s, running tools stopped', async () => {
		const { page, bridge } = await start({
			sessions: { s1: stored('s1', '改代码', [{ id: 'u0', type: 'message', role: 'user', content: '早先' }]) },
			current: 's1'
		});
		await page.fill('[data-testid="chat-input"]', '跑一下测试');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await page.waitForSelector('[data-testid="chat-send"].is-stop');
		expect((await sent(bridge, 'send_message'))[0].history).toEqual([{ role: 'user', content: '早先' }]);
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1' });
		await page.waitForSelector('[data-testid="tool-status"].is-running');
		expect(await text(page, '[data-testid="stream-summary"]')).toEqual(['正在调用 run_command']);
		const stoppedAt = Date.now();
		await page.click('[data-testid="chat-send"].is-stop');
		await page.waitForSelector('[data-testid="chat-send"]:not(.is-stop)', { timeout: 60_000 });
		expect(Date.now() - stoppedAt).toBeGreaterThanOrEqual(1150);
		expect(await sent(bridge, 'cancel_generation')).toHaveLength(1);
		expect(await text(page, '[data-testid="tool-headline"]')).toEqual(['已停止']);
		expect(await page.$('[data-testid="stream-rail"]')).toBeNull();
	});
});

describe('a turn past a tool call', () => {
	const usageAt = (iteration: number) => ({
		type: 'usage',
		iteration,
		input_tokens: 100 * iteration,
		output_tokens: 10,
		context_tokens: 900,
		context_limit: 64000
	});
	const EARLIER_PLAN_TURN = [
		{ id: 'u0', type: 'message', role: 'user', content: '按计划整理目录' },
		{ id: 'p0', type: 'plan', title: '整理', phase: 'approved', steps: ['一', '二', '三'].map((d) => ({ description: d, status: 'done' })) },
		{ id: 'a0', type: 'message', role: 'assistant', content: '整理完了。' }
	];

	test('the text before the tool call shows while the turn runs; the reply is the final answer; the rail tells of the running turn only', async () => {
		const { page, bridge, problems } = await start({ sessions: { s1: stored('s1', '整理', EARLIER_PLAN_TURN) }, current: 's1' });
		await page.fill('[data-testid="chat-input"]', '创建 hello.txt');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await page.waitForSelector('[data-testid="stream-rail"]');
		const summary = () => text(page, '[data-testid="stream-summary"]');
		// The earlier turn's finished plan is not what runs now.
		expect(await summary()).toEqual(['处理中…']);
		await agent(bridge, usageAt(1));
		await agent(bridge, { type: 'token', text: '我来创建 hello.txt。' });
		await page.waitForFunction(() => document.querySelector('[data-testid="msg-stream-text"]')?.textContent === '我来创建 hello.txt。');
		await agent(bridge, { type: 'tool_start', name: 'write_file', call_id: 'c1' });
		await expect.poll(summary).toEqual(['正在调用 write_file']);
		await agent(bridge, { type: 'tool_done', name: 'write_file', call_id: 'c1', success: true, summary: '已写入 hello.txt' });
		await agent(bridge, usageAt(2));
		await expect.poll(summary).toEqual(['正在生成回复…']);
		await agent(bridge, { type: 'token', text: '已创建 hello.txt，内容为 hi。' });
		await page.waitForFunction(() => document.querySelector('[data-testid="msg-stream-text"]')?.textContent?.endsWith('内容为 hi。'));
		const shown = await text(page, '[data-testid="msg-stream-text"]');
		await agent(bridge, {
			type: 'done',
			response: '已创建 hello.txt，内容为 hi。',
			input_tokens: 300,
			output_tokens: 20,
			context_tokens: 900,
			context_limit: 64000,
			iterations: 2
		});
		await page.waitForSelector('[data-testid="stream-rail"]', { state: 'detached' });
		const replies = () => page.$$eval('[data-testid="msg-assistant"] .msg-body', (els) => els.map((e) => (e as HTMLElement).innerText.trim()));
		expect(await replies()).toEqual(['整理完了。', '已创建 hello.txt，内容为 hi。']);
		// While streaming, each call's text once, as it came.
		expect(shown[0].replace(/\s+/g, '')).toBe('我来创建hello.txt。已创建hello.txt，内容为hi。');
		const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-sessions')!).sessions.s1.messages.at(-1).content);
		expect(saved).toBe('已创建 hello.txt，内容为 hi。');
		// The tool card stays above the reply.
		expect(
			await page.$$eval('[data-testid="chat-log"] [data-testid="tool-status"], [data-testid="chat-log"] [data-testid="msg-assistant"]', (els) =>
				els.map((e) => e.getAttribute('data-testid'))
			)
		).toEqual(['msg-assistant', 'tool-status', 'msg-assistant']);
		await page.waitForTimeout(200);
		await page.screenshot({ path: artefactPath('reply-past-tool-call.png') });
		expect(problems).toEqual([]);
	});

	test('a failure after a tool call drops the partial answer: the card and the error reply remain', async () => {
		const { page, bridge, problems } = await start({ sessions: { s1: stored('s1', '整理', EARLIER_PLAN_TURN) }, current: 's1' });
		await page.fill('[data-testid="chat-input"]', '创建 hello.txt');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await page.waitForSelector('[data-testid="stream-rail"]');
		await agent(bridge, { type: 'token', text: '我来创建 hello.txt。' });
		await agent(bridge, { type: 'tool_start', name: 'write_file', call_id: 'c1' });
		await agent(bridge, { type: 'tool_done', name: 'write_file', call_id: 'c1', success: true, summary: '已写入 hello.txt' });
		await agent(bridge, { type: 'token', text: '已创' });
		await page.waitForFunction(() => document.querySelector('[data-testid="msg-stream-text"]')?.textContent?.endsWith('已创'));
		await agent(bridge, { type: 'error', message: '模型 API 错误: 502' });
		await page.waitForSelector('[data-testid="stream-rail"]', { state: 'detached' });
		const bodies = await page.$$eval('[data-testid="msg-assistant"] .msg-body', (els) => els.map((e) => (e as HTMLElement).innerText.trim()));
		expect(bodies).toEqual(['整理完了。', '模型 API 错误: 502']);
		expect(await page.$$('[data-testid="chat-log"] [data-testid="tool-status"]')).toHaveLength(1);
		const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-sessions')!).sessions.s1.messages.map((m: any) => m.content ?? m.name));
		expect(saved).toEqual(['按计划整理目录', undefined, '整理完了。', '创建 hello.txt', 'write_file', '模型 API 错误: 502']);
		expect(problems).toEqual([]);
	});

	test('in the forced plan mode the rail speaks of planning only until the first model call', async () => {
		const { page, bridge } = await start({
			sessions: { s1: stored('s1', '整理', EARLIER_PLAN_TURN) },
			current: 's1',
			entries: { 'tavrin-plan-mode': 'on' }
		});
		await page.fill('[data-testid="chat-input"]', '再整理一次');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await page.waitForSelector('[data-testid="stream-rail"]');
		const summary = () => text(page, '[data-testid="stream-summary"]');
		expect(await summary()).toEqual(['正在生成计划…']);
		await agent(bridge, usageAt(1));
		await expect.poll(summary).toEqual(['处理中…']);
	});

	test('closing the window mid-turn keeps the text so far and loads the running card as stopped', async () => {
		const { page, bridge } = await start({ sessions: { s1: stored('s1', '列目录', []) }, current: 's1' });
		await page.fill('[data-testid="chat-input"]', '列出文件');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await agent(bridge, { type: 'token', text: '我来运行 ls。' });
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1' });
		await agent(bridge, { type: 'tool_output', name: 'run_command', call_id: 'c1', text: 'a.txt\nb.txt\n' });
		await page.waitForSelector('[data-testid="tool-status"].is-running');
		// What the shell calls before it lets the window close.
		await page.evaluate(() => (window as unknown as { __tavrinBeforeClose: () => void }).__tavrinBeforeClose());
		const saved = await page.evaluate(() => localStorage.getItem('tavrin-sessions')!);

		const again = await start({ entries: { 'tavrin-sessions': saved } });
		await again.page.waitForSelector('[data-testid="tool-headline"]');
		expect(await text(again.page, '[data-testid="tool-headline"]')).toEqual(['已停止']);
		expect(await again.page.$('[data-testid="tool-status"].is-running')).toBeNull();
		expect(await again.page.$$eval('[data-testid="msg-assistant"] .msg-body', (els) => els.map((e) => (e as HTMLElement).innerText.trim()))).toEqual([
			'我来运行 ls。\n\n— 已停止生成'
		]);
		expect(await again.page.isDisabled('[data-testid="chat-input"]')).toBe(false);
		await again.page.waitForTimeout(200);
		await again.page.screenshot({ path: artefactPath('after-close-mid-turn.png') });
	});
});

describe('the transcript', () => {
	const many = (n: number) =>
		Array.from({ length: n }, (_, i) => ({ id: `m${i}`, type: 'message', role: i % 2 ? 'assistant' : 'user', content: `第 ${i} 条` }));

	test('300 stored items render far fewer rows; the blocks keep the scroll height; scrolling moves the window', async () => {
		const { page } = await start({ sessions: { big: stored('big', '长会话', many(300)) }, current: 'big' });
		await page.waitForSelector('[data-block-key="m299"]');
		const rendered = await page.$$eval('[data-block-key]', (els) => els.length);
		expect(rendered).toBeLessThan(60);
		expect(await page.$('[data-block-key="m0"]')).toBeNull();
		const geometry = () =>
			page.$eval('[data-testid="chat-log"]', (el) => ({ scrollHeight: el.scrollHeight, scrollTop: el.scrollTop, client: el.clientHeight }));
		// The rows are measured after their first paint; the view then settles at the bottom.
		await expect
			.poll(async () => {
				const g = await geometry();
				return g.scrollHeight - g.scrollTop - g.client;
			})
			.toBeLessThanOrEqual(2);
		expect((await geometry()).scrollHeight).toBeGreaterThan(300 * 40);
		await page.$eval('[data-testid="chat-log"]', (el) => (el.scrollTop = 0));
		await page.waitForSelector('[data-block-key="m0"]');
		expect(await page.$('[data-block-key="m299"]')).toBeNull();
		expect(await page.$('[data-testid="chat-pad-bottom"]')).not.toBeNull();
		await page.waitForSelector('[data-testid="scroll-bottom"]');
		// 40 rows are all rendered.
		const small = await start({ sessions: { s: stored('s', '短', many(40)) }, current: 's' });
		await small.page.waitForSelector('[data-block-key="m39"]');
		expect(await small.page.$$eval('[data-block-key]', (els) => els.length)).toBe(40);
	});

	test('a long session draws first only the rows in view; the rows spare above follow, at the bottom', async () => {
		const entries = { 'tavrin-sessions': JSON.stringify({ current: 'big', sessions: { big: stored('big', '长会话', many(300)) } }) };
		const { page } = await openPage({ entries, bridge: CHAT_BRIDGE });
		await page.addInitScript(() => {
			new MutationObserver((_, observer) => {
				const rows = document.querySelectorAll('[data-block-key]').length;
				if (rows === 0) return;
				(window as unknown as { firstRows: number }).firstRows = rows;
				observer.disconnect();
			}).observe(document, { childList: true, subtree: true });
		});
		await page.goto(`${baseUrl}/`);
		await page.waitForSelector('[data-block-key="m299"]');
		const first = await page.evaluate(() => (window as unknown as { firstRows: number }).firstRows);
		// Before any row is measured a message counts 180 px: 720 px hold four, with the row
		// cut at the edge and the one spare six at most (the band of later drawings holds 14).
		expect(first).toBeLessThanOrEqual(6);
		await expect.poll(() => page.$$eval('[data-block-key]', (els) => els.length)).toBeGreaterThan(first + 4);
		await expect.poll(() => page.$eval('[data-testid="chat-log"]', (el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThanOrEqual(2);
	});

	test('rows that left the window are no longer observed, so the page does not keep them', async () => {
		const entries = { 'tavrin-sessions': JSON.stringify({ current: 'big', sessions: { big: stored('big', '长会话', many(300)) } }) };
		const { page } = await openPage({ entries, bridge: CHAT_BRIDGE });
		await page.addInitScript(() => {
			// Every element some size observer still watches.
			const watched = new Set<Element>();
			(window as unknown as { watched: Set<Element> }).watched = watched;
			const Native = window.ResizeObserver;
			window.ResizeObserver = class extends Native {
				private own = new Set<Element>();
				observe(el: Element, options?: ResizeObserverOptions) {
					this.own.add(el);
					watched.add(el);
					super.observe(el, options);
				}
				unobserve(el: Element) {
					this.own.delete(el);
					watched.delete(el);
					super.unobserve(el);
				}
				disconnect() {
					for (const el of this.own) watched.delete(el);
					this.own.clear();
					super.disconnect();
				}
			};
		});
		await page.goto(`${baseUrl}/`);
		await page.waitForSelector('[data-block-key="m299"]');
		const detached = () => page.evaluate(() => [...(window as unknown as { watched: Set<Element> }).watched].filter((el) => !el.isConnected).length);
		const log = '[data-testid="chat-log"]';
		for (const [top, row] of [
			[0, 'm0'],
			[6000, null],
			[1e9, 'm299']
		] as const) {
			await page.$eval(log, (el, t) => (el.scrollTop = t), top);
			if (row) await page.waitForSelector(`[data-block-key="${row}"]`);
			await expect.poll(() => page.$$eval('[data-block-key]', (els) => els.length)).toBeGreaterThan(0);
		}
		await expect.poll(detached).toBe(0);
		// The rows drawn now are still watched.
		expect(
			await page.evaluate(
				() => [...(window as unknown as { watched: Set<Element> }).watched].filter((el) => el.isConnected && el.hasAttribute('data-block-key')).length
			)
		).toBeGreaterThan(0);
	});

	test('scrolling up mid-stream shows the pill with its dot; the pill brings the bottom back', async () => {
		const { page, bridge } = await start({ sessions: { s: stored('s', '长', many(30)) }, current: 's' });
		await page.fill('[data-testid="chat-input"]', '再写点');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await agent(bridge, { type: 'token', text: '一行\n'.repeat(40) });
		await page.waitForSelector('[data-testid="stream-rail"]');
		expect(await page.$('[data-testid="scroll-bottom"]')).toBeNull();
		await page.$eval('[data-testid="chat-log"]', (el) => (el.scrollTop = el.scrollTop - 400));
		await page.waitForSelector('[data-testid="scroll-bottom"] [data-testid="scroll-bottom-dot"]');
		await agent(bridge, { type: 'token', text: '还有\n'.repeat(20) });
		await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="msg-assistant"]')].at(-1)?.textContent?.includes('还有'));
		const away = await page.$eval('[data-testid="chat-log"]', (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
		expect(away).toBeGreaterThan(300);
		await page.click('[data-testid="scroll-bottom"]');
		await page.waitForSelector('[data-testid="scroll-bottom"]', { state: 'detached' });
		const near = await page.$eval('[data-testid="chat-log"]', (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
		expect(near).toBeLessThan(80);
	});
});

describe('the welcome panel', () => {
	test("an empty session offers its folder's latest checkpoint and loads it; a session with items never asks", async () => {
		const checkpoint = { session_id: 'other', epoch: 3, summary_preview: '上次改到一半的解析器', resume_text: '接着改解析器。', created_at: '' };
		const bridge = { latest_workspace_checkpoint: { ok: checkpoint, delayMs: 50 } };
		const busy = await start({ bridge, sessions: { s2: stored('s2', '有内容', [{ id: 'u', type: 'message', role: 'user', content: '在' }]) }, current: 's2' });
		await busy.page.waitForSelector('[data-block-key="u"]');
		await busy.page.waitForTimeout(200);
		expect(await sent(busy.bridge, 'latest_workspace_checkpoint')).toEqual([]);

		const { page, bridge: mock } = await start({ bridge, sessions: { s1: stored('s1', '新会话', []) }, current: 's1' });
		await page.waitForSelector('[data-testid="welcome-checkpoint"]');
		expect(await text(page, '[data-testid="welcome-checkpoint"] p')).toEqual(['上次改到一半的解析器']);
		expect((await sent(mock, 'latest_workspace_checkpoint'))[0]).toEqual({ workDir: '/home/me/proj', excludeSessionId: 's1' });
		await page.click('[data-testid="load-prev-checkpoint"]');
		await page.waitForSelector('[data-testid="msg-assistant"]');
		expect(await page.$$eval('.msg-body p', (ps) => ps.map((p) => p.textContent))).toEqual(['已载入上一检查点 #3。', '接着改解析器。']);
		expect(await page.$('[data-testid="welcome-checkpoint"]')).toBeNull();
	});
});

describe('the top bar', () => {
	test('the model menu binds the session to the chosen model and the next send uses it', async () => {
		const config = configView(true, {
			llm_profiles: [
				{ ...configView(true).llm_profiles[0] },
				{ id: 'work', label: '工作', provider: 'openai', api_base: '', api_key_masked: null, api_key_set: true, model: 'gpt-4o', supports_images: true }
			]
		});
		const { page, bridge } = await start({ bridge: { get_config: { ok: config } }, sessions: { s: stored('s', '题', []) }, current: 's' });
		expect(await text(page, '[data-testid="model-menu-trigger"]')).toEqual(['DeepSeek · deepseek-v4-flash']);
		await page.click('[data-testid="model-menu-trigger"]');
		expect(await page.$$eval('[data-testid="model-menu-item"]', (els) => els.length)).toBe(6);
		expect(await page.$('[data-testid="model-menu-search"]')).toBeNull();
		expect(await page.$$eval('[data-testid="model-menu-item"].is-selected', (els) => els.map((e) => e.textContent))).toEqual(['DeepSeek deepseek-v4-flash']);
		await page.click('[data-testid="model-menu-item"]:has-text("gpt-4o-mini")');
		await page.waitForSelector('[data-testid="model-menu"]', { state: 'detached' });
		expect(await text(page, '[data-testid="model-menu-trigger"]')).toEqual(['工作 · gpt-4o-mini']);
		await page.fill('[data-testid="chat-input"]', '你好');
		await page.click('[data-testid="chat-send"]:not(.is-stop)');
		await expect.poll(() => sent(bridge, 'send_message')).toHaveLength(1);
		expect((await sent(bridge, 'send_message'))[0]).toMatchObject({ profileId: 'work', model: 'gpt-4o-mini' });
		// A press outside closes the menu.
		await page.click('[data-testid="model-menu-trigger"]');
		await page.mouse.click(600, 400);
		await page.waitForSelector('[data-testid="model-menu"]', { state: 'detached' });
	});

	test('plan-mode switch cycles and is stored; the settings button marks a missing account', async () => {
		const { page } = await start({ sessions: { s: stored('s', '题', []) }, current: 's' });
		const mode = () => page.getAttribute('[data-testid="plan-mode-toggle"]', 'data-mode');
		expect(await mode()).toBe('auto');
		await page.click('[data-testid="plan-mode-toggle"]');
		expect([await mode(), await page.getAttribute('[data-testid="plan-mode-toggle"]', 'title')]).toEqual(['on', '计划模式：强制（先规划再执行）']);
		await page.click('[data-testid="plan-mode-toggle"]');
		expect([await mode(), await page.getAttribute('[data-testid="plan-mode-toggle"]', 'aria-pressed')]).toEqual(['off', 'false']);
		expect(await page.evaluate(() => localStorage.getItem('tavrin-plan-mode'))).toBe('off');
		expect(await page.getAttribute('[data-testid="open-settings"]', 'aria-label')).toBe('打开设置（未连接账号）');
		expect(await page.$('[data-testid="settings-account-dot"]')).not.toBeNull();
		await page.click('[data-testid="open-settings"]');
		await page.waitForSelector('[data-testid="settings-shell"]');
	});

	test('the compact-mode button enters pinned compact mode, says so, and the bar leads back', async () => {
		const { page, bridge, problems } = await start({ bridge: { set_compact_mode: { ok: null } }, sessions: { s: stored('s', '题', []) }, current: 's' });
		const button = '[data-testid="topbar-compact-toggle"]';
		const state = () =>
			page.$eval(button, (el) => [el.getAttribute('aria-label'), el.getAttribute('title'), el.getAttribute('aria-pressed'), el.classList.contains('is-on')]);
		expect(await state()).toEqual(['紧凑模式', '紧凑模式', 'false', false]);
		await page.click(button);
		await page.waitForSelector('[data-testid="compact-bar"]:not([hidden])');
		expect(await page.getAttribute('html', 'data-compact')).toBe('true');
		expect(await text(page, '[data-testid="compact-tool"]')).toEqual(['紧凑模式']);
		expect(await sent(bridge, 'set_compact_mode')).toEqual([{ compact: true }]);
		expect(await state()).toEqual(['退出紧凑模式', '退出紧凑模式', 'true', true]);
		await page.click('[data-testid="compact-expand"]');
		await page.waitForSelector(`${button}:visible`);
		expect(await page.getAttribute('html', 'data-compact')).toBeNull();
		expect(await state()).toEqual(['紧凑模式', '紧凑模式', 'false', false]);
		// the button toggles like the shortcut: on, then off again
		await page.click(button);
		await expect.poll(() => page.getAttribute('html', 'data-compact')).toBe('true');
		await page.evaluate((sel) => (document.querySelector(sel) as HTMLElement).click(), button);
		await expect.poll(() => page.getAttribute('html', 'data-compact')).toBeNull();
		expect(await sent(bridge, 'set_compact_mode')).toEqual([{ compact: true }, { compact: false }, { compact: true }, { compact: false }]);
		expect(problems).toEqual([]);
	});

	test('the work-directory nudge opens the dialog once', async () => {
		const opened = await openPage({ bridge: CHAT_BRIDGE });
		await opened.page.addInitScript(() => sessionStorage.setItem('tavrin-workdir-nudge', '1'));
		await opened.page.goto(`${baseUrl}/`);
		await opened.page.waitForSelector('[data-testid="chat-view"]');
		await expect.poll(() => opened.page.evaluate(() => sessionStorage.getItem('tavrin-workdir-nudge'))).toBeNull();
	});
});

describe('screenshots', () => {
	const transcript = [
		{ id: 'u1', type: 'message', role: 'user', content: '先列出当前工作目录的顶层结构，用三句话说明这是什么项目、主要入口在哪。' },
		{ id: 't1', type: 'tool', name: 'list_directory', done: true, error: false, summary: '12 项', detail: '' },
		{ id: 't2', type: 'tool', name: 'read_file', done: true, error: false, summary: 'README.md · 120 行', detail: '' },
		{
			id: 'a1',
			type: 'message',
			role: 'assistant',
			content: '这是一个桌面工作台项目：C++ 核心库加 Svelte 界面。\n主要入口在 desktop/shell 与 frontend/src。\n测试在 tests/ 下，按模块分组。'
		}
	];

	test.each(['light', 'dark'] as const)('%s: welcome, a running turn with its rail, a finished transcript', async (theme) => {
		const { page, bridge, problems } = await start({ storage: { theme }, sessions: { s1: stored('s1', '新会话', []) }, current: 's1' });
		await page.waitForTimeout(300);
		await page.screenshot({ path: artefactPath(`chat-welcome-${theme}.png`) });
		await page.click('[data-testid="scene-structure"]');
		await agent(bridge, { type: 'usage', iteration: 2, input_tokens: 3400, output_tokens: 210, context_tokens: 9100, context_limit: 64000, compacted: false });
		await agent(bridge, { type: 'tool_start', name: 'list_directory', call_id: 'c1' });
		await agent(bridge, { type: 'tool_done', name: 'list_directory', call_id: 'c1', success: true, summary: '12 项' });
		await agent(bridge, { type: 'token', text: '这是一个桌面工作台项目：C++ 核心库加 Svelte 界面。\n主要入口在' });
		await page.waitForSelector('[data-testid="stream-rail"]');
		await page.waitForTimeout(300);
		await page.screenshot({ path: artefactPath(`chat-running-${theme}.png`) });
		const done = await start({ storage: { theme }, sessions: { s2: stored('s2', '了解项目结构', transcript) }, current: 's2' });
		await done.page.waitForTimeout(300);
		await done.page.screenshot({ path: artefactPath(`chat-transcript-${theme}.png`) });
		expect(problems).toEqual([]);
	});
});

describe('the find bar in a long session', () => {
	test('a long session: hits in rows not drawn yet count, and each step brings its row into view', async () => {
		const apples = new Set([1, 4, 30]);
		const messages = Array.from({ length: 61 }, (_, i) => ({
			id: `m${i}`,
			type: 'message',
			role: i % 2 === 0 ? 'user' : 'assistant',
			content: `第 ${i} 条${apples.has(i) ? '：an Apple a day' : ''}。\n\n${'很长的一段内容。'.repeat(60)}`
		}));
		const { page, problems } = await start({ sessions: { s1: stored('s1', '长会话', messages) }, current: 's1' });
		await page.waitForSelector('[data-block-key="m60"]');
		expect(await page.$('[data-block-key="m1"]')).toBeNull();
		// The row of the current hit lies inside the transcript's box, and its mark is drawn.
		const currentInView = () =>
			page.evaluate(() => {
				const range = [...((CSS as any).highlights.get('tavrin-find-current') ?? [])][0] as Range | undefined;
				const row = range?.startContainer.parentElement?.closest('[data-block-key]') as HTMLElement | null;
				const box = document.querySelector('[data-testid="chat-log"]')!.getBoundingClientRect();
				const r = row?.getBoundingClientRect();
				return row && r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1 ? row.dataset.blockKey : null;
			});
		await page.keyboard.press('Control+f');
		await page.fill('[data-testid="find-input"]', 'apple');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['1/3']);
		await expect.poll(currentInView, { timeout: 30_000 }).toBe('m1');
		await page.screenshot({ path: artefactPath('find-long-session-first-hit.png') });
		for (const [count, row] of [
			['2/3', 'm4'],
			['3/3', 'm30'],
			['1/3', 'm1']
		]) {
			await page.press('[data-testid="find-input"]', 'Enter');
			expect(await text(page, '[data-testid="find-count"]')).toEqual([count]);
			await expect.poll(currentInView, { timeout: 30_000 }).toBe(row);
		}
		await page.press('[data-testid="find-input"]', 'Shift+Enter');
		await expect.poll(currentInView, { timeout: 30_000 }).toBe('m30');
		expect(problems).toEqual([]);
	});

	test('only the text the replies show counts: not a link address, not the bars of a table', async () => {
		const reply = '参见[文档](https://example.com/guide)。\n\n| 列 | 值 |\n|---|---|\n| a | 1 |\n| b | 2 |';
		const special: Record<number, { role: string; content: string }> = {
			1: { role: 'assistant', content: reply },
			58: { role: 'user', content: 'an Example | here' },
			59: { role: 'assistant', content: reply }
		};
		const messages = Array.from({ length: 61 }, (_, i) => ({
			id: `m${i}`,
			type: 'message',
			role: special[i]?.role ?? (i % 2 === 0 ? 'user' : 'assistant'),
			content: special[i]?.content ?? `第 ${i} 条。\n\n${'很长的一段内容。'.repeat(60)}`
		}));
		const { page, problems } = await start({ sessions: { s1: stored('s1', '长会话', messages) }, current: 's1' });
		await page.waitForSelector('[data-block-key="m59"] table');
		expect(await page.$('[data-block-key="m1"]')).toBeNull();
		// The current mark: its row and the text under it.
		const currentMark = () =>
			page.evaluate(() => {
				const range = [...((CSS as any).highlights.get('tavrin-find-current') ?? [])][0] as Range | undefined;
				const row = range?.startContainer.parentElement?.closest('[data-block-key]') as HTMLElement | null;
				return row ? `${row.dataset.blockKey}:${range!.toString()}` : null;
			});
		await page.keyboard.press('Control+f');
		for (const [query, count, marks] of [
			['example', '1/1', ['m58:Example']],
			['|', '1/1', ['m58:|']],
			['guide', '0/0', []],
			['文档', '1/2', ['m1:文档', 'm59:文档']],
			['值', '1/2', ['m1:值', 'm59:值']]
		] as const) {
			await page.fill('[data-testid="find-input"]', query);
			expect(await text(page, '[data-testid="find-count"]'), query).toEqual([count]);
			for (const [step, mark] of marks.entries()) {
				if (step > 0) await page.press('[data-testid="find-input"]', 'Enter');
				await expect.poll(currentMark, { timeout: 30_000 }).toBe(mark);
			}
		}
		await page.screenshot({ path: artefactPath('find-shown-text-table.png') });
		expect(problems).toEqual([]);
	});

	// Hits inside a folded reply count, so stepping to one shows it: the fold opens and
	// the mark lies in the view, not under the fold's cut.
	test('stepping to a hit inside a folded reply unfolds it and marks it in view', async () => {
		const folded = Array.from({ length: 40 }, (_, i) => `第 ${i} 段：${'一些很长的说明文字。'.repeat(4)}`).join('\n\n');
		const messages = [
			{ id: 'u1', type: 'message', role: 'user', content: '写一份报告，每段标上段号' },
			{ id: 'a1', type: 'message', role: 'assistant', content: folded },
			{ id: 'u2', type: 'message', role: 'user', content: '最后一段：总结' }
		];
		const { page, problems } = await start({ sessions: { s1: stored('s1', '报告', messages) }, current: 's1' });
		await page.waitForSelector('[data-block-key="a1"] [data-testid="message-expand"][aria-expanded="false"]');
		// The current mark: its row, whether it lies inside the transcript's box and
		// inside its body's shown part, and whether that body is folded.
		const current = () =>
			page.evaluate(() => {
				const range = [...((CSS as any).highlights.get('tavrin-find-current') ?? [])][0] as Range | undefined;
				if (!range) return null;
				const body = range.startContainer.parentElement!.closest('.msg-body') as HTMLElement;
				const row = body.closest('[data-block-key]') as HTMLElement;
				const r = range.getBoundingClientRect();
				const inside = (box: DOMRect) => r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
				const log = document.querySelector('[data-testid="chat-log"]')!.getBoundingClientRect();
				return {
					row: row.dataset.blockKey,
					text: range.toString(),
					shown: inside(log) && inside(body.getBoundingClientRect()),
					folded: body.classList.contains('message-clamp')
				};
			});
		await page.keyboard.press('Control+f');
		await page.fill('[data-testid="find-input"]', '段：');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['1/41']);
		await expect.poll(current).toEqual({ row: 'a1', text: '段：', shown: true, folded: true });
		for (let i = 0; i < 30; i++) await page.press('[data-testid="find-input"]', 'Enter');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['31/41']);
		await expect.poll(current, { timeout: 30_000 }).toEqual({ row: 'a1', text: '段：', shown: true, folded: false });
		expect(await page.getAttribute('[data-block-key="a1"] [data-testid="message-expand"]', 'aria-expanded')).toBe('true');
		await page.screenshot({ path: artefactPath('find-in-folded-reply.png') });
		await page.press('[data-testid="find-input"]', 'Shift+Enter');
		await page.press('[data-testid="find-input"]', 'Enter');
		await page.press('[data-testid="find-input"]', 'Enter');
		for (let i = 31; i < 40; i++) await page.press('[data-testid="find-input"]', 'Enter');
		expect(await text(page, '[data-testid="find-count"]')).toEqual(['41/41']);
		await expect.poll(current, { timeout: 30_000 }).toEqual({ row: 'u2', text: '段：', shown: true, folded: false });
		expect(problems).toEqual([]);
	});
});
