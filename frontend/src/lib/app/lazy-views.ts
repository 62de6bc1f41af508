// The views kept out of the start-up script, each loaded when first needed.
import { LazyView } from './lazy-view.svelte';

export const settingsView = new LazyView('settings', () => import('$lib/settings/SettingsPage.svelte'));
export const firstRunView = new LazyView('first-run', () => import('$lib/settings/FirstRunWizard.svelte'));
export const paletteView = new LazyView('palette', () => import('$lib/palette/CommandPalette.svelte'));
export const shortcutsView = new LazyView('shortcuts', () => import('$lib/palette/ShortcutsDialog.svelte'));
export const checkpointView = new LazyView('checkpoints', () => import('$lib/sidebar/CheckpointDialog.svelte'));
export const workDirView = new LazyView('work-dir', () => import('$lib/sidebar/WorkDirDialog.svelte'));
export const libraryView = new LazyView('library', () => import('$lib/library/LibraryPanel.svelte'));

/** In the order the quiet after the reveal loads them. */
export const LAZY_VIEWS: readonly LazyView[] = [paletteView, workDirView, libraryView, settingsView, checkpointView, shortcutsView, firstRunView];
