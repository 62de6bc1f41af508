// @vitest-environment jsdom
// The streaming reply's text: appended, never drawn whole again, and shown as the text.
import { describe, expect, it } from 'vitest';
import { DRAW_PIECE_CHARS, LIVE_FRAME_CHARS, LIVE_LINE_CHARS, LIVE_PIECE_CHARS, LiveText, drawPieces } from '$lib/chat/live-text';

function streamed(chunks: string[]) {
	const box = document.createElement('div');
	const caret = document.createElement('span');
	box.append(caret);
	// Frames come when the test says: all that is due is drawn before each look.
	let due: (() => void)[] = [];
	const live = new LiveText(
		box,
		caret,
		(draw) => due.push(draw),
		() => (due = [])
	);
	const settle = () => {
		while (due.length) due.shift()!();
	};
	let text = '';
	const seen: Node[][] = [];
	chunks.forEach((chunk, i) => {
		text += chunk;
		live.update(text);
		settle();
		if (i < 8 || i % 97 === 0) seen.push(Array.from(box.childNodes));
	});
	return { box, caret, text, seen, live, settle, frames: () => due.length };
}

const lines = (n: number, width: number) => Array.from({ length: n }, (_, i) => `${i} `.padEnd(width, 'x') + '\n').join('');

describe('the live text', () => {
	it.each([
		['short text', ['a', 'b', 'c']],
		['lines past a piece', Array.from(lines(400, 60))],
		['one long line', Array.from('y'.repeat(LIVE_PIECE_CHARS * 2 + 5))],
		['big chunks', [lines(200, 50), lines(300, 70), 'tail without a feed']]
	])('%s: shows the text, ends with the caret, and keeps what it drew', (_name, chunks) => {
		const { box, caret, text, seen } = streamed(chunks);
		expect(box.textContent).toBe(text);
		expect(box.lastChild).toBe(caret);
		// Every node once drawn stays until the end, in its place: nothing is drawn anew.
		const last = seen[seen.length - 1];
		for (const nodes of seen) for (const node of nodes) if (node.nodeType === 1) expect(last).toContain(node);
		const pieces = Array.from(box.querySelectorAll('div'));
		for (const piece of pieces) {
			expect(piece.textContent!.endsWith('\n')).toBe(true);
			expect(piece.textContent!.length).toBeLessThanOrEqual(LIVE_PIECE_CHARS);
		}
		// The tail is one text node, kept while it grows.
		expect(box.childNodes.length).toBe(pieces.length + 2);
	});

	// The engine lays a growing line out whole every frame: a line longer than a block
	// is cut into blocks (after a space where there is one, never inside a pair).
	it.each([
		['words', 'words of a line that never ends '.repeat(3000), 1000],
		['no spaces', 'y'.repeat(LIVE_LINE_CHARS * 3 + 7), 4096],
		['pairs', 'x' + '\u{1F600}'.repeat(LIVE_LINE_CHARS * 2), 999],
		['a long line, then lines', 'z '.repeat(LIVE_LINE_CHARS) + '\n' + lines(300, 40), 5000]
	])('one line longer than a block (%s): drawn as blocks of at most a block', (_name, whole, size) => {
		const chunks = Array.from({ length: Math.ceil(whole.length / size) }, (_, i) => whole.slice(i * size, (i + 1) * size));
		const { box, text } = streamed(chunks);
		expect(box.textContent).toBe(text);
		const pieces = Array.from(box.querySelectorAll('div'));
		expect(pieces.length).toBeGreaterThan(1);
		for (const piece of pieces) {
			const data = piece.textContent!;
			expect(data.length).toBeLessThanOrEqual(LIVE_LINE_CHARS);
			if (/ /.test(data) && !data.endsWith('\n')) expect(data.endsWith(' ')).toBe(true);
			expect(/[\ud800-\udbff]$/.test(data)).toBe(false);
		}
		expect(box.lastChild!.previousSibling!.textContent!.length).toBeLessThan(LIVE_LINE_CHARS);
	});

	it('draws at most a frame of new text at a time, and the rest in the next frames', () => {
		const { box, caret, live, settle, frames, text } = streamed(['a']);
		const more = text + lines(100, 100);
		live.update(more);
		expect(box.textContent!.length).toBe(1 + LIVE_FRAME_CHARS);
		expect(frames()).toBe(1);
		settle();
		expect(box.textContent).toBe(more);
		expect(box.lastChild).toBe(caret);
	});

	it('text that does not continue what is shown is drawn anew', () => {
		const { box, caret, live, settle } = streamed(Array.from(lines(200, 60)));
		live.update('other');
		settle();
		expect(box.textContent).toBe('other');
		expect(Array.from(box.childNodes).length).toBe(2);
		expect(box.lastChild).toBe(caret);
	});
});

describe('a long reply drawn in pieces', () => {
	it('draws a short reply at once and a long one a piece per frame, ending with all of it', () => {
		const frames: FrameRequestCallback[] = [];
		const raf = globalThis.requestAnimationFrame;
		globalThis.requestAnimationFrame = (f) => frames.push(f);
		try {
			const short = document.createElement('div');
			drawPieces(short, '<p>a</p><p>b</p>');
			expect(short.innerHTML).toBe('<p>a</p><p>b</p>');
			expect(frames.length).toBe(0);
			const line = `<p>${'word '.repeat(2000)}</p>`;
			const html = line.repeat(100);
			const box = document.createElement('div');
			drawPieces(box, html);
			let drawn = 0;
			while (frames.length > 0) {
				const now = box.textContent!.length;
				expect(now - drawn).toBeLessThanOrEqual(DRAW_PIECE_CHARS + line.length);
				drawn = now;
				frames.shift()!(0);
			}
			expect(box.innerHTML).toBe(html);
			// One block holding more than a piece is filled in over frames, in place.
			const quote = `<blockquote>${line.repeat(20)}<ul><li>${line.repeat(10)}</li></ul></blockquote><p>end</p>`;
			const held = document.createElement('div');
			drawPieces(held, quote);
			drawn = 0;
			let steps = 0;
			while (frames.length > 0) {
				const now = held.textContent!.length;
				expect(now - drawn).toBeLessThanOrEqual(DRAW_PIECE_CHARS + line.length);
				drawn = now;
				steps++;
				frames.shift()!(0);
			}
			expect(steps).toBeGreaterThan(10);
			expect(held.innerHTML).toBe(quote);
		} finally {
			globalThis.requestAnimationFrame = raf;
		}
	});
});
