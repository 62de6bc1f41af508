// Finding a text in the transcript's message bodies and marking the hits with the
// page's custom text highlights, which leave the markup untouched.

export const FIND_HIGHLIGHT = 'tavrin-find';
export const FIND_CURRENT_HIGHLIGHT = 'tavrin-find-current';
export const FIND_RESEARCH_MS = 250;

/** Start offsets of `query` in `text`, left to right, without overlaps. */
export function matchOffsets(text: string, query: string): number[] {
	const out: number[] = [];
	if (query === '') return out;
	let at = text.indexOf(query);
	while (at >= 0) {
		out.push(at);
		at = text.indexOf(query, at + query.length);
	}
	return out;
}

/** Where the query (trimmed, lower-cased) lies in one text node's text. A text whose
 *  lower-casing changes its length is matched as it stands, so the offsets stay true. */
export function nodeMatches(text: string, needle: string): number[] {
	const lower = text.toLowerCase();
	return matchOffsets(lower.length === text.length ? lower : text, needle);
}

/** The 1-based hit that stepping to `n` lands on; wraps both ways; 0 without hits. */
export function wrapHit(n: number, count: number): number {
	if (count <= 0) return 0;
	return ((((n - 1) % count) + count) % count) + 1;
}

/** Ranges over every hit of the query (trimmed, any case) in text nodes under a
 *  `.msg-body` inside the container, in document order. */
export function findRanges(container: Element, query: string): Range[] {
	const q = query.trim().toLowerCase();
	if (q === '') return [];
	const ranges: Range[] = [];
	// Body by body (they do not nest, so this is document order): a long reply has a
	// text node per line, too many to look up each one's body.
	const bodies = container.matches('.msg-body') ? [container] : Array.from(container.querySelectorAll('.msg-body'));
	for (const body of bodies) {
		const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
		for (let node = walker.nextNode(); node; node = walker.nextNode()) {
			for (const at of nodeMatches(node.nodeValue ?? '', q)) {
				const range = document.createRange();
				range.setStart(node, at);
				range.setEnd(node, at + q.length);
				ranges.push(range);
			}
		}
	}
	return ranges;
}

interface HighlightRegistry {
	set(name: string, value: unknown): void;
	delete(name: string): void;
}

function registry(): { highlights: HighlightRegistry; Highlight: new (...ranges: Range[]) => unknown } | null {
	const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
	const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
	return css?.highlights && typeof Highlight === 'function' ? { highlights: css.highlights, Highlight } : null;
}

/** Marks the ranges under `name`; without the page's highlight support nothing is marked. */
export function setHighlight(name: string, ranges: Range[]): void {
	const r = registry();
	if (r) r.highlights.set(name, new r.Highlight(...ranges));
}

export function clearHighlights(): void {
	const r = registry();
	r?.highlights.delete(FIND_HIGHLIGHT);
	r?.highlights.delete(FIND_CURRENT_HIGHLIGHT);
}

/** Scrolls the hit's transcript row (else the text's own element) into the middle. */
export function revealRange(range: Range): void {
	const node = range.startContainer;
	const el = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
	const row = el?.closest('.chat-item') ?? el;
	row?.scrollIntoView({ block: 'center', behavior: 'smooth' });
}
