// The settings form's pure rules: API base clean-up, model aliases, new ids and
// labels, the MCP server editor's JSON in both directions, the update button's
// texts and the status check mark.
import type { McpServerInput, McpServerView } from '$lib/api';

/** The maker's website: the default service base of an account. One build setting. */
export const SITE_ROOT: string = import.meta.env.VITE_TAVRIN_SITE_ROOT || 'https://www.orbelwright.com';

/** The site root without the leading "www.". */
/** The name of an account that was given none. */
export const DEFAULT_ACCOUNT_LABEL = 'Orbelwright';

export function bareSiteRoot(root: string = SITE_ROOT): string {
	return root.replace(/^(https?:\/\/)www\./i, '$1');
}

/** Whether `base` (trimmed, one trailing "/" dropped) is set and is neither form of the site root. */
export function isCustomSiteBase(base: string, root: string = SITE_ROOT): boolean {
	const b = base.trim().replace(/\/$/, '');
	return b !== '' && b !== root && b !== bareSiteRoot(root);
}

/** "…/v1/chat/completions//" → "…/v1": the OpenAI-compatible root. */
export function normalizeApiBase(text: string): string {
	let base = text.trim();
	if (base === '') return '';
	base = base.replace(/\/+$/, '');
	base = base.replace(/\/chat\/completions$/i, '');
	base = base.replace(/\/completions$/i, '');
	return base.replace(/\/+$/, '');
}

const RETIRED_MODELS: Record<string, string> = {
	'deepseek-chat': 'deepseek-v4-flash',
	'deepseek-reasoner': 'deepseek-v4-flash'
};

export function migrateModelAlias(name: string): string {
	return Object.hasOwn(RETIRED_MODELS, name) ? RETIRED_MODELS[name] : name;
}

/** "p" + milliseconds in base 36 + three random base-36 characters. */
export function newProfileId(now: number = Date.now(), random: () => number = Math.random): string {
	let tail = '';
	for (let i = 0; i < 3; i++) tail += Math.floor(random() * 36).toString(36);
	return 'p' + now.toString(36) + tail;
}

export interface LabelledRow {
	id: string;
	label?: string | null;
}

/** `label`, or the first of "label 2", "label 3" … no other row uses. */
export function uniqueLabelAmong(label: string, rows: readonly LabelledRow[], editingId: string): string {
	const taken = new Set(rows.filter((r) => r.id !== editingId).map((r) => (r.label ?? '').trim() || r.id));
	if (!taken.has(label)) return label;
	for (let n = 2; ; n++) {
		const candidate = `${label} ${n}`;
		if (!taken.has(candidate)) return candidate;
	}
}

/** Stands in the editor for a stored secret header; never sent back. */
export const SAVED_HEADER_PLACEHOLDER = '(已保存，改写请填新 Token)';

export const mcpServerTemplate = '{\n  "command": "npx",\n  "args": ["-y", "@modelcontextprotocol/server-filesystem"]\n}';

/** One server as an "mcpServers" entry, two-space indented, keys in a fixed order. */
export function serverToEditorJson(server: McpServerView): string {
	const out: Record<string, unknown> = {};
	if (server.label && server.label !== server.id) out.name = server.label;
	if (server.transport === 'sse' || server.transport === 'http') out.type = server.transport;
	if (server.command) out.command = server.command;
	if (server.args && server.args.length > 0) out.args = [...server.args];
	if (server.env && Object.keys(server.env).length > 0) out.env = { ...server.env };
	if (server.cwd) out.cwd = server.cwd;
	if (server.url) out.url = server.url;
	if (server.auth_set) out.headers = { Authorization: SAVED_HEADER_PLACEHOLDER };
	return JSON.stringify(out, null, 2);
}

export const EDITOR_TEXTS = {
	badJson: 'JSON 无效',
	notObject: '须为 JSON 对象',
	stdioNeedsCommand: 'stdio 须有 command',
	remoteNeedsUrl: '远程服务须有 url'
} as const;

export type ParsedServer = { ok: true; server: McpServerInput } | { ok: false; error: string };

const nonBlank = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

/** The editor's text as a server record, or the fault in the editor's words. */
export function parseServerEditorJson(id: string, text: string, enabled: boolean): ParsedServer {
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return { ok: false, error: EDITOR_TEXTS.badJson };
	}
	if (value === null || typeof value !== 'object' || Array.isArray(value)) {
		return { ok: false, error: EDITOR_TEXTS.notObject };
	}
	const o = value as Record<string, unknown>;
	const command = nonBlank(o.command);
	const url = nonBlank(o.url) ?? nonBlank(o.serverUrl);
	const rawType = typeof o.type === 'string' ? o.type : typeof o.transport === 'string' ? o.transport : '';
	const type = rawType.trim().toLowerCase();
	let transport: string;
	if (type === 'sse' || type === 'http+sse') transport = 'sse';
	else if (type === 'http' || type === 'streamable-http' || type === 'streamable_http' || url) transport = 'http';
	else transport = 'stdio';
	if (transport === 'stdio' && !command) return { ok: false, error: EDITOR_TEXTS.stdioNeedsCommand };
	if (transport !== 'stdio' && !url) return { ok: false, error: EDITOR_TEXTS.remoteNeedsUrl };

	const args = Array.isArray(o.args) ? o.args.filter((a): a is string => typeof a === 'string') : [];
	// Stored values arrive masked; sent back unchanged they keep what is stored.
	const env: Record<string, string> = {};
	if (o.env && typeof o.env === 'object' && !Array.isArray(o.env)) {
		for (const [k, v] of Object.entries(o.env as Record<string, unknown>)) {
			if (typeof v === 'string') env[k] = v;
			else if (typeof v === 'number' || typeof v === 'boolean') env[k] = String(v);
		}
	}
	const cwd = typeof o.cwd === 'string' ? o.cwd : typeof o.workingDirectory === 'string' ? o.workingDirectory : '';
	const label = nonBlank(o.name) ?? nonBlank(o.label) ?? id;

	const server: McpServerInput = { id, label, transport, enabled, args, env, cwd };
	if (command) server.command = command;
	if (url) server.url = url;
	if (o.headers && typeof o.headers === 'object' && !Array.isArray(o.headers)) {
		const headers: Record<string, string> = {};
		for (const [k, v] of Object.entries(o.headers as Record<string, unknown>)) {
			if (typeof v === 'string' && !v.includes('已保存')) headers[k] = v;
		}
		if (Object.keys(headers).length > 0) {
			server.headers = headers;
			const auth = headers.Authorization ?? headers.authorization;
			if (auth !== undefined) server.auth_token = auth;
		}
	}
	return { ok: true, server };
}

export const UPDATE_TEXTS = {
	checkFailed: '检查更新失败',
	checkFailedLong: '检查更新失败，请稍后重试',
	installFailed: '安装更新失败',
	installFailedLong: '安装更新失败，请稍后重试'
} as const;

const stripErrorPrefix = (text: string) => text.replace(/^error:\s*/i, '').trim();

/** A failed check: over 120 characters a fixed sentence, else the text without "Error:". */
export function checkUpdateFailureText(raw: string): string {
	if (raw.length > 120) return UPDATE_TEXTS.checkFailedLong;
	return stripErrorPrefix(raw) || UPDATE_TEXTS.checkFailed;
}

/** A failed install: the text without "Error:"; over 100 characters a fixed sentence. */
export function installUpdateFailureText(raw: string): string {
	const text = stripErrorPrefix(raw);
	if (text.length > 100) return UPDATE_TEXTS.installFailedLong;
	return text || UPDATE_TEXTS.installFailed;
}

const SUCCESS_PREFIXES = ['已连接', '账号已连接', '账号可用', '服务已连接', '已保存', '已是最新版本', '已清除', '已设为默认', '已删除', '已启用', '已停用'];

/** Whether the status line earns the check mark. */
export function isSuccessStatus(status: string, isError: boolean): boolean {
	return status !== '' && !isError && SUCCESS_PREFIXES.some((p) => status.startsWith(p));
}
