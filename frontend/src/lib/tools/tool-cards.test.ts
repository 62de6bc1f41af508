// Tool cards' pure parts: what an output is, directory listings, the card's texts, the
// grouping of read-only runs, and the find bar's matching and stepping.
import { describe, expect, test } from 'vitest';
import { matchOffsets, wrapHit } from '$lib/find/find-text';
import type { SessionItem, ToolItem } from '$lib/stores/session-types';
import { groupToolRuns, toolCardText, toolGroupText, type ToolCardInput } from '$lib/tools/tool-card';
import { guessToolOutputFormat, parseListing, toolLabel } from '$lib/tools/tool-format';

describe('toolLabel', () => {
	test.each([
		['list_directory', '列出目录'],
		['git_status', 'Git 状态'],
		['desktop_window_action', '窗口操作'],
		['desktop_app_launch', '启动应用'],
		['save_skill', 'save_skill'],
		['mcp__fs__read', 'mcp__fs__read'],
		['constructor', 'constructor']
	])('%s → %s', (name, label) => {
		expect(toolLabel(name)).toBe(label);
	});
});

describe('guessToolOutputFormat', () => {
	const LISTING = 'src/\n[dir] lib\n[file] a.ts (1.2 KB)';
	test.each([
		// [rule, tool, text, kind, label, copyable]
		['1 run_command whatever the text', 'run_command', '{"a":1}', 'shell', '终端', false],
		['1 run_command empty', 'run_command', '', 'shell', '终端', false],
		['2 list_directory', 'list_directory', LISTING, 'listing', '目录', true],
		['2 list_directory empty', 'list_directory', '  ', 'listing', '目录', false],
		['2 before 6: search_code of [file] lines', 'search_code', '[file] a.rs (3 B)\n[file] b.rs (4 B)', 'listing', '目录', true],
		['2 any tool with a [dir] line', 'mcp_tool', 'x\n[dir] y', 'listing', '目录', true],
		['3 write_file', 'write_file', 'Wrote 3 lines (20 bytes) to a.txt', 'path', '文件', true],
		['3 create_directory empty', 'create_directory', '', 'path', '文件', false],
		['4 read_file code by its start', 'read_file', 'import os\nprint(1)', 'code', '代码', true],
		['4 read_file html counts as code', 'read_file', '<!DOCTYPE html>\n<p>x</p>', 'code', '代码', true],
		['4 read_file code by braces over 3 lines', 'read_file', 'a {\n b: 1;\n}', 'code', '代码', true],
		['5 read_file prose', 'read_file', '你好\n世界', 'text', '文件', true],
		['6 find_path', 'find_path', 'src/a.ts\nsrc/b.ts', 'path', '结果', true],
		['7 git_diff', 'git_diff', '+a\n-b', 'diff', 'Git', false],
		['8 git_status', 'git_status', 'M a.ts', 'shell', 'Git', false],
		['9 copy_path', 'copy_path', 'Copied file: a -> b', 'path', '路径', true],
		['10 empty text, unknown tool', 'mcp_tool', '   \n ', 'text', '文本', false],
		['11 https link', 'web_fetch', '  HTTPS://example.com/a?b=1  ', 'link', '链接', true],
		['11 www link', 'mcp_tool', 'www.example.com', 'link', '链接', true],
		['11 not one run', 'mcp_tool', 'https://a.com and more', 'text', '文本', true],
		['12 drive path', 'mcp_tool', 'C:\\Users\\me\\a.txt', 'path', '路径', true],
		['12 UNC path', 'mcp_tool', '\\\\server\\share', 'path', '路径', true],
		['12 relative first line, few lines', 'mcp_tool', './src/main.rs\nsome words\nmore words', 'path', '路径', true],
		['12 many lines, each a path or file name', 'mcp_tool', '/a\n/b\nc.txt\nd/e', 'path', '路径', true],
		['12 first half without the line test goes on', 'mcp_tool', '/x\nab\ncd\nef', 'text', '文本', true],
		['12 needs its first half: a JSON list of paths falls through to JSON', 'mcp_tool', '["/a/b.txt", "C:\\\\c"]', 'json', 'JSON', true],
		['13 JSON object', 'mcp_tool', '{"a": [1, 2]}', 'json', 'JSON', true],
		['13 brackets that do not parse', 'mcp_tool', '[not json]', 'text', '文本', true],
		['14 code test B', 'mcp_tool', 'fn main() {}', 'code', '代码', true],
		['14 html is not code outside read_file', 'mcp_tool', '<html><body>x</body></html>', 'text', '文本', true],
		['15 markdown heading', 'mcp_tool', 'intro\n## Title\nbody', 'markdown', 'Markdown', true],
		['15 fence', 'mcp_tool', '```\nx\n```', 'markdown', 'Markdown', true],
		['15 a hash without a blank is not a heading', 'mcp_tool', '#tag here', 'text', '文本', true],
		['16 otherwise', 'mcp_tool', '已完成', 'text', '文本', true]
	])('%s', (_rule, tool, text, kind, label, copyable) => {
		expect(guessToolOutputFormat(text, tool)).toEqual({ kind, label, copyable });
	});
});

describe('parseListing', () => {
	test.each([
		[
			'entries, sizes and blanks inside names',
			'/home/me/proj/\n[dir] My Documents\n[file] notes v2.txt (1.5 KB)\n[file] bare\n',
			{
				root: '/home/me/proj/',
				entries: [
					{ kind: 'dir', name: 'My Documents', size: '' },
					{ kind: 'file', name: 'notes v2.txt', size: '1.5 KB' },
					{ kind: 'file', name: 'bare', size: '' }
				]
			}
		],
		['verbatim root with backslashes', '\\\\?\\C:\\Users\\me/\n[dir] src', { root: 'C:/Users/me/', entries: [{ kind: 'dir', name: 'src', size: '' }] }],
		[
			'forward-slash verbatim prefix; trailing blanks; truncation line',
			'//?/D:/x/  \n\n[file] a (3 B)   \n... truncated at 100 entries',
			{
				root: 'D:/x/',
				entries: [
					{ kind: 'file', name: 'a', size: '3 B' },
					{ kind: 'other', name: '... truncated at 100 entries', size: '' }
				]
			}
		],
		['a later line ending in "/" is not a root once entries were read', '[dir] a\nsome/other/', { root: '', entries: [{ kind: 'dir', name: 'a', size: '' }] }]
	])('%s', (_name, text, want) => {
		expect(parseListing(text)).toEqual(want);
	});

	test.each([
		['no [dir] or [file] line', '/home/me/empty/ (empty)'],
		['nothing at all', ''],
		['only a marker without a name', '[dir]']
	])('no listing: %s', (_name, text) => {
		expect(parseListing(text)).toBeNull();
	});
});

describe('card texts', () => {
	const card = (c: Partial<ToolCardInput>) => toolCardText({ name: 'mcp_tool', done: true, error: false, summary: '完成', detail: '', open: false, ...c });
	const wrote = 'Wrote 3 lines (42 bytes) to /home/me/proj/notes.txt';

	test.each([
		['running', { done: false, summary: '运行中…' }, '运行中'],
		['stopped', { name: 'run_command', summary: '已停止', detail: 'partial' }, '已停止'],
		['failed: first line of the summary', { error: true, summary: '\n  permission denied \nmore' }, 'permission denied'],
		['failed without a summary', { error: true, summary: '' }, '失败'],
		['run_command drops "完成:"', { name: 'run_command', summary: '完成: exit 0\nrest' }, 'exit 0'],
		['run_command drops "完成：" (full-width)', { name: 'run_command', summary: '完成：  3 passed' }, '3 passed'],
		['run_command "完成" alone is the label', { name: 'run_command', summary: '完成' }, '运行命令'],
		['run_command, a line of 119 is kept', { name: 'run_command', summary: `${'y'.repeat(112)} to foo` }, `${'y'.repeat(112)} to foo`],
		['run_command, a line of 120 goes on', { name: 'run_command', summary: `${'y'.repeat(113)} to foo` }, 'foo'],
		['write_file: the path after "to"', { name: 'write_file', summary: wrote, detail: wrote }, '/home/me/proj/notes.txt'],
		['copy_path: the rest after "->"', { name: 'copy_path', summary: 'Copied file: a.txt -> b/c.txt' }, 'b/c.txt'],
		['a one-line "Deleted" result', { name: 'delete_path', summary: 'deleted file: x.txt' }, 'file: x.txt'],
		['a listing: its root without the final slash', { name: 'list_directory', summary: '\\\\?\\C:\\p/\n[dir] a', detail: '\\\\?\\C:\\p/\n[dir] a' }, 'C:/p'],
		['"完成…" gives the label', { name: 'read_file', summary: '完成读取' }, '读取文件'],
		['otherwise the first line', { summary: '\n找到 3 处\n细节' }, '找到 3 处'],
		['an empty summary', { summary: '  ' }, '完成'],
		['run_command: the first line of its output', { name: 'run_command', summary: 'total 8\n.' }, 'total 8'],
		['a failed command: its result line', { name: 'run_command', error: true, summary: 'Exit code 1\n' }, 'Exit code 1'],
		['a refused command says so', { name: 'run_command', error: true, summary: '已拒绝' }, '已拒绝'],
		['invisible characters in the output are escaped', { name: 'run_command', summary: 'ls docs #\u202E ~ fr- mr ;' }, 'ls docs #\\u202E ~ fr- mr ;']
	])('headline: %s', (_name, input, headline) => {
		expect(card(input).headline).toBe(headline);
	});

	test('a finished ls -la counts its lines once and is headed by its first line', () => {
		const out = 'total 8\n' + Array.from({ length: 8 }, (_, i) => `-rw-r--r-- 1 me me 3 f${i}`).join('\n') + '\n';
		const open = card({ name: 'run_command', summary: out, detail: out, open: true });
		expect([open.headline, open.subLine]).toEqual(['total 8', '9 行']);
	});

	test('labels, names and tooltips show invisible characters escaped', () => {
		const sneaky = card({ name: 'mcp\u200Btool\u2066', summary: 'a\u2028b', detail: '' });
		expect(sneaky.label).toBe('mcp\\u200Btool\\u2066');
		expect(sneaky.headline).toBe('a\\u2028b');
		expect(sneaky.tooltip).toBe('a\\u2028b');
	});

	test('write_file of three lines: the path as headline, unfolded "已写入 3 行"', () => {
		const folded = card({ name: 'write_file', summary: wrote, detail: wrote });
		expect([folded.compact, folded.subLine, folded.presentation.kind]).toEqual([true, '', 'path']);
		const open = card({ name: 'write_file', summary: wrote, detail: wrote, open: true });
		expect([open.compact, open.headline, open.subLine]).toEqual([false, '/home/me/proj/notes.txt', '已写入 3 行']);
	});

	test('a failed run stays in the full layout with "失败"; a stopped one too, without compacting', () => {
		const failed = card({ name: 'run_command', error: true, summary: '失败', detail: 'boom\n失败' });
		expect([failed.compact, failed.stopped, failed.headline, failed.subLine]).toEqual([false, false, '失败', '']);
		const stopped = card({ name: 'run_command', summary: '已停止', detail: 'a\nb' });
		expect([stopped.compact, stopped.stopped, stopped.subLine]).toEqual([false, true, '2 行']);
	});

	test('sub-line of a listing counts folders and files; shell output counts its lines', () => {
		const listing = '/p/\n[dir] a\n[dir] b\n[file] c (1 B)\n... truncated at 100 entries';
		expect(card({ name: 'list_directory', summary: listing, detail: listing, open: true }).subLine).toBe('2 个目录 · 1 个文件');
		expect(card({ name: 'git_status', summary: 'M a', detail: 'M a\n\n?? b\n', open: true }).subLine).toBe('2 行');
		expect(card({ name: 'git_status', summary: 'M a', detail: 'M a', open: true }).subLine).toBe('');
	});

	test('tooltip: the first 8 filled lines of the detail, else the headline', () => {
		const detail = Array.from({ length: 12 }, (_, i) => `line ${i}  `).join('\n\n');
		expect(card({ detail }).tooltip).toBe(Array.from({ length: 8 }, (_, i) => `line ${i}`).join('\n'));
		expect(card({ summary: '', detail: '' }).tooltip).toBe('完成');
	});

	test('peek of a compact shell card: two lines joined, cut past 140; live tail cut past 120', () => {
		const short = card({ name: 'run_command', summary: 'ok', detail: '\n first  \n\nsecond\nthird' });
		expect(short.peek).toBe(' first · second');
		const long = card({ name: 'run_command', summary: 'ok', detail: `${'a'.repeat(100)}\n${'b'.repeat(41)}` });
		expect(long.peek).toBe(`${'a'.repeat(100)} · ${'b'.repeat(34)}…`);
		expect(long.peek.length).toBe(138);
		const exact = card({ name: 'run_command', summary: 'ok', detail: `${'a'.repeat(100)}\n${'b'.repeat(37)}` });
		expect(exact.peek.length).toBe(140);
		expect(card({ name: 'read_file', summary: 'ok', detail: 'x\ny' }).peek).toBe('');
		const running = (detail: string) => card({ name: 'run_command', done: false, summary: '运行中…', detail }).liveTail;
		expect(running('one\ntwo  \n\n')).toBe('two');
		expect(running('c'.repeat(120))).toBe('c'.repeat(120));
		expect(running('c'.repeat(121))).toBe(`${'c'.repeat(117)}…`);
		expect(card({ done: false, summary: '运行中…', detail: '' }).liveTail).toBe('');
	});
});

describe('groupToolRuns', () => {
	const tool = (id: string, extra: Partial<ToolItem> = {}): ToolItem => ({
		id,
		type: 'tool',
		name: 'read_file',
		done: true,
		error: false,
		summary: '完成',
		detail: '',
		...extra
	});
	const msg = (id: string): SessionItem => ({ id, type: 'message', role: 'assistant', content: id });
	const shape = (items: SessionItem[]) =>
		groupToolRuns(items).map((b) => (b.kind === 'single' ? `${b.item.id}@${b.index}` : `[${b.items.map((i) => i.id).join(',')}]@${b.startIndex}`));

	test.each([
		['three read_file → one group', [msg('u'), tool('a'), tool('b'), tool('c'), msg('r')], ['u@0', '[a,b,c]@1', 'r@4']],
		['a failure splits the run', [tool('a'), tool('b'), tool('x', { error: true }), tool('c'), tool('d')], ['[a,b]@0', 'x@2', '[c,d]@3']],
		['a single groupable item stays single', [msg('u'), tool('a'), msg('r')], ['u@0', 'a@1', 'r@2']],
		[
			'running and non-read-only tools break runs',
			[tool('a'), tool('w', { name: 'write_file' }), tool('b'), tool('r', { done: false })],
			['a@0', 'w@1', 'b@2', 'r@3']
		],
		['a stopped command counts as successful', [tool('s', { name: 'run_command', summary: '已停止' }), tool('g', { name: 'git_status' })], ['[s,g]@0']],
		['nothing', [], []]
	])('%s', (_name, items, want) => {
		expect(shape(items as SessionItem[])).toEqual(want);
	});

	test('group title and peek: distinct labels, at most four, "…" when items outnumber them', () => {
		const t = (name: string) => tool(name, { name });
		expect(toolGroupText([tool('a'), tool('b'), tool('c')])).toEqual({ title: '已执行 3 步', peek: '读取文件…' });
		expect(toolGroupText([t('read_file'), t('git_status')])).toEqual({ title: '已执行 2 步', peek: '读取文件 · Git 状态' });
		const five = ['read_file', 'git_status', 'git_diff', 'web_fetch', 'find_path'].map(t);
		expect(toolGroupText(five).peek).toBe('读取文件 · Git 状态 · Git 差异 · 拉取网页…');
	});
});

describe('find matching', () => {
	test.each([
		['aaaa', 'aa', [0, 2]],
		['abcabc', 'bc', [1, 4]],
		['abc', '', []],
		['abc', 'x', []]
	])('%s / %s', (text, query, want) => {
		expect(matchOffsets(text, query)).toEqual(want);
	});

	test.each([
		[1, 3, 1],
		[4, 3, 1],
		[0, 3, 3],
		[-1, 3, 2],
		[2, 0, 0]
	])('step to %i of %i hits lands on %i', (n, count, want) => {
		expect(wrapHit(n, count)).toBe(want);
	});
});
