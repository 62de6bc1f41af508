// The Markdown pass proper: marked, configured as replies need it, with the bounds on
// nesting and on a rule's backtracking. Loaded on demand: most replies are plain prose
// and never need it, and the start of the interface does not wait for it.
import { Lexer, Marked, type MarkedOptions, type Token, type Tokens, type TokensList } from 'marked';
import { MAX_BLOCK_DEPTH, MAX_INLINE_DEPTH } from './markdown-bounds';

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

/** `source` as HTML, before any sanitising. */
export function parseMarkdown(source: string): string {
	return marked.parse(source) as string;
}
