// The sidebar's library tab in the built page over the mock bridge: the stored tab,
// the account box, suite runs with their plan card, refused and unfinished runs,
// scenes that fill the composer or send at once, and screenshots.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { matureScenes, quickStartCards } from '$lib/scenes';
import type { MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, configView, openPage, useBrowser, type PageOptions } from '../../../tests/ui/harness';

useBrowser();

const SUITES = [
	{
		id: 'team/周报 1',
		title: '周报汇总',
		description: '汇总本周提交、未关闭的问题与待审合并，写成一页周报放进工作目录。内容较长时在两行处截断显示。',
		tags: [],
		step_count: 3,
		updated_at: ''
	},
	{ id: 's-2', title: '依赖巡检', description: null, tags: [], step_count: 0, updated_at: '' }
];

const BRIDGE = {
	get_work_dir: { ok: '/home/me/proj' },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	send_message: { ok: null, delayMs: 60_000 },
	run_suite: { ok: null, delayMs: 60_000 },
	list_suites: { ok: SUITES },
	list_agents: { ok: [{ id: 'a-1', name: '发布助手', task_suite_title: '发布检查' }] },
	list_skills: { ok: [] }
};

const HISTORY = [
	{ id: 'u0', type: 'message', role: 'user', content: '看看项目' },
	{ id: 'a0', type: 'message', role: 'assistant', content: '好的。' }
];

async function start(options: PageOptions & { token?: boolean; kind?: string | null; clock?: boolean } = {}) {
	const session = {
		id: 's1',
		title: '看看项目',
		createdAt: 1,
		updatedAt: 2,
		messages: HISTORY,
		llmProfileId: 'default',
		llmModel: 'deepseek-v4-flash',
		workDirPath: '/home/me/proj'
	};
	const entries: Record<string, string> = {
		'tavrin-sessions': JSON.stringify({ current: 's1', sessions: { s1: session } }),
		'tavrin-sidebar-tab': 'library',
		...(options.entries ?? {})
	};
	if (options.kind !== null) entries['tavrin-library-kind'] = options.kind ?? 'scenes';
	const view = configView(true, { api_token_set: options.token ?? true });
	const opened = await openPage({ ...options, entries, bridge: { ...BRIDGE, get_config: { ok: view }, ...(options.bridge ?? {}) } });
	if (options.clock) await opened.page.clock.install();
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="library-panel"]');
	await opened.page.waitForSelector('#app-loader', { state: 'detached' });
	return opened;
}

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args as any);
const texts = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? '').replace(/\s+/g, ' ').trim()));
const steps = (page: Page) =>
	page.$$eval('[data-testid="plan-step"]', (els) =>
		els.map((e) => `${e.getAttribute('data-mark')}:${(e.querySelector('.plan-desc')?.textContent ?? '').trim()}`)
	);
const currentSession = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('tavrin-sessions') ?? '{}').current);
const selectedTab = (page: Page) =>
	page.$$eval('[role="tablist"][aria-label="场景类型"] [aria-selected="true"]', (els) => els.map((e) => e.getAttribute('data-testid')));
const STOP = '[data-testid="chat-send"].is-stop';
const IDLE = '[data-testid="chat-send"]:not(.is-stop)';

async function openSuites(page: Page) {
	await page.click('[data-testid="library-tab-suites"]');
	await page.waitForSelector('[data-testid="library-suite-s-2"]');
}

describe('library tabs', () => {
	test('a stored "foo" opens on 精选 with both scene sections; a tab choice is stored', async () => {
		const { page, bridge, problems } = await start({ kind: 'foo' });
		expect(await selectedTab(page)).toEqual(['library-tab-scenes']);
		expect(await texts(page, '[data-testid="library-mature-scenes"] [data-testid^="library-mature-"] .side-lib-row-title')).toEqual(
			matureScenes.map((s) => s.title)
		);
		expect(await page.$$eval('[data-testid="library-scenes"] [data-testid^="library-scene-"]', (els) => els.map((e) => e.getAttribute('data-testid')))).toEqual(
			quickStartCards.map((c) => `library-scene-${c.id}`)
		);
		expect(await texts(page, '[role="tablist"][aria-label="场景类型"] [role="tab"]')).toEqual(['精选', '套件', '智能体', 'Skill']);
		await page.screenshot({ path: artefactPath('library-scenes.png') });
		await page.click('[data-testid="library-tab-agents"]');
		await page.waitForSelector('[data-testid="library-agent-a-1"]');
		expect(await page.evaluate(() => localStorage.getItem('tavrin-library-kind'))).toBe('agents');
		expect(await sent(bridge, 'list_agents')).toHaveLength(1);
		expect(problems).toEqual([]);
	});

	test('suites while not signed in: the account box, no command; its button opens the account settings', async () => {
		const { page, bridge } = await start({ token: false, kind: 'suites' });
		await page.waitForSelector('[data-testid="library-need-token"]');
		expect(await texts(page, '[data-testid="library-need-token"] > *')).toEqual([
			'账号套件',
			'连接 Orbelwright 后，可在此运行网站上的套件与智能体。',
			'打开账号设置'
		]);
		expect(await page.$('[data-testid="library-manual"]')).toBeNull();
		const remote = (await bridge.invokes()).filter((i) => ['list_suites', 'list_agents', 'run_suite', 'run_agent'].includes(i.cmd));
		expect(remote).toEqual([]);
		await page.click('[data-testid="library-open-account-settings"]');
		await page.waitForSelector('[data-testid="settings-tab-account"].settings-nav-item-active');
		expect(await page.evaluate(() => document.documentElement.getAttribute('data-app-view'))).toBe('settings');
	});
});

describe('suite runs', () => {
	test('a suite row runs run_suite with its id in a fresh session; the step events fill its 3-step plan card', async () => {
		const { page, bridge, problems } = await start({ kind: 'suites' });
		await openSuites(page);
		await page.screenshot({ path: artefactPath('library-suites.png') });
		await page.click('[data-testid="library-suite-team/周报 1"]');
		await page.waitForSelector(STOP);
		expect(await sent(bridge, 'run_suite')).toEqual([{ id: 'team/周报 1' }]);
		expect(await currentSession(page)).not.toBe('s1');
		expect(await texts(page, '[data-testid="msg-user"]')).toEqual(['执行套件：周报汇总']);
		expect(await steps(page)).toEqual(['dot:步骤 1', 'dot:步骤 2', 'dot:步骤 3']);
		expect(await page.isDisabled('[data-testid="library-suite-s-2"]')).toBe(true);
		expect(await page.isDisabled('[data-testid="library-manual-run"]')).toBe(true);

		await bridge.emit('agent-event', { type: 'plan_step_start', index: 0, description: '收集提交' });
		await expect.poll(() => steps(page)).toEqual(['spinner:收集提交', 'dot:步骤 2', 'dot:步骤 3']);
		await bridge.emit('agent-event', { type: 'plan_step_done', index: 0, description: '收集提交' });
		await bridge.emit('agent-event', { type: 'plan_step_start', index: 1, description: '整理问题' });
		await expect.poll(() => steps(page)).toEqual(['check:收集提交', 'spinner:整理问题', 'dot:步骤 3']);
		await bridge.emit('agent-event', { type: 'plan_step_done', index: 1, description: '整理问题' });
		await bridge.emit('agent-event', { type: 'plan_step_start', index: 2, description: '写周报' });
		await bridge.emit('agent-event', { type: 'plan_step_done', index: 2, description: '写周报' });
		await bridge.emit('agent-event', { type: 'token', text: '周报已写好。' });
		await bridge.emit('agent-event', {
			type: 'done',
			response: '周报已写好。',
			input_tokens: 1,
			output_tokens: 1,
			context_tokens: 10,
			context_limit: 64000,
			iterations: 3
		});
		await page.waitForSelector(IDLE);
		expect(await steps(page)).toEqual(['check:收集提交', 'check:整理问题', 'check:写周报']);
		expect(await texts(page, '[data-testid="plan-meta"]')).toEqual(['3/3 步']);
		expect(await page.isDisabled('[data-testid="library-suite-s-2"]')).toBe(false);
		await page.screenshot({ path: artefactPath('library-suite-run.png') });
		expect(problems).toEqual([]);
	});

	test('a 401 refusal shows only the run-error box, with no error reply in the transcript', async () => {
		const { page } = await start({ kind: 'suites', bridge: { run_suite: { err: 'platform error: HTTP 401 Unauthorized' } } });
		await openSuites(page);
		await page.click('[data-testid="library-suite-s-2"]');
		await page.waitForSelector('[data-testid="library-run-error"]');
		expect(await texts(page, '[data-testid="library-run-error-text"]')).toEqual(['账号未连接或已失效，请先连接 Orbelwright']);
		await page.waitForSelector(IDLE);
		expect(await page.$('.msg-assistant.is-error')).toBeNull();
		expect(await texts(page, '[data-testid="msg-user"]')).toEqual(['执行套件：依赖巡检']);
		expect(await steps(page)).toEqual(['dot:步骤 1']);
		await page.screenshot({ path: artefactPath('library-run-error.png') });
		await page.click('[data-testid="library-run-error-close"]');
		await page.waitForSelector('[data-testid="library-run-error"]', { state: 'detached' });
	});

	test('a not-found refusal shows in the box and as an error reply', async () => {
		const { page } = await start({ kind: 'suites', bridge: { run_suite: { err: 'suite not found' } } });
		await openSuites(page);
		await page.fill('[data-testid="library-manual-input"]', '  nope  ');
		await page.press('[data-testid="library-manual-input"]', 'Enter');
		await page.waitForSelector('.msg-assistant.is-error');
		expect(await texts(page, '[data-testid="library-run-error-text"]')).toEqual(['未找到该套件或智能体，请核对 ID']);
		expect(await texts(page, '.msg-assistant.is-error')).toEqual(['未找到该套件或智能体，请核对 ID']);
		// The manual run stays in the current session.
		expect(await currentSession(page)).toBe('s1');
		expect(await texts(page, '[data-testid="msg-user"]')).toEqual(['看看项目', '执行套件：nope']);
	});

	test('run_suite resolving without a done ends the turn: stop button gone, plan interrupted', async () => {
		const { page, bridge } = await start({ kind: 'suites', clock: true });
		await openSuites(page);
		await page.click('[data-testid="library-suite-team/周报 1"]');
		await page.waitForSelector(STOP);
		await bridge.emit('agent-event', { type: 'plan_step_start', index: 0, description: '收集提交' });
		await expect.poll(() => steps(page)).toEqual(['spinner:收集提交', 'dot:步骤 2', 'dot:步骤 3']);
		await page.clock.fastForward(60_000);
		await page.waitForSelector(IDLE);
		expect(await steps(page)).toEqual(['cross:收集提交', 'dash:步骤 2', 'dash:步骤 3']);
		expect((await texts(page, '[data-testid="msg-assistant"]')).at(-1)).toContain('已停止生成');
	});
});

describe('scenes', () => {
	test('a mature scene fills the composer and sends nothing', async () => {
		const { page, bridge } = await start();
		const scene = matureScenes[1];
		await page.click(`[data-testid="library-mature-${scene.id}"]`);
		await page.waitForFunction((want) => (document.querySelector('[data-testid="chat-input"]') as HTMLTextAreaElement | null)?.value === want, scene.prompt);
		expect(await sent(bridge, 'send_message')).toEqual([]);
		await expect
			.poll(async () => (await sent(bridge, 'track_usage')).filter((a) => a.action === 'tavrin_scene_run').map((a) => a.context))
			.toEqual([expect.objectContaining({ scene: scene.id, from: 'library_mature' })]);
	});

	test('a recommended scene is sent at once with the session history', async () => {
		const { page, bridge } = await start();
		const scene = quickStartCards[0];
		await page.click(`[data-testid="library-scene-${scene.id}"]`);
		await page.waitForSelector(STOP);
		const sends = await sent(bridge, 'send_message');
		expect(sends).toEqual([
			expect.objectContaining({
				message: scene.prompt,
				images: null,
				history: [
					{ role: 'user', content: '看看项目' },
					{ role: 'assistant', content: '好的。' }
				],
				profileId: null,
				model: null,
				chatSessionId: 's1'
			})
		]);
		expect((await texts(page, '[data-testid="msg-user"]')).at(-1)).toBe(scene.prompt.replace(/\s+/g, ' '));
		expect(await page.isDisabled(`[data-testid="library-mature-${matureScenes[0].id}"]`)).toBe(true);
	});

	test('skills: a failed list offers 重试, then the rows fill the composer with their install phrase', async () => {
		const skill = {
			slug: 'pdf-tools',
			title: 'PDF 工具',
			description: '拆分、合并与提取 PDF 文本。',
			version: '1.0.0',
			install_phrase: '请把平台上的 PDF 工具装进合适的 Skill 目录。',
			sync_phrase: '',
			price_display: '免费'
		};
		const { page, bridge } = await start({ kind: 'skills', bridge: { list_skills: { err: 'dns error: enotfound' } } });
		await page.waitForSelector('[data-testid="library-error"]');
		expect(await texts(page, '[data-testid="library-error"] button')).toEqual(['重试']);
		expect(await texts(page, '[data-testid="library-error-text"]')).toEqual(['网络异常，请稍后重试']);
		await bridge.answer('list_skills', { ok: [skill, { ...skill, slug: 'plain', title: '无价签', price_display: '' }] });
		await page.click('[data-testid="library-retry"]');
		await page.waitForSelector('[data-testid="library-skill-pdf-tools"]');
		expect(await texts(page, '[data-testid="library-skills-hint"]')).toEqual(['点选填入安装话术，发送后由 Agent 写入工作区 Skill 目录。']);
		expect(await texts(page, '.side-lib-price')).toEqual(['免费']);
		await page.screenshot({ path: artefactPath('library-skills.png') });
		await page.click('[data-testid="library-skill-pdf-tools"]');
		await page.waitForFunction(
			(want) => (document.querySelector('[data-testid="chat-input"]') as HTMLTextAreaElement | null)?.value === want,
			skill.install_phrase
		);
		expect(await sent(bridge, 'send_message')).toEqual([]);
	});

	test('dark theme: the scenes and suites tabs', async () => {
		const { page } = await start({ storage: { theme: 'dark' }, kind: 'suites' });
		await page.waitForSelector('[data-testid="library-suite-s-2"]');
		await page.screenshot({ path: artefactPath('library-suites-dark.png') });
		await page.click('[data-testid="library-tab-scenes"]');
		await page.waitForSelector('[data-testid="library-mature-scenes"]');
		await page.screenshot({ path: artefactPath('library-scenes-dark.png') });
		expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
	});
});
