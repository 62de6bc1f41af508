// The output of a running tool as its item keeps it. A command may print far more
// than a page can hold or draw, so past a bound the text keeps its beginning (where
// the stored copy, the tooltip and the peek come from) and its latest lines (the live
// tail), with one line between them that says how many lines were left out. An append
// then costs what it brings plus the bounded text it rebuilds, never the whole output.

// The desktop side thins a flood of output to what these bounds keep
// (desktop/app/chat/event_pump.cpp): the two must change together.

/** Characters kept from the start; more than the stored copy keeps. */
export const LIVE_HEAD = 16_384;
/** Characters kept from the end, at most. */
export const LIVE_TAIL = 49_152;

export const omittedLinesMark = (lines: number) => `\n… 已省略 ${lines} 行 …\n`;
// Only ever looked for right after the head.
const MARK = /\n… 已省略 (\d+) 行 …\n/y;

interface Clipped {
	head: string;
	omitted: number;
	tail: string;
}

function clipped(detail: string): Clipped | null {
	MARK.lastIndex = LIVE_HEAD;
	const m = MARK.exec(detail);
	if (!m) return null;
	return { head: detail.slice(0, LIVE_HEAD), omitted: Number(m[1]), tail: detail.slice(MARK.lastIndex) };
}

function lineBreaks(text: string, end: number): number {
	let n = 0;
	for (let at = text.indexOf('\n'); at >= 0 && at < end; at = text.indexOf('\n', at + 1)) n++;
	return n;
}

/** `detail` followed by `text`, bounded. */
export function appendLiveOutput(detail: string, text: string): string {
	const known = clipped(detail);
	let head: string;
	let omitted = 0;
	let rest: string;
	if (known) {
		({ head, omitted } = known);
		rest = known.tail + text;
	} else {
		const all = detail + text;
		if (all.length <= LIVE_HEAD + LIVE_TAIL) return all;
		head = all.slice(0, LIVE_HEAD);
		rest = all.slice(LIVE_HEAD);
	}
	if (rest.length <= LIVE_TAIL) return head + omittedLinesMark(omitted) + rest;
	// The tail begins with a whole line when it can.
	let cut = rest.length - LIVE_TAIL;
	const lineStart = rest.indexOf('\n', cut - 1);
	if (lineStart >= 0 && lineStart < rest.length - 1) cut = lineStart + 1;
	return head + omittedLinesMark(omitted + lineBreaks(rest, cut)) + rest.slice(cut);
}

/** The lines a bounded output left out; 0 for one kept whole. */
export function omittedLines(detail: string): number {
	return clipped(detail)?.omitted ?? 0;
}
