// Assistant replies as HTML: marked (loaded on demand), then an allow-list sanitiser
// over an inert document, then highlighting and the code-block, link and table
// decorations. Model output is untrusted: nothing it writes may run, load, place app
// classes or name elements (clobbering globals).
import { holdReveal } from '$lib/app/reveal-holds';
import { ELEMENT_COST_CHARS, MARKUP_BUDGET_CHARS, longLineCut } from './markdown-bounds';
import { Writable } from '$lib/stores/rune.svelte';

export const COPY_CODE_LABEL = '复制代码';
export const COPIED_LABEL = '已复制';
export const CODE_FALLBACK_LABEL = 'code';
export const RENDER_CACHE_LIMIT = 200;
/** The most text of one drawn block: a longer paragraph comes as several blocks. */
export const TAIL_PIECE_CHARS = 16 * 1024;
/** The class of a block that the next one continues (no paragraph gap between). */
export const PIECE_CLASS = 'md-piece';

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
	// Read here too: the steps of a rendering made ahead read them outside the reader.
	void markupReady.value;
	void highlighterReady.value;
	if (ahead?.source === source) {
		const { steps, html } = ahead;
		ahead = null;
		return html ?? finished(source, steps);
	}
	return finished(source, renderSteps(source));
}

// The rendering as steps, each costing about a frame for the longest reply; run in one
// go, or a step per frame (renderAhead).
function* renderSteps(source: string): Generator<void, string, void> {
	const plain = yield* plainSteps(source);
	if (plain !== null) return remember(source, plain);
	yield;
	if (!markupReady.value || !parser) {
		holdReveal(loadMarkup());
		return escapedLinesHtml(source);
	}
	const waitingBefore = !highlighterReady.value;
	const { html, hasCode } = yield* markupSteps(source);
	if (waitingBefore && hasCode) {
		holdReveal(loadHighlighter());
		return html;
	}
	return remember(source, html);
}

function drain<T>(steps: Generator<void, T, void>): T {
	for (;;) {
		const step = steps.next();
		if (step.done) return step.value;
	}
}

function finished(source: string, steps: Generator<void, string, void>): string {
	try {
		return drain(steps);
	} catch {
		return `<pre>${escapeHtml(source)}</pre>`;
	}
}

// The one reply being rendered ahead, a step at a time; its HTML once done, when that
// was not kept.
let ahead: { source: string; steps: Generator<void, string, void>; html: string | null } | null = null;

/** Runs the next step of rendering `source`, so that rendering it later costs a frame
 *  at most; true while steps are left. */
export function renderAhead(source: string): boolean {
	if (cache.has(source)) return false;
	if (ahead?.source !== source) ahead = { source, steps: renderSteps(source), html: null };
	if (ahead.html !== null) return false;
	let html: string;
	try {
		const step = ahead.steps.next();
		if (!step.done) return true;
		html = step.value;
	} catch {
		html = `<pre>${escapeHtml(source)}</pre>`;
	}
	if (cache.get(source) === html) ahead = null;
	else ahead.html = html;
	return false;
}

// What a reply shows until the parser is there: its text, a break at each line feed.
function escapedLinesHtml(source: string): string {
	return withPieces(paragraphPieces(String(source), true));
}

// Where a piece of at most TAIL_PIECE_CHARS of `text` from `at` ends, and where the
// next begins: after the last line feed in reach (which the block's end stands for),
// else after the last space in its second half, else at the limit, never inside a
// surrogate pair.
function pieceEnd(text: string, at: number): { end: number; next: number } {
	const limit = at + TAIL_PIECE_CHARS;
	const feed = text.lastIndexOf('\n', limit);
	if (feed > at) return { end: feed, next: feed + 1 };
	const end = longLineCut(text, at, TAIL_PIECE_CHARS);
	return { end, next: end };
}

/** The pieces one paragraph of text is drawn as: at most TAIL_PIECE_CHARS each, all
 *  but the last marked as continued; each line feed inside a piece is a break. */
export function paragraphTexts(text: string): { text: string; continued: boolean }[] {
	const out: { text: string; continued: boolean }[] = [];
	let at = 0;
	while (text.length - at > TAIL_PIECE_CHARS) {
		const { end, next } = pieceEnd(text, at);
		out.push({ text: text.slice(at, end), continued: true });
		at = next;
	}
	out.push({ text: text.slice(at), continued: false });
	return out;
}

// A paragraph as its <p> blocks; `escape` for text that is not known to be plain.
function paragraphPieces(text: string, escape: boolean): string[] {
	return paragraphTexts(text).map(({ text: piece, continued }) => {
		const inner = (escape ? escapeHtml(piece) : piece).replace(/\n/g, '<br>');
		return continued ? `<p class="${PIECE_CLASS}">${inner}</p>` : `<p>${inner}</p>`;
	});
}

// `blocks` joined, kept as pieces of about TAIL_PIECE_CHARS when that is long, so the
// view can parse and draw it piece by piece.
function withPieces(blocks: string[], between = ''): string {
	const html = blocks.join(between);
	if (html.length <= TAIL_PIECE_CHARS) return html;
	const pieces: string[] = [];
	let piece = '';
	for (let i = 0; i < blocks.length; i++) {
		piece += (i > 0 ? between : '') + blocks[i];
		if (piece.length >= TAIL_PIECE_CHARS) {
			pieces.push(piece);
			piece = '';
		}
	}
	if (piece) pieces.push(piece);
	keepPieces(html, pieces);
	return html;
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

// The test of the last text asked: a long reply is asked twice, once for its pass ahead
// and once by its rendering, and the test over 10 MB costs a frame of its own.
let lastTested: { source: string; markup: boolean } | null = null;

function mayHoldMarkup(source: string): boolean {
	if (lastTested?.source !== source) lastTested = { source, markup: MARKUP_CHARS.test(source) };
	return lastTested.markup;
}
// A line that could open a block: heading, list, rule or setext underline, indented
// code; or a space the line structure would eat (leading, or before a break).
const BLOCK_LINE = /^(?:[#>+=-]|\d+[.)]| )| $/;

/** What the whole pipeline makes of `source` when it is plain prose: paragraphs split
 *  at blank lines, a break at every other line feed. Null when it may hold markup. */
export function plainTextHtml(source: string): string | null {
	return drain(plainSteps(source));
}

function* plainSteps(source: string): Generator<void, string | null, void> {
	if (typeof source !== 'string' || source === '' || mayHoldMarkup(source)) return null;
	yield;
	if (source.startsWith('\n') || source.endsWith('\n') || source.includes('\n\n\n')) return null;
	const paragraphs = source.split('\n\n');
	for (let p = 0; p < paragraphs.length; p++) {
		const lines = paragraphs[p].split('\n');
		for (let l = 0; l < lines.length; l++) {
			const last = p === paragraphs.length - 1 && l === lines.length - 1;
			// Spaces that end the whole text are kept as they are.
			if (BLOCK_LINE.test(last ? lines[l].trimEnd() || ' ' : lines[l])) return null;
		}
	}
	yield;
	// Block by block, so that a long paragraph too is kept as pieces.
	const blocks = paragraphs.flatMap((paragraph, p) => {
		const pieces = paragraphPieces(paragraph, false);
		if (p > 0) pieces[0] = '\n' + pieces[0];
		return pieces;
	});
	yield;
	return withPieces(blocks);
}

/** `source` through marked, the sanitiser, the highlighter (when loaded) and the
 *  decorations, all in one inert document; `hasCode` tells whether it holds a code
 *  block for the highlighter. Needs the parser loaded (`loadMarkup`). */
export function renderMarkup(source: string): { html: string; hasCode: boolean } {
	return drain(markupSteps(source));
}

function* markupSteps(source: string): Generator<void, { html: string; hasCode: boolean }, void> {
	const { markup, rest } = takePrepared(source) ?? boundedMarkup(source);
	yield;
	const tail = escapedTailPieces(rest);
	yield;
	const body = parseInert(markup);
	let head: string;
	let hasCode: boolean;
	if (!body) {
		head = sanitizeText(markup);
		hasCode = /<pre\b[^>]*>\s*<code\b/.test(head);
	} else {
		cleanChildren(body);
		hasCode = body.querySelector('pre > code') !== null;
		yield;
		decorateBody(body);
		head = bodyHtml(body);
	}
	if (tail.length === 0) return { html: head.trim(), hasCode };
	yield;
	head = head.trimStart();
	const html = (head + tail.join('')).trim();
	keepPieces(html, [head, ...tail]);
	return { html, hasCode };
}

// The body's HTML, with every paragraph of more text than a piece as blocks of about a
// piece each (the engine lays out a paragraph in one go), also inside a quote. Written
// out rather than moved node by node: a paragraph may hold tens of thousands of nodes.
function bodyHtml(body: Element): string {
	let out = '';
	for (const node of Array.from(body.childNodes)) {
		if (node.nodeType === 3) out += escapeText((node as Text).data);
		else if ((node.textContent?.length ?? 0) <= TAIL_PIECE_CHARS) out += (node as Element).outerHTML;
		else if ((node as Element).localName === 'p') out += paragraphBlocks(node as Element);
		else if ((node as Element).localName === 'blockquote') out += `${openTag(node as Element)}${bodyHtml(node as Element)}</blockquote>`;
		else out += (node as Element).outerHTML;
	}
	return out;
}

// An element's start tag, with its attributes, as the serialiser writes it.
function openTag(el: Element): string {
	const html = (el.cloneNode(false) as Element).outerHTML;
	return html.slice(0, html.length - `</${el.localName}>`.length);
}

// As the HTML serialiser writes text.
function escapeText(text: string): string {
	return text
		.replace(/&/g, '&amp;')
		.replace(/\u00a0/g, '&nbsp;')
		.replace(/</g, '&lt;')
		.replace(/>/g, '&gt;');
}

// Text and breaks alone are cut as plain prose is; otherwise at a break past half a
// piece, or within a text, never inside an element, each element counted as the text
// its layout costs.
function paragraphBlocks(p: Element): string {
	const nodes = Array.from(p.childNodes);
	const isBreak = (n: Node) => n.nodeType === 1 && (n as Element).localName === 'br';
	const block = (inner: string, continued: boolean) => (continued ? `<p class="${PIECE_CLASS}">${inner}</p>` : `<p>${inner}</p>`);
	if (nodes.every((n) => n.nodeType === 3 || isBreak(n))) {
		const text = nodes.map((n) => (n.nodeType === 3 ? (n as Text).data : '\n')).join('');
		return paragraphTexts(text)
			.map(({ text: piece, continued }) => block(escapeText(piece).replace(/\n/g, '<br>'), continued))
			.join('');
	}
	const blocks: string[] = [];
	let inner = '';
	let length = 0;
	const close = () => {
		blocks.push(block(inner, true));
		inner = '';
		length = 0;
	};
	for (const node of nodes) {
		if (node.nodeType === 3) {
			let text = (node as Text).data;
			while (length + text.length > TAIL_PIECE_CHARS) {
				const room = TAIL_PIECE_CHARS - length;
				const { end, next } = pieceEnd(text, 0);
				// What fits of the text: up to its own cut when that is within the room.
				const cut = end <= room ? end : Math.max(0, room);
				inner += escapeText(text.slice(0, cut));
				text = text.slice(end <= room ? next : cut);
				close();
			}
			inner += escapeText(text);
			length += text.length;
		} else if (isBreak(node) && length >= TAIL_PIECE_CHARS / 2) {
			close();
		} else if (node.nodeType === 1) {
			const size = (node.textContent?.length ?? 0) + ELEMENT_COST_CHARS * (1 + (node as Element).getElementsByTagName('*').length);
			if (length > 0 && length + size > TAIL_PIECE_CHARS) close();
			inner += (node as Element).outerHTML;
			length += size;
		}
	}
	if (inner !== '') blocks.push(block(inner, false));
	else if (blocks.length > 0) blocks.push(blocks.pop()!.replace(` class="${PIECE_CLASS}"`, ''));
	return blocks.join('');
}

// The part of `source` that goes through marked (up to the budget, cut at a line feed
// so no line is split) and the rest, left for escapedTailPieces.
function budgetCut(source: string): { head: string; rest: string } {
	if (source.length <= MARKUP_BUDGET_CHARS) return { head: source, rest: '' };
	const feed = source.lastIndexOf('\n', MARKUP_BUDGET_CHARS);
	const cut = feed > 0 ? feed : MARKUP_BUDGET_CHARS;
	return { head: source.slice(0, cut), rest: source.slice(cut).replace(/^\n+/, '') };
}

function boundedMarkup(source: string): { markup: string; rest: string } {
	if (!parser) throw new Error('the Markdown parser is not loaded');
	const { head, rest } = budgetCut(source);
	return { markup: parser.parseMarkdown(head), rest };
}

// Markdown passes of long replies done ahead of the rest of their rendering, each kept
// until that rendering takes it; a pass made for one source is never taken for another.
const PREPARED_LIMIT = 8;
const prepared = new Map<string, { markup: string; rest: string }>();
const preparing = new Map<string, Promise<void>>();

function keepPrepared(source: string, pass: { markup: string; rest: string }): void {
	prepared.set(source, pass);
	if (prepared.size > PREPARED_LIMIT) prepared.delete(prepared.keys().next().value as string);
}

/** Whether rendering `source` now would run a Markdown pass. */
export function needsMarkupPass(source: string): boolean {
	return !cache.has(source) && !prepared.has(source) && mayHoldMarkup(source);
}

/** Runs the Markdown pass of `source` ahead, when it needs one and is not rendered yet,
 *  so that rendering it later does the rest alone: on the parser's worker, away from
 *  the page's thread, where there is one; else here, in a task of its own. Resolves
 *  once it is done. */
export function prepareMarkup(source: string): Promise<void> {
	if (!parser || !needsMarkupPass(source)) return Promise.resolve();
	const running = preparing.get(source);
	if (running) return running;
	const { head, rest } = budgetCut(source);
	const away: Promise<string | null> = passAway(head) ?? new Promise((resolve) => setTimeout(() => resolve(null)));
	const done = away.then((markup) => {
		// One the worker did not make, or with no worker to ask, is made here in a task of
		// its own; one that fails here too is left for the rendering, which shows the text
		// as it does for any.
		if (markup === null && parser) {
			try {
				markup = parser.parseMarkdown(head);
			} catch {
				return;
			}
		}
		if (markup !== null) keepPrepared(source, { markup, rest });
	});
	const settled = done.finally(() => preparing.delete(source));
	preparing.set(source, settled);
	return settled;
}

function takePrepared(source: string): { markup: string; rest: string } | null {
	const pass = prepared.get(source);
	if (!pass) return null;
	prepared.delete(source);
	return pass;
}

// The worker that runs Markdown passes: made at the first pass asked for, dropped
// for good when it fails (the passes then run here). Null where there is none.
let worker: Worker | null | undefined;
let workerAsks = 0;
const workerAnswers = new Map<number, (markup: string | null) => void>();

function markupWorker(): Worker | null {
	if (worker !== undefined) return worker;
	try {
		worker = typeof Worker === 'undefined' ? null : new Worker(new URL('./markdown-worker.ts', import.meta.url), { type: 'module' });
	} catch {
		worker = null;
	}
	worker?.addEventListener('message', (event: MessageEvent<{ id: number; markup: string | null }>) => {
		const answer = workerAnswers.get(event.data.id);
		workerAnswers.delete(event.data.id);
		answer?.(event.data.markup);
	});
	worker?.addEventListener('error', () => {
		worker?.terminate();
		worker = null;
		for (const answer of workerAnswers.values()) answer(null);
		workerAnswers.clear();
	});
	return worker;
}

// The pass of `head` on the worker; null when there is no worker to ask. Resolves with
// null when the worker did not make it.
function passAway(head: string): Promise<string | null> | null {
	const away = markupWorker();
	if (!away) return null;
	const id = ++workerAsks;
	return new Promise((resolve) => {
		workerAnswers.set(id, resolve);
		away.postMessage({ id, source: head });
	});
}

// Escaped text needs no sanitising. It comes as blocks of at most a piece each, cut at
// a line feed where there is one, so the view can draw a long reply piece by piece.
function escapedTailPieces(rest: string): string[] {
	return rest === '' ? [] : paragraphPieces(rest, true);
}

// A long rendering as its pieces (the Markdown part, then the rest's blocks; or runs of
// blocks). Kept as long as the rendering is, and for as many uncached ones.
const piecesOfHtml = new Map<string, string[]>();

function keepPieces(html: string, pieces: string[]): void {
	piecesOfHtml.delete(html);
	piecesOfHtml.set(html, pieces);
	if (piecesOfHtml.size > 2 * RENDER_CACHE_LIMIT) piecesOfHtml.delete(piecesOfHtml.keys().next().value as string);
}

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
