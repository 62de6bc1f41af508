// Characters that change what a text looks like without being seen: format characters
// (direction overrides and isolates, zero-width marks, the byte-order mark, tags), the
// line and paragraph separators, the Hangul fillers (letters that draw as blanks), and
// control characters other than tab and line feed.
// Where the user approves or reads what the model asked for, they are shown escaped
// ("\u202E") so that what is read is what runs.

// eslint-disable-next-line no-control-regex -- control characters are what it removes
const INVISIBLE = /[\p{Cf}\u2028\u2029\u115F\u1160\u3164\uFFA0\u0000-\u0008\u000B-\u001F\u007F-\u009F]/gu;
// A path has no business with a tab or a line feed: a line break there would show one
// path on a line and hide the rest of it, so in a path every control character is shown.
// eslint-disable-next-line no-control-regex -- control characters are what it removes
const INVISIBLE_IN_PATH = /[\p{Cf}\u2028\u2029\u115F\u1160\u3164\uFFA0\u0000-\u001F\u007F-\u009F]/gu;

/** 'text' keeps tab and line feed as they are; 'path' shows them escaped too. */
export type VisibleMode = 'text' | 'path';

const pattern = (mode: VisibleMode) => (mode === 'path' ? INVISIBLE_IN_PATH : INVISIBLE);

export interface TextSegment {
	text: string;
	/** The segment is the escape of one invisible character. */
	escaped: boolean;
}

export function escapeCodePoint(ch: string): string {
	const code = ch.codePointAt(0) ?? 0;
	const hex = code.toString(16).toUpperCase();
	return code > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, '0')}`;
}

/** The text with every invisible character replaced by its escape. */
export function showInvisibles(text: string, mode: VisibleMode = 'text'): string {
	return text.replace(pattern(mode), escapeCodePoint);
}

/** The text cut into plain runs and escapes, so the escapes can be drawn apart. */
export function visibleSegments(text: string, mode: VisibleMode = 'text'): TextSegment[] {
	const out: TextSegment[] = [];
	let from = 0;
	for (const m of text.matchAll(pattern(mode))) {
		const at = m.index ?? 0;
		if (at > from) out.push({ text: text.slice(from, at), escaped: false });
		out.push({ text: escapeCodePoint(m[0]), escaped: true });
		from = at + m[0].length;
	}
	if (from < text.length || out.length === 0) out.push({ text: text.slice(from), escaped: false });
	return out;
}
