// The main window's notifications: its size and place are saved once a burst of
// resizes or moves has settled, at once when it closes; the compact overlay snaps
// into place once it stops moving.
import { saveWindowState, snapCompactWindow } from '../api';
import { hasWindowEvents, isMainWindowMaximized, listenWindowEvent } from '../api/window';
import type { Unlisten } from '../api';

export const WINDOW_SAVE_DELAY_MS = 400;
export const COMPACT_SNAP_DELAY_MS = 400;

const compactOn = () => document.documentElement.getAttribute('data-compact') === 'true';

/** Installs the hooks when the page has the shell's window events; resolves with the
 *  function that removes them (and drops a pending save). */
export async function installMainWindowHooks(): Promise<() => void> {
	if (!hasWindowEvents()) return () => {};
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
		on('window-close-requested', saveNow),
		on<{ focused?: boolean }>('window-focus', (payload) => {
			document.documentElement.setAttribute('data-window-focused', payload?.focused === false ? 'false' : 'true');
		})
	]);
	return () => {
		removed = true;
		if (saveTimer !== null) clearTimeout(saveTimer);
		if (snapTimer !== null) clearTimeout(snapTimer);
		for (const stop of unlisten.splice(0)) stop();
	};
}
