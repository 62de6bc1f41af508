// Where sessions and workspaces meet: the sidebar's groups of sessions per folder,
// the folders sessions use listed as workspaces, and what follows an applied work
// directory. The two stores stay apart (sessions only read the workspace list), so
// everything that changes one because of the other lives here.
import { clearAgentSession } from '$lib/api';
import { folderKey, folderLabel } from '$lib/paths';
import { Derived } from './rune.svelte';
import { sessionFolderKey } from './session-model';
import type { ChatSession } from './session-types';
import { bindCurrentSessionWorkDir, currentSession, mutateSessions, sessionsData } from './sessions.svelte';
import { recentDirs, setAfterWorkDirApplied, workDir, type ApplyWorkDirOptions } from './work-dir';
import { bootstrapWorkspaces, currentWorkspace, ensureWorkspacePath, touchWorkspacePath, workspacesData } from './workspaces.svelte';

const newestFirst = (a: ChatSession, b: ChatSession) => b.updatedAt - a.updatedAt;

export interface WorkspaceGroup {
	id: string;
	label: string;
	path: string;
	workspaceId: string | null;
	sessions: ChatSession[];
}

/** The sidebar's groups: one per workspace, then one per other folder that sessions
 *  use; unbound sessions join the current workspace's group (else the first). */
export const sessionsByWorkspace = new Derived(
	() => [sessionsData.value, workspacesData.value] as const,
	([sessionsState, workspaces]): WorkspaceGroup[] => {
		if (workspaces.items.length === 0) return [];
		const buckets = new Map<string, ChatSession[]>();
		for (const s of Object.values(sessionsState.sessions)) {
			const key = sessionFolderKey(s);
			if (!buckets.has(key)) buckets.set(key, []);
			buckets.get(key)!.push(s);
		}
		for (const bucket of buckets.values()) bucket.sort(newestFirst);
		const groups: WorkspaceGroup[] = workspaces.items.map((w) => ({
			id: w.id,
			label: w.label,
			path: w.path,
			workspaceId: w.id,
			sessions: [...(buckets.get(folderKey(w.path)) ?? [])]
		}));
		const listed = new Set(workspaces.items.map((w) => folderKey(w.path)));
		for (const [key, bucket] of buckets) {
			if (key === '' || listed.has(key)) continue;
			const path = bucket[0].workDirPath ?? key;
			groups.push({ id: `path:${key}`, label: folderLabel(path).trim() || key, path, workspaceId: null, sessions: bucket });
		}
		const unbound = buckets.get('') ?? [];
		if (unbound.length > 0) {
			const home = groups.find((g) => g.workspaceId !== null && g.workspaceId === workspaces.currentId) ?? groups[0];
			home.sessions = [...home.sessions, ...unbound].sort(newestFirst);
		}
		return groups;
	}
);

/** Lists every folder that sessions use as a workspace and binds unbound sessions to
 *  the active folder. */
export function reconcileSessionWorkDirs(): void {
	const live = workDir.get().trim();
	if (workspacesData.get().items.length === 0 && !live) return;
	const listed = new Set(workspacesData.get().items.map((w) => folderKey(w.path)));
	for (const s of Object.values(sessionsData.get().sessions)) {
		const key = sessionFolderKey(s);
		if (!key || listed.has(key)) continue;
		listed.add(key);
		ensureWorkspacePath(s.workDirPath!);
	}
	const active = currentWorkspace.get()?.path || workspacesData.get().items[0]?.path || live;
	if (!active) return;
	mutateSessions((d) => {
		let bound = false;
		for (const [id, s] of Object.entries(d.sessions)) {
			if (s.workDirPath) continue;
			d.sessions[id] = { ...s, workDirPath: active };
			bound = true;
		}
		return bound;
	}, 'now');
}

export function syncFromLiveWorkDir(): void {
	bootstrapWorkspaces(workDir.get().trim(), recentDirs.get());
	reconcileSessionWorkDirs();
}

/** After every applied work directory: its folder becomes current and the current
 *  session may be bound to it. The session's stored agent state is cleared only when
 *  the session moves to this folder from another one (an unbound session was in the
 *  previous folder); applying its own folder, or a folder it is not bound to, keeps
 *  its stored session and checkpoints. */
export async function afterWorkDirApplied(path: string, previous: string, options: ApplyWorkDirOptions = {}): Promise<void> {
	touchWorkspacePath(path);
	const session = currentSession.get();
	const bind = options.bindSession === true || (options.bindSession !== false && !!session && !session.workDirPath);
	if (!bind || !session) return;
	const own = (session.workDirPath ?? '').trim() || (previous ?? '').trim();
	bindCurrentSessionWorkDir(path);
	if (own && folderKey(own) !== folderKey(path)) clearAgentSession(session.id).catch(() => {});
}

setAfterWorkDirApplied(afterWorkDirApplied);
