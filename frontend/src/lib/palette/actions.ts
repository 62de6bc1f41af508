// The palette's rows bound to the page's stores and views.
import { startNewChat } from '../app/new-chat';
import { router } from '../app/router.svelte';
import { focusComposer } from '../chat/focus-composer';
import { chatTurns } from '../stores/chat-turns.svelte';
import { compactMode } from '../stores/compact.svelte';
import { toggleSidebar } from '../stores/layout';
import { chatFindOpen, shortcutsOpen } from '../stores/overlays.svelte';
import { currentSessionId, deleteSession, setSessionLlm } from '../stores/sessions.svelte';
import { toggleTerminal } from '../stores/terminal.svelte';
import { cycleThemePreference } from '../stores/theme.svelte';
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
