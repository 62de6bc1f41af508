// The texts of a tool card, all derived from the tool item's fields, and the folding
// of consecutive read-only runs into one group row.
import type { TranscriptBlock } from '$lib/chat/transcript';
import type { SessionItem, ToolItem } from '$lib/stores/session-types';
import { showInvisibles } from '$lib/visible-text';
import { omittedLines } from './live-output';
import { guessToolOutputFormat, parseListing, toolLabel, type ListingView, type ToolPresentation } from './tool-format';

export interface ToolCardInput {
	name: string;
	done: boolean;
	error: boolean;
	summary: string;
	detail: string;
	/** The card is unfolded. */
	open: boolean;
}

export interface ToolCardText {
	label: string;
	presentation: ToolPresentation;
	listing: ListingView | null;
	stopped: boolean;
	compact: boolean;
	headline: string;
	tooltip: string;
	subLine: string;
	peek: string;
	liveTail: string;
}

export const HEADLINE_MAX = 120;
export const PEEK_MAX = 140;
export const PEEK_CUT = 137;
export const TAIL_MAX = 120;
export const TAIL_CUT = 117;
const TOOLTIP_LINES = 8;

/** Up to `n` lines that hold more than blanks, from the start, trailing blanks removed. */
function firstFilledLines(text: string, n: number): string[] {
	const out: string[] = [];
	let from = 0;
	while (out.length < n && from <= text.length) {
		let end = text.indexOf('\n', from);
		if (end < 0) end = text.length;
		const line = text.slice(from, end).trimEnd();
		if (line.trim() !== '') out.push(line);
		from = end + 1;
	}
	return out;
}

/** The last line that holds more than blanks, trailing blanks removed; found from the
 *  end, so a long running output is not split on every frame. */
function lastFilledLine(text: string): string {
	let end = text.length;
	while (end > 0) {
		const start = text.lastIndexOf('\n', end - 1) + 1;
		const line = text.slice(start, end).trimEnd();
		if (line.trim() !== '') return line;
		end = start - 1;
	}
	return '';
}

function countFilledLines(text: string, atLeast: number): number {
	let count = 0;
	for (const line of text.split('\n')) if (line.trim() !== '') count++;
	return count >= atLeast ? count : 0;
}

/** The first line that is not blank, trimmed; the whole text trimmed when there is none. */
export function firstLine(text: string): string {
	const [line] = firstFilledLines(text, 1);
	return line !== undefined ? line.trim() : text.trim();
}

const cut = (text: string, max: number, keep: number) => (text.length > max ? `${text.slice(0, keep)}…` : text);

const LEADING_DONE = /^完成[:：]?\s*/;
const ENDS_TO = /\bto[ \t]+([^\r\n]+)$/i;
const ENDS_ARROW = /->[ \t]*([^\r\n]+)$/;
const CHANGED = /^(?:wrote|created|edited|deleted)[ \t]+(.+)$/i;
const WROTE_LINES = /Wrote\s+(\d+)\s+lines/i;

function pathHeadline(summary: string): string {
	const s = summary.trim();
	for (const pattern of [ENDS_TO, ENDS_ARROW]) {
		const rest = pattern.exec(s)?.[1].trim();
		if (rest) return rest;
	}
	if (!s.includes('\n')) return CHANGED.exec(s)?.[1].trim() ?? '';
	return '';
}

function headlineOf(c: ToolCardInput, label: string, stopped: boolean, listing: ListingView | null): string {
	if (!c.done) return '运行中';
	if (stopped) return '已停止';
	if (c.error) return firstLine(c.summary) || '失败';
	if (c.name === 'run_command') {
		const line = firstLine(c.summary.trim().replace(LEADING_DONE, ''));
		if (line !== '' && line !== '完成' && line.length < HEADLINE_MAX) return line;
	}
	const path = pathHeadline(c.summary);
	if (path) return path;
	const root = listing?.root.replace(/\/$/, '') ?? '';
	if (root) return root;
	if (c.summary.trim().startsWith('完成')) return label;
	return firstLine(c.summary) || '完成';
}

function subLineOf(c: ToolCardInput, p: ToolPresentation, listing: ListingView | null): string {
	const wrote = WROTE_LINES.exec(c.summary);
	if (wrote) return `已写入 ${wrote[1]} 行`;
	if (listing && listing.entries.some((e) => e.kind !== 'other')) {
		const dirs = listing.entries.filter((e) => e.kind === 'dir').length;
		const files = listing.entries.filter((e) => e.kind === 'file').length;
		return `${dirs} 个目录 · ${files} 个文件`;
	}
	if (p.kind === 'shell' || p.kind === 'diff') {
		// A bounded output's line that stands for the lines it left out.
		const omitted = omittedLines(c.detail);
		const n = omitted > 0 ? countFilledLines(c.detail, 1) - 1 + omitted : countFilledLines(c.detail, 2);
		if (n > 0) return `${n} 行`;
	}
	return '';
}

export function toolCardText(c: ToolCardInput): ToolCardText {
	const label = showInvisibles(toolLabel(c.name));
	const source = c.detail !== '' ? c.detail : c.summary;
	const presentation = guessToolOutputFormat(source, c.name);
	const listing = presentation.kind === 'listing' ? parseListing(source) : null;
	const stopped = c.done && !c.error && c.summary.trim().startsWith('已停止');
	const compact = c.done && !c.error && !stopped && !c.open;
	const headline = headlineOf(c, label, stopped, listing);
	const tipLines = firstFilledLines(source, TOOLTIP_LINES);
	const shellLike = presentation.kind === 'shell' || presentation.kind === 'diff';
	return {
		label,
		presentation,
		listing,
		stopped,
		compact,
		headline: showInvisibles(headline),
		tooltip: showInvisibles(tipLines.length > 0 ? tipLines.join('\n') : headline),
		subLine: c.done && !c.error && !compact ? subLineOf(c, presentation, listing) : '',
		peek: compact && shellLike && c.detail !== '' ? cut(firstFilledLines(c.detail, 2).join(' · '), PEEK_MAX, PEEK_CUT) : '',
		liveTail: !c.done && c.detail !== '' ? cut(lastFilledLine(c.detail), TAIL_MAX, TAIL_CUT) : ''
	};
}

/** Read-only tools whose finished runs fold together. */
export const groupableTools: ReadonlySet<string> = new Set([
	'run_command',
	'git_status',
	'git_diff',
	'list_directory',
	'search_code',
	'find_path',
	'web_fetch',
	'read_file'
]);

const groupable = (item: SessionItem): item is ToolItem => item.type === 'tool' && item.done && !item.error && groupableTools.has(item.name);

/** Two or more consecutive finished, successful read-only runs become one group row;
 *  everything else stays its own row. */
export function groupToolRuns(items: readonly SessionItem[]): TranscriptBlock[] {
	const out: TranscriptBlock[] = [];
	let i = 0;
	while (i < items.length) {
		let end = i;
		while (end < items.length && groupable(items[end])) end++;
		if (end - i >= 2) {
			out.push({ kind: 'tool_group', items: items.slice(i, end) as ToolItem[], startIndex: i });
			i = end;
		} else {
			out.push({ kind: 'single', item: items[i], index: i });
			i++;
		}
	}
	return out;
}

export const GROUP_PEEK_LABELS = 4;

/** The group card's title and its peek line. */
export function toolGroupText(tools: readonly ToolItem[]): { title: string; peek: string } {
	const labels: string[] = [];
	for (const t of tools) {
		const label = showInvisibles(toolLabel(t.name));
		if (!labels.includes(label)) labels.push(label);
		if (labels.length === GROUP_PEEK_LABELS) break;
	}
	return { title: `已执行 ${tools.length} 步`, peek: labels.join(' · ') + (tools.length > labels.length ? '…' : '') };
}
