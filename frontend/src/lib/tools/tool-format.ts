// What a tool's output is: the tool's display label, the kind of its output (shell,
// listing, path, code, ...) guessed from the tool and the text, and directory listings
// read into rows.

export const TOOL_LABELS: Record<string, string> = {
	list_directory: '列出目录',
	read_file: '读取文件',
	write_file: '写入文件',
	edit_file: '编辑文件',
	run_command: '运行命令',
	search_code: '搜索代码',
	git_status: 'Git 状态',
	git_diff: 'Git 差异',
	web_fetch: '拉取网页',
	find_path: '查找路径',
	create_directory: '创建目录',
	desktop_browser: '浏览器',
	desktop_app_launch: '启动应用',
	delete_path: '删除路径',
	copy_path: '复制路径',
	undo_last_edit: '撤销编辑',
	redo_last_edit: '重做编辑',
	desktop_screenshot: '截图',
	desktop_click: '点击',
	desktop_type: '打字',
	desktop_key: '按键',
	desktop_scroll: '滚动',
	desktop_hover: '悬停',
	desktop_window_list: '窗口列表',
	desktop_window_action: '窗口操作'
};

/** The display label of a tool; names without one (MCP tools, save_skill) show as themselves. */
export function toolLabel(name: string): string {
	return Object.hasOwn(TOOL_LABELS, name) ? TOOL_LABELS[name] : name;
}

export type ToolOutputKind = 'shell' | 'listing' | 'path' | 'code' | 'text' | 'diff' | 'link' | 'json' | 'markdown';

export interface ToolPresentation {
	kind: ToolOutputKind;
	label: string;
	copyable: boolean;
}

const lines = (t: string) => t.split(/\r?\n/);

const CODE_STARTS_B = ['def ', 'fn ', 'function ', 'class ', 'import ', 'package ', '#include ', 'SELECT ', 'const ', 'let ', 'var '];
const CODE_STARTS_A = [...CODE_STARTS_B, '<!DOCTYPE', '<html'];

function looksLikeCode(t: string, starts: readonly string[]): boolean {
	const all = lines(t);
	if (all.some((l) => starts.some((s) => l.startsWith(s)))) return true;
	return t.includes('\n') && all.length >= 3 && all.some((l) => /[{;}]$/.test(l));
}

const LISTING_LINE = /^\[(?:dir|file)\]/m;
const LINK = /^(?:https?:\/\/|www\.)\S*$/i;
const PATH_START = /^(?:[A-Za-z]:[\\/]|\\\\)/;
const PATH_FIRST_LINE = /^(?:\.\/|\.\.\/|~\/|\/)[\w./\\-]*$/;
const PATH_LINE = /[\\/]|\.\w{1,8}$/;

function looksLikePath(t: string): boolean {
	if (!PATH_START.test(t) && !PATH_FIRST_LINE.test(lines(t)[0])) return false;
	const filled = lines(t)
		.map((l) => l.trim())
		.filter((l) => l !== '');
	return filled.length <= 3 || filled.every((l) => PATH_LINE.test(l));
}

function isJson(t: string): boolean {
	if (!((t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']')))) return false;
	try {
		JSON.parse(t);
		return true;
	} catch {
		return false;
	}
}

const present = (kind: ToolOutputKind, label: string, copyable: boolean): ToolPresentation => ({ kind, label, copyable });

/** The first rule that applies decides; the tool's name comes before the text's shape. */
export function guessToolOutputFormat(text: string, toolName: string): ToolPresentation {
	// Before the text is looked at: a running command's output may be long.
	if (toolName === 'run_command') return present('shell', '终端', false);
	const t = (text ?? '').trim();
	const filled = t !== '';
	if (toolName === 'list_directory' || LISTING_LINE.test(t)) return present('listing', '目录', filled);
	if (toolName === 'write_file' || toolName === 'edit_file' || toolName === 'create_directory') return present('path', '文件', filled);
	if (toolName === 'read_file') return looksLikeCode(t, CODE_STARTS_A) ? present('code', '代码', true) : present('text', '文件', filled);
	if (toolName === 'search_code' || toolName === 'find_path') return present('path', '结果', filled);
	if (toolName === 'git_diff') return present('diff', 'Git', false);
	if (toolName === 'git_status') return present('shell', 'Git', false);
	if (toolName === 'delete_path' || toolName === 'copy_path') return present('path', '路径', filled);
	if (!filled) return present('text', '文本', false);
	if (LINK.test(t)) return present('link', '链接', true);
	if (looksLikePath(t)) return present('path', '路径', true);
	if (isJson(t)) return present('json', 'JSON', true);
	if (looksLikeCode(t, CODE_STARTS_B)) return present('code', '代码', true);
	if (t.startsWith('```') || /^#{1,6}[ \t]/m.test(t)) return present('markdown', 'Markdown', true);
	return present('text', '文本', true);
}

export interface ListingEntry {
	kind: 'dir' | 'file' | 'other';
	name: string;
	/** The parenthesised size without its parentheses; empty when the line has none. */
	size: string;
}

export interface ListingView {
	/** With forward slashes; empty when the listing names no directory. */
	root: string;
	entries: ListingEntry[];
}

const ENTRY = /^\s*\[(dir|file)\][ \t]+(.+?)(?:[ \t]\(([^()]*)\))?$/;
const VERBATIM = /^(?:\\\\\?\\|\/\/\?\/)/;

/** A directory listing as list_directory writes it, or null when the text is none. */
export function parseListing(text: string): ListingView | null {
	const all = lines(text ?? '');
	if (!all.some((l) => /^\[(?:dir|file)\]/.test(l.trim()))) return null;
	let root = '';
	const entries: ListingEntry[] = [];
	for (const raw of all) {
		const line = raw.trimEnd();
		if (line === '') continue;
		const entry = ENTRY.exec(line);
		if (entry) {
			entries.push({ kind: entry[1] as 'dir' | 'file', name: entry[2], size: entry[3] ?? '' });
		} else if (line.endsWith('/') && entries.length === 0) {
			root = line.trim().replace(VERBATIM, '').replace(/\\/g, '/');
		} else if (line.includes('truncated') || line.includes('empty')) {
			entries.push({ kind: 'other', name: line, size: '' });
		}
	}
	return entries.length === 0 && root === '' ? null : { root, entries };
}
