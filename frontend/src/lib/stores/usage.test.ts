// The usage store's event rules and the two number formats.
import { describe, expect, test } from 'vitest';
import { formatElapsed, formatTokens } from '$lib/number-format';
import { contextPercent, initialUsage, usageAfterDone, usageAfterEvent, usageAtTurnStart, type UsageState } from '$lib/stores/usage.svelte';

const layers = {
	hot_msgs: 4,
	warm_entries: 2,
	cold_entries: 1,
	hot_tokens: 900,
	warm_tokens: 300,
	cold_tokens: 100,
	total_tokens: 1300,
	limit: 64000
};

const state = (extra: Partial<UsageState> = {}): UsageState => ({ ...initialUsage(), ...extra });

describe('formats', () => {
	test.each([
		[0, '0'],
		[999, '999'],
		[999.4, '999'],
		[1000, '1.0k'],
		[1234, '1.2k'],
		[9999, '10.0k'],
		[10000, '10k'],
		[12345, '12k'],
		[-5, '0'],
		[Number.NaN, '0'],
		[Number.POSITIVE_INFINITY, '0']
	])('formatTokens(%s) = %s', (n, text) => {
		expect(formatTokens(n)).toBe(text);
	});

	test.each([
		[0, '0s'],
		[59.9, '59s'],
		[60, '1m 00s'],
		[65, '1m 05s'],
		[3600, '60m 00s'],
		[-1, '0s'],
		[Number.NaN, '0s']
	])('formatElapsed(%s) = %s', (s, text) => {
		expect(formatElapsed(s)).toBe(text);
	});
});

describe('usage events', () => {
	test('a usage event replaces what it carries and keeps the rest', () => {
		const before = state({ inputTokens: 5, outputTokens: 6, contextTokens: 7, iterations: 2, compacted: true });
		expect(usageAfterEvent(before, { input_tokens: 50, context_tokens: null })).toEqual({
			...before,
			inputTokens: 50,
			compacted: false
		});
		expect(usageAfterEvent(before, { iteration: 3, output_tokens: 60, compacted: true, layers })).toEqual({
			...before,
			iterations: 3,
			outputTokens: 60,
			compacted: true,
			layers
		});
	});

	test('the limit: a given one wins, 0 or none keeps the old, an old 0 becomes 64000', () => {
		const afterDone = usageAfterDone(state(), { context_limit: 128000 });
		expect(afterDone.contextLimit).toBe(128000);
		expect(usageAfterEvent(afterDone, { input_tokens: 1 }).contextLimit).toBe(128000);
		expect(usageAfterEvent(afterDone, { context_limit: 0 }).contextLimit).toBe(128000);
		expect(usageAfterEvent(state({ contextLimit: 0 }), {}).contextLimit).toBe(64000);
		expect(usageAfterDone(state({ contextLimit: 0 }), { context_limit: 0 }).contextLimit).toBe(64000);
		expect(initialUsage().contextLimit).toBe(64000);
	});

	test('layers: null clears them, an event without the member keeps them', () => {
		const withLayers = usageAfterEvent(state(), { layers });
		expect(usageAfterEvent(withLayers, { layers: null }).layers).toBeNull();
		expect(usageAfterEvent(withLayers, { iteration: 2 }).layers).toEqual(layers);
	});

	test('done: absent token counts become 0, absent context and iterations stay; compacted and layers stay', () => {
		const before = state({ inputTokens: 5, outputTokens: 6, contextTokens: 7, iterations: 2, compacted: true, layers });
		expect(usageAfterDone(before, {})).toEqual({ ...before, inputTokens: 0, outputTokens: 0 });
		expect(usageAfterDone(before, { input_tokens: 10, output_tokens: 20, context_tokens: 30, iterations: 4 })).toEqual({
			...before,
			inputTokens: 10,
			outputTokens: 20,
			contextTokens: 30,
			iterations: 4
		});
	});

	test('a turn start clears the turn figures and leaves the context gauge', () => {
		const before = state({ inputTokens: 5, outputTokens: 6, contextTokens: 32000, iterations: 2, compacted: true, layers });
		const after = usageAtTurnStart(before);
		expect(after).toEqual({ ...initialUsage(), contextTokens: 32000 });
		expect(contextPercent(after)).toBe(contextPercent(before));
		expect(contextPercent(before)).toBe(50);
	});

	test.each([
		[0, 64000, 0],
		[640, 64000, 1],
		[319, 64000, 0],
		[320, 64000, 1],
		[70000, 64000, 100],
		[10, 0, 0]
	])('contextPct of %s of %s is %s', (tokens, limit, pct) => {
		expect(contextPercent(state({ contextTokens: tokens, contextLimit: limit }))).toBe(pct);
	});
});
