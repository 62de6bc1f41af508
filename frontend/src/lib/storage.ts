// The page's browser storage. Storage may be missing, full or refused: a read that
// fails gives the caller's default and a write that fails is dropped, so no caller
// ever sees it throw.

/** Every key the interface keeps; all begin with "tavrin-". */
export const STORAGE_KEYS = {
	sessions: 'tavrin-sessions',
	/** An unreadable or reset transcript store, kept once per page life. */
	sessionsBackup: 'tavrin-sessions-backup',
	/** Set while "tavrin-sessions" holds less than the page had: a save was refused. */
	sessionsBehind: 'tavrin-sessions-behind',
	theme: 'tavrin-theme',
	sidebarCollapsed: 'tavrin-sidebar-collapsed',
	sidebarWidth: 'tavrin-sidebar-width',
	recentDirs: 'tavrin-recent-dirs',
	workspaces: 'tavrin-workspaces',
	workspaceCollapse: 'tavrin-workspace-collapse',
	planMode: 'tavrin-plan-mode',
	autoContinue: 'tavrin-auto-continue',
	sidebarTab: 'tavrin-sidebar-tab',
	libraryKind: 'tavrin-library-kind',
	/** In session storage. */
	workdirNudge: 'tavrin-workdir-nudge',
	composerHistory: 'tavrin-composer-history',
	paletteRecent: 'tavrin-palette-recent',
	announceRead: 'tavrin-announce-read',
	diag: 'tavrin-diag'
} as const;

export type StorageArea = 'local' | 'session';

function area(which: StorageArea): Storage | undefined {
	// The getter itself throws where storage is refused.
	return which === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
}

/** The stored text, or `fallback` when there is none or storage fails. */
export function readStored(key: string, fallback: string | null = null, which: StorageArea = 'local'): string | null {
	try {
		const value = area(which)?.getItem(key);
		return typeof value === 'string' ? value : fallback;
	} catch {
		return fallback;
	}
}

export function writeStored(key: string, value: string, which: StorageArea = 'local'): void {
	try {
		area(which)?.setItem(key, value);
	} catch {
		// Nothing to tell the user; the value lives on in memory.
	}
}

/** Like writeStored, but a failed write throws, for callers that must react to it. */
export function writeStoredStrict(key: string, value: string, which: StorageArea = 'local'): void {
	const storage = area(which);
	if (!storage) throw new Error('storage is unavailable');
	storage.setItem(key, value);
}

// A character past Latin-1 makes the engine hold a whole text at two bytes a character.
const WIDE = /[\u0100-\uffff]/;
const leastBytes = (text: string) => (WIDE.test(text) ? 2 : 1) * text.length;

/** The least and the most room the keys besides `key` take in the area, keys counted. */
export function roomBesides(key: string, which: StorageArea = 'local'): { least: number; most: number } {
	let least = 0;
	let most = 0;
	const storage = area(which);
	if (!storage) return { least, most };
	for (let i = 0; i < storage.length; i++) {
		const other = storage.key(i);
		if (other === null || other === key) continue;
		const value = storage.getItem(other) ?? '';
		least += leastBytes(other) + leastBytes(value);
		most += 2 * (other.length + value.length);
	}
	return { least, most };
}

export function removeStored(key: string, which: StorageArea = 'local'): void {
	try {
		area(which)?.removeItem(key);
	} catch {
		// As for writes.
	}
}

/** The stored JSON value when it parses, else `fallback`. */
export function readStoredJson(key: string, fallback: unknown, which: StorageArea = 'local'): unknown {
	const raw = readStored(key, null, which);
	if (raw === null) return fallback;
	try {
		return JSON.parse(raw);
	} catch {
		return fallback;
	}
}

export function writeStoredJson(key: string, value: unknown, which: StorageArea = 'local'): void {
	let text: string;
	try {
		text = JSON.stringify(value);
	} catch {
		return;
	}
	writeStored(key, text, which);
}
