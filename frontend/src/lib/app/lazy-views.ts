// The views kept out of the start-up script, each loaded when first needed.
import { LazyView } from './lazy-view.svelte';

export const settingsView = new LazyView('settings', () => import('$lib/components/SettingsPage.svelte'));
export const firstRunView = new LazyView('first-run', () => import('$lib/components/FirstRunWizard.svelte'));
export const paletteView = new LazyView('palette', () => import('$lib/components/CommandPalette.svelte'));
export const shortcutsView = new LazyView('shortcuts', () => import('$lib/components/ShortcutsDialog.svelte'));
export const checkpointView = new LazyView('checkpoints', () => import('$lib/components/CheckpointDialog.svelte'));
export const workDirView = new LazyView('work-dir', () => import('$lib/components/WorkDirDialog.svelte'));
export const libraryView = new LazyView('library', () => import('$lib/components/LibraryPanel.svelte'));

/** In the order the quiet after the reveal loads them. */
export const LAZY_VIEWS: readonly LazyView[] = [paletteView, workDirView, libraryView, settingsView, checkpointView, shortcutsView, firstRunView];
