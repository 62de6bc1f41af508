// How a confirmation request reads on its card: the kind of operation, its Chinese
// title and hint, and the command or path taken out of the engine's English question.
// The question's arguments were chosen by the model, so the payload is only ever text.
import type { AllowRule } from '$lib/api';

export type ConfirmKind = 'run_command' | 'write_file' | 'edit_file' | 'read_file' | 'delete_path' | 'other';
export type ConfirmStyle = 'shell' | 'path' | 'plain';

export interface ConfirmPresentation {
	kind: ConfirmKind;
	title: string;
	hint: string;
	payload: string;
	meta: string;
	presentation: ConfirmStyle;
}

export const CONFIRM_FALLBACK_TITLE = '需要确认';
export const CHANGES_SUFFIX = ' 处修改';
/** Shown once the back end has stopped waiting for the answer. */
export const CONFIRM_EXPIRED_TEXT = '已超时';

interface KindText {
	prefix: string;
	title: string;
	hint: string;
	presentation: ConfirmStyle;
}

const KINDS: Record<Exclude<ConfirmKind, 'other'>, KindText> = {
	run_command: { prefix: 'Run command:', title: '运行命令', hint: '将在当前工作目录执行', presentation: 'shell' },
	write_file: { prefix: 'Write to file:', title: '写入文件', hint: '已有文件会被覆盖', presentation: 'path' },
	edit_file: { prefix: 'Edit file:', title: '编辑文件', hint: '仅替换匹配片段', presentation: 'path' },
	read_file: { prefix: 'Read outside workspace:', title: '读取文件', hint: '工作区外路径', presentation: 'path' },
	delete_path: { prefix: 'Delete:', title: '删除路径', hint: '不可恢复', presentation: 'path' }
};

const OTHER_HINT = '可能改动文件或运行命令';

const READ_TOOLS = new Set(['read_file', 'list_directory', 'search_code']);

export function confirmKind(tool: string): ConfirmKind {
	if (tool === 'run_command' || tool === 'write_file' || tool === 'edit_file' || tool === 'delete_path') return tool;
	return READ_TOOLS.has(tool) ? 'read_file' : 'other';
}

// A final line "Allow?" (any case, blanks after it allowed) is the engine's question,
// not part of what is asked about.
const ALLOW_LINE = /\r?\n[ \t]*allow\?[ \t]*$/i;
// "<path> (2 changes)" or "<path> (1 change)": the shortest path before the count.
const EDIT_COUNT = /^([\s\S]*?)\s*\(\s*(\d+)\s*change/i;

function afterPrefix(text: string, prefix: string): string | null {
	if (text.slice(0, prefix.length).toLowerCase() !== prefix.toLowerCase()) return null;
	return text.slice(prefix.length).replace(/^\s+/, '');
}

export function confirmPresentation(tool: string, message: string): ConfirmPresentation {
	const kind = confirmKind(tool);
	const r = message.replace(ALLOW_LINE, '').trim();
	if (kind === 'other') {
		return { kind, title: tool || CONFIRM_FALLBACK_TITLE, hint: OTHER_HINT, payload: r, meta: '', presentation: 'plain' };
	}
	const texts = KINDS[kind];
	const rest = afterPrefix(r, texts.prefix);
	let payload = rest === null ? r : rest;
	let meta = '';
	if (rest !== null && kind === 'edit_file') {
		const m = EDIT_COUNT.exec(rest);
		if (m) {
			payload = m[1].trim();
			meta = m[2] + CHANGES_SUFFIX;
		}
	} else if (rest !== null && kind === 'delete_path') {
		payload = rest.split(/\r?\n/, 1)[0].trim();
	}
	if (!payload) payload = r;
	return { kind, title: texts.title, hint: texts.hint, payload, meta, presentation: texts.presentation };
}

/** The rule an approval may remember, or null where none is offered (deletions,
 *  anything that is neither a command nor a path, and a value no rule results from). */
export function rememberRule(tool: string, p: ConfirmPresentation): AllowRule | null {
	if (p.presentation === 'plain' || p.kind === 'delete_path') return null;
	const rule: AllowRule = { tool, scope: p.presentation === 'shell' ? 'command' : 'path', value: p.payload };
	return storedRule(rule) ? rule : null;
}

const isSeparator = (c: string) => c === '/' || c === '\\';

/** The rule the back end stores for `rule`, reduced the way it reduces it: a command as
 *  it stands; a path to the folder holding it (a value ending in a separator is a folder
 *  itself). Null when no rule results: a blank value, another scope, or a path that
 *  leaves no folder, such as a bare file name. */
export function storedRule(rule: AllowRule): AllowRule | null {
	const tool = rule.tool.trim();
	const value = rule.value.trim();
	if (value === '' || tool === '') return null;
	if (rule.scope === 'command') return { tool, scope: 'command', value };
	if (rule.scope !== 'path') return null;
	let folder = value;
	if (!isSeparator(value[value.length - 1]) && !/^[A-Za-z]:$/.test(value)) {
		const at = Math.max(value.lastIndexOf('/'), value.lastIndexOf('\\'));
		folder = at < 0 ? '' : value.slice(0, at + 1);
	}
	while (folder !== '' && isSeparator(folder[folder.length - 1])) folder = folder.slice(0, -1);
	return folder === '' ? null : { tool, scope: 'path', value: folder };
}

/** The hint line: the hint, then "·", a blank and the meta when there is one. */
export const confirmHintLine = (p: ConfirmPresentation) => (p.meta ? `${p.hint}· ${p.meta}` : p.hint);
