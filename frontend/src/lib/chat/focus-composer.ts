// Puts the caret back in the composer, unless an overlay that takes the keyboard is up.
import { chatFindOpen, paletteOpen, shortcutsOpen } from '$lib/stores/overlays.svelte';

export const COMPOSER_ID = 'chat-input';

function composerOverlayOpen(): boolean {
	return paletteOpen.get() || shortcutsOpen.get() || chatFindOpen.get();
}

export function focusComposer(): void {
	const run = () => {
		if (composerOverlayOpen()) return;
		const el = document.getElementById(COMPOSER_ID);
		if (el instanceof HTMLTextAreaElement && !el.disabled) el.focus();
	};
	if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
	else setTimeout(run, 0);
}
