// The terminal panel's stores: whether it is open (not saved; closed at every page
// load) and the shell commands of the current session, following the items live.
import type { ToolItem } from '$lib/stores/session-types';
import { Derived, Writable } from '$lib/stores/rune.svelte';
import { currentSession } from '$lib/stores/sessions.svelte';

export interface TerminalEntry {
	id: string;
	summary: string;
	detail: string;
	error: boolean;
}

export const terminalOpen = new Writable(false);

export const terminalEntries = new Derived(
	() => [currentSession.value?.messages] as const,
	([items]): TerminalEntry[] =>
		(items ?? [])
			.filter((i): i is ToolItem => i.type === 'tool' && i.name === 'run_command')
			.map((i) => ({
				id: i.id,
				summary: i.summary ?? '',
				detail: i.detail ?? '',
				error: i.error === true
			}))
);

export function toggleTerminal(): void {
	terminalOpen.update((open) => !open);
}
