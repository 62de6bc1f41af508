// The settings form's controller over the mock bridge: what it sends, in which
// order, what it keeps of the answers, and when it lets the user into the chat.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AnswerTable, MockControl } from '../../../tests/mock-bridge';
import { stubBridge } from '../../../tests/bridge-stub';
import { MemoryStorage, useStorage } from '../../../tests/memory-storage';
import { account, configView, keyedView, llmProfile, mcpServer } from '../../../tests/settings-fixtures';
import type { ConfigView } from '$lib/api';

type ControllerModule = typeof import('$lib/settings/controller.svelte');

interface Setup {
	c: InstanceType<ControllerModule['SettingsController']>;
	bridge: MockControl;
	nav: { view: string; settingsFirstRun: boolean; settingsFromChat: boolean; shown: string[]; showChat(r?: string): void };
	diag: { lines: [string, string][]; last: string | null };
	session: MemoryStorage;
	local: MemoryStorage;
	config: typeof import('$lib/stores/config').config;
	sent(cmd?: string): { cmd: string; args: any }[];
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

async function setup(view: ConfigView | null, table: AnswerTable = {}, local: Record<string, string> = {}): Promise<Setup> {
	vi.resetModules();
	const localStorage = useStorage(local);
	const session = new MemoryStorage();
	vi.stubGlobal('sessionStorage', session);
	const bridge = stubBridge({ clear_agent_session: { ok: null }, frontend_log: { ok: null }, ...table });
	const { SettingsController } = await import('$lib/settings/controller.svelte');
	const { config } = await import('$lib/stores/config');
	const nav = {
		view: 'settings',
		settingsFirstRun: false,
		settingsFromChat: false,
		shown: [] as string[],
		showChat(reason = 'showChat') {
			this.view = 'chat';
			this.shown.push(reason);
		}
	};
	const diag = { lines: [] as [string, string][], last: null as string | null };
	const c = new SettingsController(nav, {
		log: (text, level = 'info') => {
			diag.lines.push([level, text]);
			if (level === 'error') diag.last = text;
		},
		error: (e, context) => {
			diag.lines.push(['error', `${context}: ${String(e)}`]);
			diag.last = `${context}: ${String(e)}`;
		},
		lastError: () => diag.last,
		clearLastError: () => (diag.last = null)
	});
	if (view) {
		config.set(view);
		c.syncFromConfig(view);
		c.hydratedFromConfig = true;
	}
	return {
		c,
		bridge,
		nav,
		diag,
		session,
		local: localStorage,
		config,
		sent: (cmd) => bridge.invokes().filter((i) => cmd === undefined || i.cmd === cmd) as { cmd: string; args: any }[]
	};
}

beforeEach(() => {
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

const commands = (s: Setup) =>
	s
		.sent()
		.map((i) => i.cmd)
		.filter((c) => c !== 'frontend_log' && c !== 'clear_agent_session');

describe('filling the form', () => {
	test('profile, account and server rows load; retired model names are migrated', async () => {
		const view = configView({
			llm_profiles: [llmProfile({ model: 'deepseek-chat', api_key_set: true }), llmProfile({ id: 'o', label: '', provider: 'openai' })],
			mcp_profiles: [account({ api_base: 'http://127.0.0.1:9/', api_token_set: true, api_token_masked: 'ab••••cd' })],
			mcp_servers: [mcpServer()],
			max_iterations: 0,
			sediment_visibility: 'weird'
		});
		const { c } = await setup(view);
		expect([c.selectedProfileId, c.model, c.apiKeyStored, c.maxIterations, c.sedimentVisibility]).toEqual([
			'default',
			'deepseek-v4-flash',
			true,
			25,
			'explore'
		]);
		expect([c.apiTokenStored, c.apiTokenMasked, c.showMcpAdvanced, c.usingCustomMcpBase]).toEqual([true, 'ab••••cd', true, true]);
		expect([c.selectedServerId, JSON.parse(c.serverJsonText).command]).toEqual(['fs', 'npx']);
		c.selectProfile('o');
		expect([c.profileLabel, c.provider]).toEqual(['o', 'openai']);
		c.selectProfile('missing');
		expect(c.selectedProfileId).toBe('o');
	});

	test('no rows: the top-level fields fill the form', async () => {
		const { c } = await setup(
			configView({ llm_profiles: [], mcp_profiles: [], active_profile_id: null, active_mcp_id: null, llm_model: 'deepseek-reasoner', llm_api_key_set: true })
		);
		expect([c.selectedProfileId, c.profileLabel, c.model, c.apiKeyStored, c.selectedMcpId]).toEqual([
			'default',
			'DeepSeek',
			'deepseek-v4-flash',
			true,
			'default'
		]);
	});
});

describe('provider change and new rows', () => {
	test('a preset fills base, a model of its own and its label; custom keeps them', async () => {
		const { c } = await setup(configView({ llm_profiles: [llmProfile(), llmProfile({ id: 'k', label: 'Kimi' })] }));
		c.lastTestOk = true;
		c.provider = 'kimi';
		c.onProviderChange();
		expect([c.apiBase, c.model, c.profileLabel, c.lastTestOk]).toEqual(['https://api.moonshot.cn/v1', 'kimi-k2.5', 'Kimi 2', null]);
		c.provider = 'custom';
		c.onProviderChange();
		// "Kimi 2" is no preset's label: it stays
		expect([c.apiBase, c.model, c.profileLabel]).toEqual(['https://api.moonshot.cn/v1', 'kimi-k2.5', 'Kimi 2']);
		c.profileLabel = 'OpenAI';
		c.onProviderChange();
		expect(c.profileLabel).toBe('自定义');
		c.profileLabel = 'mine';
		c.provider = 'openai';
		c.onProviderChange();
		expect(c.profileLabel).toBe('mine');
	});

	test('adding a custom profile while "自定义" exists proposes "自定义 2"', async () => {
		const { c } = await setup(configView({ llm_profiles: [llmProfile(), llmProfile({ id: 'c', label: '自定义', provider: 'custom' })] }));
		c.onAddProfile();
		expect(c.selectedProfileId).toMatch(/^p[0-9a-z]+$/);
		expect([c.provider, c.profileLabel, c.apiKeyStored, c.tab]).toEqual(['custom', '自定义 2', false, 'model']);
		c.onAddMcpProfile();
		expect([c.mcpLabel, c.tab]).toEqual(['Orbelwright 2', 'account']);
	});
});

describe('the chat buttons and the last test', () => {
	test('canGoChat and goChat follow lastTestOk through edits and tests', async () => {
		const s = await setup(keyedView(), { test_connection: { ok: true } });
		const { c } = s;
		expect(c.canGoChat(s.config.get())).toBe(true);
		// a typed, untested key hides the buttons
		c.apiKey = 'sk-new';
		c.markKeyDirty();
		expect(c.canGoChat(s.config.get())).toBe(false);
		await c.goChat();
		expect([c.status, c.statusError, s.nav.shown]).toEqual(['请先测试连接，确认密钥可用', true, []]);
		// a failed test stays failed through later edits
		s.bridge.answer('test_connection', { ok: false });
		expect(await c.verifyModelConnection()).toBe(false);
		c.apiKey = 'sk-other';
		c.markKeyDirty();
		expect([c.lastTestOk, c.canGoChat(s.config.get())]).toEqual([false, false]);
		await c.goChat();
		expect(c.status).toBe('模型未连通，请先测试连接');
		// a passed test opens them; the next edit makes it "untested" again
		s.bridge.answer('test_connection', { ok: true });
		expect(await c.verifyModelConnection()).toBe(true);
		expect([c.status, c.canGoChat(s.config.get())]).toEqual(['已连接', true]);
		c.markKeyDirty();
		expect([c.lastTestOk, c.canGoChat(s.config.get())]).toEqual([null, false]);
		// loading a profile forgets the test
		c.lastTestOk = false;
		c.selectProfile('default');
		expect([c.lastTestOk, c.apiKey, c.canGoChat(s.config.get())]).toEqual([null, '', true]);
	});

	test('a thrown test is a failed test, shown through the model texts', async () => {
		const { c } = await setup(keyedView(), { test_connection: { err: '401 Unauthorized' } });
		c.apiKey = 'k';
		expect(await c.verifyModelConnection()).toBe(false);
		expect([c.lastTestOk, c.status, c.statusError]).toEqual([false, 'API Key 无效，请检查后重试', true]);
	});

	test('no key anywhere: goChat goes to the model pane', async () => {
		const s = await setup(configView());
		s.c.tab = 'system';
		expect(s.c.canGoChat(s.config.get())).toBe(false);
		await s.c.goChat();
		expect([s.c.status, s.c.tab, commands(s)]).toEqual(['请先填写 API Key，并测试连接', 'model', []]);
	});
});

describe('saving', () => {
	const table: AnswerTable = {
		test_connection: { ok: true },
		upsert_llm_profile: { ok: keyedView() },
		save_config: { ok: keyedView() }
	};

	test('save(true): test, profile, scalars, then the chat; the typed key is sent once and cleared', async () => {
		const s = await setup(configView(), table);
		const { c } = s;
		s.nav.settingsFirstRun = true;
		c.apiKey = ' sk-typed ';
		c.apiBase = 'https://api.deepseek.com/chat/completions/';
		c.model = 'deepseek-chat';
		c.maxIterations = 40;
		c.localVisionEnabled = false;
		await c.save(true);
		expect(commands(s)).toEqual(['test_connection', 'upsert_llm_profile', 'save_config']);
		expect(s.sent('test_connection')[0].args.args).toEqual({
			profile_id: 'default',
			llm_api_key: 'sk-typed',
			llm_api_base: 'https://api.deepseek.com',
			llm_model: 'deepseek-v4-flash'
		});
		expect(s.sent('upsert_llm_profile')[0].args.args).toEqual({
			id: 'default',
			label: 'DeepSeek',
			provider: 'deepseek',
			api_base: 'https://api.deepseek.com',
			model: 'deepseek-v4-flash',
			api_key: 'sk-typed'
		});
		expect(s.sent('save_config')[0].args.updates).toEqual({
			max_iterations: '40',
			sediment_visibility: 'explore',
			local_vision_enabled: 'false',
			local_vision_api_base: 'http://127.0.0.1:11434/v1',
			local_vision_model: 'qwen3-vl:8b'
		});
		expect([c.apiKey, c.apiKeyStored, c.saving]).toEqual(['', true, false]);
		expect(s.nav.shown).toEqual(['save-and-start']);
		expect(s.session.data.get('tavrin-workdir-nudge')).toBe('1');
		expect(s.config.get()).toEqual(keyedView());
	});

	test('a stored key sends no api_key; a failed test of a changed profile saves nothing', async () => {
		const s = await setup(keyedView(), { ...table, test_connection: { ok: false } });
		s.c.tab = 'model';
		s.c.model = 'deepseek-v4-pro';
		await s.c.save(true);
		expect(commands(s)).toEqual(['test_connection']);
		expect(s.sent('test_connection')[0].args.args).not.toHaveProperty('llm_api_key');
		expect([s.c.status, s.c.tab, s.nav.shown]).toEqual(['模型连接失败', 'model', []]);
		expect(s.diag.lines).toContainEqual(['info', 'save blocked: model test failed']);
		s.bridge.answer('test_connection', { ok: true });
		await s.c.save(true);
		expect(commands(s)).toEqual(['test_connection', 'test_connection', 'upsert_llm_profile', 'save_config']);
	});

	test('a save tests only what it changes: other panes and an unchanged profile send no model test', async () => {
		const s = await setup(keyedView(), table);
		for (const tab of ['system', 'model'] as const) {
			s.c.tab = tab;
			await s.c.save(true);
		}
		expect(commands(s)).toEqual(['save_config', 'upsert_llm_profile', 'save_config']);
		expect(s.nav.shown).toEqual(['save-and-start', 'save-and-start']);
	});

	test('no key on the system pane: model pane, "请先填写 API Key", nothing sent', async () => {
		const s = await setup(configView(), { ...table, save_config: { ok: configView() } });
		s.c.tab = 'system';
		await s.c.save(true);
		expect([s.c.status, s.c.statusError, s.c.tab, commands(s), s.nav.shown]).toEqual(['请先填写 API Key', true, 'model', [], []]);
		expect(s.diag.lines).toContainEqual(['error', 'save blocked: missing API key']);
	});

	test('a refused pane record stops the save before the scalars', async () => {
		const s = await setup(keyedView(), table);
		s.c.tab = 'mcp';
		await s.c.save(true);
		expect([s.c.status, commands(s)]).toEqual(['配置无效', []]);
		s.c.onAddMcpServer();
		s.c.serverJsonText = '{"type": "sse"}';
		await s.c.save(true);
		expect([s.c.status, s.c.tab]).toEqual(['远程服务须有 url', 'mcp']);
		expect(commands(s)).not.toContain('save_config');
		s.c.tab = 'model';
		s.c.model = '  ';
		await s.c.save(false);
		expect(s.c.status).toBe('请填写模型名称');
	});

	test('a failed command keeps what was typed and maps the error', async () => {
		const s = await setup(configView(), { ...table, upsert_llm_profile: { err: 'request timed out' } });
		s.c.apiKey = 'sk-x';
		await s.c.save(true);
		expect([s.c.status, s.c.apiKey, s.c.saving]).toEqual(['连接超时，请检查网络或 API 地址', 'sk-x', false]);
		expect(s.diag.lines.at(-1)?.[1]).toMatch(/^save: /);
	});

	test('an unfilled form also saves the model profile', async () => {
		const s = await setup(null, table);
		s.c.tab = 'system';
		s.c.model = 'deepseek-v4-pro';
		await s.c.save(false);
		expect(commands(s)).toEqual(['upsert_llm_profile', 'save_config']);
	});
});

describe('list actions', () => {
	test('deleting the only profile or account is refused without a command', async () => {
		const s = await setup(configView());
		await s.c.onDeleteProfile();
		expect([s.c.status, s.c.statusError]).toEqual(['至少保留一套模型配置', true]);
		await s.c.onDeleteMcpProfile();
		expect(s.c.status).toBe('至少保留一套账号配置');
		expect(commands(s)).toEqual([]);
	});

	test('an unsaved server: delete returns to the first saved one, toggle asks for a save', async () => {
		const s = await setup(configView({ mcp_servers: [mcpServer()] }));
		s.c.onAddMcpServer();
		await s.c.onToggleServerEnabled();
		expect(s.c.status).toBe('请先保存服务');
		await s.c.onDeleteMcpServer();
		expect([s.c.selectedServerId, commands(s)]).toEqual(['fs', []]);
	});

	test('import counts the servers of the answer; an empty box sends nothing', async () => {
		const answer = configView({ mcp_servers: [mcpServer(), mcpServer({ id: 'b' })] });
		const s = await setup(configView(), { import_mcp_servers: { ok: answer } });
		s.c.mcpImportJson = '   ';
		await s.c.onImportMcpJson();
		expect([s.c.status, commands(s)]).toEqual(['请粘贴 mcpServers JSON', []]);
		s.c.showMcpImport = true;
		s.c.mcpImportJson = ' {"mcpServers": {}} ';
		await s.c.onImportMcpJson();
		expect(s.sent('import_mcp_servers')[0].args).toEqual({ args: { json: '{"mcpServers": {}}', replace: false } });
		expect([s.c.status, s.c.showMcpImport, s.c.mcpImportJson, s.c.tab]).toEqual(['已导入，当前共 2 个服务', false, '', 'mcp']);
	});

	test('account probes: chip meta after test, token edit and failed test', async () => {
		const s = await setup(configView({ mcp_profiles: [account({ api_token_set: true })] }), {
			save_config: { ok: configView({ mcp_profiles: [account({ api_token_set: true })] }) },
			upsert_mcp_profile: { ok: configView({ mcp_profiles: [account({ api_token_set: true })] }) },
			upsert_llm_profile: { ok: configView({ mcp_profiles: [account({ api_token_set: true })] }) },
			test_orbelwright: { ok: 'token ok' }
		});
		const row = () => s.c.mcpProfiles[0];
		expect(s.c.mcpChipMeta(row())).toBe('已保存');
		s.c.tab = 'account';
		await s.c.onTestOrbelwright();
		expect([s.c.status, s.c.statusError, s.c.mcpChipMeta(row())]).toEqual(['token ok', false, '可用']);
		s.c.markTokenDirty();
		expect(s.c.mcpChipMeta(row())).toBe('已保存');
		s.bridge.answer('test_orbelwright', { err: 'HTTP 401' });
		await s.c.onTestOrbelwright();
		expect([s.c.status, s.c.mcpChipMeta(row())]).toEqual(['Token 无效或未填写，请检查后重试', '已失效']);
		expect(s.c.mcpChipMeta(account())).toBe('未设置');
	});
});

describe('the update button', () => {
	test.each([
		[{ err: 'Error: offline' }, 'offline', false],
		[{ err: 'x'.repeat(121) }, '检查更新失败，请稍后重试', false],
		[{ err: 'Error:  ' }, '检查更新失败', false],
		[{ ok: { available: false, current_version: '1.0.0', latest_version: '', release_notes: '', download_url: '' } }, '已是最新版本', false],
		[{ ok: { available: true, current_version: '1.0.0', latest_version: '1.1.0', release_notes: '', download_url: '' } }, '发现新版本', true]
	])('check %j → %j', async (answer, status, install) => {
		const s = await setup(configView(), { check_update: answer as any });
		await s.c.onUpdateClick();
		expect([s.c.status, s.c.installMode]).toEqual([status, install]);
	});

	test('install mode: a failed install shows its text, long ones a fixed sentence; a failed check leaves install mode', async () => {
		const s = await setup(configView(), {
			check_update: { ok: { available: true, current_version: '1.0.0', latest_version: '1.1.0', release_notes: '', download_url: '' } },
			install_update: { err: 'Error: signature mismatch' }
		});
		await s.c.onUpdateClick();
		expect(s.c.updateText).toBe('当前 1.0.0 · 可更新至 1.1.0');
		await s.c.onUpdateClick();
		expect([s.c.status, s.c.statusError]).toEqual(['signature mismatch', true]);
		s.bridge.answer('install_update', { err: 'e'.repeat(101) });
		await s.c.onUpdateClick();
		expect(s.c.status).toBe('安装更新失败，请稍后重试');
		expect(commands(s)).toEqual(['check_update', 'install_update', 'install_update']);
		s.c.installMode = false;
		s.bridge.answer('check_update', { err: 'down' });
		await s.c.onUpdateClick();
		expect(s.c.installMode).toBe(false);
	});

	test('after a successful install the button restarts the program', async () => {
		const s = await setup(configView(), {
			check_update: { ok: { available: true, current_version: '1.0.0', latest_version: '1.1.0', release_notes: '', download_url: '' } },
			install_update: { ok: null },
			'plugin:process|restart': { ok: null }
		});
		await s.c.onUpdateClick();
		await s.c.onUpdateClick();
		expect([s.c.status, s.c.statusError, s.c.updateText]).toEqual(['更新已安装，重启后生效', false, '更新已安装，重启后生效']);
		expect([s.c.installMode, s.c.updateInstalled]).toEqual([false, true]);
		await s.c.onUpdateClick();
		expect(commands(s)).toEqual(['check_update', 'install_update', 'plugin:process|restart']);
	});

	test('the page keeps its own install state: after its install it offers the restart, whatever the banner does', async () => {
		const available = { available: true, current_version: '1.0.0', latest_version: '1.1.0', release_notes: '', download_url: '' };
		const s = await setup(configView(), { check_update: { ok: available }, install_update: { ok: null }, 'plugin:process|restart': { ok: null } });
		const { updateChecker: banner } = await import('$lib/stores/banners.svelte');
		await banner.checkNow();
		banner.dismiss();
		await s.c.onUpdateClick();
		await s.c.onUpdateClick();
		// a dismissed banner stays dismissed
		expect([banner.phase, s.c.updateInstalled]).toEqual(['dismissed', true]);
		await banner.checkNow();
		expect(banner.phase).toBe('dismissed');

		const t = await setup(configView(), { check_update: { ok: available }, install_update: { ok: null }, 'plugin:process|restart': { ok: null } });
		const { updateChecker: other } = await import('$lib/stores/banners.svelte');
		await other.checkNow();
		await t.c.onUpdateClick();
		await t.c.onUpdateClick();
		expect([other.phase, t.c.updateInstalled]).toEqual(['available', true]);
		// "稍后" on the banner after its own install leaves the page's offer standing
		await other.install();
		other.dismiss();
		expect([other.phase, t.c.updateInstalled]).toEqual(['dismissed', true]);
		await t.c.onUpdateClick();
		expect(commands(t)).toEqual(['check_update', 'check_update', 'install_update', 'install_update', 'plugin:process|restart']);
	});
});

describe('entering the chat', () => {
	test("binds the current session to the form's profile and model", async () => {
		const s = await setup(
			keyedView({ llm_profiles: [llmProfile({ api_key_set: true }), llmProfile({ id: 'k', provider: 'kimi', model: 'kimi-k2.5', api_key_set: true })] })
		);
		s.c.selectProfile('k');
		await s.c.goChat({ preventDefault() {}, stopPropagation() {}, currentTarget: { dataset: { testid: 'settings-go-chat' } } } as any);
		expect(s.nav.shown).toEqual(['settings-go-chat']);
		const stored = JSON.parse(s.local.data.get('tavrin-sessions')!);
		expect(stored.sessions[stored.current]).toMatchObject({ llmProfileId: 'k', llmModel: 'kimi-k2.5' });
		expect(s.diag.lines).toContainEqual(['info', 'goChat click (settings-go-chat) key=true fromChat=false']);
		expect(s.c.status).toBe('');
	});

	test("back to the chat: the buttons follow the last test, and the session takes the form's profile and model", async () => {
		const s = await setup(keyedView(), { test_connection: { err: 'Model deepseek-v4-flsh not found' } });
		const { c } = s;
		s.nav.settingsFromChat = true;
		const session = () => {
			const stored = JSON.parse(s.local.data.get('tavrin-sessions')!);
			return stored.sessions[stored.current];
		};
		// its failed test hides the way back and refuses it: nothing is bound
		c.model = 'deepseek-v4-flsh';
		c.markKeyDirty();
		s.nav.view = 'settings';
		expect(await c.verifyModelConnection()).toBe(false);
		expect([c.status, c.canGoChat(s.config.get())]).toEqual(['模型名称不可用，请更换后重试', false]);
		await c.goChat();
		expect([c.status, s.nav.shown]).toEqual(['模型未连通，请先测试连接', []]);
		// a model typed beside the stored key and tested goes with the session
		c.model = 'deepseek-v4-pro';
		s.bridge.answer('test_connection', { ok: true });
		expect(await c.verifyModelConnection()).toBe(true);
		await c.goChat();
		expect(s.nav.shown).toEqual(['goChat']);
		expect(session()).toMatchObject({ llmProfileId: 'default', llmModel: 'deepseek-v4-pro' });
		// an old alias is bound as its new name
		c.model = 'deepseek-chat';
		await c.goChat();
		expect(session()).toMatchObject({ llmProfileId: 'default', llmModel: 'deepseek-v4-flash' });
		// a blank model binds nothing
		c.model = '  ';
		await c.goChat();
		expect(s.nav.shown).toEqual(['goChat', 'goChat', 'goChat']);
		expect(session()).toMatchObject({ llmProfileId: 'default', llmModel: 'deepseek-v4-flash' });
	});

	test('a mount error about broken data resets the sessions and keeps the old ones aside', async () => {
		const old = JSON.stringify({ current: 'a', sessions: { a: { id: 'a', title: 'old', createdAt: 1, updatedAt: 1, messages: [] } } });
		const s = await setup(keyedView(), {}, { 'tavrin-sessions': old });
		s.nav.showChat = function (reason = 'showChat') {
			this.view = 'chat';
			this.shown.push(reason);
			// the chat view fails to mount on the first try
			if (this.shown.length === 1) queueMicrotask(() => (s.diag.last = "Cannot read properties of undefined (reading 'length')"));
		};
		await s.c.navigateToChat('goChat');
		await settle();
		expect(s.nav.shown).toEqual(['goChat', 'goChat-recovered']);
		expect(s.c.status).toBe('聊天记录已修复，已进入新会话');
		expect(s.diag.last).toBeNull();
		// the transcripts as stored just before the reset are kept aside
		expect(JSON.parse(s.local.data.get('tavrin-sessions-backup')!).sessions.a).toMatchObject({ title: 'old' });
		const now = JSON.parse(s.local.data.get('tavrin-sessions')!);
		expect(Object.keys(now.sessions)).not.toContain('a');
	});

	test('a router that stays in settings is reported', async () => {
		const s = await setup(keyedView());
		s.nav.showChat = () => {};
		await s.c.navigateToChat('goChat');
		expect([s.c.status, s.c.statusError]).toEqual(['导航失败：期望 chat，实际 settings', true]);
		expect(s.diag.lines.at(-1)).toEqual(['error', '导航失败：期望 chat，实际 settings']);
	});
});

describe('allow rules', () => {
	const rules = [
		{ tool: 'bash', scope: 'command', value: 'ls' },
		{ tool: 'write_file', scope: 'path', value: '/w' }
	];
	test('loaded once; remove sends the row; a missing index sends nothing', async () => {
		const s = await setup(configView(), {
			get_allow_rules: { ok: rules },
			remove_allow_rule: { ok: [rules[1]] },
			clear_allow_rules: { ok: [] }
		});
		await s.c.loadAllowRules();
		expect([s.c.allowRules, s.c.allowRulesLoaded, s.c.status]).toEqual([rules, true, '']);
		await s.c.removeAllowRule(5);
		await s.c.removeAllowRule(0);
		expect(s.sent('remove_allow_rule').map((i) => i.args)).toEqual([{ tool: 'bash', scope: 'command', value: 'ls' }]);
		expect([s.c.allowRules, s.c.status]).toEqual([[rules[1]], '已删除']);
		await s.c.clearAllowRules();
		expect([s.c.allowRules, s.c.status]).toEqual([[], '已清除']);
	});
});
