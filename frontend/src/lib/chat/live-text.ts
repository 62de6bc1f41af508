// The streaming reply's text as it grows. Setting the whole text on every frame makes
// the engine lay all of it out again, so a long answer slows every frame; instead new
// text is appended to the last text node, and once that holds a piece's worth its lines
// are sealed into a block of their own, which later frames leave
// alone. A block that ends at a line feed shows as the same lines, the text is the same;
// a line too long for one block ends early where it is cut.
import { ELEMENT_COST_CHARS, longLineCut } from './markdown-bounds';

export const LIVE_PIECE_CHARS = 4096;
/** The most new text drawn in one frame; what comes faster is drawn in the next ones. */
export const LIVE_FRAME_CHARS = 4096;
/** The longest line kept in one block: a longer one is drawn as several. */
export const LIVE_LINE_CHARS = 16 * 1024;

export class LiveText {
	// The text asked for, and how much of it is drawn.
	private text = '';
	private drawn = 0;
	private tail: Text | null = null;
	private sealed: HTMLElement[] = [];
	private frame: number | null = null;

	constructor(
		private readonly box: HTMLElement,
		// What stays after the text (the caret).
		private readonly after: Node | null = null,
		private readonly schedule: (draw: () => void) => number = (draw) => requestAnimationFrame(draw),
		private readonly unschedule: (frame: number) => void = (frame) => cancelAnimationFrame(frame)
	) {}

	/** Shows `text`: appended when it continues what is asked for so far, else drawn anew. */
	update(text: string): void {
		if (!(this.tail && text.length >= this.text.length && text.startsWith(this.text))) {
			this.reset();
			this.tail = this.box.ownerDocument.createTextNode('');
			this.box.insertBefore(this.tail, this.after);
		}
		this.text = text;
		if (this.frame === null) this.draw();
	}

	/** Stops drawing what is left. */
	stop(): void {
		if (this.frame !== null) this.unschedule(this.frame);
		this.frame = null;
	}

	private draw(): void {
		this.frame = null;
		const end = Math.min(this.text.length, this.drawn + LIVE_FRAME_CHARS);
		if (end > this.drawn) this.tail!.appendData(this.text.slice(this.drawn, end));
		this.drawn = end;
		this.seal();
		if (this.drawn < this.text.length) this.frame = this.schedule(() => this.draw());
	}

	private seal(): void {
		const tail = this.tail!;
		while (tail.length >= LIVE_PIECE_CHARS) {
			const end = pieceEnd(tail.data);
			if (end === 0) return;
			const piece = this.box.ownerDocument.createElement('div');
			piece.className = 'msg-stream-piece';
			piece.textContent = tail.data.slice(0, end);
			tail.deleteData(0, end);
			this.box.insertBefore(piece, tail);
			this.sealed.push(piece);
		}
	}

	private reset(): void {
		this.stop();
		this.drawn = 0;
		for (const piece of this.sealed) piece.remove();
		this.sealed = [];
		this.tail?.remove();
		this.tail = null;
	}
}

// Where the block sealed off the front of `text` ends: after its last line feed within a
// piece, else after its first one within a line's limit. A longer line is cut (its
// layout grows with it, every frame): after the last space in the limit's second half,
// else at the limit, never inside a surrogate pair. 0 while it waits for more.
function pieceEnd(text: string): number {
	const feed = text.lastIndexOf('\n', LIVE_PIECE_CHARS - 1);
	if (feed >= 0) return feed + 1;
	const next = text.indexOf('\n', LIVE_PIECE_CHARS);
	if (next >= 0 && next < LIVE_LINE_CHARS) return next + 1;
	return text.length < LIVE_LINE_CHARS ? 0 : longLineCut(text, 0, LIVE_LINE_CHARS);
}

/** The most text drawn into a reply in one frame. */
export const DRAW_PIECE_CHARS = 16 * 1024;

// Blocks that hold blocks: one holding more than a piece is put in empty and filled a
// piece at a time, as the reply itself is.
const HOLDERS = new Set(['blockquote', 'ul', 'ol', 'li', 'div']);

/** Puts `html` into `box`: at once when it is short, else a piece per animation frame:
 *  the top-level nodes of each of `pieces` (what `html` is made of, when known) in turn,
 *  else of `html` itself, and the children of a long quote or list in place. Returns
 *  what stops the drawing. */
export function drawPieces(box: HTMLElement, html: string, pieces: readonly string[] = [html]): () => void {
	if (html.length <= DRAW_PIECE_CHARS) {
		box.innerHTML = html;
		return () => {};
	}
	box.replaceChildren();
	// An inert template: parsed, but nothing in it is laid out or runs.
	const held = box.ownerDocument.createElement('template');
	// The long blocks being filled, innermost last: what is left of each, and its copy.
	const open: { from: Node; into: Node }[] = [];
	let next = 0;
	let frame = 0;
	const step = () => {
		let room = DRAW_PIECE_CHARS;
		while (room > 0) {
			const inner = open[open.length - 1];
			const from = inner ? inner.from : held.content;
			const node = from.firstChild;
			if (!node) {
				if (inner) open.pop();
				else if (next < pieces.length) held.innerHTML = pieces[next++];
				else return;
				continue;
			}
			const into = inner ? inner.into : box;
			const size = node.textContent?.length ?? 0;
			if (size > DRAW_PIECE_CHARS && node.nodeType === 1 && HOLDERS.has((node as Element).localName)) {
				from.removeChild(node);
				open.push({ from: node, into: into.appendChild(node.cloneNode(false)) });
				room -= 1;
				continue;
			}
			room -= size + 1 + (node.nodeType === 1 ? ELEMENT_COST_CHARS * (node as Element).getElementsByTagName('*').length : 0);
			into.appendChild(node);
		}
		if (open.length > 0 || held.content.firstChild || next < pieces.length) frame = requestAnimationFrame(step);
	};
	step();
	return () => cancelAnimationFrame(frame);
}
