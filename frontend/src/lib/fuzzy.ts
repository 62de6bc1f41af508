// The small fuzzy matcher of the command palette and the settings search: the
// query's characters must appear in the text in order; runs of adjacent
// characters and starts of words score higher, late and long matches lower.

// Characters after which a new word starts, besides white space.
const WORD_BREAKS = new Set(['·', ':', '：', '-', '_', '/']);

const CONSECUTIVE = 10;
const WORD_START = 6;
const PER_CHARACTER = 1;
const LENGTH_PENALTY = 0.05;

/** Higher is better; null when the text does not match. An empty query scores 0. */
export function fuzzyScore(query: string, text: string): number | null {
	const q = query.trim().toLowerCase();
	const t = text.toLowerCase();
	if (q === '') return 0;
	let score = 0;
	let from = 0;
	let previous = -2;
	let first = -1;
	for (const ch of q) {
		const at = t.indexOf(ch, from);
		if (at < 0) return null;
		if (first < 0) first = at;
		if (at === previous + 1) score += CONSECUTIVE;
		// Surrogate pairs make the "character" before a code unit; fine for the word test.
		const before = at > 0 ? t[at - 1] : '';
		if (at === 0 || /\s/.test(before) || WORD_BREAKS.has(before)) score += WORD_START;
		score += PER_CHARACTER;
		previous = at + ch.length - 1;
		from = at + ch.length;
	}
	return score - first / 2 - LENGTH_PENALTY * (t.length - q.length);
}

/** The best score of the title and the keywords; null when none matches. */
export function bestFuzzyScore(query: string, title: string, keywords: readonly string[] = []): number | null {
	let best: number | null = null;
	for (const text of [title, ...keywords]) {
		const score = fuzzyScore(query, text);
		if (score !== null && (best === null || score > best)) best = score;
	}
	return best;
}
