// The theme preference: light, dark or following the system's colour scheme.
import { setTitlebarTheme } from '$lib/api';
import { readStored, STORAGE_KEYS, writeStored } from '$lib/storage';
import { Derived, Writable } from './rune.svelte';

export type ThemePreference = 'light' | 'dark' | 'system';
export type Theme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';
const CYCLE: ThemePreference[] = ['system', 'light', 'dark'];

function darkQuery(): MediaQueryList | null {
	try {
		return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
	} catch {
		return null;
	}
}

const systemIsDark = () => darkQuery()?.matches === true;

/** The stored preference when it is one of the three words, else "system". */
export function readThemePreference(): ThemePreference {
	const stored = readStored(STORAGE_KEYS.theme);
	return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system';
}

export const themePreference = new Writable<ThemePreference>(readThemePreference());

// What the system scheme said when last looked at; refreshed while following it.
const systemDark = new Writable(systemIsDark());

export const resolvedTheme = new Derived(
	() => [themePreference.value, systemDark.value] as const,
	([preference, dark]): Theme => (preference === 'system' ? (dark ? 'dark' : 'light') : preference)
);

let following: { query: MediaQueryList; listener: () => void } | null = null;

function stopFollowingSystem(): void {
	following?.query.removeEventListener('change', following.listener);
	following = null;
}

export function applyThemePreference(preference: ThemePreference): void {
	systemDark.set(systemIsDark());
	themePreference.set(preference);
	const theme = resolvedTheme.get();
	try {
		document.documentElement.setAttribute('data-theme', theme);
	} catch {
		// No document.
	}
	writeStored(STORAGE_KEYS.theme, preference);
	stopFollowingSystem();
	const query = preference === 'system' ? darkQuery() : null;
	if (query) {
		const listener = () => applyThemePreference('system');
		query.addEventListener('change', listener);
		following = { query, listener };
	}
	setTitlebarTheme(theme === 'dark').catch(() => {});
}

/** system → light → dark → system. */
export function cycleThemePreference(): void {
	const at = CYCLE.indexOf(themePreference.get());
	applyThemePreference(CYCLE[(at + 1) % CYCLE.length]);
}

export function themePreferenceLabel(preference: ThemePreference | string): string {
	if (preference === 'system') return '主题：跟随系统';
	if (preference === 'dark') return '主题：深色';
	return '主题：浅色';
}

export function restoreThemePreference(): void {
	applyThemePreference(readThemePreference());
}
