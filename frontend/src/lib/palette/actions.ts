// The palette's rows bound to the page's stores and views.
import { startNewChat } from '$lib/app/new-chat';
import { router } from '$lib/app/router.svelte';
import { focusComposer } from '$lib/chat/focus-composer';
import { chatTurns } from '$lib/stores/chat-turns.svelte';
import { compactMode } from '$lib/compact/compact.svelte';
import { toggleSidebar } from '$lib/stores/layout';
import { chatFindOpen, shortcutsOpen } from '$lib/stores/overlays.svelte';
import { currentSessionId, deleteSession, setSessionLlm } from '$lib/stores/sessions.svelte';
import { toggleTerminal } from '$lib/tools/terminal.svelte';
import { cycleThemePreference } from '$lib/stores/theme.svelte';
import type { PaletteActions } from './commands';

const REASON = 'palette';

function showChat(): void {
	if (router.view !== 'chat') router.showChat(REASON);
}

export const paletteActions: PaletteActions = {
	newSession: () => {
		startNewChat(REASON);
	},
	openSettings: (tab) => router.showSettings({ fromChat: true, ...(tab ? { tab } : {}) }),
	cycleTheme: cycleThemePreference,
	toggleSidebar,
	toggleCompact: () => compactMode.toggle(),
	toggleTerminal,
	find: () => {
		showChat();
		chatFindOpen.set(true);
	},
	focusComposer,
	showShortcuts: () => shortcutsOpen.set(true),
	deleteCurrentSession: () => {
		const id = currentSessionId.get();
		if (id) deleteSession(id);
	},
	switchSession: (id) => {
		chatTurns.switchToSession(id);
		showChat();
	},
	chooseModel: (profileId, model) => {
		setSessionLlm(profileId, model);
		showChat();
	}
};
