// Which long messages the user unfolded, by row key; forgotten when the session changes.
import { Writable } from '$lib/stores/rune.svelte';

export const expandedBlocks = new Writable<Record<string, boolean>>({});

let lastPrunedSession: string | null = null;

export function setBlockExpanded(key: string, expanded: boolean): void {
	expandedBlocks.set({ ...expandedBlocks.get(), [key]: expanded });
}

export function clearExpandedBlocks(sessionId: string | null): void {
	expandedBlocks.set({});
	if (sessionId !== lastPrunedSession) lastPrunedSession = sessionId;
}
