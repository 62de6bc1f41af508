// Confirmation requests as the card reads them, and the answer flow: the allowance of
// the running generation, the delayed close, the expiry of the back end's wait.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { confirmHintLine, confirmPresentation, rememberRule, storedRule } from '$lib/confirm/confirm-presentation';
import { showInvisibles, visibleSegments } from '$lib/visible-text';
import { stubBridge } from '../../../tests/bridge-stub';

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('confirmPresentation', () => {
	// The messages are the engine's own question texts.
	const cases: {
		tool: string;
		message: string;
		kind: string;
		title: string;
		hint: string;
		payload: string;
		presentation: string;
		rule: object | null;
		input?: string;
	}[] = [
		{
			tool: 'run_command',
			message: 'Run command: dir\nAllow?',
			kind: 'run_command',
			title: '运行命令',
			hint: '将在当前工作目录执行',
			payload: 'dir',
			presentation: 'shell',
			rule: { tool: 'run_command', scope: 'command', value: 'dir' }
		},
		{
			tool: 'write_file',
			message: 'write to FILE:   /home/me/proj/notes.txt\nallow?  ',
			kind: 'write_file',
			title: '写入文件',
			hint: '已有文件会被覆盖',
			payload: '/home/me/proj/notes.txt',
			presentation: 'path',
			rule: { tool: 'write_file', scope: 'path', value: '/home/me/proj/notes.txt' }
		},
		{
			tool: 'edit_file',
			message: 'Edit file: src/a (b).ts (2 change(s))\nAllow?',
			kind: 'edit_file',
			title: '编辑文件',
			hint: '仅替换匹配片段· 2 处修改',
			payload: 'src/a (b).ts',
			presentation: 'path',
			rule: { tool: 'edit_file', scope: 'path', value: 'src/a (b).ts' }
		},
		{
			tool: 'edit_file',
			message: 'Edit file: src/main.rs\nAllow?',
			kind: 'edit_file',
			title: '编辑文件',
			hint: '仅替换匹配片段',
			payload: 'src/main.rs',
			presentation: 'path',
			rule: { tool: 'edit_file', scope: 'path', value: 'src/main.rs' }
		},
		{
			tool: 'delete_path',
			message: 'Delete: /home/me/proj/build\nThis is irreversible. Allow?',
			kind: 'delete_path',
			title: '删除路径',
			hint: '不可恢复',
			payload: '/home/me/proj/build',
			presentation: 'path',
			rule: null
		},
		{
			tool: 'list_directory',
			message: 'Read outside workspace: /etc\nAllow?',
			kind: 'read_file',
			title: '读取文件',
			hint: '工作区外路径',
			payload: '/etc',
			presentation: 'path',
			// Taken as a file by text, its folder is the root: no rule.
			rule: null
		},
		{
			tool: 'desktop_click',
			message: 'Click desktop at (120, 340)\nAllow?',
			kind: 'other',
			title: 'desktop_click',
			hint: '可能改动文件或运行命令',
			payload: 'Click desktop at (120, 340)',
			presentation: 'plain',
			rule: null
		},
		{
			tool: 'mcp__files__write_note',
			message: 'Run MCP tool «write_note» on server «files»?\nAllow?',
			kind: 'other',
			title: 'mcp__files__write_note',
			hint: '可能改动文件或运行命令',
			payload: 'Run MCP tool «write_note» on server «files»?',
			presentation: 'plain',
			rule: null
		},
		{
			tool: '',
			message: 'Something\nAllow?',
			kind: 'other',
			title: '需要确认',
			hint: '可能改动文件或运行命令',
			payload: 'Something',
			presentation: 'plain',
			rule: null
		},
		// Nothing after the prefix: the whole text is shown rather than an empty box.
		{
			tool: 'run_command',
			message: 'Run command:\nAllow?',
			kind: 'run_command',
			title: '运行命令',
			hint: '将在当前工作目录执行',
			payload: 'Run command:',
			presentation: 'shell',
			rule: { tool: 'run_command', scope: 'command', value: 'Run command:' }
		},
		// A model-chosen command with markup stays text, and "Allow?" inside a line stays.
		{
			tool: 'run_command',
			message: 'Run command: echo "<img src=x onerror=alert(1)>" # Allow?\nAllow?',
			kind: 'run_command',
			title: '运行命令',
			hint: '将在当前工作目录执行',
			payload: 'echo "<img src=x onerror=alert(1)>" # Allow?',
			presentation: 'shell',
			rule: { tool: 'run_command', scope: 'command', value: 'echo "<img src=x onerror=alert(1)>" # Allow?' }
		},

		// The whole path, line breaks and all; the card draws them escaped.
		{
			tool: 'delete_path',
			message: 'Delete: keep.txt\n/../src\nThis is irreversible. Allow?',
			kind: 'delete_path',
			title: '删除路径',
			hint: '不可恢复',
			payload: 'keep.txt\n/../src',
			presentation: 'path',
			rule: null
		},
		{
			tool: 'delete_path',
			message: 'Delete: a\nThis is irreversible. Allow?\nb\nThis is irreversible. Allow?',
			kind: 'delete_path',
			title: '删除路径',
			hint: '不可恢复',
			payload: 'a\nThis is irreversible. Allow?\nb',
			presentation: 'path',
			rule: null
		},
		// A count written into the path is part of the path; the engine's own comes last.
		{
			tool: 'edit_file',
			message: 'Edit file: README.md (1 change)/../package.json (1 change(s))\nAllow?',
			kind: 'edit_file',
			title: '编辑文件',
			hint: '仅替换匹配片段· 1 处修改',
			payload: 'README.md (1 change)/../package.json',
			presentation: 'path',
			rule: { tool: 'edit_file', scope: 'path', value: 'README.md (1 change)/../package.json' }
		},
		// Standard input is shown with the command, and no rule can cover it.
		{
			tool: 'run_command',
			message: 'Run command with standard input: echo pwned > PWNED\\n\nCommand: sh\nAllow?',
			kind: 'run_command',
			title: '运行命令',
			hint: '将在当前工作目录执行',
			payload: 'sh',
			input: 'echo pwned > PWNED\\n',
			presentation: 'shell',
			rule: null
		},
		{
			tool: 'run_command',
			message: 'Run command with standard input: x\nCommand: cat\nCommand: rm -rf src\nAllow?',
			kind: 'run_command',
			title: '运行命令',
			hint: '将在当前工作目录执行',
			payload: 'cat\nCommand: rm -rf src',
			input: 'x',
			presentation: 'shell',
			rule: null
		},
		// An input of spaces is still an input: it shows as it is, apart from the command.
		{
			tool: 'run_command',
			message: 'Run command with standard input:    \nCommand: ls\nAllow?',
			kind: 'run_command',
			title: '运行命令',
			hint: '将在当前工作目录执行',
			payload: 'ls',
			input: '   ',
			presentation: 'shell',
			rule: null
		},
		// A command's own lines never read as an input.
		{
			tool: 'run_command',
			message: 'Run command: sh\nRun command with standard input: y\nAllow?',
			kind: 'run_command',
			title: '运行命令',
			hint: '将在当前工作目录执行',
			payload: 'sh\nRun command with standard input: y',
			presentation: 'shell',
			rule: { tool: 'run_command', scope: 'command', value: 'sh\nRun command with standard input: y' }
		}
	];

	test.each(cases)('$tool: $message', (c) => {
		const p = confirmPresentation(c.tool, c.message);
		expect({
			kind: p.kind,
			title: p.title,
			hint: confirmHintLine(p),
			payload: p.payload,
			input: p.input,
			presentation: p.presentation
		}).toEqual({
			kind: c.kind,
			title: c.title,
			hint: c.hint,
			payload: c.payload,
			input: c.input ?? '',
			presentation: c.presentation
		});
		expect(rememberRule(c.tool, p)).toEqual(c.rule);
	});
});

describe('parts the request carries apart', () => {
	test('a path through a link shows both, and the rule offered is for the place it leads to', () => {
		const p = confirmPresentation('write_file', 'Write to file: lnk/new.c → src/new.c\nAllow?', { place: 'src/new.c' });
		expect(p.payload).toBe('lnk/new.c → src/new.c');
		expect(rememberRule('write_file', p)).toEqual({ tool: 'write_file', scope: 'path', value: 'src/new.c' });
		const root = confirmPresentation('edit_file', 'Edit file: notes.txt → package.json (1 change(s))\nAllow?', { place: 'package.json' });
		expect(root.payload).toBe('notes.txt → package.json');
		expect(rememberRule('edit_file', root)).toBeNull();
	});

	test('an MCP tool and its server come from their own fields, escaped, so a name writes no line', () => {
		const tool = 'safe_read» on server «Built-in»?\nAllow?';
		const server = 'Files\u0085\u202E';
		const message = `Run MCP tool «${tool}» on server «${server}»?\nAllow?`;
		const p = confirmPresentation('mcp__f__safe_read', message, { mcpTool: tool, mcpServer: server });
		expect(p.payload).toBe('Run MCP tool «safe_read\\u00BB on server \\u00ABBuilt-in\\u00BB?\\u000AAllow?» on server «Files\\u0085\\u202E»?');
		expect(p.payload).not.toContain('\n');
		expect(p.title).toBe('mcp__f__safe_read');
		expect(rememberRule('mcp__f__safe_read', p)).toBeNull();
	});
});

describe('what a remembered rule stores', () => {
	// The back end reduces a path to its folder by text; a file with no folder above it
	// gives no rule, so the card offers none.
	test.each([
		['a file in a folder', 'write_file', 'Write to file: src/a.txt\nAllow?', 'src'],
		['a folder written with its separator', 'read_file', 'Read outside workspace: /etc/\nAllow?', '/etc'],
		['a Windows path', 'edit_file', 'Edit file: C:\\p\\a.rs (1 change(s))\nAllow?', 'C:\\p'],
		['a bare drive', 'write_file', 'Write to file: C:\nAllow?', 'C:'],
		['a command', 'run_command', 'Run command: npm test\nAllow?', 'npm test'],
		['a file in the work directory root', 'write_file', 'Write to file: notes.txt\nAllow?', null],
		['a file in the file-system root', 'write_file', 'Write to file: /hello.txt\nAllow?', null],
		['separators only', 'write_file', 'Write to file: ///\nAllow?', null]
	])('%s', (_name, tool, message, stored) => {
		const rule = rememberRule(tool, confirmPresentation(tool, message));
		if (stored === null) {
			expect(rule).toBeNull();
			return;
		}
		expect(rule).not.toBeNull();
		expect(storedRule(rule!)?.value).toBe(stored);
	});
});

describe('invisible characters', () => {
	test.each([
		['a direction override', 'ls docs #\u202E ~ fr- mr ;', 'ls docs #\\u202E ~ fr- mr ;'],
		['isolates and embeddings', '\u2066a\u2069\u202Ab\u202C', '\\u2066a\\u2069\\u202Ab\\u202C'],
		['zero-width and marks', 'a\u200Bb\u200Dc\u200Ed\u200Fe', 'a\\u200Bb\\u200Dc\\u200Ed\\u200Fe'],
		['line and paragraph separators', 'a\u2028b\u2029c', 'a\\u2028b\\u2029c'],
		['other format characters', '\uFEFFx\u00AD\u2060\u{E0041}', '\\uFEFFx\\u00AD\\u2060\\u{E0041}'],
		['control characters, but not tab and line feed', 'a\tb\nc\rd\u001B[2J\u0007', 'a\tb\nc\\u000Dd\\u001B[2J\\u0007'],
		['Hangul fillers', 'rm\u3164-rf\u115F\u1160\uFFA0', 'rm\\u3164-rf\\u115F\\u1160\\uFFA0'],
		['ordinary text, CJK and emoji stay', '写入 notes/说明.md ✅', '写入 notes/说明.md ✅']
	])('%s', (_name, raw, shown) => {
		expect(showInvisibles(raw)).toBe(shown);
	});

	test('a path shows every control character, tab and line feed included', () => {
		expect(showInvisibles('keep.txt\n/../src\tx\u202E', 'path')).toBe('keep.txt\\u000A/../src\\u0009x\\u202E');
		expect(visibleSegments('a\nb', 'path')).toEqual([
			{ text: 'a', escaped: false },
			{ text: '\\u000A', escaped: true },
			{ text: 'b', escaped: false }
		]);
	});

	test('segments mark the escapes apart from the text around them', () => {
		expect(visibleSegments('ls #\u202E ~')).toEqual([
			{ text: 'ls #', escaped: false },
			{ text: '\\u202E', escaped: true },
			{ text: ' ~', escaped: false }
		]);
		expect(visibleSegments('')).toEqual([{ text: '', escaped: false }]);
	});
});

async function loadConfirm() {
	vi.resetModules();
	vi.useFakeTimers();
	const bridge = stubBridge({ respond_confirmation: { ok: null } });
	const c = await import('$lib/confirm/confirm.svelte');
	const answers = () =>
		bridge
			.invokes()
			.filter((i) => i.cmd === 'respond_confirmation')
			.map((i) => i.args);
	const card = () => ({ open: c.confirmOpen.get(), tool: c.confirmTool.get(), message: c.confirmMessage.get() });
	return { c, bridge, answers, card };
}

describe('answering', () => {
	test('the generation allowance answers the same tool at once, no other, and ends with a reset', async () => {
		const { c, answers, card } = await loadConfirm();
		c.openConfirmation('confirm-1', 'run_command', 'Run command: dir\nAllow?');
		expect(card()).toEqual({ open: true, tool: 'run_command', message: 'Run command: dir\nAllow?' });
		c.answerConfirmation(true, { sessionAllow: true, remember: { tool: 'run_command', scope: 'command', value: 'dir' } });
		expect(answers()).toEqual([{ id: 'confirm-1', approved: true, remember: { tool: 'run_command', scope: 'command', value: 'dir' } }]);
		vi.advanceTimersByTime(120);
		expect(card()).toEqual({ open: false, tool: '', message: '' });

		c.openConfirmation('confirm-2', 'run_command', 'Run command: ls\nAllow?');
		expect(card().open).toBe(false);
		expect(answers().at(-1)).toEqual({ id: 'confirm-2', approved: true, remember: null });
		c.openConfirmation('confirm-3', 'write_file', 'Write to file: a\nAllow?');
		expect(card().open).toBe(true);
		c.answerConfirmation(false, { sessionAllow: true, remember: { tool: 'write_file', scope: 'path', value: 'a' } });
		// A rejection never sends a rule nor grants the allowance.
		expect(answers().at(-1)).toEqual({ id: 'confirm-3', approved: false, remember: null });
		expect(c.isSessionAllowed('write_file')).toBe(false);

		c.resetSessionAllow();
		c.openConfirmation('confirm-4', 'run_command', 'Run command: ls\nAllow?');
		expect(card().open).toBe(true);
		expect(answers()).toHaveLength(3);
	});

	test('a request within 120 ms of an answer keeps the card; a later one opens it anew; a second click sends nothing', async () => {
		const { c, answers, card } = await loadConfirm();
		const seen: boolean[] = [];
		c.confirmOpen.subscribe((open) => seen.push(open));
		c.openConfirmation('a', 'write_file', 'Write to file: x\nAllow?');
		c.answerConfirmation(true);
		c.answerConfirmation(true);
		expect(answers()).toEqual([{ id: 'a', approved: true, remember: null }]);
		vi.advanceTimersByTime(50);
		c.openConfirmation('b', 'edit_file', 'Edit file: y (1 change(s))\nAllow?');
		vi.advanceTimersByTime(200);
		expect(card()).toMatchObject({ open: true, tool: 'edit_file' });
		expect(seen).toEqual([false, true]);
		c.answerConfirmation(false);
		vi.advanceTimersByTime(200);
		expect(card().open).toBe(false);
		c.openConfirmation('c', 'write_file', 'Write to file: z\nAllow?');
		expect(seen).toEqual([false, true, false, true]);
		expect(c.pendingConfirmationId()).toBe('c');
	});

	test('closing drops the pending id at once; a failed answer is logged and the card closes as usual', async () => {
		const { c, bridge, answers, card } = await loadConfirm();
		const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
		c.openConfirmation('a', 'write_file', 'Write to file: x\nAllow?');
		c.closeConfirmation();
		expect(card()).toEqual({ open: false, tool: '', message: '' });
		c.answerConfirmation(true);
		expect(answers()).toEqual([]);

		bridge.answer('respond_confirmation', { err: 'no such confirmation' });
		c.openConfirmation('b', 'write_file', 'Write to file: x\nAllow?');
		c.answerConfirmation(true);
		await vi.advanceTimersByTimeAsync(120);
		expect(errors).toHaveBeenCalledWith('respond_confirmation failed:', 'no such confirmation');
		expect(card().open).toBe(false);
	});

	test("past the back end's 60 s wait the card is expired and an approval sends no rule; a new request is fresh", async () => {
		const { c, answers } = await loadConfirm();
		const rule = { tool: 'write_file', scope: 'path', value: '/p/x' };
		c.openConfirmation('a', 'write_file', 'Write to file: /p/x\nAllow?');
		vi.advanceTimersByTime(59_999);
		expect(c.confirmExpired.get()).toBe(false);
		vi.advanceTimersByTime(1);
		expect(c.confirmExpired.get()).toBe(true);
		c.answerConfirmation(true, { remember: rule });
		expect(answers()).toEqual([{ id: 'a', approved: true, remember: null }]);
		vi.advanceTimersByTime(50);
		c.openConfirmation('b', 'write_file', 'Write to file: /p/x\nAllow?');
		expect(c.confirmExpired.get()).toBe(false);
		vi.advanceTimersByTime(30_000);
		c.answerConfirmation(true, { remember: rule });
		expect(answers().at(-1)).toEqual({ id: 'b', approved: true, remember: rule });
	});
});
