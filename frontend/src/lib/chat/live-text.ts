// The streaming reply's text as it grows. Setting the whole text on every frame makes
// the engine lay all of it out again, so a long answer slows every frame; instead new
// text is appended to the last text node, and once that holds a piece's worth its lines
// are sealed into a block of their own, which later frames leave
// alone. A block that ends at a line feed shows as the same lines, the text is the same.
export const LIVE_PIECE_CHARS = 4096;

export class LiveText {
	private shown = '';
	private tail: Text | null = null;
	private sealed: HTMLElement[] = [];

	constructor(
		private readonly box: HTMLElement,
		// What stays after the text (the caret).
		private readonly after: Node | null = null
	) {}

	/** Shows `text`: appended when it continues what is shown, else drawn anew. */
	update(text: string): void {
		if (this.tail && text.length >= this.shown.length && text.startsWith(this.shown)) {
			if (text.length > this.shown.length) this.tail.appendData(text.slice(this.shown.length));
		} else {
			this.reset();
			this.tail = this.box.ownerDocument.createTextNode(text);
			this.box.insertBefore(this.tail, this.after);
		}
		this.shown = text;
		this.seal();
	}

	private seal(): void {
		const tail = this.tail!;
		while (tail.length >= LIVE_PIECE_CHARS) {
			let feed = tail.data.lastIndexOf('\n', LIVE_PIECE_CHARS - 1);
			if (feed < 0) feed = tail.data.indexOf('\n', LIVE_PIECE_CHARS);
			if (feed < 0) return;
			const piece = this.box.ownerDocument.createElement('div');
			piece.className = 'msg-stream-piece';
			piece.textContent = tail.data.slice(0, feed + 1);
			tail.deleteData(0, feed + 1);
			this.box.insertBefore(piece, tail);
			this.sealed.push(piece);
		}
	}

	private reset(): void {
		for (const piece of this.sealed) piece.remove();
		this.sealed = [];
		this.tail?.remove();
		this.tail = null;
	}
}

/** The most text drawn into a reply in one frame. */
export const DRAW_PIECE_CHARS = 64 * 1024;

/** Puts `html` into `box`: at once when it is short, else its top-level nodes a piece
 *  per animation frame. Returns what stops the drawing. */
export function drawPieces(box: HTMLElement, html: string): () => void {
	if (html.length <= DRAW_PIECE_CHARS) {
		box.innerHTML = html;
		return () => {};
	}
	// An inert template: parsed, but nothing in it is laid out or runs.
	const held = box.ownerDocument.createElement('template');
	held.innerHTML = html;
	const rest = held.content;
	box.replaceChildren();
	let frame = 0;
	const step = () => {
		let room = DRAW_PIECE_CHARS;
		while (rest.firstChild && room > 0) {
			const node = rest.firstChild;
			room -= (node.textContent?.length ?? 0) + 1;
			box.appendChild(node);
		}
		if (rest.firstChild) frame = requestAnimationFrame(step);
	};
	step();
	return () => cancelAnimationFrame(frame);
}
