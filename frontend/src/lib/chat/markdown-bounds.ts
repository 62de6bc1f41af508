// The Markdown pass costs about the square of the nesting depth, so a short reply of
// nested markers could freeze the page: deeper lists and quotes, deeper emphasis and
// links, and whatever lies past the size budget come out as escaped plain text.
export const MAX_BLOCK_DEPTH = 16;
export const MAX_INLINE_DEPTH = 8;
export const MARKUP_BUDGET_CHARS = 64 * 1024;
// Emphasis and strike-through look for their closing marker over the rest of the
// paragraph, once for every opening one: a paragraph of markers costs the square of its
// length. The characters those searches cover are counted; past the budget of the
// paragraph, or of the whole reply, the markers left are shown as they were written.
export const PARAGRAPH_SCAN_BUDGET = 512 * 1024;
export const REPLY_SCAN_BUDGET = 2 * 1024 * 1024;
// The engine lays out a line of many small inline elements slowly (a paragraph of 8,000
// emphasised letters holds the page for seconds): past this many opening markers in one
// paragraph the markers left are shown as they were written.
export const PARAGRAPH_MARKS_MAX = 1000;
// A table is laid out whole, and thousands of rows hold the page for seconds: past this
// many rows the rest of its lines are shown as escaped text after it.
export const MAX_TABLE_ROWS = 1000;
// Each inline element is laid out at about the cost of this many characters of text: a
// block drawn in one frame holds that much less text per element in it.
export const ELEMENT_COST_CHARS = 16;

/** Where a run of text without a line feed, from `at`, is cut to at most `limit`
 *  characters: after the last space in the limit's second half, else at the limit,
 *  never inside a surrogate pair. */
export function longLineCut(text: string, at: number, limit: number): number {
	const end = at + limit;
	const space = text.lastIndexOf(' ', end - 1);
	if (space >= at + limit / 2) return space + 1;
	const high = text.charCodeAt(end - 1);
	return high >= 0xd800 && high <= 0xdbff ? end - 1 : end;
}
