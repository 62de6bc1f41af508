// @vitest-environment jsdom
// The Markdown pass run ahead on the parser's worker: what the page then draws is what
// a rendering in one go makes, whether the worker answers, fails to make the pass or
// fails altogether. The worker here is a stand-in that runs the worker's own module.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { MARKUP_BUDGET_CHARS, isRenderCached, loadMarkup, needsMarkupPass, prepareMarkup, renderMarkup } from '$lib/chat/markdown';

type Answer = { id: number; markup: string | null };

// What the stand-in does with each message: answer as the worker's module does, answer
// that it could not make the pass, or fail as a worker that did not load.
let mode: 'answer' | 'refuse' | 'fail' = 'answer';
const asked: string[] = [];
let made = 0;

class StandInWorker extends EventTarget {
	constructor(readonly url: URL) {
		super();
		made++;
	}
	postMessage(data: { id: number; source: string }) {
		asked.push(data.source);
		setTimeout(async () => {
			if (mode === 'fail') return this.dispatchEvent(new Event('error'));
			const { parseMarkdown } = await import('./markdown-parser');
			const answer: Answer = { id: data.id, markup: mode === 'refuse' ? null : parseMarkdown(data.source) };
			this.dispatchEvent(new MessageEvent('message', { data: answer }));
		});
	}
	terminate() {}
}

beforeAll(async () => {
	vi.stubGlobal('Worker', StandInWorker);
	await loadMarkup();
});
afterAll(() => vi.unstubAllGlobals());

describe('the Markdown pass on the worker', () => {
	// Each is rendered in one go first, in a document of its own, then again after a pass
	// on the worker; the renderings are not cached (renderMarkup), so each pass is asked for.
	const long = '`a` '.repeat(MARKUP_BUDGET_CHARS / 2) + 'end';
	const quote = '> a quoted *line*\n'.repeat(1200) + '\nend';
	const table = '| a | b |\n|-|-|\n' + Array.from({ length: 1500 }, (_, i) => `| ${i} | *x* |`).join('\n') + '\n\nend';

	it.each([
		['past the budget', long],
		['a long quote', quote],
		['a long table', table]
	])('%s: what is drawn is what one rendering in one go makes, the pass asked for its part alone', async (_name, source) => {
		mode = 'answer';
		const whole = renderMarkup(source).html;
		asked.length = 0;
		const pass = prepareMarkup(source);
		// Asked once, however many bubbles ask for it meanwhile.
		expect(prepareMarkup(source)).toBe(pass);
		await pass;
		expect(asked).toHaveLength(1);
		expect(asked[0]).toBe(source.slice(0, asked[0].length));
		// Up to the budget, cut at a line feed where there is one.
		const feed = source.lastIndexOf('\n', MARKUP_BUDGET_CHARS);
		expect(asked[0].length).toBe(source.length <= MARKUP_BUDGET_CHARS ? source.length : feed > 0 ? feed : MARKUP_BUDGET_CHARS);
		expect(needsMarkupPass(source)).toBe(false);
		expect(renderMarkup(source).html).toBe(whole);
		// Taken once: the next rendering runs its own pass.
		expect(needsMarkupPass(source)).toBe(true);
		expect(isRenderCached(source)).toBe(false);
	});

	it('a pass made for one reply is never taken for another', async () => {
		mode = 'answer';
		const other = quote.replace('end', 'other end');
		await Promise.all([prepareMarkup(quote), prepareMarkup(other)]);
		expect(renderMarkup(other).html).toContain('other end');
		expect(renderMarkup(quote).html).not.toContain('other end');
	});

	it('a pass the worker could not make is made on the page, and a worker that fails is not asked again', async () => {
		const whole = renderMarkup(quote).html;
		mode = 'refuse';
		await prepareMarkup(quote);
		expect(needsMarkupPass(quote)).toBe(false);
		expect(renderMarkup(quote).html).toBe(whole);

		mode = 'fail';
		await prepareMarkup(quote);
		expect(renderMarkup(quote).html).toBe(whole);
		asked.length = 0;
		const before = made;
		await prepareMarkup(quote);
		expect(asked).toHaveLength(0);
		expect(made).toBe(before);
		expect(needsMarkupPass(quote)).toBe(false);
		expect(renderMarkup(quote).html).toBe(whole);
	});
});
