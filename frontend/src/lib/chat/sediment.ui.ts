// The reply's save-as-prompt action and its card in the built page over the mock
// bridge: readiness, one unsaved card at a time, a personal save, the account link,
// the older run-again wording, and a screenshot.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { matureScenes } from '$lib/scenes';
import type { MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, configView, openPage, useBrowser, type PageOptions } from '../../../tests/ui/harness';

useBrowser();

const BRIDGE = {
	get_work_dir: { ok: '/home/me/proj' },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	send_message: { ok: null, delayMs: 60_000 },
	create_prompt: { ok: { id: 'p-7' } },
	submit_explore: { ok: {} }
};

async function start(options: PageOptions & { messages?: unknown[]; token?: boolean; visibility?: string } = {}) {
	const entries = { ...(options.entries ?? {}) };
	const session = {
		id: 's1',
		title: '新会话',
		createdAt: 1,
		updatedAt: 2,
		messages: options.messages ?? [],
		llmProfileId: 'default',
		llmModel: 'deepseek-v4-flash',
		workDirPath: '/home/me/proj'
	};
	entries['tavrin-sessions'] = JSON.stringify({ current: 's1', sessions: { s1: session } });
	const view = configView(true, { api_token_set: options.token ?? true, sediment_visibility: options.visibility ?? 'explore' });
	const opened = await openPage({ ...options, entries, bridge: { ...BRIDGE, get_config: { ok: view }, ...(options.bridge ?? {}) } });
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="chat-view"]');
	await opened.page.waitForSelector('#app-loader', { state: 'detached' });
	return opened;
}

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args as any);
const cards = (page: Page) => page.$$eval('[data-testid="sediment-card"]', (els) => els.length);

async function askAndAnswer(page: Page, bridge: MockBridge, task: string, reply: string) {
	await page.fill('[data-testid="chat-input"]', task);
	await page.press('[data-testid="chat-input"]', 'Enter');
	await page.waitForSelector('[data-testid="chat-send"].is-stop');
	await bridge.emit('agent-event', { type: 'token', text: reply });
	await bridge.emit('agent-event', {
		type: 'done',
		response: reply,
		input_tokens: 1,
		output_tokens: 1,
		context_tokens: 10,
		context_limit: 64000,
		iterations: 1
	});
	await page.waitForSelector('[data-testid="chat-send"]:not(.is-stop)');
}

describe('save-as-prompt card', () => {
	test('a 60-character reply is ready; two clicks add one card; a personal save creates only', async () => {
		const { page, bridge } = await start({ visibility: 'personal' });
		await askAndAnswer(page, bridge, '整理一下依赖', '好'.repeat(60));
		const button = page.locator('[data-testid="msg-sediment"]').last();
		expect(await button.getAttribute('data-sediment-ready')).toBe('true');
		await button.click();
		await button.click();
		await page.waitForSelector('[data-testid="sediment-card"]');
		expect(await cards(page)).toBe(1);
		const save = page.locator('[data-testid="sediment-save"]');
		expect((await save.textContent())?.trim()).toBe('保存到个人库');
		expect(await page.$('[data-testid="sediment-connect"]')).toBeNull();
		await save.click();
		await page.waitForSelector('[data-testid="sediment-saved"]');
		expect((await page.textContent('[data-testid="sediment-saved"]'))?.trim()).toBe('已保存到个人库');
		const created = await sent(bridge, 'create_prompt');
		expect(created).toHaveLength(1);
		expect(created[0].args).toMatchObject({ title: '整理一下依赖', description: '来自 Tavrin 会话', tags: ['tavrin'] });
		expect(await sent(bridge, 'submit_explore')).toEqual([]);
		expect(await page.$('[data-testid="sediment-save"]')).toBeNull();
		expect(await button.getAttribute('data-sediment-ready')).toBe('false');
		await button.click();
		await page.waitForFunction(() => document.querySelectorAll('[data-testid="sediment-card"]').length === 2);
	});

	test('explore: a refused save shows its error, a new save creates and submits', async () => {
		const { page, bridge } = await start();
		await bridge.answer('create_prompt', { err: '标题不能为空' });
		await askAndAnswer(page, bridge, '整理一下依赖', '好'.repeat(60));
		await page.locator('[data-testid="msg-sediment"]').last().click();
		const save = page.locator('[data-testid="sediment-save"]');
		expect((await save.textContent())?.trim()).toBe('保存并提交公开');
		await save.click();
		await page.waitForSelector('[data-testid="sediment-error"]');
		expect((await page.textContent('[data-testid="sediment-error"]'))?.trim()).toBe('标题不能为空');
		expect(await sent(bridge, 'submit_explore')).toEqual([]);
		await bridge.answer('create_prompt', { ok: { id: 'p-7' } });
		await save.click();
		await page.waitForSelector('[data-testid="sediment-saved"]');
		expect((await page.textContent('[data-testid="sediment-saved"]'))?.trim()).toBe('已保存并提交公开审核');
		expect(await sent(bridge, 'submit_explore')).toEqual([{ args: { prompt_id: 'p-7' } }]);
		expect(await page.$('[data-testid="sediment-error"]')).toBeNull();
	});

	test('without an account token the card offers the account link instead of saving', async () => {
		const { page, bridge } = await start({ token: false });
		await askAndAnswer(page, bridge, '整理一下依赖', '好'.repeat(60));
		await page.locator('[data-testid="msg-sediment"]').last().click();
		await page.waitForSelector('[data-testid="sediment-connect"]');
		expect(await page.$('[data-testid="sediment-save"]')).toBeNull();
		await page.screenshot({ path: artefactPath('sediment-card.png') });
		await page.click('[data-testid="sediment-connect"]');
		await page.waitForSelector('[data-testid="settings-sediment-visibility"]');
	});

	test('a stored card with an older run-again sentence shows the current one', async () => {
		const old = '# 标题\n在入口打开本场景，核对目标后发送。';
		const { page } = await start({ messages: [{ id: 'c1', type: 'sediment', title: '旧卡', content: old, status: 'idle' }] });
		const preview = (await page.textContent('[data-testid="sediment-preview"]')) ?? '';
		expect(preview).toContain('在「场景」→「精选」打开本项，核对目标后发送。');
		expect(preview).not.toContain('在入口打开本场景');
	});

	test("a scene's card fills the composer with the scene's prompt on run-again, sending nothing", async () => {
		const scene = matureScenes[0];
		const { page, bridge } = await start({ messages: [{ id: 'c1', type: 'sediment', title: scene.title, content: `# ${scene.title}`, status: 'saved' }] });
		expect(await page.$('[data-testid="sediment-save"]')).toBeNull();
		await page.click('[data-testid="sediment-rerun"]');
		await page.waitForFunction((want) => (document.querySelector('[data-testid="chat-input"]') as HTMLTextAreaElement)?.value === want, scene.prompt);
		expect(await sent(bridge, 'send_message')).toEqual([]);
	});

	test('copy writes the migrated text: refused, then copied for a moment', async () => {
		const old = '# 标题\n在入口打开本项，核对目标后发送。';
		const { page, bridge } = await start({ messages: [{ id: 'c1', type: 'sediment', title: '旧卡', content: old, status: 'idle' }] });
		await page.evaluate(() => {
			(window as any).__copied = [];
			(window as any).__refuse = true;
			Object.defineProperty(navigator, 'clipboard', {
				value: { writeText: async (t: string) => ((window as any).__refuse ? Promise.reject(new Error('denied')) : void (window as any).__copied.push(t)) }
			});
		});
		const copy = page.locator('[data-testid="sediment-copy"]');
		await copy.click();
		await expect.poll(() => copy.textContent()).toBe('复制失败');
		await page.evaluate(() => ((window as any).__refuse = false));
		await copy.click();
		await expect.poll(() => copy.textContent()).toBe('已复制');
		expect(await page.evaluate(() => (window as any).__copied)).toEqual(['# 标题\n在「场景」→「精选」打开本项，核对目标后发送。']);
		expect((await sent(bridge, 'track_usage')).some((a) => a.action === 'tavrin_sediment_copy')).toBe(true);
		await expect.poll(() => copy.textContent(), { timeout: 60_000 }).toBe('复制');
	});
});
