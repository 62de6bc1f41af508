// Whether the command palette, the shortcuts dialog and the chat's find bar are open.
import { Writable } from './rune.svelte';

export const paletteOpen = new Writable(false);
export const shortcutsOpen = new Writable(false);
export const chatFindOpen = new Writable(false);
