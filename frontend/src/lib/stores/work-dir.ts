// The work directory as the back end holds it, the recent ones, and the dialog that
// picks one.
import { browseWorkDir, getWorkDir, setWorkDir } from '$lib/api';
import { readStoredJson, STORAGE_KEYS, writeStoredJson } from '$lib/storage';
import { observable } from './observable';

export const RECENT_DIRS_LIMIT = 8;

export interface ApplyWorkDirOptions {
	/** Bind the current chat session to the folder (see session-workspaces). */
	bindSession?: boolean;
}

/** What follows each applied directory for the workspaces and the current session. */
export type AfterWorkDirApplied = (path: string, previous: string, options: ApplyWorkDirOptions) => unknown;

let afterApplied: AfterWorkDirApplied = () => {};

/** session-workspaces registers itself here; until then nothing follows. */
export function setAfterWorkDirApplied(hook: AfterWorkDirApplied | null): void {
	afterApplied = hook ?? (() => {});
}

function storedRecentDirs(): string[] {
	const list = readStoredJson(STORAGE_KEYS.recentDirs, []);
	return Array.isArray(list) ? list.filter((d): d is string => typeof d === 'string') : [];
}

export const workDir = observable('');

export const recentDirs = observable<string[]>(storedRecentDirs(), (dirs) => writeStoredJson(STORAGE_KEYS.recentDirs, dirs));

export const workDirDialogOpen = observable(false);

export const workDirDialogError = observable('');

/** Puts `path` first, without other copies of it, keeping the newest eight. */
export function pushRecentDir(path: string): void {
	recentDirs.update((dirs) => [path, ...dirs.filter((d) => d !== path)].slice(0, RECENT_DIRS_LIMIT));
}

/** Reads the back end's directory into `workDir`; "" (and `workDir` unchanged) when
 *  that fails. */
export async function loadWorkDir(): Promise<string> {
	try {
		const dir = await getWorkDir();
		workDir.set(dir);
		return dir;
	} catch {
		return '';
	}
}

/** Makes `path` the work directory. A refusal of the back end rejects and changes
 *  nothing; a failure of the workspace store afterwards is only logged. */
export async function applyWorkDir(path: string, options: ApplyWorkDirOptions = {}): Promise<string> {
	const previous = workDir.get();
	const dir = await setWorkDir(path);
	workDir.set(dir);
	pushRecentDir(dir);
	try {
		await afterApplied(dir, previous, options);
	} catch (e) {
		console.warn('workspace sync failed:', e);
	}
	return dir;
}

/** Asks for a folder and applies it, binding the current session; null when the
 *  dialog was cancelled. */
export async function browseAndApplyWorkDir(): Promise<string | null> {
	const chosen = await browseWorkDir();
	if (chosen === null || chosen === undefined) return null;
	return applyWorkDir(chosen, { bindSession: true });
}
