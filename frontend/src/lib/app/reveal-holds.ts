// Work the first view still waits for (a grammar, a lazily loaded view): the window's
// reveal holds for it, so the window never shows the page without it.
const holds = new Set<Promise<unknown>>();
let closed = false;

/** Keeps the reveal back until `work` settles (its failure does not stop the reveal);
 *  nothing once the reveal has gone ahead. */
export function holdReveal(work: Promise<unknown>): void {
	if (closed) return;
	const hold: Promise<unknown> = work.catch(() => {}).finally(() => holds.delete(hold));
	holds.add(hold);
}

/** Resolves when every hold has settled, including those added meanwhile; later holds
 *  are ignored. */
export async function settleRevealHolds(): Promise<void> {
	while (holds.size > 0) await Promise.all([...holds]);
	closed = true;
}
