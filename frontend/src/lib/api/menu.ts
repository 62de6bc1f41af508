// The desktop framework's native popup menu, reached through the command bridge like
// the window operations; not a command of the back end's table.
import { invoke } from './bridge';
import type { MenuItem } from '$lib/sidebar/context-menu';

/** Whether the page runs inside the desktop window (its injected bridge is present). */
export function hasDesktopShell(): boolean {
	const bridge = (globalThis as { __TAVRIN_BRIDGE__?: { invoke?: unknown } }).__TAVRIN_BRIDGE__;
	return !!bridge && typeof bridge.invoke === 'function';
}

/** Pops the menu at the pointer (`x`, `y` in the page's CSS pixels); resolves with the
 *  chosen item's id, or null when the menu was dismissed or a predefined editing item
 *  was chosen (the shell runs those itself). */
export const popupMenu = (items: MenuItem[], x: number, y: number) => invoke<string | null>('plugin:menu|popup', { items, x, y });
