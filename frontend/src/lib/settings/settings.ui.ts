// The settings page and the first-run wizard in the built page over the mock bridge:
// what each flow sends, in which order, and what the user sees.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { AnswerTable, MockBridge } from '../../../tests/mock-bridge';
import { account, configView, keyedView, llmProfile, mcpServer } from '../../../tests/settings-fixtures';
import { artefactPath, baseUrl, openPage, useBrowser } from '../../../tests/ui/harness';

useBrowser();

const RULES = [
	{ tool: 'bash', scope: 'command', value: 'npm test' },
	{ tool: 'write_file', scope: 'path', value: '/home/me/proj/src/some/long/path/to/a/file/that/does/not/fit.ts' }
];

/** Answers of every settings command: the fixture snapshot, `after` once saved. */
function settingsBridge(before = configView(), after = keyedView(), extra: AnswerTable = {}): AnswerTable {
	return {
		get_config: { ok: before },
		test_connection: { ok: true },
		upsert_llm_profile: { ok: after },
		set_active_llm_profile: { ok: after },
		save_config: { ok: after },
		get_allow_rules: { ok: RULES },
		clear_allow_rules: { ok: [] },
		...extra
	};
}

const settingsCommands = new Set([
	'test_connection',
	'upsert_llm_profile',
	'save_config',
	'set_active_llm_profile',
	'delete_llm_profile',
	'upsert_mcp_profile',
	'upsert_mcp_server'
]);

const sentSettings = async (bridge: MockBridge) => (await bridge.invokes()).filter((i) => settingsCommands.has(i.cmd)) as { cmd: string; args: any }[];

const tid = (id: string) => `[data-testid="${id}"]`;

/** A fresh install: the wizard over the first-run settings. */
async function startFirstRun(bridge: AnswerTable = settingsBridge()) {
	const opened = await openPage({ bridge });
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector(tid('firstrun-wizard'));
	return opened;
}

/** A key is stored: the chat view, then the settings as opened from the chat. */
async function startSettings(tab: string, bridge: AnswerTable) {
	const opened = await openPage({ bridge });
	const { page } = opened;
	await page.goto(`${baseUrl}/`);
	await page.waitForSelector(tid('chat-view'));
	await page.evaluate((t) => (window as any).__tavrinShowSettings({ fromChat: true, tab: t }), tab);
	await page.waitForSelector(tid('settings-page'));
	await page.waitForSelector('#app-loader', { state: 'detached' });
	return opened;
}

const statusText = (page: Page) => page.textContent(tid('settings-footer-status'));

describe('settings page', () => {
	test('skip, then save: test, profile, the five scalars as text, then the chat', async () => {
		const { page, bridge, problems } = await startFirstRun();
		await page.click(tid('firstrun-skip'));
		await page.waitForSelector(tid('firstrun-wizard'), { state: 'detached' });
		expect(await page.textContent(tid('settings-save'))).toBe('保存并开始');
		expect(await page.textContent('.model-toolbar .pref-desc')).toBe('填写密钥即可开始。也可添加其它 OpenAI 兼容基座。');
		// no key yet: no way to the chat
		expect(await page.$(tid('settings-go-chat'))).toBeNull();
		await page.fill(tid('api-key-input'), 'sk-typed-1234567890');
		// The eye shows the typed key and hides it again; the value stays.
		const keyState = () =>
			page.$eval(tid('api-key-input'), (el) => [
				(el as HTMLInputElement).type,
				(el as HTMLInputElement).value,
				el.nextElementSibling?.getAttribute('aria-pressed')
			]);
		expect(await keyState()).toEqual(['password', 'sk-typed-1234567890', 'false']);
		await page.click(tid('api-key-toggle'));
		expect(await keyState()).toEqual(['text', 'sk-typed-1234567890', 'true']);
		await page.click(tid('api-key-toggle'));
		expect(await keyState()).toEqual(['password', 'sk-typed-1234567890', 'false']);
		await page.fill(tid('profile-api-base'), 'https://api.deepseek.com/v1/chat/completions/');
		// The chat view takes the work-directory nudge as it mounts; note the write.
		await page.evaluate(() => {
			const own = sessionStorage.setItem.bind(sessionStorage);
			(window as any).__nudges = [];
			sessionStorage.setItem = (key: string, value: string) => {
				if (key === 'tavrin-workdir-nudge') (window as any).__nudges.push(value);
				own(key, value);
			};
		});
		// Enter in a single-line field submits the form
		await page.press(tid('profile-model'), 'Enter');
		await page.waitForSelector(tid('chat-view'));
		const sent = await sentSettings(bridge);
		expect(sent.map((i) => i.cmd)).toEqual(['test_connection', 'upsert_llm_profile', 'save_config']);
		expect(sent[1].args.args).toMatchObject({ id: 'default', api_key: 'sk-typed-1234567890', api_base: 'https://api.deepseek.com/v1' });
		expect(sent[2].args.updates).toEqual({
			max_iterations: '25',
			sediment_visibility: 'explore',
			local_vision_enabled: 'true',
			local_vision_api_base: 'http://127.0.0.1:11434/v1',
			local_vision_model: 'qwen3-vl:8b'
		});
		expect(await page.evaluate(() => (window as any).__nudges)).toEqual(['1']);
		await expect.poll(() => page.evaluate(() => sessionStorage.getItem('tavrin-workdir-nudge'))).toBeNull();
		expect(problems).toEqual([]);
	});

	test("opened from the chat, the way back follows the last test and takes the form's model", async () => {
		const { page, bridge } = await startSettings('model', settingsBridge(keyedView(), keyedView()));
		const both = async () => [await page.textContent(tid('settings-go-chat')), await page.textContent(tid('settings-back-chat'))];
		const sessionModel = () =>
			page.evaluate(() => {
				const stored = JSON.parse(localStorage.getItem('tavrin-sessions')!);
				return stored.sessions[stored.current].llmModel;
			});
		expect(await both()).toEqual(['返回聊天', '返回聊天']);
		// a typed key hides the way back until a test passes
		await page.fill(tid('api-key-input'), 'sk-new');
		await page.waitForSelector(tid('settings-go-chat'), { state: 'detached' });
		expect(await page.$(tid('settings-back-chat'))).toBeNull();
		await bridge.answer('test_connection', { err: 'Could not resolve host: api.deepseek.com' });
		await page.click(tid('settings-test'));
		await expect.poll(async () => (await statusText(page))?.trim()).toBe('无法连接 API 地址，请检查网络与地址');
		expect(await page.getAttribute(tid('settings-footer-status'), 'class')).toContain('is-error');
		expect(await page.$(tid('settings-go-chat'))).toBeNull();
		await bridge.answer('test_connection', { ok: true });
		await page.click(tid('settings-test'));
		await page.waitForSelector(tid('settings-status-check'));
		expect(await both()).toEqual(['返回聊天', '返回聊天']);
		// a model typed beside the stored key: back in the chat the session runs on it
		await page.fill(tid('api-key-input'), '');
		await page.fill(tid('profile-model'), 'deepseek-v4-pro');
		await page.click(tid('settings-back-chat'));
		await page.waitForSelector(tid('chat-view'));
		expect(await sessionModel()).toBe('deepseek-v4-pro');
		// the passed test saved the key; the model typed after it was not saved
		expect((await sentSettings(bridge)).map((i) => i.cmd)).toEqual(['test_connection', 'test_connection', 'upsert_llm_profile', 'save_config']);
	});

	test('saving an MCP server tests no model; the model pane keeps the profile it holds', async () => {
		const preset = llmProfile({ id: 'default', api_base: 'https://api.deepseek.com' });
		const mine = llmProfile({
			id: 'mine',
			label: '本地',
			provider: 'custom',
			api_base: 'http://127.0.0.1:8080/v1',
			api_key_set: true,
			api_key_masked: 'sk-1••••',
			model: 'local-chat'
		});
		const view = configView({ llm_profiles: [preset, mine], active_profile_id: 'mine' });
		const saved = configView({ llm_profiles: [preset, mine], active_profile_id: 'mine', mcp_servers: [mcpServer({ id: 'srv' })] });
		const { page, bridge, problems } = await startSettings(
			'mcp',
			settingsBridge(view, view, {
				upsert_mcp_server: { ok: saved },
				save_config: { ok: saved },
				test_mcp_server: { ok: '连接成功' },
				test_connection: { err: 'Could not resolve host: api.deepseek.com' }
			})
		);
		await page.click(tid('settings-server-add'));
		await page.fill(tid('server-json'), JSON.stringify({ command: 'node', args: ['server.js'] }));
		await page.click(tid('settings-test-mcp-server'));
		await expect.poll(() => statusText(page)).toContain('服务已连接');
		await page.screenshot({ path: artefactPath('settings-mcp-before-save.png') });
		await page.click(tid('settings-save'));
		await page.waitForSelector(tid('chat-view'));
		const sent = (await sentSettings(bridge)).map((i) => i.cmd);
		expect(sent).not.toContain('test_connection');
		expect(sent).toContain('upsert_mcp_server');
		expect(sent.at(-1)).toBe('save_config');

		await page.evaluate(() => (window as any).__tavrinShowSettings({ fromChat: true, tab: 'model' }));
		await page.waitForSelector(tid('settings-model'));
		expect(await page.inputValue(tid('profile-model'))).toBe('deepseek-v4-flash');
		expect(await page.inputValue(tid('profile-api-base'))).toBe('https://api.deepseek.com');
		expect(await page.getAttribute(`button.profile-chip${tid('settings-profile-default')}`, 'class')).toContain('profile-chip-active');
		expect(problems).toEqual([]);
	});

	test('the only profile cannot be deleted; an unsaved one is cancelled without a command', async () => {
		const { page, bridge } = await startSettings('model', settingsBridge(keyedView(), keyedView()));
		expect(await page.$(tid('settings-profile-delete'))).toBeNull();
		// the chip of the profile "default" has the same test id as the button
		expect(await page.$(`button.pref-action${tid('settings-profile-default')}`)).toBeNull();
		await page.click(tid('settings-profile-add'));
		expect(await page.textContent(tid('settings-profile-draft'))).toContain('自定义');
		expect(await page.textContent(tid('settings-profile-draft'))).toContain('未保存');
		expect(await page.inputValue(tid('profile-provider'))).toBe('custom');
		expect(await page.textContent(tid('settings-profile-delete'))).toBe('取消');
		await page.click(tid('settings-profile-delete'));
		await page.waitForSelector(tid('settings-profile-draft'), { state: 'detached' });
		expect(await page.$(tid('settings-profile-delete'))).toBeNull();
		expect(await page.inputValue(tid('profile-provider'))).toBe('deepseek');
		expect(await sentSettings(bridge)).toEqual([]);
	});

	test('search: "zhuti" + Enter flashes the theme control; Escape empties the query', async () => {
		const { page } = await startSettings('model', settingsBridge(keyedView(), keyedView()));
		await page.fill(tid('settings-search'), 'zhuti');
		const hits = await page.$$eval(tid('settings-search-hit'), (els) => els.map((e) => e.textContent?.trim()));
		expect(hits[0]).toContain('外观');
		expect(await page.getAttribute(tid('settings-search-hit'), 'class')).toContain('is-active');
		// Arrow Up at the first hit stays there
		await page.press(tid('settings-search'), 'ArrowUp');
		await page.press(tid('settings-search'), 'Enter');
		await page.waitForSelector(`.pref-row.settings-flash ${tid('settings-theme')}`, { timeout: 60_000 });
		expect(await page.getAttribute(tid('settings-tab-system'), 'class')).toContain('settings-nav-item-active');
		expect(await page.inputValue(tid('settings-search'))).toBe('');
		await page.waitForSelector('.settings-flash', { state: 'detached', timeout: 60_000 });

		await page.fill(tid('settings-search'), 'qqqzz');
		await page.waitForSelector(tid('settings-search-empty'), { timeout: 60_000 });
		expect(await page.textContent(tid('settings-search-empty'))).toBe('无匹配设置');
		await page.press(tid('settings-search'), 'ArrowDown');
		await page.press(tid('settings-search'), 'Enter');
		expect(await page.$$(tid('settings-search-hit'))).toHaveLength(0);
		await page.press(tid('settings-search'), 'Escape');
		// nothing opened: still the system pane
		expect(await page.getAttribute(tid('settings-tab-system'), 'class')).toContain('settings-nav-item-active');
		expect(await page.inputValue(tid('settings-search'))).toBe('');
		expect(await page.$$(`.settings-nav ${tid('settings-tab-model')}, .settings-nav ${tid('settings-tab-mcp')}`)).toHaveLength(2);
		expect(await page.$(tid('settings-search-empty'))).toBeNull();
	});

	test('a hit behind the advanced options unfolds them', async () => {
		const { page } = await startSettings('model', settingsBridge(keyedView(), keyedView()));
		await page.fill(tid('settings-search'), 'gaoji');
		await page.press(tid('settings-search'), 'Enter');
		await page.waitForSelector(`.settings-flash ${tid('prompt-api-base')}, ${tid('prompt-api-base')}.settings-flash`);
		expect(await page.getAttribute(tid('mcp-advanced-toggle'), 'aria-expanded')).toBe('true');
	});

	test('"清空" asks once more for 5 s; "确认清空" clears the rules', async () => {
		const { page, bridge } = await startSettings('system', settingsBridge(keyedView(), keyedView()));
		await page.waitForSelector(tid('allow-rule-row-1'));
		await page.click(tid('allow-rules-clear'));
		expect(await page.textContent(tid('allow-rules-clear-confirm'))).toBe('确认清空');
		await page.waitForSelector(tid('allow-rules-clear'), { timeout: 60_000 });
		expect(await page.textContent(tid('allow-rules-clear'))).toBe('清空');
		await page.click(tid('allow-rules-clear'));
		await page.click(tid('allow-rules-clear-confirm'));
		await page.waitForSelector(tid('allow-rules-empty'));
		expect((await bridge.invokes()).filter((i) => i.cmd === 'clear_allow_rules')).toHaveLength(1);
		expect((await bridge.invokes()).filter((i) => i.cmd === 'get_allow_rules')).toHaveLength(1);
		expect(await statusText(page)).toContain('已清除');
	}, 120_000);

	test('the theme control applies at once, without a save', async () => {
		const { page, bridge } = await startSettings('system', settingsBridge(keyedView(), keyedView()));
		await page.click(tid('settings-theme-dark'));
		expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
		expect(await page.getAttribute(tid('settings-theme-dark'), 'aria-selected')).toBe('true');
		expect(await page.evaluate(() => localStorage.getItem('tavrin-theme'))).toBe('dark');
		expect(await sentSettings(bridge)).toEqual([]);
		await page.click(tid('settings-theme-light'));
		expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
	});

	test('screenshots of the four panes', async () => {
		const view = keyedView({
			llm_profiles: [
				llmProfile({ api_key_set: true, api_key_masked: 'sk-a••••wxyz' }),
				llmProfile({ id: 'k', label: 'Kimi', provider: 'kimi', api_base: 'https://api.moonshot.cn/v1', model: 'kimi-k2.5' })
			],
			mcp_profiles: [account()],
			mcp_servers: [
				mcpServer(),
				mcpServer({ id: 'web', label: 'web', transport: 'http', command: null, args: [], url: 'https://mcp.example.com/mcp', auth_set: true, enabled: false })
			]
		});
		const { page, problems } = await startSettings('model', settingsBridge(view, view));
		for (const tab of ['model', 'account', 'mcp', 'system']) {
			await page.click(tid(`settings-tab-${tab}`));
			await page.waitForSelector(`.settings-pane-title`);
			if (tab === 'account') expect(await page.$(tid('settings-account-dot'))).not.toBeNull();
			if (tab === 'system') await page.waitForSelector(tid('allow-rule-row-0'));
			await page.screenshot({ path: artefactPath(`settings-${tab}.png`) });
		}
		expect(problems).toEqual([]);
	});
});

describe('first-run wizard', () => {
	test('key only: both buttons off; a failed test says so and can be retried', async () => {
		const { page, bridge } = await startFirstRun(settingsBridge(configView(), keyedView(), { test_connection: { err: '401' } }));
		expect(await page.textContent('.firstrun-step')).toBe('步骤 1 / 2');
		await page.fill(tid('fr-key'), 'sk-bad');
		expect(await page.isDisabled(tid('fr-test'))).toBe(true);
		expect(await page.isDisabled(tid('fr-next'))).toBe(true);
		await page.fill(tid('fr-model'), '  deepseek-v4-flash ');
		expect(await page.isDisabled(tid('fr-next'))).toBe(false);
		await page.click(tid('fr-test'));
		await page.waitForSelector(`${tid('fr-test-message')}.firstrun-fail`);
		expect(await page.textContent(tid('fr-test-message'))).toBe('连接失败，请检查密钥与模型名');
		expect(await page.isDisabled(tid('fr-test'))).toBe(false);
		expect((await sentSettings(bridge))[0].args.args).toEqual({
			llm_api_base: 'https://api.deepseek.com',
			llm_model: 'deepseek-v4-flash',
			llm_api_key: 'sk-bad'
		});
		await bridge.answer('test_connection', { ok: true });
		await page.click(tid('fr-test'));
		await page.waitForSelector(`${tid('fr-test-message')}.firstrun-ok`);
		expect(await page.textContent(tid('fr-test-message'))).toBe('连接成功，密钥有效');
		await page.screenshot({ path: artefactPath('firstrun-step1.png') });
	});

	test('custom provider: without an address neither the test nor the next step goes ahead, and it says why', async () => {
		const { page, bridge, problems } = await startFirstRun();
		// the presets bring their own address
		expect(await page.$(tid('fr-api-base'))).toBeNull();
		await page.selectOption('#fr-provider', 'custom');
		expect(await page.getAttribute(tid('fr-model'), 'placeholder')).toBe('如 deepseek-v4-flash');
		await page.fill(tid('fr-key'), 'sk-custom');
		await page.fill(tid('fr-model'), 'my-model');
		await page.fill(tid('fr-api-base'), '   ');
		await page.click(tid('fr-test'));
		expect(await page.textContent(tid('fr-api-base-error'))).toBe('请填写接口地址');
		expect(await page.$(tid('fr-test-message'))).toBeNull();
		await page.click(tid('fr-next'));
		expect(await page.textContent('.firstrun-step')).toBe('步骤 1 / 2');
		await page.screenshot({ path: artefactPath('firstrun-custom-no-base.png') });
		expect(await sentSettings(bridge)).toEqual([]);
		// typing clears the complaint
		await page.fill(tid('fr-api-base'), 'http://127.0.0.1:8080/v1');
		expect(await page.$(tid('fr-api-base-error'))).toBeNull();
		expect(problems).toEqual([]);
	});

	test('custom provider: the address is sent cleaned up; back keeps the values; finish makes the profile active', async () => {
		const BASE = 'https://llm.example.com/v1';
		const after = keyedView({
			active_profile_id: 'custom',
			llm_profiles: [llmProfile(), llmProfile({ id: 'custom', label: '自定义', provider: 'custom', api_base: BASE, model: 'my-model', api_key_set: true })]
		});
		const { page, bridge, problems } = await startFirstRun(settingsBridge(configView(), after, { upsert_llm_profile: { err: '保存失败：磁盘已满' } }));
		await page.selectOption('#fr-provider', 'custom');
		await page.fill(tid('fr-key'), ' sk-custom ');
		await page.fill(tid('fr-model'), 'my-model');
		// a full completions address is cut back to the compatible root, as in the settings
		await page.fill(tid('fr-api-base'), `  ${BASE}/chat/completions/ `);
		await page.click(tid('fr-test'));
		await page.waitForSelector(tid('fr-test-message'));
		expect(await page.inputValue(tid('fr-api-base'))).toBe(BASE);
		await page.click(tid('fr-next'));
		expect(await page.textContent('.firstrun-step')).toBe('步骤 2 / 2');
		expect(await page.textContent(tid('fr-workdir'))).toBe('未选择');
		await page.click(tid('fr-back'));
		expect([await page.inputValue(tid('fr-key')), await page.inputValue(tid('fr-model')), await page.inputValue(tid('fr-api-base'))]).toEqual([
			' sk-custom ',
			'my-model',
			BASE
		]);
		await page.click(tid('fr-next'));
		await page.click(tid('fr-finish'));
		await page.waitForSelector(tid('fr-save-error'));
		expect(await page.textContent(tid('fr-save-error'))).toBe('保存失败：磁盘已满');
		expect(await page.textContent('.firstrun-step')).toBe('步骤 2 / 2');
		await page.screenshot({ path: artefactPath('firstrun-step2.png') });

		await bridge.answer('upsert_llm_profile', { ok: after });
		await page.click(tid('fr-finish'));
		await page.waitForSelector(tid('chat-view'));
		expect(await page.$(tid('firstrun-wizard'))).toBeNull();
		const sent = await sentSettings(bridge);
		expect(sent.map((i) => i.cmd)).toEqual(['test_connection', 'upsert_llm_profile', 'upsert_llm_profile', 'set_active_llm_profile']);
		expect(sent[0].args.args).toEqual({ llm_api_base: BASE, llm_model: 'my-model', llm_api_key: 'sk-custom' });
		expect(sent[2].args.args).toEqual({ id: 'custom', provider: 'custom', api_base: BASE, api_key: 'sk-custom', model: 'my-model' });
		expect(sent[3].args).toEqual({ id: 'custom' });
		// the current session follows the new active profile
		const current = await page.evaluate(() => {
			const s = JSON.parse(localStorage.getItem('tavrin-sessions')!);
			return s.sessions[s.current];
		});
		expect(current).toMatchObject({ llmProfileId: 'custom', llmModel: 'my-model' });
		expect(problems).toEqual([]);
	});

	test('the work-directory dialog opens above the wizard; the global shortcuts do nothing under it', async () => {
		const { page, bridge, problems } = await startFirstRun(settingsBridge(configView(), keyedView(), { set_work_dir: { ok: '/home/me/proj' } }));
		await page.fill(tid('fr-key'), 'sk-1');
		await page.fill(tid('fr-model'), 'deepseek-v4-flash');
		const sessionsBefore = await page.evaluate(() => localStorage.getItem('tavrin-sessions'));
		for (const combo of ['Control+K', 'Control+N', 'Control+Slash', 'Control+Shift+C', 'Control+B', 'Control+Comma']) await page.keyboard.press(combo);
		// the field keeps the keys it types: a shortcut's default was not prevented
		await page.keyboard.press('Control+A');
		await page.keyboard.type('deepseek-v4-pro');
		expect(await page.inputValue(tid('fr-model'))).toBe('deepseek-v4-pro');
		expect(await page.$(tid('command-palette'))).toBeNull();
		expect(await page.$(tid('shortcuts-dialog'))).toBeNull();
		expect(await page.getAttribute('html', 'data-compact')).toBeNull();
		expect(await page.textContent('.firstrun-step')).toBe('步骤 1 / 2');
		expect(await page.evaluate(() => (window as any).__tavrinView())).toBe('settings');
		expect(await page.evaluate(() => localStorage.getItem('tavrin-sessions'))).toBe(sessionsBefore);
		expect((await bridge.invokes()).map((i) => i.cmd)).not.toContain('set_compact_mode');

		await page.click(tid('fr-next'));
		await page.click(tid('fr-pick-dir'));
		await page.waitForSelector(tid('workdir-dialog'));
		// what lies under the dialog's field is the field, not the wizard
		const onTop = await page.$eval(tid('workdir-input'), (el) => {
			const r = el.getBoundingClientRect();
			return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === el;
		});
		expect(onTop).toBe(true);
		await page.screenshot({ path: artefactPath('firstrun-workdir-dialog.png') });
		await page.fill(tid('workdir-input'), '~/proj');
		await page.click(tid('workdir-confirm'));
		await page.waitForSelector(tid('workdir-dialog'), { state: 'detached' });
		expect(await page.textContent(tid('fr-workdir'))).toBe('/home/me/proj');
		// Esc closes the dialog and leaves the wizard where it was
		await page.click(tid('fr-pick-dir'));
		await page.waitForSelector(tid('workdir-dialog'));
		await page.keyboard.press('Escape');
		await page.waitForSelector(tid('workdir-dialog'), { state: 'detached' });
		expect(await page.textContent('.firstrun-step')).toBe('步骤 2 / 2');
		expect(problems).toEqual([]);
	});

	test('"跳过，去设置" opens the model pane of the first-run settings', async () => {
		const { page } = await startFirstRun();
		await page.click(tid('firstrun-skip'));
		await page.waitForSelector(tid('firstrun-wizard'), { state: 'detached' });
		expect(await page.getAttribute(tid('settings-tab-model'), 'class')).toContain('settings-nav-item-active');
		expect(await page.textContent(tid('settings-save'))).toBe('保存并开始');
	});
});
