// The settings form's pure rules.
import { describe, expect, test } from 'vitest';
import type { McpServerView } from '$lib/api';
import {
	checkUpdateFailureText,
	installUpdateFailureText,
	isCustomSiteBase,
	isSuccessStatus,
	mcpServerTemplate,
	migrateModelAlias,
	newProfileId,
	normalizeApiBase,
	parseServerEditorJson,
	SAVED_HEADER_PLACEHOLDER,
	serverToEditorJson,
	SITE_ROOT,
	uniqueLabelAmong
} from '$lib/settings/form';
import { searchSettings, settingsSearchIndex } from '$lib/settings/search';

describe('normalizeApiBase', () => {
	test.each([
		['https://api.x.com/v1/chat/completions//', 'https://api.x.com/v1'],
		['https://api.x.com/v1/COMPLETIONS', 'https://api.x.com/v1'],
		['  https://api.x.com/v1/Chat/Completions  ', 'https://api.x.com/v1'],
		['https://api.x.com/v1///', 'https://api.x.com/v1'],
		// only the last ending goes: "/chat/completions" then "/completions" once each
		['https://api.x.com/completions/chat/completions', 'https://api.x.com'],
		['https://api.x.com/v1/chat', 'https://api.x.com/v1/chat'],
		['https://api.x.com/v1/my-completions', 'https://api.x.com/v1/my-completions'],
		['   ', ''],
		['', '']
	])('%j → %j', (input, want) => {
		expect(normalizeApiBase(input)).toBe(want);
	});
});

test('retired model names move to their successor; others pass', () => {
	expect(['deepseek-chat', 'deepseek-reasoner', 'deepseek-v4-pro', 'gpt-4o', '', 'constructor', 'toString'].map(migrateModelAlias)).toEqual([
		'deepseek-v4-flash',
		'deepseek-v4-flash',
		'deepseek-v4-pro',
		'gpt-4o',
		'',
		'constructor',
		'toString'
	]);
});

test('new ids: "p", the time in base 36, three random base-36 characters', () => {
	const values = [0, 0.5, 0.999];
	expect(newProfileId(36 ** 3, () => values.shift()!)).toBe('p1000' + '0iz');
	expect(newProfileId()).toMatch(/^p[0-9a-z]{8,}[0-9a-z]{3}$/);
});

describe('uniqueLabelAmong', () => {
	const rows = [
		{ id: 'a', label: '自定义' },
		{ id: 'b', label: ' 自定义 2 ' },
		{ id: 'c', label: '' },
		{ id: 'edit', label: 'OpenAI' }
	];
	test.each([
		['自定义', 'new', '自定义 3'],
		['DeepSeek', 'new', 'DeepSeek'],
		// a row without label counts with its id
		['c', 'new', 'c 2'],
		// the row being edited does not block its own label
		['OpenAI', 'edit', 'OpenAI'],
		['OpenAI', 'new', 'OpenAI 2'],
		['自定义', 'a', '自定义']
	])('%j while editing %j → %j', (label, editing, want) => {
		expect(uniqueLabelAmong(label, rows, editing)).toBe(want);
	});

	test('"自定义" with one such row proposes "自定义 2"', () => {
		expect(uniqueLabelAmong('自定义', [{ id: 'default', label: '自定义' }], 'p1')).toBe('自定义 2');
	});
});

const server = (over: Partial<McpServerView> = {}): McpServerView => ({
	id: 'fs',
	label: 'fs',
	transport: 'stdio',
	enabled: true,
	command: null,
	args: [],
	env: {},
	cwd: null,
	url: null,
	auth_set: false,
	auth_masked: null,
	...over
});

describe('serverToEditorJson', () => {
	test('keys in editor order, each only when it applies', () => {
		const text = serverToEditorJson(
			server({
				id: 'web',
				label: 'Web tools',
				transport: 'http',
				command: 'ignored-but-set',
				args: ['-v'],
				env: { TOKEN: 'ab••••yz' },
				cwd: '/w',
				url: 'https://x/mcp',
				auth_set: true
			})
		);
		expect(Object.keys(JSON.parse(text))).toEqual(['name', 'type', 'command', 'args', 'env', 'cwd', 'url', 'headers']);
		expect(JSON.parse(text).headers).toEqual({ Authorization: SAVED_HEADER_PLACEHOLDER });
		expect(text.split('\n')[1]).toBe('  "name": "Web tools",');
	});

	test('a plain stdio server shows command and args only', () => {
		expect(serverToEditorJson(server({ command: 'npx', args: ['-y', 'pkg'] }))).toBe('{\n  "command": "npx",\n  "args": [\n    "-y",\n    "pkg"\n  ]\n}');
		expect(serverToEditorJson(server({ transport: 'sse', url: 'u', label: '' }))).toBe('{\n  "type": "sse",\n  "url": "u"\n}');
	});

	test('the editor text reads back as the same server', () => {
		const s = server({ id: 'x', label: 'X', transport: 'sse', url: 'https://h/sse', env: { A: '1' }, cwd: '/c' });
		const parsed = parseServerEditorJson('x', serverToEditorJson(s), false);
		expect(parsed).toEqual({
			ok: true,
			server: { id: 'x', label: 'X', transport: 'sse', enabled: false, args: [], env: { A: '1' }, cwd: '/c', url: 'https://h/sse' }
		});
	});
});

describe('parseServerEditorJson', () => {
	const parse = (text: string) => parseServerEditorJson('id1', text, true);

	test.each([
		['{', 'JSON 无效'],
		['[1]', '须为 JSON 对象'],
		['"text"', '须为 JSON 对象'],
		['null', '须为 JSON 对象'],
		['{"command": "   "}', 'stdio 须有 command'],
		['{"type": "sse"}', '远程服务须有 url'],
		['{"type": "streamable-http", "command": "x"}', '远程服务须有 url'],
		['{"transport": " SSE ", "url": "  "}', '远程服务须有 url']
	])('%j fails with %j', (text, error) => {
		expect(parse(text)).toEqual({ ok: false, error });
	});

	test.each([
		['{"url": "https://h/mcp"}', 'http'],
		['{"serverUrl": " https://h/mcp "}', 'http'],
		['{"type": "http+sse", "url": "u"}', 'sse'],
		['{"type": "SSE", "url": "u"}', 'sse'],
		['{"transport": "streamable_http", "url": "u"}', 'http'],
		// a url wins over an unknown type
		['{"type": "weird", "url": "u"}', 'http'],
		['{"command": "npx"}', 'stdio']
	])('%j → transport %j', (text, transport) => {
		const r = parse(text);
		expect(r.ok && r.server.transport).toBe(transport);
	});

	test('members taken over, converted or dropped', () => {
		const r = parse(
			JSON.stringify({
				label: ' Files ',
				command: ' npx ',
				args: ['-y', 3, 'pkg', null],
				env: { A: 'x', N: 5, B: false, O: { deep: 1 }, L: [1], Z: null, MASKED: 'ab••••yz' },
				workingDirectory: '/w'
			})
		);
		expect(r).toEqual({
			ok: true,
			server: {
				id: 'id1',
				label: 'Files',
				transport: 'stdio',
				enabled: true,
				command: 'npx',
				args: ['-y', 'pkg'],
				env: { A: 'x', N: '5', B: 'false', MASKED: 'ab••••yz' },
				cwd: '/w'
			}
		});
	});

	test('the saved-header placeholder is dropped and sends no auth_token', () => {
		const r = parse(JSON.stringify({ url: 'u', headers: { Authorization: SAVED_HEADER_PLACEHOLDER } }));
		expect(r.ok && r.server).toEqual({ id: 'id1', label: 'id1', transport: 'http', enabled: true, args: [], env: {}, cwd: '', url: 'u' });
	});

	test('a typed header is sent; Authorization also as auth_token', () => {
		const r = parse(JSON.stringify({ url: 'u', headers: { authorization: 'Bearer t', 'X-Key': 'k', Other: 5, Keep: '仍已保存' } }));
		expect(r.ok && r.server.headers).toEqual({ authorization: 'Bearer t', 'X-Key': 'k' });
		expect(r.ok && r.server.auth_token).toBe('Bearer t');
		const onlyOther = parse(JSON.stringify({ url: 'u', headers: { 'X-Key': 'k' } }));
		expect(onlyOther.ok && 'auth_token' in onlyOther.server).toBe(false);
	});

	test('name before label before id; cwd before workingDirectory', () => {
		const r = parse('{"command":"c","name":"  ","label":"L","cwd":"/a","workingDirectory":"/b"}');
		expect(r.ok && [r.server.label, r.server.cwd]).toEqual(['L', '/a']);
	});

	test('the new-server template parses as a stdio server', () => {
		expect(mcpServerTemplate.split('\n')).toEqual(['{', '  "command": "npx",', '  "args": ["-y", "@modelcontextprotocol/server-filesystem"]', '}']);
		const r = parse(mcpServerTemplate);
		expect(r.ok && [r.server.transport, r.server.command, r.server.args]).toEqual(['stdio', 'npx', ['-y', '@modelcontextprotocol/server-filesystem']]);
	});
});

describe('update button failure texts', () => {
	const long = (n: number) => 'x'.repeat(n);
	test.each([
		['Error: no network', 'no network'],
		['error:   rate limited', 'rate limited'],
		['Error:', '检查更新失败'],
		['', '检查更新失败'],
		[long(120), long(120)],
		[long(121), '检查更新失败，请稍后重试'],
		// the length counts before the prefix goes
		['Error: ' + long(115), '检查更新失败，请稍后重试']
	])('check %j → %j', (raw, want) => {
		expect(checkUpdateFailureText(raw)).toBe(want);
	});

	test.each([
		['Error: disk full', 'disk full'],
		['ERROR:  x', 'x'],
		['Error: ', '安装更新失败'],
		[long(100), long(100)],
		[long(101), '安装更新失败，请稍后重试'],
		// the length counts after the prefix goes
		['Error: ' + long(100), long(100)]
	])('install %j → %j', (raw, want) => {
		expect(installUpdateFailureText(raw)).toBe(want);
	});
});

test('the check mark goes with success texts only', () => {
	expect(isSuccessStatus('已保存', false)).toBe(true);
	expect(isSuccessStatus('已清除账号 Token', false)).toBe(true);
	expect(isSuccessStatus('账号可用', false)).toBe(true);
	expect(isSuccessStatus('已保存', true)).toBe(false);
	expect(isSuccessStatus('正在测试模型…', false)).toBe(false);
	expect(isSuccessStatus('发现新版本', false)).toBe(false);
	expect(isSuccessStatus('', false)).toBe(false);
});

test('custom account base: neither form of the site root, one trailing slash ignored', () => {
	const bare = SITE_ROOT.replace('://www.', '://');
	expect([SITE_ROOT, SITE_ROOT + '/', ` ${bare}/ `, '', '  '].map((b) => isCustomSiteBase(b))).toEqual([false, false, false, false, false]);
	expect(isCustomSiteBase('http://127.0.0.1:8080')).toBe(true);
	expect(isCustomSiteBase(SITE_ROOT + '//')).toBe(true);
});

describe('settings search', () => {
	test('the index has 21 entries with unique ids', () => {
		expect(new Set(settingsSearchIndex.map((e) => e.id)).size).toBe(21);
	});

	test('"zhuti" finds the appearance control first', () => {
		const hits = searchSettings('zhuti');
		expect(hits[0]).toMatchObject({ id: 'system-theme', title: '外观', tab: 'system', target: 'settings-theme' });
	});

	test.each([
		['miyao', 'model-api-key'],
		['gengxin', 'system-update'],
		['密钥', 'model-api-key'],
		['daoru', 'mcp-import'],
		['gaoji', 'account-api-base']
	])('%j → %j first', (query, id) => {
		expect(searchSettings(query)[0].id).toBe(id);
	});

	test('a pane name finds every entry of that pane; ties keep index order', () => {
		expect(searchSettings('通用').map((e) => e.id)).toEqual(['system-theme', 'system-max-iter', 'system-allow-rules', 'system-auto-continue', 'system-update']);
	});

	test('blank and unmatched queries give no hits', () => {
		expect(searchSettings('  ')).toEqual([]);
		expect(searchSettings('qqqqzz')).toEqual([]);
	});
});
