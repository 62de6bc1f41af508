// What a message row's body draws, as the text nodes the find bar searches: a reply
// as its rendered Markdown (link text, not its address; table cells, not their bars),
// a question or an error as its plain text. Rows the windowed transcript has not drawn
// are counted by these texts, so their hits are the ones drawing them will show.
import { renderMarkdown } from '$lib/chat/markdown';
import { nodeMatches } from './find-text';

export interface ShownMessage {
	role: 'user' | 'assistant';
	content: string;
	error?: boolean;
	images?: string[];
	imagesStripped?: boolean;
}

/** How a message row is drawn right now: its live text while it streams. */
export interface RowState {
	streaming: boolean;
	thinking: boolean;
}

const IMAGE_PLACEHOLDER = '（图片）';
const TEXT_CACHE_LIMIT = 400;
const textsOfHtml = new Map<string, string[]>();

function htmlTexts(html: string): string[] {
	const hit = textsOfHtml.get(html);
	if (hit) return hit;
	// A template's content is inert: nothing in it loads or runs.
	const template = document.createElement('template');
	template.innerHTML = html;
	const out: string[] = [];
	const walker = document.createTreeWalker(template.content, NodeFilter.SHOW_TEXT);
	for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.nodeValue) out.push(node.nodeValue);
	textsOfHtml.set(html, out);
	if (textsOfHtml.size > TEXT_CACHE_LIMIT) textsOfHtml.delete(textsOfHtml.keys().next().value as string);
	return out;
}

/** The texts of the row's body in document order, one per text node. */
export function shownTexts(message: ShownMessage, row: RowState): string[] {
	const content = message.content ?? '';
	if (row.thinking) return [];
	const assistant = message.role === 'assistant';
	if (assistant && !message.error) return row.streaming ? [content] : htmlTexts(renderMarkdown(content));
	const out: string[] = [];
	if ((message.images?.length ?? 0) === 0 && message.imagesStripped) out.push(IMAGE_PLACEHOLDER);
	out.push(content);
	return out;
}

/** How many hits the row's body shows. */
export function shownHitCount(message: ShownMessage, row: RowState, needle: string): number {
	let n = 0;
	for (const text of shownTexts(message, row)) n += nodeMatches(text, needle).length;
	return n;
}
