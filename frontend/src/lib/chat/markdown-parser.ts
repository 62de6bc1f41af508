// The Markdown pass proper: marked, configured as replies need it, with the bounds on
// nesting and on a rule's backtracking. Loaded on demand: most replies are plain prose
// and never need it, and the start of the interface does not wait for it.
import { Lexer, Marked, Tokenizer, type MarkedOptions, type Token, type Tokens, type TokensList } from 'marked';
import { MAX_BLOCK_DEPTH, MAX_INLINE_DEPTH, MAX_TABLE_ROWS, PARAGRAPH_MARKS_MAX, PARAGRAPH_SCAN_BUDGET, REPLY_SCAN_BUDGET } from './markdown-bounds';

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

// Whether every alternative at the top of the pattern begins with ^, so that it can only
// match at the start of the text.
function anchoredAtStart(source: string): boolean {
	let depth = 0;
	let inClass = false;
	let start = true;
	for (let i = 0; i < source.length; i++) {
		const c = source[i];
		if (start && depth === 0) {
			if (c !== '^') return false;
			start = false;
		}
		if (c === '\\') i++;
		else if (inClass) inClass = c !== ']';
		else if (c === '[') inClass = true;
		else if (c === '(') depth++;
		else if (c === ')') depth--;
		else if (c === '|' && depth === 0) start = true;
	}
	return !start;
}

// An address is found by reading the run of characters an address may hold up to its @,
// tried again at each step through the run: a long run of such characters (as "_a…")
// costs the square of its length. In a text without an @ those tries cannot succeed and
// are left out; elsewhere no address is seen past 64 characters before its @ (the limit
// of that part of an address).
const ADDRESS_RUN_MAX = 64;
const ADDRESS_RUN = /\[[^\]]*\]\+(\(\?=@\)|@(?=\))|\(@\))/g;
const addressRules = new Map<RegExp, { bounded: RegExp; none: RegExp }>();

function addressRules_(rule: RegExp): { bounded: RegExp; none: RegExp } {
	let rules = addressRules.get(rule);
	if (!rules) {
		const bounded = rule.source.replace(ADDRESS_RUN, (run, at: string) => `${run.slice(0, -at.length - 1)}{1,${ADDRESS_RUN_MAX}}${at}`);
		const none = rule.source.replace(ADDRESS_RUN, '(?!)');
		rules = { bounded: stickyRule(new RegExp(bounded, rule.flags)), none: stickyRule(new RegExp(none, rule.flags)) };
		addressRules.set(rule, rules);
	}
	return rules;
}

const stickyRules = new Map<RegExp, RegExp>();

// JavaScriptCore tries a pattern of several ^-anchored alternatives at every position of
// the text before it fails, so each try of a rule costs the length of the rest of the
// reply; the same pattern made sticky is tried at the start alone, as ^ allows anyway.
function stickyRule(rule: RegExp): RegExp {
	if (/[gym]/.test(rule.flags) || !anchoredAtStart(rule.source)) return rule;
	let sticky = stickyRules.get(rule);
	if (!sticky) {
		const own = new RegExp(rule.source, rule.flags + 'y');
		const exec = own.exec.bind(own);
		own.exec = (src: string) => {
			own.lastIndex = 0;
			return exec(src);
		};
		stickyRules.set(rule, (sticky = own));
	}
	return sticky;
}

function stickyGroup(group: Record<string, unknown>): Record<string, unknown> {
	const out: Record<string, unknown> = {};
	for (const [name, rule] of Object.entries(group)) out[name] = rule instanceof RegExp ? stickyRule(rule) : rule;
	return out;
}

type LexerRules = {
	other: { hrRegex: (indent: number) => RegExp };
	block: { hr: RegExp } & Record<string, unknown>;
	inline: Record<string, unknown>;
};

// Every nested block (list item, quote) and every nested inline run (emphasis, link,
// strike-through) is lexed by a nested call; past the depth the call takes its whole
// source as text.
class BoundedLexer extends Lexer {
	private blockDepth = 0;
	private inlineDepth = 0;
	private paragraphScanned = 0;
	private paragraphMarks = 0;
	private replyScanned = 0;
	private withAt = true;

	constructor(options?: MarkedOptions) {
		super(options);
		const tokenizer = this.options.tokenizer as unknown as { rules: LexerRules; table: (src: string) => Tokens.Table | undefined };
		// A table's rows past the bound, up to the next blank line: their lines, shown
		// after it as escaped text. Only the rows kept are lexed.
		const table = (src: string) => Tokenizer.prototype.table.call(tokenizer, src) as TableWithRest | undefined;
		tokenizer.table = (src: string) => {
			let cut = -1;
			for (let n = 0; n < MAX_TABLE_ROWS + 3; n++) {
				cut = src.indexOf('\n', cut + 1);
				if (cut < 0) return table(src);
			}
			const head = table(src.slice(0, cut + 1));
			if (!head || head.rows.length <= MAX_TABLE_ROWS) return table(src);
			const lines = head.raw.replace(/\n+$/, '').split('\n');
			const kept = lines.slice(0, 2 + MAX_TABLE_ROWS).join('\n').length + 1;
			const blank = src.slice(kept).search(/\n[ \t]*(?:\n|$)/);
			const end = blank < 0 ? src.length : kept + blank;
			const raw = src.slice(0, end) + (/^\n*/.exec(src.slice(end))?.[0] ?? '');
			const rows = head.rows.slice(0, MAX_TABLE_ROWS);
			return { ...head, raw, rows, rest: src.slice(kept, end) };
		};

		const { other, block, inline } = tokenizer.rules;
		const over = () => this.paragraphScanned > PARAGRAPH_SCAN_BUDGET || this.replyScanned > REPLY_SCAN_BUDGET || this.paragraphMarks >= PARAGRAPH_MARKS_MAX;
		// An opening marker is no longer one once the budget is spent.
		const opening = (rule: RegExp) => {
			const own = new RegExp(rule.source, rule.flags);
			const exec = own.exec.bind(own);
			own.exec = (src: string) => {
				if (over()) return null;
				own.lastIndex = 0;
				const found = exec(src);
				if (found) this.paragraphMarks++;
				return found;
			};
			return own;
		};
		// The search for a closing marker: each step's distance is counted.
		const closing = (rule: RegExp) => {
			const own = new RegExp(rule.source, rule.flags);
			const exec = own.exec.bind(own);
			own.exec = (src: string) => {
				if (over()) return null;
				const from = own.lastIndex;
				const found = exec(src);
				const scanned = (found ? own.lastIndex : src.length) - from;
				this.paragraphScanned += scanned;
				this.replyScanned += scanned;
				return found;
			};
			return own;
		};
		const addresses = (rule: RegExp) => {
			const { bounded, none } = addressRules_(rule);
			const own = new RegExp(rule.source, rule.flags);
			own.exec = (src: string) => (this.withAt ? bounded : none).exec(src);
			return own;
		};
		const sticky = {
			...stickyGroup(inline),
			url: addresses(inline.url as RegExp),
			text: addresses(inline.text as RegExp)
		} as Record<string, RegExp>;
		tokenizer.rules = {
			...tokenizer.rules,
			block: { ...stickyGroup(block), hr: guardRule(block.hr) },
			inline: {
				...sticky,
				emStrongLDelim: opening(sticky.emStrongLDelim),
				delLDelim: opening(sticky.delLDelim),
				emStrongRDelimAst: closing(sticky.emStrongRDelimAst),
				emStrongRDelimUnd: closing(sticky.emStrongRDelimUnd),
				delRDelim: closing(sticky.delRDelim)
			},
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
		// Every text lexed inline below this call is a part of `src`.
		if (this.inlineDepth === 0) {
			this.paragraphScanned = 0;
			this.paragraphMarks = 0;
			this.withAt = src.includes('@');
		}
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

type TableWithRest = Tokens.Table & { rest?: string };

// After each table cut at the row bound, its other rows as a paragraph of plain lines.
function placeTableRests(tokens: Token[]): void {
	for (let i = 0; i < tokens.length; i++) {
		const token = tokens[i] as Token & { tokens?: Token[]; items?: { tokens: Token[] }[]; rest?: string };
		if (token.type === 'table' && token.rest) tokens.splice(++i, 0, plainBlock(token.rest, true));
		if (token.tokens) placeTableRests(token.tokens);
		for (const item of token.items ?? []) placeTableRests(item.tokens);
	}
}

const marked = new Marked({
	gfm: true,
	breaks: true,
	async: false,
	hooks: {
		provideLexer() {
			return (src: string, options?: MarkedOptions) => {
				const tokens = new BoundedLexer(options).lex(src);
				placeTableRests(tokens);
				return tokens;
			};
		}
	}
});

/** `source` as HTML, before any sanitising. */
export function parseMarkdown(source: string): string {
	return marked.parse(source) as string;
}
