// Starting a new chat from a shortcut or the command palette: a turn running in another
// session is cancelled, a new (or the folder's empty) session made current, and the
// chat view shown.
import { chatTurns } from '$lib/stores/chat-turns.svelte';
import { router } from './router.svelte';

export interface NewChatOptions {
	/** Stay in the first-run settings form, which only its own button leaves. */
	keepFirstRun?: boolean;
}

export function startNewChat(reason: string, options: NewChatOptions = {}): string {
	const id = chatTurns.startNewSession();
	if (router.view !== 'chat' && !(options.keepFirstRun && router.settingsFirstRun)) router.showChat(reason);
	return id;
}
