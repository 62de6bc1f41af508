// The global keyboard shortcuts. "Ctrl" is Control or Meta, Shift allowed unless a
// key names it; every Ctrl shortcut here keeps the browser's own action from running.
import { chatTurns } from '$lib/stores/chat-turns.svelte';
import { compactMode } from '$lib/compact/compact.svelte';
import { toggleSidebar } from '$lib/stores/layout';
import { chatFindOpen, paletteOpen, shortcutsOpen } from '$lib/stores/overlays.svelte';
import { streamState } from '$lib/stores/stream.svelte';
import { startNewChat } from './new-chat';
import { router } from './router.svelte';

/** Handles one key-down; true when the key was one of the shortcuts. */
export function handleGlobalKey(event: KeyboardEvent): boolean {
	// The first-run wizard is modal: a shortcut would act on the page behind it (a new
	// chat there leaves the first run without a model).
	if (router.firstRunWizard) return false;
	const key = (event.key ?? '').toLowerCase();
	if (key === 'escape') {
		if (chatFindOpen.get()) chatFindOpen.set(false);
		else if (paletteOpen.get()) paletteOpen.set(false);
		else if (shortcutsOpen.get()) shortcutsOpen.set(false);
		else if (streamState.isStreaming) chatTurns.cancelTurn();
		return true;
	}
	if (!(event.ctrlKey || event.metaKey)) return false;
	switch (key) {
		case 'k':
			paletteOpen.update((open) => !open);
			break;
		case ',':
			if (router.view === 'chat') router.showSettings({ fromChat: true });
			else if (!router.settingsFirstRun) router.showChat('hotkey');
			break;
		case 'b':
			toggleSidebar();
			break;
		case 'n':
			startNewChat('hotkey', { keepFirstRun: true });
			break;
		case '/':
		case '?':
			shortcutsOpen.update((open) => !open);
			break;
		case 'f':
			if (router.view === 'chat') chatFindOpen.update((open) => !open);
			break;
		case 'c':
			// Ctrl+C alone stays the page's copy.
			if (!event.shiftKey) return false;
			compactMode.toggle();
			break;
		default:
			return false;
	}
	event.preventDefault();
	return true;
}

export function installGlobalKeys(): () => void {
	const listener = (event: KeyboardEvent) => {
		handleGlobalKey(event);
	};
	window.addEventListener('keydown', listener);
	return () => window.removeEventListener('keydown', listener);
}
