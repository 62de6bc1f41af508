// The sidebar: collapsed or not, its width and its tab, each kept across restarts.
import { readStored, STORAGE_KEYS, writeStored } from '$lib/storage';
import { observable } from './observable';

export const SIDEBAR_DEFAULT_WIDTH = 256;
export const SIDEBAR_MIN_WIDTH = 200;
export const SIDEBAR_MAX_WIDTH = 480;
/** Of the window's width; wins over the minimum in a narrow window. */
export const SIDEBAR_MAX_SHARE = 0.45;
const WIDTH_WITHOUT_WINDOW = 1920;

export type SidebarTab = 'sessions' | 'library';

function windowWidth(): number {
	const width = (globalThis as { window?: { innerWidth?: unknown } }).window?.innerWidth;
	return typeof width === 'number' && Number.isFinite(width) ? width : WIDTH_WITHOUT_WINDOW;
}

export function clampSidebarWidth(width: number, inWindow: number = windowWidth()): number {
	return Math.min(SIDEBAR_MAX_WIDTH, Math.round(inWindow * SIDEBAR_MAX_SHARE), Math.max(SIDEBAR_MIN_WIDTH, Math.round(width)));
}

function storedWidth(): number {
	const raw = readStored(STORAGE_KEYS.sidebarWidth);
	const width = raw === null || raw.trim() === '' ? NaN : Number(raw);
	return Number.isFinite(width) ? clampSidebarWidth(width) : SIDEBAR_DEFAULT_WIDTH;
}

export const sidebarCollapsed = observable(readStored(STORAGE_KEYS.sidebarCollapsed) === '1', (collapsed) =>
	writeStored(STORAGE_KEYS.sidebarCollapsed, collapsed ? '1' : '0')
);

export const sidebarWidth = observable(storedWidth(), (width) => writeStored(STORAGE_KEYS.sidebarWidth, String(width)));

export const sidebarTab = observable<SidebarTab>(readStored(STORAGE_KEYS.sidebarTab) === 'library' ? 'library' : 'sessions', (tab) =>
	writeStored(STORAGE_KEYS.sidebarTab, tab)
);

export function toggleSidebar(): void {
	sidebarCollapsed.update((collapsed) => !collapsed);
}

export function setSidebarWidth(width: number): void {
	// A width that is no number leaves the sidebar as it is.
	if (!Number.isFinite(width)) return;
	sidebarWidth.set(clampSidebarWidth(width));
}
