// Start-up: the boot procedure, the reveal that lets the splash give way to the
// main window, and the safety reveal for a boot that hangs.
import { tick } from 'svelte';
import { clearTaskbarProgress, finishStartup, listenAgentEvents, takeBootConfig, type Unlisten } from '$lib/api';
import { handleAgentEvent } from '$lib/stores/agent-events';
import { loadConfig } from '$lib/stores/config';
import { diagLog } from '$lib/stores/diag.svelte';
import { ensureSession, ensureSessionLlm, hygieneSessions } from '$lib/stores/sessions.svelte';
import { showToast } from '$lib/stores/toasts';
import { resolvedTheme } from '$lib/stores/theme.svelte';
import { Writable } from '$lib/stores/rune.svelte';
import { loadWorkDir } from '$lib/stores/work-dir';
import { syncFromLiveWorkDir } from '$lib/stores/session-workspaces.svelte';
import type { LazyView } from './lazy-view.svelte';
import { settleRevealHolds } from './reveal-holds';
import { initState, router } from './router.svelte';

export const SAFETY_REVEAL_MS = 2500;
export const REVEAL_WAIT_MS = 400;
export const SPLASH_REMOVE_MS = 500;
export const TASKBAR_CLEAR_MS = 4000;

const isDark = () => resolvedTheme.get() === 'dark';

/** Fades the boot splash out and removes it; nothing once it is gone. */
export function fadeSplash(): void {
	const loader = document.getElementById('app-loader');
	if (!loader || loader.classList.contains('fade-out')) return;
	loader.style.pointerEvents = 'none';
	loader.classList.add('fade-out');
	setTimeout(() => loader.remove(), SPLASH_REMOVE_MS);
}

let revealed = false;

/** Set once the page has told the shell it is ready. A view the first screen covers
 *  (the settings under the first-run wizard) mounts from then on: inside the
 *  shell's fixed wait before the window shows, instead of holding the reveal. */
export const revealAsked = new Writable(false);

// Two animation frames, or 400 ms when frames do not come. A hidden page (the main
// window before its reveal) gets no frame until it is shown, so waiting for one only
// delays the reveal: its layout is brought up to date instead, and the page paints
// whole when the window maps.
function afterPaint(): Promise<void> {
	if (document.visibilityState === 'hidden') {
		void document.documentElement.offsetHeight;
		return Promise.resolve();
	}
	return new Promise((resolve) => {
		const timer = setTimeout(resolve, REVEAL_WAIT_MS);
		requestAnimationFrame(() =>
			requestAnimationFrame(() => {
				clearTimeout(timer);
				resolve();
			})
		);
	});
}

/** Tells the shell the page is ready (once), then lets the splash go. `covered` are the
 *  views that mount once it is told (see `revealAsked`). A hidden page tells it first:
 *  the shell shows the window only after its fixed wait, which the page spends mounting
 *  those and bringing its layout up to date, so that it paints whole when the window
 *  maps. */
export async function revealShell(covered: readonly LazyView[] = []): Promise<void> {
	if (revealed) {
		fadeSplash();
		return;
	}
	revealed = true;
	await settleRevealHolds();
	const hidden = document.visibilityState === 'hidden';
	if (hidden) finishStartup(isDark()).catch(() => {});
	revealAsked.set(true);
	await Promise.all(covered.map((view) => view.load()));
	await tick();
	await afterPaint();
	if (!hidden) finishStartup(isDark()).catch(() => {});
	fadeSplash();
	setTimeout(() => {
		clearTaskbarProgress().catch(() => {});
	}, TASKBAR_CLEAR_MS);
}

/** Reveals the window after 2.5 s unless cancelled first; returns the cancel. */
export function startSafetyReveal(): () => void {
	const timer = setTimeout(() => {
		fadeSplash();
		finishStartup(isDark()).catch(() => {});
		diagLog('safety reveal fired', 'error');
	}, SAFETY_REVEAL_MS);
	return () => clearTimeout(timer);
}

export const RESTORED_NOTICE = '界面进程意外退出，已重新载入';
/** The query the shell loads the page with after its web process ended. */
export const RESTORED_QUERY = 'restored';

/** Whether this load is the shell's after the page's process ended; the query is
 *  dropped, so a later reload tells nothing. */
function takeRestored(): boolean {
	const url = new URL(location.href);
	if (!url.searchParams.has(RESTORED_QUERY)) return false;
	url.searchParams.delete(RESTORED_QUERY);
	try {
		history.replaceState(history.state, '', url.pathname + url.search + url.hash);
	} catch {
		// The notice may come once more after a reload.
	}
	return true;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e ?? ''));

/** The boot procedure; resolves with the agent-event subscription's end (null after a
 *  failure, which it reports through `initState`). `covered` as for `revealShell`:
 *  the views the first-run wizard covers. */
export async function bootSequence(covered: readonly LazyView[] = []): Promise<Unlisten | null> {
	let unlisten: Unlisten | null = null;
	try {
		const config = await loadConfig(takeBootConfig());
		await loadWorkDir();
		syncFromLiveWorkDir();
		void hygieneSessions();
		const keySet = config?.llm_api_key_set === true;
		diagLog(`config loaded key_set=${keySet} token_set=${config?.api_token_set === true}`);
		if (keySet) {
			ensureSession();
			ensureSessionLlm();
			router.showChat('bootstrap');
		} else {
			router.showFirstRun();
		}
		unlisten = await listenAgentEvents(handleAgentEvent);
		initState.set({ phase: 'ready' });
		const restored = takeRestored();
		if (restored) diagLog('page loaded again after its process ended');
		await revealShell(keySet ? [] : covered);
		diagLog(`revealed; view=${router.view}`);
		// Told once the page shows, so the notice's whole time is on screen.
		if (restored) showToast(RESTORED_NOTICE, 'info');
		return unlisten;
	} catch (e) {
		unlisten?.();
		const message = messageOf(e);
		diagLog(`init failed: ${message}`, 'error');
		initState.set({ phase: 'error', message });
		try {
			await revealShell();
		} catch {
			fadeSplash();
		}
		return null;
	}
}
