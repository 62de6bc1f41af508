// The Markdown pass costs about the square of the nesting depth, so a short reply of
// nested markers could freeze the page: deeper lists and quotes, deeper emphasis and
// links, and whatever lies past the size budget come out as escaped plain text.
export const MAX_BLOCK_DEPTH = 16;
export const MAX_INLINE_DEPTH = 8;
export const MARKUP_BUDGET_CHARS = 128 * 1024;
