// The page's short log of start-up and navigation, mirrored to the console, to the
// native log and to two attributes of the document element.
import { frontendLog } from '$lib/api/window';
import { Writable } from './rune.svelte';

export type DiagLevel = 'info' | 'error';

export interface DiagEntry {
	id: number;
	t: number;
	level: DiagLevel | string;
	msg: string;
}

/** Entries kept: each new one is appended to the last 30. */
export const DIAG_KEEP = 31;
export const DIAG_ATTRIBUTE_MAX = 240;

export const diagEntries = new Writable<DiagEntry[]>([]);

/** The text of the last error entry, until clearDiagError. */
export const diagLastError = new Writable<string | null>(null);

let lastId = 0;

export function diagLog(text: string, level: DiagLevel | string = 'info'): void {
	const msg = String(text);
	const entry: DiagEntry = { id: ++lastId, t: Date.now(), level, msg };
	if (level === 'error') {
		console.error(`[tavrin] ${msg}`);
		diagLastError.set(msg);
	} else {
		console.info(`[tavrin] ${msg}`);
	}
	diagEntries.set([...diagEntries.get().slice(-(DIAG_KEEP - 1)), entry]);
	try {
		const root = document.documentElement;
		root.setAttribute('data-last-diag', msg.slice(0, DIAG_ATTRIBUTE_MAX));
		root.setAttribute('data-last-diag-level', String(level));
	} catch {
		// No document (tests in node) or a refused write: the log goes on.
	}
	void frontendLog(String(level), msg);
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function diagError(error: unknown, context: string): void {
	diagLog(`${context}: ${messageOf(error)}`, 'error');
}

export function clearDiagError(): void {
	diagLastError.set(null);
}

/** The last `count` entries, one a line, "E " or "I " before each text. */
export function diagTail(count = 8): string {
	return diagEntries
		.get()
		.slice(-count)
		.map((e) => `${e.level === 'error' ? 'E' : 'I'} ${e.msg}`)
		.join('\n');
}

let installed = false;

/** Captures the page's uncaught errors and rejections into the log, once. */
export function installDiagHandlers(): void {
	if (installed) return;
	installed = true;
	window.addEventListener('error', (event: ErrorEvent) => {
		const error = event.error;
		const message = error instanceof Error ? error.message : String(event.message ?? '');
		// The layout engine's notice about a resize loop is benign.
		if (message.includes('ResizeObserver loop')) return;
		if (error instanceof Error) diagError(`${error.message}\n${error.stack ?? ''}`, 'window.error');
		else diagError(`${event.message} @ ${event.filename}:${event.lineno}`, 'window.error');
	});
	window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
		diagError(event.reason, 'unhandledrejection');
	});
	diagLog(`diag handlers ready; view=${document.documentElement.getAttribute('data-app-view') ?? '?'}`);
}
