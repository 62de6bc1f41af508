// The settings search: every control a user may look for, found by its title,
// English words, pinyin or its pane's name.
import { fuzzyScore } from '$lib/fuzzy';

export type SettingsTabKey = 'model' | 'account' | 'mcp' | 'system';

export interface SettingsSearchEntry {
	id: string;
	tab: SettingsTabKey;
	tabLabel: string;
	title: string;
	keywords: readonly string[];
	/** data-testid of the element to show. */
	target: string;
	/** Unfolds what hides the target. */
	before?: 'unfold-account-advanced';
}

export const TAB_LABELS: Record<SettingsTabKey, string> = { model: '模型', account: '账号', mcp: 'MCP', system: '通用' };

const entry = (
	id: string,
	tab: SettingsTabKey,
	title: string,
	keywords: string[],
	target: string,
	before?: SettingsSearchEntry['before']
): SettingsSearchEntry => ({ id, tab, tabLabel: TAB_LABELS[tab], title, keywords, target, ...(before ? { before } : {}) });

export const settingsSearchIndex: readonly SettingsSearchEntry[] = [
	entry('model-add', 'model', '添加模型', ['add model', 'new', 'tianjia', 'xinzeng'], 'settings-profile-add'),
	entry('model-provider', 'model', '提供商', ['provider', 'deepseek', 'openai', 'tigongshang', 'jizuo', '基座'], 'profile-provider'),
	entry('model-name', 'model', '模型名称', ['model', 'name', 'moxing', 'gpt', 'glm'], 'profile-model'),
	entry('model-api-base', 'model', '接口地址', ['api base', 'url', 'jiekou', 'dizhi'], 'profile-api-base'),
	entry('model-api-key', 'model', 'API Key', ['api key', 'key', 'miyao', '密钥', 'mima'], 'api-key-input'),
	entry('model-default', 'model', '设为默认', ['default', 'moren'], 'settings-profile-default'),
	entry('model-local-vision', 'model', '本地视觉描述', ['local vision', '本地视觉', '图片', '描述', 'ollama', 'qwen'], 'settings-model-local-vision'),
	entry('account-connect', 'account', '连接账号', ['connect', 'login', 'lianjie', 'denglu', '登录'], 'account-connect-web'),
	entry('account-add', 'account', '添加账号', ['add account', 'tianjia'], 'settings-mcp-add'),
	entry('account-name', 'account', '账号名称', ['name', 'label', 'mingcheng'], 'mcp-label'),
	entry('account-token', 'account', '账号 Token', ['token', 'account token'], 'api-token-input'),
	entry('account-api-base', 'account', '服务地址', ['server', 'url', 'fuwu', 'dizhi', 'gaoji'], 'prompt-api-base', 'unfold-account-advanced'),
	entry('account-sediment', 'account', '沉淀目标', ['sediment', 'explore', 'gongkai', 'chendian', '公共库', '个人库'], 'settings-sediment-visibility'),
	entry('mcp-add', 'mcp', '添加服务', ['add server', 'mcp', 'fuwu'], 'settings-server-add'),
	entry('mcp-import', 'mcp', '导入 JSON', ['import', 'json', 'daoru'], 'settings-server-import'),
	entry('mcp-json', 'mcp', '服务配置 JSON', ['config', 'json', 'peizhi'], 'server-json'),
	entry('system-theme', 'system', '外观', ['theme', 'dark', 'light', 'waiguan', 'zhuti', '主题', '深色', '浅色'], 'settings-theme'),
	entry('system-max-iter', 'system', '最大迭代', ['iteration', 'max', 'diedai', '迭代'], 'settings-max-iterations'),
	entry('system-allow-rules', 'system', '允许规则', ['allow', 'rules', 'allowed', 'quanxian', 'yuze', 'jizhu', '记住', '规则', '权限'], 'allow-rules'),
	entry('system-auto-continue', 'system', '自动续跑', ['continue', 'auto', 'xupao', 'zidong'], 'settings-auto-continue'),
	entry('system-update', 'system', '应用更新', ['update', 'version', 'gengxin', 'shengji', 'banben', '更新', '版本'], 'check-update')
];

/** The entries matching the query, best first (ties keep index order); [] for a blank query. */
export function searchSettings(query: string, index: readonly SettingsSearchEntry[] = settingsSearchIndex): SettingsSearchEntry[] {
	if (query.trim() === '') return [];
	const scored: { entry: SettingsSearchEntry; score: number; at: number }[] = [];
	index.forEach((e, at) => {
		let best: number | null = null;
		for (const text of [e.title, ...e.keywords, e.tabLabel]) {
			const s = fuzzyScore(query, text);
			if (s !== null && (best === null || s > best)) best = s;
		}
		if (best !== null) scored.push({ entry: e, score: best, at });
	});
	scored.sort((a, b) => b.score - a.score || a.at - b.at);
	return scored.map((s) => s.entry);
}

/** Where a search hit flashes: the nearest enclosing row, group, toolbar or banner. */
export const FLASH_CONTAINERS = '.pref-row, .pref-group, .model-toolbar, .account-connect-banner';
export const FLASH_CLASS = 'settings-flash';
export const FLASH_MS = 1700;
