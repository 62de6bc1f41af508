// The fuzzy matcher shared by the command palette and the settings search.
import { describe, expect, test } from 'vitest';
import { bestFuzzyScore, fuzzyScore } from '$lib/fuzzy';

describe('fuzzyScore', () => {
	test.each([
		// word starts, gaps, late first match and the length penalty
		['ns', 'new session', 13.55],
		['ns', 'sessions', 8.7],
		['set', 'settings', 28.75],
		// the full-width colon starts a word
		['mcp', '设置：MCP', 27.35],
		['  SET ', 'Settings', 28.75],
		['', 'anything', 0],
		['   ', 'anything', 0]
	])('%j against %j scores %d', (query, text, score) => {
		expect(fuzzyScore(query, text)).toBeCloseTo(score, 10);
	});

	test.each([
		['sx', 'xs'],
		['ab', 'a'],
		['q', '']
	])('%j does not match %j', (query, text) => {
		expect(fuzzyScore(query, text)).toBeNull();
	});

	test('each break character starts a word', () => {
		for (const sep of [' ', '·', ':', '：', '-', '_', '/', '\t']) {
			// "b" after the separator: word start 6 + 1; "a" at 0: 6 + 1, not adjacent.
			expect(fuzzyScore('ab', `a${sep}b`)).toBeCloseTo(14 - 0.05, 10);
		}
		expect(fuzzyScore('ab', 'a.b')).toBeCloseTo(8 - 0.05, 10);
	});
});

describe('bestFuzzyScore', () => {
	test('the best of title and keywords; none when nothing matches', () => {
		expect(bestFuzzyScore('shezhi', '打开设置', ['settings', 'preferences', 'shezhi'])).toBeCloseTo(62, 10);
		expect(bestFuzzyScore('set', 'reset all', ['settings'])).toBeCloseTo(28.75, 10);
		expect(bestFuzzyScore('zz', '打开设置', ['settings'])).toBeNull();
		expect(bestFuzzyScore('', 'x')).toBe(0);
	});
});
