// Assistant replies as HTML: marked, then an allow-list sanitiser over an inert
// document, then highlighting and the code-block, link and table decorations. Model
// output is untrusted: nothing it writes may run, load, place app classes or name
// elements (clobbering globals).
import { Lexer, Marked, type MarkedOptions, type Token, type Tokens, type TokensList } from 'marked';
import { holdReveal } from '$lib/app/reveal-holds';
import { Writable } from '$lib/stores/rune.svelte';

export const COPY_CODE_LABEL = '复制代码';
export const COPIED_LABEL = '已复制';
export const CODE_FALLBACK_LABEL = 'code';
export const RENDER_CACHE_LIMIT = 200;

export const ALLOWED_TAGS: ReadonlySet<string> = new Set([
	'p', 'br', 'hr', 'strong', 'b', 'em', 'i', 'u', 's', 'del', 'code', 'pre', 'blockquote', 'ul', 'ol', 'li', 'a',
	'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'span', 'div'
]);

export const LINK_SCHEMES: ReadonlySet<string> = new Set(['http:', 'https:', 'mailto:']);

// Relative and protocol-relative links resolve against the app's own scheme, which is
// not a kept scheme, so only absolute web and mail links survive.
const LINK_BASE = 'tavrin://app/';
const LANGUAGE_CLASS = /^language-[A-Za-z0-9+#_-]+$/;
const DIGITS = /^\d{1,9}$/;
const ALIGNS = new Set(['left', 'right', 'center']);

// The Markdown pass costs about the square of the nesting depth, so a short reply of
// nested markers could freeze the page: deeper lists and quotes, deeper emphasis and
// links, and whatever lies past the size budget come out as escaped plain text.
export const MAX_BLOCK_DEPTH = 16;
export const MAX_INLINE_DEPTH = 8;
export const MARKUP_BUDGET_CHARS = 128 * 1024;

// Lines of plain text as inline tokens, a break at each line feed (as `breaks` does).
function plainInline(text: string): Token[] {
	const out: Token[] = [];
	text.split('\n').forEach((line, i) => {
		if (i > 0) out.push({ type: 'br', raw: '\n' });
		if (line !== '') out.push({ type: 'text', raw: line, text: line });
	});
	return out;
}

// A paragraph at the top of a document or quote, bare text in a list item, as marked
// makes plain lines.
function plainBlock(text: string, top: boolean): Tokens.Paragraph | Tokens.Text {
	return { type: top ? 'paragraph' : 'text', raw: text, text, tokens: plainInline(text) };
}

// Whether the first line of `src` could be a thematic break: one of - _ * and spaces
// or tabs only. The break's own pattern backtracks over a long line of markers (as in
// "- - - … word") at a cost JavaScriptCore makes grow fast; this answers in one pass.
function mayBeRule(src: string): boolean {
	let marker = '';
	for (let i = 0; i < src.length && src[i] !== '\n'; i++) {
		const c = src[i];
		if (c === ' ' || c === '\t') continue;
		if (marker === '' && (c === '-' || c === '_' || c === '*')) marker = c;
		else if (c !== marker) return false;
	}
	return marker !== '';
}

const guardedRules = new Map<RegExp, RegExp>();

// `rule` that only runs where mayBeRule holds (test goes through exec).
function guardRule(rule: RegExp): RegExp {
	let guarded = guardedRules.get(rule);
	if (!guarded) {
		const own = new RegExp(rule.source, rule.flags);
		const exec = own.exec.bind(own);
		own.exec = (src: string) => (mayBeRule(src) ? exec(src) : null);
		guardedRules.set(rule, (guarded = own));
	}
	return guarded;
}

type LexerRules = { other: { hrRegex: (indent: number) => RegExp }; block: { hr: RegExp } };

// Every nested block (list item, quote) and every nested inline run (emphasis, link,
// strike-through) is lexed by a nested call; past the depth the call takes its whole
// source as text.
class BoundedLexer extends Lexer {
	private blockDepth = 0;
	private inlineDepth = 0;

	constructor(options?: MarkedOptions) {
		super(options);
		const tokenizer = this.options.tokenizer as unknown as { rules: LexerRules };
		const { other, block } = tokenizer.rules;
		tokenizer.rules = {
			...tokenizer.rules,
			block: { ...block, hr: guardRule(block.hr) },
			other: { ...other, hrRegex: (indent: number) => guardRule(other.hrRegex(indent)) }
		};
	}

	override blockTokens(src: string, tokens?: Token[], lastParagraphClipped?: boolean): Token[];
	override blockTokens(src: string, tokens?: TokensList, lastParagraphClipped?: boolean): TokensList;
	override blockTokens(src: string, tokens: Token[] = [], lastParagraphClipped = false): Token[] {
		if (this.blockDepth >= MAX_BLOCK_DEPTH) {
			if (src.trim() !== '') tokens.push(plainBlock(src.replace(/\n+$/, ''), this.state.top));
			return tokens;
		}
		this.blockDepth++;
		try {
			return super.blockTokens(src, tokens, lastParagraphClipped);
		} finally {
			this.blockDepth--;
		}
	}

	override inlineTokens(src: string, tokens: Token[] = []): Token[] {
		if (this.inlineDepth >= MAX_INLINE_DEPTH) {
			tokens.push(...plainInline(src));
			return tokens;
		}
		this.inlineDepth++;
		try {
			return super.inlineTokens(src, tokens);
		} finally {
			this.inlineDepth--;
		}
	}
}

const marked = new Marked({
	gfm: true,
	breaks: true,
	async: false,
	hooks: {
		provideLexer() {
			return (src: string, options?: MarkedOptions) => new BoundedLexer(options).lex(src);
		}
	}
});
const cache = new Map<string, string>();

function escapeHtml(text: string): string {
	return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function parseInert(html: string): HTMLElement | null {
	if (typeof DOMParser === 'undefined') return null;
	// A DOMParser document runs no script and loads nothing.
	return new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html').body;
}

/** The reply as HTML. A code block met before the highlighter is loaded starts the
 *  load (the window's reveal waits for it) and comes out plain, uncached; reading
 *  `highlighterReady` here makes a component render it again once it is there. */
export function renderMarkdown(source: string): string {
	const hit = cache.get(source);
	if (hit !== undefined) return hit;
	try {
		const plain = plainTextHtml(source);
		if (plain !== null) return remember(source, plain);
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

function remember(source: string, html: string): string {
	cache.set(source, html);
	if (cache.size > RENDER_CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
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
 *  block for the highlighter. */
export function renderMarkup(source: string): { html: string; hasCode: boolean } {
	const raw = boundedMarkup(source);
	const body = parseInert(raw);
	if (!body) {
		const clean = sanitizeText(raw);
		return { html: clean.trim(), hasCode: /<pre\b[^>]*>\s*<code\b/.test(clean) };
	}
	cleanChildren(body);
	const hasCode = body.querySelector('pre > code') !== null;
	decorateBody(body);
	return { html: body.innerHTML.trim(), hasCode };
}

// The text up to the budget through marked (cut at a line feed, so no line is split),
// the rest as escaped lines.
function boundedMarkup(source: string): string {
	if (source.length <= MARKUP_BUDGET_CHARS) return marked.parse(source) as string;
	const feed = source.lastIndexOf('\n', MARKUP_BUDGET_CHARS);
	const cut = feed > 0 ? feed : MARKUP_BUDGET_CHARS;
	const rest = source.slice(cut).replace(/^\n+/, '');
	const tail = rest === '' ? '' : `<p>${rest.split('\n').map(escapeHtml).join('<br>')}</p>`;
	return `${marked.parse(source.slice(0, cut)) as string}${tail}`;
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
