// How a confirmation request reads on its card: the kind of operation, its Chinese
// title and hint, and the command or path taken out of the engine's English question.
// The question's arguments were chosen by the model, so the payload is only ever text.
import type { AllowRule } from '$lib/api';
import { escapeCodePoint, showInvisibles } from '$lib/visible-text';

export type ConfirmKind = 'run_command' | 'write_file' | 'edit_file' | 'read_file' | 'delete_path' | 'other';
export type ConfirmStyle = 'shell' | 'path' | 'plain';

export interface ConfirmPresentation {
	kind: ConfirmKind;
	title: string;
	hint: string;
	payload: string;
	meta: string;
	presentation: ConfirmStyle;
	/** run_command's standard input as the engine escaped it (empty when none). */
	input: string;
	/** The place a path rule from this question is for, where the request names it. */
	place: string;
}

/** Parts of a request apart from its question, where the engine sends them. */
export interface ConfirmParts {
	/** The place a path changes once its links are followed. */
	place?: string;
	/** An MCP tool's own name and its server's label, as they are. */
	mcpTool?: string;
	mcpServer?: string;
}

export const CONFIRM_FALLBACK_TITLE = '需要确认';
export const CHANGES_SUFFIX = ' 处修改';
/** Heads the standard input a command is fed, under the command on the card. */
export const CONFIRM_INPUT_LABEL = '标准输入';
/** Shown once the back end has stopped waiting for the answer. */
export const CONFIRM_EXPIRED_TEXT = '已超时';

interface KindText {
	prefix: string;
	title: string;
	hint: string;
	presentation: ConfirmStyle;
}

export const KINDS: Record<Exclude<ConfirmKind, 'other'>, KindText> = {
	run_command: { prefix: 'Run command:', title: '运行命令', hint: '将在当前工作目录执行', presentation: 'shell' },
	write_file: { prefix: 'Write to file:', title: '写入文件', hint: '已有文件会被覆盖', presentation: 'path' },
	edit_file: { prefix: 'Edit file:', title: '编辑文件', hint: '仅替换匹配片段', presentation: 'path' },
	read_file: { prefix: 'Read outside workspace:', title: '读取文件', hint: '工作区外路径', presentation: 'path' },
	delete_path: { prefix: 'Delete:', title: '删除路径', hint: '不可恢复', presentation: 'path' }
};

const OTHER_HINT = '可能改动文件或运行命令';

export const READ_TOOLS: ReadonlySet<string> = new Set(['read_file', 'list_directory', 'search_code']);

export function confirmKind(tool: string): ConfirmKind {
	if (tool === 'run_command' || tool === 'write_file' || tool === 'edit_file' || tool === 'delete_path') return tool;
	return READ_TOOLS.has(tool) ? 'read_file' : 'other';
}

// A final line "Allow?" (any case, blanks after it allowed) is the engine's question,
// not part of what is asked about.
const ALLOW_LINE = /\r?\n[ \t]*allow\?[ \t]*$/i;
// "<path> (2 change(s))": the engine's own count is the one at the very end; a count
// written into the path belongs to the path.
const EDIT_COUNT = /^([\s\S]*)\(\s*(\d+)\s*change(?:\(s\)|s)?\s*\)$/i;
// The engine's own last line of a deletion question; the path may hold line breaks.
const DELETE_TAIL = /\r?\n[ \t]*this is irreversible\. allow\?[ \t]*$/i;
// A command fed standard input: the input comes first on one escaped line, then the
// command, which may span lines.
const INPUT_PREFIX = 'Run command with standard input:';
const COMMAND_LINE = /^\r?\ncommand:[ \t]*/i;

function startsWithPrefix(text: string, prefix: string): boolean {
	return text.slice(0, prefix.length).toLowerCase() === prefix.toLowerCase();
}

function afterPrefix(text: string, prefix: string): string | null {
	if (!startsWithPrefix(text, prefix)) return null;
	return text.slice(prefix.length).replace(/^\s+/, '');
}

/** {input, command} of a question about a command fed standard input, else null. */
function withInput(r: string): { input: string; command: string } | null {
	if (!startsWithPrefix(r, INPUT_PREFIX)) return null;
	// The input is the whole rest of the line after the one blank of the question: blanks
	// in it are part of what is fed.
	let rest = r.slice(INPUT_PREFIX.length);
	if (rest.startsWith(' ')) rest = rest.slice(1);
	const end = rest.search(/\r?\n/);
	if (end < 0) return null;
	const after = rest.slice(end);
	const m = COMMAND_LINE.exec(after);
	if (!m) return null;
	return { input: rest.slice(0, end), command: after.slice(m[0].length) };
}

/** A name from elsewhere inside «»: every control character and both quotes escaped,
 *  so it can neither start a line nor close its quote. */
const quotedName = (text: string) => showInvisibles(text, 'path').replace(/[«»]/g, escapeCodePoint);

export function confirmPresentation(tool: string, message: string, parts: ConfirmParts = {}): ConfirmPresentation {
	const kind = confirmKind(tool);
	const place = parts.place ?? '';
	if (kind === 'delete_path') message = message.replace(DELETE_TAIL, '');
	const r = message.replace(ALLOW_LINE, '').trim();
	if (kind === 'other') {
		// An MCP tool and its server are drawn from their own fields, not read out of the text.
		const payload =
			parts.mcpTool !== undefined && parts.mcpServer !== undefined
				? `Run MCP tool «${quotedName(parts.mcpTool)}» on server «${quotedName(parts.mcpServer)}»?`
				: r;
		return { kind, title: tool || CONFIRM_FALLBACK_TITLE, hint: OTHER_HINT, payload, meta: '', presentation: 'plain', input: '', place };
	}
	const texts = KINDS[kind];
	const fed = kind === 'run_command' ? withInput(r) : null;
	const rest = fed ? fed.command : afterPrefix(r, texts.prefix);
	let payload = rest === null ? r : rest;
	let meta = '';
	if (rest !== null && kind === 'edit_file') {
		const m = EDIT_COUNT.exec(rest);
		if (m) {
			payload = m[1].trim();
			meta = m[2] + CHANGES_SUFFIX;
		}
	}
	payload = payload.trim();
	if (!payload) payload = r;
	return { kind, title: texts.title, hint: texts.hint, payload, meta, presentation: texts.presentation, input: fed?.input ?? '', place };
}

/** The rule an approval may remember, or null where none is offered (deletions,
 *  anything that is neither a command nor a path, and a value no rule results from). */
export function rememberRule(tool: string, p: ConfirmPresentation): AllowRule | null {
	// A command rule never covers what is fed to the command.
	if (p.presentation === 'plain' || p.kind === 'delete_path' || p.input !== '') return null;
	// Through a link the rule is for the place the link leads to, which the request names.
	const value = p.presentation === 'path' && p.place ? p.place : p.payload;
	const rule: AllowRule = { tool, scope: p.presentation === 'shell' ? 'command' : 'path', value };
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
