// Assistant replies as HTML: marked (loaded on demand), then an allow-list sanitiser
// over an inert document, then highlighting and the code-block, link and table
// decorations. Model output is untrusted: nothing it writes may run, load, place app
// classes or name elements (clobbering globals).
import { holdReveal } from '$lib/app/reveal-holds';
import { MARKUP_BUDGET_CHARS } from './markdown-bounds';
import { Writable } from '$lib/stores/rune.svelte';

export const COPY_CODE_LABEL = '复制代码';
export const COPIED_LABEL = '已复制';
export const CODE_FALLBACK_LABEL = 'code';
export const RENDER_CACHE_LIMIT = 200;
/** The most text of one paragraph of the escaped rest past the size budget. */
export const TAIL_PIECE_CHARS = 16 * 1024;

export const ALLOWED_TAGS: ReadonlySet<string> = new Set([
	'p',
	'br',
	'hr',
	'strong',
	'b',
	'em',
	'i',
	'u',
	's',
	'del',
	'code',
	'pre',
	'blockquote',
	'ul',
	'ol',
	'li',
	'a',
	'h1',
	'h2',
	'h3',
	'h4',
	'h5',
	'h6',
	'table',
	'thead',
	'tbody',
	'tr',
	'th',
	'td',
	'span',
	'div'
]);

export const LINK_SCHEMES: ReadonlySet<string> = new Set(['http:', 'https:', 'mailto:']);

// Relative and protocol-relative links resolve against the app's own scheme, which is
// not a kept scheme, so only absolute web and mail links survive.
const LINK_BASE = 'tavrin://app/';
const LANGUAGE_CLASS = /^language-[A-Za-z0-9+#_-]+$/;
const DIGITS = /^\d{1,9}$/;
const ALIGNS = new Set(['left', 'right', 'center']);

export { MARKUP_BUDGET_CHARS, MAX_BLOCK_DEPTH, MAX_INLINE_DEPTH, MAX_TABLE_ROWS, PARAGRAPH_MARKS_MAX } from './markdown-bounds';

const cache = new Map<string, string>();

function escapeHtml(text: string): string {
	return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function parseInert(html: string): HTMLElement | null {
	if (typeof DOMParser === 'undefined') return null;
	// A DOMParser document runs no script and loads nothing.
	return new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html').body;
}

/** The reply as HTML. Plain prose needs no parser. Markup met before the parser is
 *  loaded starts the load (the window's reveal waits for it) and comes out as its
 *  escaped lines, uncached; a code block met before the highlighter is loaded does the
 *  same with that and comes out plain. Reading `markupReady` and `highlighterReady`
 *  here makes a component render it again once they are there. */
export function renderMarkdown(source: string): string {
	const hit = cache.get(source);
	if (hit !== undefined) return hit;
	try {
		const plain = plainTextHtml(source);
		if (plain !== null) return remember(source, plain);
		if (!markupReady.value || !parser) {
			holdReveal(loadMarkup());
			return escapedLinesHtml(source);
		}
		const waitingBefore = !highlighterReady.value;
		const { html, hasCode } = renderMarkup(source);
		if (waitingBefore && hasCode) {
			holdReveal(loadHighlighter());
			return html;
		}
		return remember(source, html);
	} catch {
		return `<pre>${escapeHtml(source)}</pre>`;
	}
}

// What a reply shows until the parser is there: its text, a break at each line feed.
function escapedLinesHtml(source: string): string {
	return `<p>${String(source).split('\n').map(escapeHtml).join('<br>')}</p>`;
}

function remember(source: string, html: string): string {
	cache.set(source, html);
	if (cache.size > RENDER_CACHE_LIMIT) {
		const first = cache.keys().next().value as string;
		piecesOfHtml.delete(cache.get(first)!);
		cache.delete(first);
	}
	return html;
}

// Plain prose needs no Markdown pass: no character that could open markup within a
// line, an autolink or an entity; no white space but spaces and line feeds; no
// control characters or lone surrogates.
// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const MARKUP_CHARS = /[\\`*_~<>&[\]|@]|:\/\/|www\.|[^\S \n]|[\0-\x09\x0b-\x1f\x7f-\x9f]|\p{Cs}/iu;
// A line that could open a block: heading, list, rule or setext underline, indented
// code; or a space the line structure would eat (leading, or before a break).
const BLOCK_LINE = /^(?:[#>+=-]|\d+[.)]| )| $/;

/** What the whole pipeline makes of `source` when it is plain prose: paragraphs split
 *  at blank lines, a break at every other line feed. Null when it may hold markup. */
export function plainTextHtml(source: string): string | null {
	if (typeof source !== 'string' || source === '' || MARKUP_CHARS.test(source)) return null;
	if (source.startsWith('\n') || source.endsWith('\n') || source.includes('\n\n\n')) return null;
	const paragraphs = source.split('\n\n');
	const out: string[] = [];
	for (let p = 0; p < paragraphs.length; p++) {
		const lines = paragraphs[p].split('\n');
		for (let l = 0; l < lines.length; l++) {
			const last = p === paragraphs.length - 1 && l === lines.length - 1;
			// Spaces that end the whole text are kept as they are.
			if (BLOCK_LINE.test(last ? lines[l].trimEnd() || ' ' : lines[l])) return null;
		}
		out.push(`<p>${lines.join('<br>')}</p>`);
	}
	return out.join('\n');
}

/** `source` through marked, the sanitiser, the highlighter (when loaded) and the
 *  decorations, all in one inert document; `hasCode` tells whether it holds a code
 *  block for the highlighter. Needs the parser loaded (`loadMarkup`). */
export function renderMarkup(source: string): { html: string; hasCode: boolean } {
	const { markup, rest } = boundedMarkup(source);
	const tail = escapedTailPieces(rest);
	const body = parseInert(markup);
	let head: string;
	let hasCode: boolean;
	if (!body) {
		head = sanitizeText(markup);
		hasCode = /<pre\b[^>]*>\s*<code\b/.test(head);
	} else {
		cleanChildren(body);
		hasCode = body.querySelector('pre > code') !== null;
		decorateBody(body);
		head = body.innerHTML;
	}
	if (tail.length === 0) return { html: head.trim(), hasCode };
	head = head.trimStart();
	const html = (head + tail.join('')).trim();
	piecesOfHtml.set(html, [head, ...tail]);
	return { html, hasCode };
}

// The text up to the budget through marked (cut at a line feed, so no line is split);
// the rest is left for escapedTailHtml.
function boundedMarkup(source: string): { markup: string; rest: string } {
	if (!parser) throw new Error('the Markdown parser is not loaded');
	const { parseMarkdown } = parser;
	if (source.length <= MARKUP_BUDGET_CHARS) return { markup: parseMarkdown(source), rest: '' };
	const feed = source.lastIndexOf('\n', MARKUP_BUDGET_CHARS);
	const cut = feed > 0 ? feed : MARKUP_BUDGET_CHARS;
	return { markup: parseMarkdown(source.slice(0, cut)), rest: source.slice(cut).replace(/^\n+/, '') };
}

// Escaped text needs no sanitising. It comes as paragraphs of at most a piece each, cut
// at a line feed where there is one, so the view can draw a long reply piece by piece.
function escapedTailPieces(rest: string): string[] {
	const out: string[] = [];
	for (let at = 0; at < rest.length;) {
		let end = Math.min(rest.length, at + TAIL_PIECE_CHARS);
		if (end < rest.length) {
			const feed = rest.lastIndexOf('\n', end);
			if (feed > at) end = feed;
		}
		out.push(`<p>${escapeHtml(rest.slice(at, end)).replace(/\n/g, '<br>')}</p>`);
		at = rest[end] === '\n' ? end + 1 : end;
	}
	return out;
}

// A rendering with an escaped rest, as its pieces: the Markdown part, then the rest's
// paragraphs. Kept as long as the rendering is.
const piecesOfHtml = new Map<string, string[]>();

/** The pieces `html` (a kept rendering) was made of, when it has an escaped rest. */
export function renderedPieces(html: string): readonly string[] | undefined {
	return piecesOfHtml.get(html);
}

/** Whether a rendering of `source` is kept. */
export function isRenderCached(source: string): boolean {
	return cache.has(source);
}

function keptHref(value: string): boolean {
	try {
		return LINK_SCHEMES.has(new URL(value, LINK_BASE).protocol);
	} catch {
		return false;
	}
}

function keepAttribute(tag: string, name: string, value: string): boolean {
	switch (name) {
		case 'href':
			return tag === 'a' && keptHref(value);
		case 'title':
			return tag === 'a';
		case 'class':
			return tag === 'code' && LANGUAGE_CLASS.test(value.trim());
		case 'align':
			return (tag === 'th' || tag === 'td') && ALIGNS.has(value.trim().toLowerCase());
		case 'start':
			return tag === 'ol' && DIGITS.test(value.trim());
		default:
			return false;
	}
}

function cleanChildren(parent: ParentNode): void {
	for (const node of Array.from(parent.childNodes)) {
		if (node.nodeType === 1) cleanElement(node as Element);
		else if (node.nodeType !== 3) node.parentNode?.removeChild(node);
	}
}

function cleanElement(el: Element): void {
	const tag = el.localName.toLowerCase();
	// Only plain HTML elements: an "a" or "span" inside svg or math is something else.
	if (!ALLOWED_TAGS.has(tag) || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
		const children = Array.from(el.childNodes);
		el.replaceWith(...children);
		for (const child of children) {
			if (child.nodeType === 1) cleanElement(child as Element);
			else if (child.nodeType !== 3) child.parentNode?.removeChild(child);
		}
		return;
	}
	for (const attr of Array.from(el.attributes)) {
		const name = attr.name.toLowerCase();
		if (!keepAttribute(tag, name, attr.value)) el.removeAttribute(attr.name);
	}
	if (tag === 'a') {
		el.setAttribute('rel', 'noopener noreferrer');
		el.setAttribute('target', '_blank');
	}
	cleanChildren(el);
}

/** Text form for where no document exists; the page form is the one that counts. */
function sanitizeText(html: string): string {
	return html
		.replace(/<script\b[^>]*>[\s\S]*?<\/script\s*>/gi, '')
		.replace(/\s+on[a-z]+\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)/gi, '')
		.replace(/javascript:/gi, '');
}

export function sanitizeHtml(html: string): string {
	const body = parseInert(html);
	if (!body) return sanitizeText(html);
	cleanChildren(body);
	return body.innerHTML;
}

const COPY_ICON =
	'<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><rect x="9" y="9" width="12" height="12" rx="2"></rect><path d="M5 15V5a2 2 0 0 1 2-2h10"></path></svg>';

type Highlighter = typeof import('./highlighter');

let highlighter: Highlighter | null = null;
let highlighterLoad: Promise<void> | null = null;

/** Bumped when the highlighter arrives: a reply rendered before it reads this and
 *  renders again, highlighted. */
export const highlighterReady = new Writable(false);

/** Loads the highlighter once; resolves when it can be used. */
export function loadHighlighter(): Promise<void> {
	highlighterLoad ??= import('./highlighter').then((module) => {
		highlighter = module;
		highlighterReady.set(true);
	});
	return highlighterLoad;
}

type Parser = typeof import('./markdown-parser');

let parser: Parser | null = null;
let parserLoad: Promise<void> | null = null;

/** Set when the Markdown parser arrives: a reply shown before it reads this and
 *  renders again, as Markdown. */
export const markupReady = new Writable(false);

/** Loads the Markdown parser once; resolves when it can be used. A failed load is
 *  tried again at the next call. */
export function loadMarkup(): Promise<void> {
	parserLoad ??= import('./markdown-parser').then(
		(module) => {
			parser = module;
			markupReady.set(true);
		},
		(error: unknown) => {
			parserLoad = null;
			throw error;
		}
	);
	return parserLoad;
}

export function decorateRenderedHtml(html: string): string {
	const body = parseInert(html);
	if (!body) return html;
	decorateBody(body);
	return body.innerHTML;
}

function decorateBody(body: HTMLElement): void {
	const doc = body.ownerDocument;
	const blocks = Array.from(body.querySelectorAll('pre > code'));
	if (blocks.length > 0 && highlighter) for (const code of blocks) highlighter.highlightBlock(code);
	for (const pre of Array.from(body.querySelectorAll('pre'))) {
		if (pre.parentElement?.classList.contains('md-code-block')) continue;
		pre.classList.add('md-block-scroll');
		const code = pre.querySelector(':scope > code');
		const tagged = code ? Array.from(code.classList).find((c) => c.startsWith('language-')) : undefined;
		const wrap = doc.createElement('div');
		wrap.className = 'md-code-block';
		wrap.setAttribute('data-format', 'code');
		const head = doc.createElement('div');
		head.className = 'md-code-head';
		const lang = doc.createElement('span');
		lang.className = 'md-code-lang';
		lang.textContent = tagged ? tagged.slice('language-'.length) : CODE_FALLBACK_LABEL;
		const copy = doc.createElement('button');
		copy.className = 'md-code-copy';
		copy.setAttribute('type', 'button');
		copy.setAttribute('aria-label', COPY_CODE_LABEL);
		copy.setAttribute('title', COPY_CODE_LABEL);
		copy.innerHTML = COPY_ICON;
		head.append(lang, copy);
		pre.replaceWith(wrap);
		wrap.append(head, pre);
	}
	for (const a of Array.from(body.querySelectorAll('a[href]'))) {
		a.classList.add('md-link');
		a.setAttribute('data-format', 'link');
	}
	for (const table of Array.from(body.querySelectorAll('table'))) {
		if (table.parentElement?.classList.contains('md-table-scroll')) continue;
		const box = doc.createElement('div');
		box.className = 'md-table-scroll';
		table.replaceWith(box);
		box.append(table);
	}
}

/** Copies `text`; falls back to a selected text area and the copy command. */
export async function copyText(text: string): Promise<void> {
	try {
		await navigator.clipboard.writeText(text);
	} catch {
		const area = document.createElement('textarea');
		area.value = text;
		area.setAttribute('readonly', '');
		area.className = 'copy-scratch';
		document.body.appendChild(area);
		area.select();
		try {
			document.execCommand('copy');
		} finally {
			area.remove();
		}
	}
}
