// The running turn's token figures and the context gauge, fed by the agent's usage
// and done events. One store for the page; switching sessions keeps it.
import type { UsageLayers } from '$lib/api';
import { Derived, Writable } from './rune.svelte';

export { formatElapsed, formatTokens } from '$lib/number-format';

export const DEFAULT_CONTEXT_LIMIT = 64000;

export interface UsageState {
	inputTokens: number;
	outputTokens: number;
	contextTokens: number;
	contextLimit: number;
	iterations: number;
	compacted: boolean;
	layers: UsageLayers | null;
}

export const initialUsage = (): UsageState => ({
	inputTokens: 0,
	outputTokens: 0,
	contextTokens: 0,
	contextLimit: DEFAULT_CONTEXT_LIMIT,
	iterations: 0,
	compacted: false,
	layers: null
});

type Raw = Record<string, unknown>;

const present = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// A limit of 0 (or none) keeps the old one; an old 0 falls back to the default.
function nextLimit(old: number, given: unknown): number {
	if (present(given) && given !== 0) return given;
	return old !== 0 ? old : DEFAULT_CONTEXT_LIMIT;
}

export function usageAfterEvent(state: UsageState, event: Raw): UsageState {
	const next: UsageState = {
		...state,
		inputTokens: present(event.input_tokens) ? event.input_tokens : state.inputTokens,
		outputTokens: present(event.output_tokens) ? event.output_tokens : state.outputTokens,
		contextTokens: present(event.context_tokens) ? event.context_tokens : state.contextTokens,
		contextLimit: nextLimit(state.contextLimit, event.context_limit),
		iterations: present(event.iteration) ? event.iteration : state.iterations,
		compacted: event.compacted === true
	};
	if (Object.hasOwn(event, 'layers')) next.layers = (event.layers as UsageLayers | null) ?? null;
	return next;
}

export function usageAfterDone(state: UsageState, event: Raw): UsageState {
	return {
		...state,
		inputTokens: present(event.input_tokens) ? event.input_tokens : 0,
		outputTokens: present(event.output_tokens) ? event.output_tokens : 0,
		contextTokens: present(event.context_tokens) ? event.context_tokens : state.contextTokens,
		contextLimit: nextLimit(state.contextLimit, event.context_limit),
		iterations: present(event.iterations) ? event.iterations : state.iterations
	};
}

/** The context gauge stays filled between turns. */
export function usageAtTurnStart(state: UsageState): UsageState {
	return { ...state, inputTokens: 0, outputTokens: 0, iterations: 0, compacted: false, layers: null };
}

export function contextPercent(state: UsageState): number {
	if (state.contextLimit === 0) return 0;
	return Math.min(100, Math.round((state.contextTokens * 100) / state.contextLimit));
}

export const usage = new Writable<UsageState>(initialUsage());

export const contextPct = new Derived(
	() => [usage.value] as const,
	([u]) => contextPercent(u)
);

export function applyUsageEvent(event: object): void {
	usage.set(usageAfterEvent(usage.get(), event as Raw));
}

export function applyDoneUsage(event: object): void {
	usage.set(usageAfterDone(usage.get(), event as Raw));
}

/** The gauge after a rollback: the restored session's context, no turn figures. An
 *  answer without the figure leaves the context unknown (0) rather than the old one. */
export function applyRestoredContext(contextTokens: unknown): void {
	const tokens = present(contextTokens) && contextTokens >= 0 ? contextTokens : 0;
	usage.set({ ...usageAtTurnStart(usage.get()), contextTokens: tokens });
}

export function resetTurnUsage(): void {
	usage.set(usageAtTurnStart(usage.get()));
}
