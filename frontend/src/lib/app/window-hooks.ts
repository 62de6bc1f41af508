// The main window's notifications: its size and place are saved once a burst of
// resizes or moves has settled, at once when it closes; the compact overlay snaps
// into place once it stops moving. Before the page goes away the running turn and
// the session store are saved.
import { saveWindowState, snapCompactWindow } from '$lib/api';
import { hasWindowEvents, isMainWindowMaximized, listenWindowEvent } from '$lib/api/window';
import type { Unlisten } from '$lib/api';
import { saveTurnForClose } from '$lib/stores/chat-turns.svelte';

export const WINDOW_SAVE_DELAY_MS = 400;
export const COMPACT_SNAP_DELAY_MS = 400;

const compactOn = () => document.documentElement.getAttribute('data-compact') === 'true';

/** What the shell calls before it closes the window (and waits for, within a
 *  ceiling), and what runs when the page is hidden for good. */
export const BEFORE_CLOSE_HOOK = '__tavrinBeforeClose';

function saveBeforeClose(): void {
	try {
		saveTurnForClose();
	} catch (e) {
		console.warn('save before close failed:', e);
	}
}

/** Installs the hooks when the page has the shell's window events; resolves with the
 *  function that removes them (and drops a pending save). */
export async function installMainWindowHooks(): Promise<() => void> {
	const page = window as unknown as Record<string, unknown>;
	page[BEFORE_CLOSE_HOOK] = saveBeforeClose;
	window.addEventListener('pagehide', saveBeforeClose);
	const removeCloseSave = () => {
		window.removeEventListener('pagehide', saveBeforeClose);
		if (page[BEFORE_CLOSE_HOOK] === saveBeforeClose) delete page[BEFORE_CLOSE_HOOK];
	};
	if (!hasWindowEvents()) return removeCloseSave;
	let maximized = false;
	let saveTimer: ReturnType<typeof setTimeout> | null = null;
	let snapTimer: ReturnType<typeof setTimeout> | null = null;
	let removed = false;
	const unlisten: Unlisten[] = [];

	const saveNow = () => {
		if (saveTimer !== null) clearTimeout(saveTimer);
		saveTimer = null;
		saveWindowState(maximized).catch(() => {});
	};
	const scheduleSave = () => {
		if (saveTimer !== null) clearTimeout(saveTimer);
		saveTimer = setTimeout(saveNow, WINDOW_SAVE_DELAY_MS);
	};
	const readMaximized = async () => {
		maximized = (await isMainWindowMaximized()) === true;
	};

	try {
		await readMaximized();
	} catch {
		// Not known yet: false.
	}
	const on = async <T>(event: Parameters<typeof listenWindowEvent>[0], handler: (payload: T) => void) => {
		try {
			const stop = await listenWindowEvent<T>(event, handler);
			if (removed) stop();
			else unlisten.push(stop);
		} catch {
			// That notification never comes.
		}
	};
	await Promise.all([
		on('window-resized', () => {
			readMaximized().then(scheduleSave, () => {});
		}),
		on('window-moved', () => {
			scheduleSave();
			if (compactOn()) {
				if (snapTimer !== null) clearTimeout(snapTimer);
				snapTimer = setTimeout(() => {
					snapTimer = null;
					snapCompactWindow().catch(() => {});
				}, COMPACT_SNAP_DELAY_MS);
			}
		}),
		on('window-close-requested', () => {
			saveNow();
			saveBeforeClose();
		}),
		on<{ focused?: boolean }>('window-focus', (payload) => {
			document.documentElement.setAttribute('data-window-focused', payload?.focused === false ? 'false' : 'true');
		})
	]);
	return () => {
		removeCloseSave();
		removed = true;
		if (saveTimer !== null) clearTimeout(saveTimer);
		if (snapTimer !== null) clearTimeout(snapTimer);
		for (const stop of unlisten.splice(0)) stop();
	};
}
