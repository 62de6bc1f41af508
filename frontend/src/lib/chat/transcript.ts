// The transcript's rows: their keys and classes, the height estimates, and which rows
// the windowed list renders for a scroll position.
import type { SessionItem, ToolItem } from '$lib/stores/session-types';

export type TranscriptBlock = { kind: 'single'; item: SessionItem; index: number } | { kind: 'tool_group'; items: ToolItem[]; startIndex: number };

export const ROW_GAP = 14;
export const OVERSCAN = 5;
/** Rows spare beside the visible band at the first drawing, before the first paint. */
export const FIRST_OVERSCAN = 1;
/** More rows than this are windowed. */
export const WINDOW_FROM = 40;
export const STICK_DISTANCE = 80;
const NEAR_BOTTOM = 120;
export const DEFAULT_VIEWPORT = 720;

export function rowKey(block: TranscriptBlock): string {
	return block.kind === 'single' ? block.item.id : `g-${block.items.map((i) => i.id).join('-')}`;
}

/** Rows for the items; `group` folds tool runs (only while no turn runs). */
export function buildRows(items: readonly SessionItem[], group: ((items: readonly SessionItem[]) => TranscriptBlock[]) | null): TranscriptBlock[] {
	return group ? group(items) : items.map((item, index) => ({ kind: 'single', item, index }));
}

function sameRow(a: TranscriptBlock, b: TranscriptBlock): boolean {
	if (a.kind === 'single' && b.kind === 'single') return a.item === b.item && a.index === b.index;
	if (a.kind === 'tool_group' && b.kind === 'tool_group')
		return a.startIndex === b.startIndex && a.items.length === b.items.length && a.items.every((t, i) => t === b.items[i]);
	return false;
}

/** The new rows, where each unchanged row keeps its previous object. */
export function keepRowIdentity(previous: readonly TranscriptBlock[], next: TranscriptBlock[]): TranscriptBlock[] {
	// A session's first rows: nothing to keep, and thousands of keys not to build.
	if (previous.length === 0) return next;
	// Most changes keep every row where it was: the map of all keys is built only
	// when a row moved.
	let old: Map<string, TranscriptBlock> | null = null;
	const out = new Array<TranscriptBlock>(next.length);
	for (let i = 0; i < next.length; i++) {
		const b = next[i];
		const key = rowKey(b);
		let before: TranscriptBlock | undefined;
		if (i >= previous.length && old === null) before = undefined;
		else if (old === null && rowKey(previous[i]) === key) before = previous[i];
		else before = (old ??= new Map(previous.map((p) => [rowKey(p), p]))).get(key);
		out[i] = before && sameRow(before, b) ? before : b;
	}
	return out;
}

const toolIsTall = (t: ToolItem) => !t.done || t.expanded === true;

export function estimateRowHeight(block: TranscriptBlock): number {
	if (block.kind === 'tool_group') return 44 + block.items.reduce((sum, t) => sum + (toolIsTall(t) ? 280 : 30), 0);
	switch (block.item.type) {
		case 'message':
			return 180;
		case 'tool':
			return toolIsTall(block.item) ? 280 : 72;
		case 'plan':
			return 260;
		case 'sediment':
			return 300;
	}
}

const isTool = (i: SessionItem | undefined) => i?.type === 'tool';

/** The classes of a row beside chat-item. */
export function rowClasses(block: TranscriptBlock, items: readonly SessionItem[]): string[] {
	if (block.kind === 'tool_group') return ['is-tool', 'tool-stack-start', 'tool-stack-end'];
	const { item, index } = block;
	const out: string[] = [];
	if (item.type === 'message' && item.role === 'user' && index > 0) out.push('is-turn-start');
	if (item.type === 'tool') {
		out.push('is-tool');
		const before = isTool(items[index - 1]);
		const after = isTool(items[index + 1]);
		if (!before) out.push('tool-stack-start');
		else if (after) out.push('tool-stack-mid');
		else if (index + 1 < items.length) out.push('tool-stack-end');
	}
	return out;
}

export interface WindowInput {
	heights: readonly number[];
	scrollTop: number;
	viewportHeight: number;
	stickToBottom: boolean;
	/** The first drawing: only the visible band, the rest after the first paint. */
	first?: boolean;
}

export interface RowWindow {
	first: number;
	/** One past the last rendered row. */
	end: number;
	padTop: number;
	padBottom: number;
}

/** All rows up to 40; past that the band around the anchor, with 5 rows spare (at the
 *  first drawing the visible band alone, with one row spare). */
export function computeWindow({ heights, scrollTop, viewportHeight, stickToBottom, first: firstDrawing = false }: WindowInput): RowWindow {
	const n = heights.length;
	if (n <= WINDOW_FROM) return { first: 0, end: n, padTop: 0, padBottom: 0 };
	const total = heights.reduce((a, b) => a + b, 0) + ROW_GAP * (n - 1);
	const nearBottom = total - scrollTop - viewportHeight < NEAR_BOTTOM;
	const anchor = stickToBottom || nearBottom ? Math.max(0, total - viewportHeight) : scrollTop;
	const bandStart = Math.max(0, anchor - (firstDrawing ? 0 : 1.5) * viewportHeight);
	const bandEnd = anchor + (firstDrawing ? 1 : 2.5) * viewportHeight;
	const overscan = firstDrawing ? FIRST_OVERSCAN : OVERSCAN;
	let first = 0;
	let sum = 0;
	while (first < n - 1 && sum + heights[first] + ROW_GAP < bandStart) {
		sum += heights[first] + ROW_GAP;
		first++;
	}
	first = Math.max(0, first - overscan);
	let end = n;
	let rest = total + ROW_GAP;
	while (end - 1 > first && rest - (heights[end - 1] + ROW_GAP) > bandEnd) {
		rest -= heights[end - 1] + ROW_GAP;
		end--;
	}
	end = Math.min(n, end + overscan);
	const span = (from: number, to: number) => {
		let h = 0;
		for (let i = from; i < to; i++) h += heights[i] + ROW_GAP;
		return h;
	};
	return { first, end, padTop: span(0, first), padBottom: span(end, n) };
}

/** The actions a message row offers. */
export interface ItemActions {
	onRetry?: () => void;
	onContinue?: () => void;
	onRegenerate?: () => void;
	onEdit?: () => void;
	onSediment?: () => void;
}

export interface ActionInput {
	items: readonly SessionItem[];
	index: number;
	streaming: boolean;
}

/** Which actions a message gets: retry on an error, continue on a capped reply,
 *  regenerate on the last good reply, edit on a question; none while a turn runs
 *  except retry. */
export function messageActionKinds({ items, index, streaming }: ActionInput): (keyof ItemActions)[] {
	const item = items[index];
	if (item?.type !== 'message') return [];
	const out: (keyof ItemActions)[] = [];
	if (item.error) out.push('onRetry');
	if (item.role === 'assistant' && item.hitCap === true && !streaming) out.push('onContinue');
	if (item.role === 'assistant' && !item.error && !item.stopped && !streaming) {
		const last = items.findLastIndex((i) => i.type === 'message' && i.role === 'assistant' && !i.error);
		if (last === index) out.push('onRegenerate');
	}
	if (item.role === 'user' && !streaming) out.push('onEdit');
	return out;
}
