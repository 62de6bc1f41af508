// The project folders the user works in, which one is current and which sidebar
// groups are folded. What keeps them in step with the back end's live work
// directory and with the sessions is in session-workspaces.
import { openFolderPath } from '$lib/api';
import { folderKey, folderLabel, normPath } from '$lib/paths';
import { readStored, STORAGE_KEYS, writeStoredStrict } from '$lib/storage';
import { newWorkspaceId, now } from './clock';
import { Derived, Writable } from './rune.svelte';
import { applyWorkDir } from './work-dir';

export { normPath };

export const WORKSPACE_NOT_FOUND = '找不到工作区';
export const WORKSPACE_WITHOUT_FOLDER = '工作区没有目录';

export interface WorkspaceEntry {
	id: string;
	label: string;
	path: string;
	lastUsedAt: number;
}

export interface WorkspacesState {
	currentId: string | null;
	items: WorkspaceEntry[];
}

/** Sidebar group id → true when the group is folded. */
export type WorkspaceCollapse = Record<string, boolean>;

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Keeps entries with a path, the first of each folder, and a current id that names
 *  one of them (or null when there are none). */
export function normalizeWorkspacesState(raw: unknown): WorkspacesState {
	const state = isObject(raw) ? raw : {};
	const seen = new Set<string>();
	const items: WorkspaceEntry[] = [];
	for (const element of Array.isArray(state.items) ? state.items : []) {
		if (!isObject(element) || typeof element.path !== 'string' || !element.path.trim()) continue;
		const path = element.path.trim();
		const key = folderKey(path);
		if (seen.has(key)) continue;
		seen.add(key);
		items.push({
			id: typeof element.id === 'string' && element.id.trim() ? element.id.trim() : newWorkspaceId(),
			label: typeof element.label === 'string' && element.label.trim() ? element.label.trim() : folderLabel(path),
			path,
			lastUsedAt: typeof element.lastUsedAt === 'number' && element.lastUsedAt > 0 ? element.lastUsedAt : now()
		});
	}
	const currentId = items.some((w) => w.id === state.currentId) ? (state.currentId as string) : (items[0]?.id ?? null);
	return { currentId, items };
}

function loadJson(key: string): unknown {
	const text = readStored(key);
	if (text === null) return undefined;
	try {
		return JSON.parse(text);
	} catch {
		return undefined;
	}
}

function loadCollapse(): WorkspaceCollapse {
	const raw = loadJson(STORAGE_KEYS.workspaceCollapse);
	if (!isObject(raw)) return {};
	return Object.fromEntries(Object.entries(raw).filter(([, v]) => typeof v === 'boolean')) as WorkspaceCollapse;
}

export const workspacesData = new Writable<WorkspacesState>(normalizeWorkspacesState(loadJson(STORAGE_KEYS.workspaces)));

export const workspaceCollapse = new Writable<WorkspaceCollapse>(loadCollapse());

export const workspaceList = new Derived(
	() => [workspacesData.value] as const,
	([s]) => s.items
);

export const currentWorkspace = new Derived(
	() => [workspacesData.value] as const,
	([s]) => s.items.find((w) => w.id === s.currentId) ?? null
);

/** Normalises, publishes and saves in one step. */
function commit(next: WorkspacesState): void {
	const state = normalizeWorkspacesState(next);
	workspacesData.set(state);
	try {
		writeStoredStrict(STORAGE_KEYS.workspaces, JSON.stringify(state));
	} catch (e) {
		console.warn('Failed to save workspaces:', e);
	}
}

function saveCollapse(value: WorkspaceCollapse): void {
	workspaceCollapse.set(value);
	try {
		writeStoredStrict(STORAGE_KEYS.workspaceCollapse, JSON.stringify(value));
	} catch (e) {
		console.warn('Failed to save workspace collapse:', e);
	}
}

const findByFolder = (items: WorkspaceEntry[], path: string) => items.find((w) => folderKey(w.path) === folderKey(path));

/** The id of the folder's entry, made when it is not listed yet; "" for a blank path.
 *  The entry keeps the path in the form last given. */
export function ensureWorkspacePath(path: string, label?: string): string {
	const trimmed = (path ?? '').trim();
	if (!trimmed) return '';
	const state = workspacesData.get();
	const givenLabel = label?.trim();
	const existing = findByFolder(state.items, trimmed);
	if (existing) {
		const updated: WorkspaceEntry = { ...existing, path: trimmed, label: givenLabel || existing.label };
		commit({ ...state, items: state.items.map((w) => (w === existing ? updated : w)) });
		return existing.id;
	}
	const entry: WorkspaceEntry = { id: newWorkspaceId(), label: givenLabel || folderLabel(trimmed), path: trimmed, lastUsedAt: now() };
	commit({ currentId: state.currentId ?? entry.id, items: [...state.items, entry] });
	return entry.id;
}

/** Lists the folder and makes it the current workspace. */
export function touchWorkspacePath(path: string, label?: string): string {
	const id = ensureWorkspacePath(path, label);
	if (id && workspacesData.get().currentId !== id) commit({ ...workspacesData.get(), currentId: id });
	return id;
}

/** Sessions bound to the folder keep their binding. */
export function removeWorkspace(id: string): void {
	const state = workspacesData.get();
	if (!state.items.some((w) => w.id === id)) return;
	const items = state.items.filter((w) => w.id !== id);
	commit({ currentId: state.currentId === id ? (items[0]?.id ?? null) : state.currentId, items });
}

/** Removes the entry; when it was current, the next current one's folder is applied. */
export async function removeWorkspaceAndActivate(id: string): Promise<void> {
	const wasCurrent = workspacesData.get().currentId === id;
	removeWorkspace(id);
	const next = workspacesData.get().currentId;
	if (wasCurrent && next) await activateWorkspace(next);
}

/** Applies the workspace's folder as the work directory, without rebinding the
 *  current session; resolves with the applied path. */
export async function activateWorkspace(id: string): Promise<string> {
	const entry = workspacesData.get().items.find((w) => w.id === id);
	if (!entry) throw new Error(WORKSPACE_NOT_FOUND);
	expandWorkspaceGroup(entry.id);
	return applyWorkDir(entry.path, { bindSession: false });
}

export async function openWorkspaceFolder(id: string): Promise<void> {
	const entry = workspacesData.get().items.find((w) => w.id === id);
	if (!entry || !entry.path.trim()) throw new Error(WORKSPACE_WITHOUT_FOLDER);
	await openFolderPath(entry.path.trim());
}

/** Start-up: lists the live folder (current), or, when nothing is stored yet, seeds the
 *  list from the live and the recent directories, one entry per folder. */
export function bootstrapWorkspaces(liveDir: string, recent: readonly string[]): void {
	const live = (liveDir ?? '').trim();
	if (workspacesData.get().items.length > 0) {
		if (live) touchWorkspacePath(live);
		return;
	}
	const seen = new Set<string>();
	const candidates: string[] = [];
	for (const dir of [live, ...recent.map((d) => (typeof d === 'string' ? d.trim() : ''))]) {
		if (!dir || seen.has(folderKey(dir))) continue;
		seen.add(folderKey(dir));
		candidates.push(dir);
	}
	if (candidates.length === 0) return;
	const at = now();
	const items = candidates.map((path, i) => ({ id: newWorkspaceId(), label: folderLabel(path), path, lastUsedAt: at - i }));
	commit({ currentId: items[0].id, items });
}

/** Whether the group shows its sessions: its own flag decides, and without one only
 *  the current workspace's group is open. */
export function groupExpanded(collapse: WorkspaceCollapse, groupId: string, currentId: string | null): boolean {
	if (Object.hasOwn(collapse, groupId)) return collapse[groupId] === false;
	return groupId === currentId;
}

export function setWorkspaceExpanded(groupId: string, expanded: boolean): void {
	saveCollapse({ ...workspaceCollapse.get(), [groupId]: !expanded });
}

export function toggleWorkspaceCollapse(groupId: string): void {
	const open = groupExpanded(workspaceCollapse.get(), groupId, workspacesData.get().currentId);
	setWorkspaceExpanded(groupId, !open);
}

export function expandWorkspaceGroup(groupId: string): void {
	setWorkspaceExpanded(groupId, true);
}
