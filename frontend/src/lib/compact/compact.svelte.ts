// The page's one compact-mode controller.
import { setCompactMode } from '$lib/api';
import { CompactModeController } from '$lib/compact/compact-mode.svelte';

function markDocument(compact: boolean): void {
	if (typeof document === 'undefined') return;
	if (compact) document.documentElement.setAttribute('data-compact', 'true');
	else document.documentElement.removeAttribute('data-compact');
}

export const compactMode = new CompactModeController({ setCompactMode, markDocument });
