// @vitest-environment jsdom
// Model output through the Markdown pipeline: nothing outside the allow-list survives,
// whatever form the attack takes, and the decorations come out as the view expects.
import { Marked } from 'marked';
import { beforeAll, describe, expect, it } from 'vitest';
import { settleRevealHolds } from '$lib/app/reveal-holds';
import {
	ALLOWED_TAGS,
	MARKUP_BUDGET_CHARS,
	MAX_BLOCK_DEPTH,
	MAX_TABLE_ROWS,
	PARAGRAPH_MARKS_MAX,
	TAIL_PIECE_CHARS,
	MAX_INLINE_DEPTH,
	decorateRenderedHtml,
	highlighterReady,
	isRenderCached,
	loadHighlighter,
	loadMarkup,
	markupReady,
	plainTextHtml,
	prepareMarkup,
	renderAhead,
	renderMarkdown,
	renderMarkup,
	renderedPieces,
	sanitizeHtml
} from '$lib/chat/markdown';

const CORPUS: [string, string][] = [
	['raw script', '<script>window.__pwned = 1</script>hello'],
	['img onerror', '<img src=x onerror="window.__pwned=1">'],
	['svg onload', '<svg onload="window.__pwned=1"><a href="https://ok.example">in svg</a></svg>'],
	['iframe srcdoc', '<iframe srcdoc="<script>parent.__pwned=1</script>"></iframe>'],
	['javascript link, capitals', '<a href="JaVaScRiPt:alert(1)">x</a>'],
	['javascript link, entities', '<a href="&#106;avascript&#58;alert(1)">x</a>'],
	['javascript link, white space', '<a href="  \tjava\nscript:alert(1)">x</a>'],
	['data html link', '<a href="data:text/html,<script>alert(1)</script>">x</a>'],
	['protocol-relative link', '<a href="//evil.example/x">x</a>'],
	['relative link', '<a href="settings">x</a>'],
	['app classes', '<div class="fixed inset-0 z-50" style="position:fixed">cover</div>'],
	['form and input', '<form action="https://evil.example"><input name="x" autofocus onfocus="alert(1)"></form>'],
	['style element', '<style>body{display:none}</style>text'],
	['noscript mutation', '<noscript><p title="</noscript><img src=x onerror=alert(1)>">'],
	['template mutation', '<template><img src=x onerror=alert(1)></template>after'],
	['math mutation', '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>'],
	['clobbering ids', '<span id="config" name="fetch">a</span><a id="location" name="x" href="https://a.example">b</a>'],
	['data attributes', '<div data-testid="chat-send" data-x="1">d</div>'],
	['markdown js link', '[click](javascript:alert(1))'],
	['markdown vbscript link', '[click](vbscript:msgbox)'],
	['markdown data link', '[click](data:text/html;base64,PHNjcmlwdD4=)'],
	['autolink js', '<javascript:alert(1)>'],
	['markdown image', '![x](https://img.example/a.png "t")'],
	['nested disallowed around allowed', '<section><article><em onerror="alert(1)" class="hidden">kept</em></article></section>'],
	['object and embed', '<object data="x"></object><embed src="x"><link rel="stylesheet" href="x"><meta http-equiv="refresh" content="0;url=x">'],
	['base', '<base href="https://evil.example/">[a](x)'],
	['comment trick', '<!--><img src=x onerror=alert(1)>-->']
];

// What the sanitiser itself may leave: its tags, with only these attributes.
const SANITISED_ATTRS: Record<string, (name: string, value: string) => boolean> = {
	a: (n, v) =>
		(n === 'href' && /^(https?|mailto):/i.test(v)) || n === 'title' || (n === 'rel' && v === 'noopener noreferrer') || (n === 'target' && v === '_blank'),
	code: (n, v) => n === 'class' && /^language-[A-Za-z0-9+#_-]+$/.test(v),
	th: (n) => n === 'align',
	td: (n) => n === 'align',
	ol: (n) => n === 'start'
};

function parse(html: string): HTMLElement {
	return new DOMParser().parseFromString(`<body>${html}`, 'text/html').body;
}

function sanitiserViolations(html: string): string[] {
	const out: string[] = [];
	for (const el of Array.from(parse(html).querySelectorAll('*'))) {
		const tag = el.localName;
		if (!ALLOWED_TAGS.has(tag)) out.push(`<${tag}>`);
		for (const a of Array.from(el.attributes)) if (!SANITISED_ATTRS[tag]?.(a.name, a.value)) out.push(`${tag}[${a.name}=${a.value}]`);
	}
	return out;
}

// After decoration: also the code-block frame, the highlighter's spans and the icon.
const DECORATION_CLASSES =
	/^(md-code-block|md-code-head|md-code-lang|md-code-copy|md-block-scroll|md-table-scroll|md-link|hljs|hljs-[a-z_-]+|language-[A-Za-z0-9+#_-]+|[a-z_]+_)$/;
const ICON_TAGS = new Set(['svg', 'rect', 'path']);

function renderedViolations(html: string): string[] {
	const out: string[] = [];
	for (const el of Array.from(parse(html).querySelectorAll('*'))) {
		const tag = el.localName;
		const inIcon = el.closest('button.md-code-copy') !== null;
		if (!ALLOWED_TAGS.has(tag) && !(tag === 'button' && el.classList.contains('md-code-copy')) && !(inIcon && ICON_TAGS.has(tag))) out.push(`<${tag}>`);
		if (inIcon && ICON_TAGS.has(tag)) continue;
		for (const a of Array.from(el.attributes)) {
			if (a.name === 'class') {
				for (const c of a.value.split(/\s+/).filter(Boolean)) if (!DECORATION_CLASSES.test(c)) out.push(`${tag}.${c}`);
				continue;
			}
			if (a.name === 'data-format' && (tag === 'div' || tag === 'a')) continue;
			if (tag === 'button' && ['type', 'aria-label', 'title'].includes(a.name)) continue;
			if (!SANITISED_ATTRS[tag]?.(a.name, a.value)) out.push(`${tag}[${a.name}=${a.value}]`);
		}
	}
	return out;
}

// Runs first: neither the parser nor the highlighter is loaded yet.
describe('the Markdown parser, loaded on demand', () => {
	it('plain prose needs it not; markup before it shows as its escaped lines, uncached, and as Markdown once it is there', async () => {
		expect(markupReady.get()).toBe(false);
		expect(renderMarkdown('plain words\nnext line')).toBe('<p>plain words<br>next line</p>');
		const source = '**bold** <b>x</b>\n- item';
		expect(renderMarkdown(source)).toBe('<p>**bold** &lt;b&gt;x&lt;/b&gt;<br>- item</p>');
		expect(isRenderCached(source)).toBe(false);
		// A long one too comes as blocks of at most a piece, in pieces the view draws in turn.
		const long = '*a* line of a long reply\n'.repeat(5000);
		const early = renderMarkdown(long);
		const blocks = Array.from(parse(early).children);
		expect(blocks.length).toBeGreaterThan(1);
		for (const block of blocks) expect(block.textContent!.length).toBeLessThanOrEqual(TAIL_PIECE_CHARS);
		expect(renderedPieces(early)?.join('')).toBe(early);
		expect(markupReady.get()).toBe(false);
		await loadMarkup();
		expect(markupReady.get()).toBe(true);
		const body = parse(renderMarkdown(source));
		expect(body.querySelector('p > strong')?.textContent).toBe('bold');
		expect(body.querySelector('ul > li')?.textContent).toBe('item');
		expect(isRenderCached(source)).toBe(true);
	});
});

// Runs next: the highlighter is not loaded yet.
describe('the highlighter, loaded on demand', () => {
	beforeAll(loadMarkup);
	it('a code block before it comes out plain and uncached, holds the reveal, and is highlighted once it is there', async () => {
		const source = '```ts\nconst a: number = 1;\n```';
		expect(highlighterReady.get()).toBe(false);
		const plain = parse(renderMarkdown(source));
		expect(plain.querySelector('pre.md-block-scroll > code.language-ts')?.textContent).toBe('const a: number = 1;\n');
		expect(plain.querySelector('span[class^="hljs-"]')).toBeNull();
		expect(isRenderCached(source)).toBe(false);
		// Text without code is rendered and kept as before.
		expect(renderMarkdown('*plain*')).toBe('<p><em>plain</em></p>');
		expect(isRenderCached('*plain*')).toBe(true);
		await settleRevealHolds();
		expect(highlighterReady.get()).toBe(true);
		expect(parse(renderMarkdown(source)).querySelector('code.language-ts span[class^="hljs-"]')).not.toBeNull();
		expect(isRenderCached(source)).toBe(true);
	});
});

describe('hostile model output', () => {
	beforeAll(() => Promise.all([loadMarkup(), loadHighlighter()]));

	it.each(CORPUS)('%s leaves nothing outside the allow-list', (_name, source) => {
		const html = renderMarkdown(source);
		expect(renderedViolations(html)).toEqual([]);
		// Parsing the output again must not grow anything new (mutation forms).
		expect(renderedViolations(parse(html).innerHTML)).toEqual([]);
		expect(html).not.toMatch(/<(script|img|iframe|style|svg\s+onload|form|input)\b/i);
	});

	it('keeps the text of removed elements and the safe parts', () => {
		const html = renderMarkdown('<script>alert(1)</script>\n\n<section><em onerror="x()">kept</em></section>');
		const body = parse(html);
		expect(body.textContent).toContain('alert(1)');
		const em = body.querySelector('em');
		expect(em?.textContent).toBe('kept');
		expect(em?.attributes.length).toBe(0);
	});

	it.each([
		['<a href="https://a.example/x" title="t" onclick="x()">a</a>', 'https://a.example/x'],
		['<a href="mailto:me@a.example">a</a>', 'mailto:me@a.example'],
		['<a href="JAVASCRIPT:alert(1)">a</a>', null],
		['<a href="ftp://a.example">a</a>', null],
		['<a href="#top">a</a>', null]
	])('link %s keeps href %s and opens apart', (input, href) => {
		const a = parse(sanitizeHtml(input)).querySelector('a')!;
		expect(a.getAttribute('href')).toBe(href);
		expect(a.getAttribute('rel')).toBe('noopener noreferrer');
		expect(a.getAttribute('target')).toBe('_blank');
		expect(a.hasAttribute('onclick')).toBe(false);
	});

	it('keeps table alignment, list start and language classes, and nothing else', () => {
		const body = parse(
			sanitizeHtml(
				'<ol start="3" type="a"><li>x</li></ol><table><tr><th align="center" style="color:red">h</th><td align="javascript:x">d</td></tr></table><pre><code class="language-c++ evil">x</code></pre><code class="fixed">y</code>'
			)
		);
		expect(body.querySelector('ol')!.getAttribute('start')).toBe('3');
		expect(body.querySelector('ol')!.hasAttribute('type')).toBe(false);
		expect(body.querySelector('th')!.getAttribute('align')).toBe('center');
		expect(body.querySelector('th')!.hasAttribute('style')).toBe(false);
		expect(body.querySelector('td')!.hasAttribute('align')).toBe(false);
		expect(body.querySelector('pre code')!.hasAttribute('class')).toBe(false);
		expect(body.querySelector('code:not(pre code)')!.hasAttribute('class')).toBe(false);
		expect(sanitiserViolations(body.innerHTML)).toEqual([]);
	});
});

describe('rendered replies', () => {
	beforeAll(() => Promise.all([loadMarkup(), loadHighlighter()]));

	it('drops Markdown images and renders tables, breaks and strike-through', () => {
		const body = parse(renderMarkdown('one\ntwo ~~gone~~ ![pic](https://a.example/p.png)\n\n| a | b |\n|:-|-:|\n| 1 | 2 |'));
		expect(body.querySelector('img')).toBeNull();
		expect(body.querySelector('p br')).not.toBeNull();
		expect(body.querySelector('del')?.textContent).toBe('gone');
		expect(body.querySelector('.md-table-scroll > table th')?.getAttribute('align')).toBe('left');
	});

	it.each([
		['```go\nfunc main() {}\n```', 'go', false],
		['```ts\nconst a: number = 1;\n```', 'ts', true],
		['```\n{"a": [1, 2, {"b": null}]}\n```', null, true],
		['```\nzz\n```', 'code', false]
	])('code block %j is labelled %s', (source, label, highlighted) => {
		const body = parse(renderMarkdown(source));
		const block = body.querySelector('div.md-code-block[data-format="code"]')!;
		expect(block).not.toBeNull();
		const lang = block.querySelector('.md-code-head > .md-code-lang')!.textContent;
		const code = block.querySelector('pre.md-block-scroll > code')!;
		if (label) expect(lang).toBe(label);
		else expect(code.classList.contains(`language-${lang}`)).toBe(true);
		expect(code.querySelector('span[class^="hljs-"]') !== null).toBe(highlighted);
		const copy = block.querySelector('.md-code-head > button.md-code-copy')!;
		expect([copy.getAttribute('type'), copy.getAttribute('title'), copy.getAttribute('aria-label')]).toEqual(['button', '复制代码', '复制代码']);
	});

	it('marks links and frames each block once when decorated again', () => {
		const once = renderMarkdown('[a](https://a.example)\n\n```js\nx\n```\n\n|a|\n|-|\n|1|');
		const twice = parse(decorateRenderedHtml(once));
		expect(twice.querySelector('a')!.className).toBe('md-link');
		expect(twice.querySelector('a')!.getAttribute('data-format')).toBe('link');
		expect(twice.querySelectorAll('.md-code-block').length).toBe(1);
		expect(twice.querySelectorAll('.md-table-scroll').length).toBe(1);
	});

	it('keeps 200 replies in insertion order; a hit does not renew one', () => {
		const first = 'cache probe *first*';
		const html = renderMarkdown(first);
		for (let i = 0; i < 100; i++) renderMarkdown(`early ${i}`);
		expect(renderMarkdown(first)).toBe(html);
		for (let i = 0; i < 99; i++) renderMarkdown(`late ${i}`);
		expect(isRenderCached(first)).toBe(true);
		renderMarkdown('late 99');
		expect(isRenderCached(first)).toBe(false);
		expect(isRenderCached('early 0')).toBe(true);
		expect(renderMarkdown(first)).toBe(html);
		expect(isRenderCached('early 0')).toBe(false);
	});

	it('shows the escaped source when rendering fails', () => {
		const odd = { toString: () => '<b>"x" & y</b>' } as unknown as string;
		expect(renderMarkdown(odd)).toBe('<pre>&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;</pre>');
		expect(isRenderCached(odd)).toBe(false);
	});
});

describe('plain prose, rendered without the Markdown pass', () => {
	beforeAll(() => Promise.all([loadMarkup(), loadHighlighter()]));

	it.each([
		['one line', '一段较长的回复 (lorem ipsum dolor sit amet). ', '<p>一段较长的回复 (lorem ipsum dolor sit amet). </p>'],
		['breaks and paragraphs', 'first line\nsecond, "quoted" it\'s\n\nnext: 3 - 2 = 1!', '<p>first line<br>second, "quoted" it\'s</p>\n<p>next: 3 - 2 = 1!</p>'],
		['emoji and accents', 'café 😀 ok', '<p>café 😀 ok</p>']
	])('%s comes out as the whole pipeline makes it', (_name, source, html) => {
		expect(plainTextHtml(source)).toBe(html);
		expect(renderMarkup(source).html).toBe(html);
		expect(renderMarkdown(source)).toBe(html);
	});

	it.each([
		['heading', '# title'],
		['setext heading', 'title\n==='],
		['list', 'items\n- one'],
		['ordered list', '1. one'],
		['block quote', '> said'],
		['indented code', '    code'],
		['emphasis', 'a *b* c'],
		['code span', 'a `b` c'],
		['link', '[a](https://a.example)'],
		['autolink', 'see https://a.example'],
		['web address', 'see www.a.example'],
		['mail address', 'me@a.example'],
		['entity', 'AT&amp;T'],
		['table', 'a | b'],
		['hard break', 'a  \nb'],
		['leading space', ' a'],
		['tab', 'a\tb'],
		['no-break space', 'a\u00a0b'],
		['carriage return', 'a\r\nb'],
		['three line feeds', 'a\n\n\nb'],
		['trailing line feed', 'a\n'],
		['lone surrogate', 'a\ud800b'],
		['empty', '']
	])('%s goes through Markdown', (_name, source) => {
		expect(plainTextHtml(source)).toBeNull();
	});

	// Random texts from pieces of prose and of markup: whenever the short path answers,
	// it answers what the whole pipeline renders.
	it('agrees with the whole pipeline on every text it takes', () => {
		const prose = ['a', 'Zb', '一段', '，', '。', ' ', ' ', '\n', '\n\n', '1', '42', '.', ')', '(', ':', '/', "'", '"', ',', '!', '?', 'é', '😀', '-', '='];
		const markup = [
			'#',
			'*',
			'_',
			'~',
			'`',
			'<b>',
			'&',
			'>',
			'|',
			'[x]',
			'\\',
			'@',
			'www.',
			'http://a',
			'\t',
			'\u00a0',
			'\u3000',
			'2)',
			'3.',
			'- ',
			'+ ',
			'    '
		];
		let seed = 7;
		const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
		const pick = (from: string[]) => from[Math.floor(random() * from.length)];
		let taken = 0;
		for (let i = 0; i < 3000; i++) {
			const length = 1 + Math.floor(random() * 14);
			let source = '';
			for (let k = 0; k < length; k++) source += pick(random() < 0.9 ? prose : markup);
			const plain = plainTextHtml(source);
			if (plain === null) continue;
			taken++;
			expect(plain, JSON.stringify(source)).toBe(renderMarkup(source).html);
		}
		expect(taken).toBeGreaterThan(300);
	});
});

describe('bounded Markdown pass', () => {
	beforeAll(() => Promise.all([loadMarkup(), loadHighlighter()]));
	const unbounded = new Marked({ gfm: true, breaks: true, async: false });
	const nested = (depth: number, line: (i: number) => string) => Array.from({ length: depth }, (_, i) => line(i)).join('\n');

	// Up to the bounds the reply renders as marked alone makes it (the innermost list or
	// quote allowed holds only text).
	it.each([
		['lists to the bound', nested(MAX_BLOCK_DEPTH - 1, (i) => '  '.repeat(i) + '- item ' + i)],
		['markers on one line', '- '.repeat(MAX_BLOCK_DEPTH) + 'word'],
		['quotes to the bound', '> '.repeat(MAX_BLOCK_DEPTH) + 'word\n\nafter'],
		['thematic breaks', 'a\n\n---\n\n* * *\n- x\n  - - -\n  ***\n\n> ___\n\n- - - x\n -\t- -\n\n*-*\n\n--- a'],
		['quoted lists', '> 1. a\n>    - b\n>      > c *d* [e](https://e.example)'],
		['emphasis to the bound', '*_'.repeat(MAX_INLINE_DEPTH / 2) + 'w' + '_*'.repeat(MAX_INLINE_DEPTH / 2)],
		['links and code', 'see [**a** ~~b~~](https://a.example "t") and `x`\n\n```js\nconst a = [[1]];\n```\n\n| a | b |\n|-|-|\n| *1* | 2 |'],
		[
			'a long ordinary reply',
			Array.from({ length: 150 }, (_, i) => `## part ${i}\n\n- **item** ${i} with [a link](https://a.example/${i})\n  1. nested \`code\`\n\n> note ${i}`).join(
				'\n\n'
			)
		],
		// Texts whose lexing grew with the square of their length: the same output.
		['a run of underscores', '_a'.repeat(1500)],
		['a run of stars', '*a'.repeat(900) + '\n\n' + 'a*b_'.repeat(800)],
		['nested brackets', '['.repeat(300) + 'x' + '](u)'.repeat(300)],
		['a long quote', '> a line of a quote\n'.repeat(400) + '\nafter *x*'],
		['a long paragraph', 'a line of text\n'.repeat(400) + 'setext\n===\n\nb\n---'],
		['addresses and links', 'mail a.b+c@example.com or <d@e.example>, www.f.example, https://g.example/x_y and ' + 'x'.repeat(60) + '@h.example'],
		['openers without closers', '*a '.repeat(300) + '**b** ~~c~~ _d_'],
		['a table at the row bound', '| a | b |\n|-|:-:|\n' + Array.from({ length: MAX_TABLE_ROWS }, (_, i) => `| ${i} | *x* |`).join('\n') + '\n\nafter']
	])('%s renders as before', (_name, source) => {
		expect(source.length).toBeLessThan(MARKUP_BUDGET_CHARS);
		expect(renderMarkup(source).html).toBe(decorateRenderedHtml(sanitizeHtml(unbounded.parse(source) as string)).trim());
	});

	it('past the depth the rest is escaped text with its breaks', () => {
		const body = parse(renderMarkup('- '.repeat(MAX_BLOCK_DEPTH + 2) + '<b>x</b>\nnext').html);
		expect(body.querySelectorAll('ul').length).toBe(MAX_BLOCK_DEPTH);
		const items = body.querySelectorAll('li');
		expect(items[items.length - 1].innerHTML).toBe('- - &lt;b&gt;x&lt;/b&gt;<br>next');
		const quoted = parse(renderMarkup('> '.repeat(MAX_BLOCK_DEPTH + 1) + '*x*').html);
		expect(quoted.querySelectorAll('blockquote').length).toBe(MAX_BLOCK_DEPTH);
		expect(quoted.querySelector('blockquote '.repeat(MAX_BLOCK_DEPTH) + '> p')!.innerHTML).toBe('&gt; *x*');
		const inline = parse(renderMarkup('*'.repeat(40) + 'w' + '*'.repeat(40)).html);
		expect(inline.querySelectorAll('em, strong').length).toBe(MAX_INLINE_DEPTH);
		expect(inline.textContent).toContain('*w*');
	});

	it('past the budget of closing-marker searches the markers left show as written, per paragraph', () => {
		// Each "*" opens and none closes: every search runs to the paragraph's end.
		const openers = '*a '.repeat(1200);
		const body = parse(renderMarkup(`${openers}**b** ~~c~~\n\n*d* and **e**`).html);
		const [first, second] = Array.from(body.querySelectorAll('p'));
		expect(first.querySelector('strong, del')).toBeNull();
		expect(first.textContent!.endsWith('**b** ~~c~~')).toBe(true);
		expect(second.innerHTML).toBe('<em>d</em> and <strong>e</strong>');
		// So many markers that the line alone would hold the page: past the count, as written.
		const marks = parse(renderMarkup('*a'.repeat(PARAGRAPH_MARKS_MAX * 2 + 400) + '\n\n*f*').html);
		expect(marks.querySelectorAll('p')[0].querySelectorAll('em').length).toBeLessThanOrEqual(PARAGRAPH_MARKS_MAX);
		expect(marks.querySelectorAll('p')[0].textContent!.endsWith('*a*a')).toBe(true);
		expect(marks.querySelectorAll('p')[1].innerHTML).toBe('<em>f</em>');
	});

	it('past the row bound a table ends, and its other rows follow as escaped lines', () => {
		const rows = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `| ${from + i} | <b>x</b> |`);
		const source = ['> | a | b |', '> |-|-|', ...rows(0, MAX_TABLE_ROWS + 3).map((r) => '> ' + r), '', 'after'].join('\n');
		const quote = parse(renderMarkup(source).html).querySelector('blockquote')!;
		expect(quote.querySelectorAll('tbody tr').length).toBe(MAX_TABLE_ROWS);
		const rest = quote.querySelector('.md-table-scroll + p')!;
		expect(rest.innerHTML).toBe(
			rows(MAX_TABLE_ROWS, MAX_TABLE_ROWS + 3)
				.map((r) => r.replace(/</g, '&lt;').replace(/>/g, '&gt;'))
				.join('<br>')
		);
	});

	it('an address is seen up to 64 characters before its @', () => {
		const link = (local: string) => parse(renderMarkup(`write to ${local}@mail.example today`).html).querySelector('a')?.textContent;
		expect(link('x'.repeat(64))).toBe('x'.repeat(64) + '@mail.example');
		expect(link('x'.repeat(65))).not.toBe('x'.repeat(65) + '@mail.example');
	});

	it('past the size budget the rest is escaped text, cut at a line feed', () => {
		const line = 'a line of plain words, then *b* <i>c</i>\n\n';
		const source = line.repeat(Math.ceil(MARKUP_BUDGET_CHARS / line.length) + 10);
		const body = parse(renderMarkup(source).html);
		const last = body.lastElementChild!;
		expect(last.localName).toBe('p');
		expect(last.querySelector('em, i')).toBeNull();
		expect(last.innerHTML.startsWith('a line of plain words, then *b* &lt;i&gt;c&lt;/i&gt;<br>')).toBe(true);
		expect(body.querySelectorAll('em').length).toBe(Math.floor(MARKUP_BUDGET_CHARS / line.length));
		expect(body.textContent!.split('c').length - 1).toBe(Math.ceil(MARKUP_BUDGET_CHARS / line.length) + 10);
	});

	it('the rest past the size budget comes as paragraphs of at most a piece, with all its text', () => {
		const line = 'x'.repeat(99) + '\n';
		const rest = line.repeat(1000) + 'y'.repeat(TAIL_PIECE_CHARS * 2 + 7);
		const source = ('a'.repeat(1023) + '\n').repeat(MARKUP_BUDGET_CHARS / 1024) + rest;
		const paragraphs = Array.from(parse(renderMarkup(source).html).querySelectorAll('p')).filter((p) => !p.textContent!.startsWith('a'));
		for (const p of paragraphs) expect(p.textContent!.length).toBeLessThanOrEqual(TAIL_PIECE_CHARS);
		expect(paragraphs.map((p) => p.textContent).join('')).toBe(rest.replace(/\n/g, ''));
	});

	// The engine lays out a paragraph in one go: however a long reply reaches the view,
	// no block it is drawn as holds more than a piece of text, the blocks of one
	// paragraph read as one (no gap between them), and every character is kept.
	const pair = '😀';
	it.each([
		['prose lines', 'plain words on a line of prose\n'.repeat(1500) + 'end'],
		['one prose line', 'plain words of one long line '.repeat(1500) + 'end'],
		['one line of one word', 'a'.repeat(TAIL_PIECE_CHARS * 3 + 5)],
		['one line of pairs', 'a' + pair.repeat(TAIL_PIECE_CHARS)],
		['paragraphs', ('a paragraph of prose.\n'.repeat(900) + 'last\n\n').repeat(2) + 'end'],
		['past the size budget', 'plain words on a line of prose\n'.repeat(30000) + 'end'],
		['markup lines', 'a line with *some* `markup` in it\n'.repeat(1500) + 'end'],
		['markup on one line', 'words with *some* `markup` in them, '.repeat(1500) + 'end'],
		['entities', '&amp;'.repeat(TAIL_PIECE_CHARS) + ' end']
	])('%s: drawn in blocks of at most a piece', async (_name, source) => {
		const shown = (html: string) => {
			const body = parse(html);
			const blocks = Array.from(body.children);
			for (const block of blocks) expect(block.textContent!.length, block.outerHTML.slice(0, 80)).toBeLessThanOrEqual(TAIL_PIECE_CHARS + 64);
			// A block continued by the next has the class that takes its gap away.
			for (const block of blocks.slice(0, -1)) {
				const next = block.nextElementSibling!;
				const gap = block.nextSibling !== next;
				expect(block.classList.contains('md-piece')).toBe(!gap && next.localName === 'p');
			}
			for (const pairs of body.textContent!.matchAll(/[\ud800-\udfff]+/g)) expect(pairs[0].length % 2).toBe(0);
			return body;
		};
		const plain = plainTextHtml(source);
		const html = renderMarkdown(source);
		// Within the size budget the short way for prose agrees with the whole pipeline.
		if (plain !== null && source.length <= MARKUP_BUDGET_CHARS) expect(plain).toBe(renderMarkup(source).html);
		if (plain !== null) expect(html).toBe(plain);
		// What the view parses a frame at a time: about a block each.
		if (plain !== null) {
			const pieces = renderedPieces(html)!;
			expect(pieces.join('')).toBe(html);
			for (const piece of pieces) expect(parse(piece).textContent!.length).toBeLessThanOrEqual(2 * TAIL_PIECE_CHARS + 64);
		}
		const body = shown(html);
		expect(body.children.length).toBeGreaterThan(1);
		const lines = (text: string) => text.replace(/\s+/g, '');
		if (plain !== null) expect(lines(body.textContent!)).toBe(lines(source));
	});

	// A long reply may be rendered a step at a time ahead of its drawing: the rendering
	// is the one made in one go, and steps made for one reply are never taken for another.
	it.each([
		['code spans', '`a` '.repeat(MARKUP_BUDGET_CHARS / 2) + 'end'],
		['plain prose lines', 'plain words on a line of prose\n'.repeat(4000) + 'end'],
		['a long line, then prose lines', 'words of one long line '.repeat(4000) + '\n\n' + 'plain words on a line of prose\n'.repeat(4000) + 'end'],
		['a code block', '```js\n' + 'const a = 1;\n'.repeat(200) + '```\n\nend']
	])('%s: rendered a step at a time, as in one go', (_name, source) => {
		const once = (text: string) => plainTextHtml(text) ?? renderMarkup(text).html;
		const whole = once(source);
		const other = source.replace(/end$/, 'the other end');
		expect(renderAhead(source)).toBe(true);
		expect(renderAhead(other)).toBe(true);
		expect(renderAhead(other)).toBe(true);
		expect(renderMarkdown(other)).toBe(once(other));
		let steps = 1;
		while (renderAhead(source)) steps++;
		expect(steps).toBeGreaterThan(2);
		expect(renderAhead(source)).toBe(false);
		expect(renderMarkdown(source)).toBe(whole);
	});

	// The Markdown pass may run a task ahead of the rest: the rendering is the same, and
	// a pass made for one reply is never taken for another.
	it('a reply whose Markdown pass ran ahead renders as one rendered in one go', async () => {
		const long = '`a` '.repeat(MARKUP_BUDGET_CHARS / 2) + 'end';
		const other = '> a quoted *line*\n'.repeat(100) + '\nend';
		const whole = renderMarkup(long).html;
		await prepareMarkup(long);
		expect(renderMarkup(long).html).toBe(whole);
		await prepareMarkup(long);
		expect(renderMarkup(other).html).toBe(renderMarkup(other).html);
		expect(renderMarkup(other).html).not.toBe(whole);
		expect(renderMarkup(long).html).toBe(whole);
	});

	// Inside a quote a long paragraph is cut the same way, in its own place.
	it.each([
		['a quote of many lines', '> a line of a quote\n'.repeat(3000) + '\nend', 'blockquote'],
		['a quote of one line', '> ' + 'words of one quoted line '.repeat(1500) + '\n\nend', 'blockquote'],
		['a quote in a quote', '> > a line of a quote in a quote\n'.repeat(1500) + '\nend', 'blockquote blockquote']
	])('%s: its paragraph drawn in blocks of at most a piece', async (_name, source, holder) => {
		const body = parse(renderMarkdown(source));
		const paragraphs = Array.from(body.querySelectorAll(`${holder} p`));
		expect(paragraphs.length).toBeGreaterThan(1);
		for (const p of paragraphs) expect(p.textContent!.length).toBeLessThanOrEqual(TAIL_PIECE_CHARS + 64);
		for (const p of paragraphs.slice(0, -1)) expect(p.classList.contains('md-piece')).toBe(true);
		expect(body.querySelectorAll(holder).length).toBe(1);
		expect(body.lastElementChild!.textContent).toBe('end');
	});
});
