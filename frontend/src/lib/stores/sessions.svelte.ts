// Every chat session with its transcript, in one state object saved under
// "tavrin-sessions". All changes go through mutateSessions; the back end is reached
// only through the command client, and its housekeeping calls are never waited for.
import { clearAgentSession, gcOrphanAgentSessions, type ConfigView } from '$lib/api';
import { folderKey } from '$lib/paths';
import { readStored, removeStored, roomBesides, STORAGE_KEYS, writeStored, writeStoredStrict } from '$lib/storage';
import { newItemId, newSessionId, now } from './clock';
import { config } from './config';
import { Derived, Writable } from './rune.svelte';
import {
	DEFAULT_PLAN_TITLE,
	DEFAULT_SEDIMENT_TITLE,
	isEmptyShellSession,
	loadSessionsText,
	normalizeSessionsState,
	normalizeStepStatus,
	sessionFolderKey,
	forgetWholeTexts,
	storedLeastBytes,
	storedText,
	TOOL_RUNNING_SUMMARY,
	TOOL_STOPPED_SUMMARY
} from './session-model';
import {
	NEW_SESSION_TITLE,
	type ChatSession,
	type MessageItem,
	type PlanItem,
	type PlanPhase,
	type SedimentItem,
	type SessionItem,
	type SessionsState,
	type ToolItem
} from './session-types';
import { summarizeSessionTitle } from './session-text';
import { showToast } from './toasts';
import { workDir } from './work-dir';
import { currentWorkspace, workspacesData } from './workspaces.svelte';
import { SEDIMENT_CONTENT_MAX } from '$lib/scenes';
import { appendLiveOutput } from '$lib/tools/live-output';

export { isEmptyShellSession, summarizeSessionTitle };

export const MAX_SESSIONS_PER_WORKSPACE = 40;
export const SESSION_SAVE_DEBOUNCE_MS = 450;
export const RENAME_MAX = 80;
/** Shown when even a save without tool output fails, once until a save succeeds. */
export const SESSIONS_SAVE_FAILED = '会话记录无法保存：本地存储空间不足';
/** Shown when the sessions could be saved only without their tool output, once until
 *  a whole save succeeds. */
export const SESSIONS_DETAILS_DROPPED = '本地存储空间不足：工具输出未随会话保存';

const loaded = loadSessionsText(readStored(STORAGE_KEYS.sessions));

export const sessionsData = new Writable<SessionsState>(loaded.state);

// A save was refused before the page went: the stored sessions may lack some that
// the back end keeps.
let storedBehind = readStored(STORAGE_KEYS.sessionsBehind) !== null;

/** True when storage held a readable transcript store at start, and all of it; the
 *  start-up clean-up of back-end sessions runs only then, so neither a damaged store
 *  nor one that storage refused to bring up to date deletes them. */
export const sessionsLoadedFromStorage = loaded.loaded && !storedBehind;

export const deferSessionPersist = new Writable(false);

export const currentSessionId = new Derived(
	() => [sessionsData.value] as const,
	([s]) => s.current
);

export const currentSession = new Derived(
	() => [sessionsData.value] as const,
	([s]) => (s.current !== null && Object.hasOwn(s.sessions, s.current) ? s.sessions[s.current] : null)
);

export const sessionList = new Derived(
	() => [sessionsData.value] as const,
	([s]) => Object.values(s.sessions).sort((a, b) => b.updatedAt - a.updatedAt)
);

const newestFirst = (a: ChatSession, b: ChatSession) => b.updatedAt - a.updatedAt;

// ---- Changing and saving -------------------------------------------------------

let saveTimer: ReturnType<typeof setTimeout> | null = null;
// A damaged stored text waits here until the first save copies it aside.
let unreadableStored: string | null = loaded.unreadable;
let backupTaken = false;
let saveFailureShown = false;
let detailsDropShown = false;

function backUp(text: string | null): void {
	if (backupTaken || text === null) return;
	backupTaken = true;
	try {
		writeStoredStrict(STORAGE_KEYS.sessionsBackup, text);
	} catch (e) {
		console.warn('Failed to back up sessions:', e);
	}
}

function markStored(whole: boolean): void {
	saveFailureShown = false;
	if (whole) detailsDropShown = false;
	if (storedBehind) removeStored(STORAGE_KEYS.sessionsBehind);
	storedBehind = false;
}

// The most room the last whole save storage refused for room could have needed, its
// own text and the other keys together; null when the last whole save went in.
let refusedRoom: number | null = null;

/** One save of the state: images stripped, long tool output cut; when storage
 *  refuses it, once more without tool output. The user is told of either loss. */
export function persistSessions(state: SessionsState = sessionsData.get()): void {
	if (unreadableStored !== null) {
		backUp(unreadableStored);
		unreadableStored = null;
	}
	// A whole text taking at least the room of one storage refused for room, beside at
	// least as much in the other keys, is refused again: it is not built to be thrown away.
	const refusedAgain = refusedRoom !== null && storedLeastBytes(state) + roomBesides(STORAGE_KEYS.sessions).least >= refusedRoom;
	if (!refusedAgain) {
		const text = storedText(state);
		try {
			writeStoredStrict(STORAGE_KEYS.sessions, text);
			refusedRoom = null;
			markStored(true);
			return;
		} catch (e) {
			const full = e instanceof DOMException && e.name === 'QuotaExceededError';
			refusedRoom = full ? 2 * text.length + roomBesides(STORAGE_KEYS.sessions).most : null;
			if (full) forgetWholeTexts();
			console.warn('Failed to save sessions (truncate retry):', e);
		}
	}
	try {
		// Without tool output to leave out, the retry would be the same long text again.
		if (!holdsToolOutput(state)) throw new Error('nothing to leave out');
		writeStoredStrict(STORAGE_KEYS.sessions, storedText(state, true));
		markStored(false);
		if (!detailsDropShown) {
			detailsDropShown = true;
			showToast(SESSIONS_DETAILS_DROPPED, 'error');
		}
	} catch (e) {
		console.warn('Failed to save sessions:', e);
		// The next start must not take the stale store for all there is.
		if (!storedBehind) writeStored(STORAGE_KEYS.sessionsBehind, '1');
		storedBehind = true;
		if (!saveFailureShown) {
			saveFailureShown = true;
			showToast(SESSIONS_SAVE_FAILED, 'error');
		}
	}
}

function holdsToolOutput(state: SessionsState): boolean {
	return Object.values(state.sessions).some((s) => s.messages.some((item) => item.type === 'tool' && (item.detail ?? '') !== ''));
}

function cancelPendingSave(): void {
	if (saveTimer !== null) clearTimeout(saveTimer);
	saveTimer = null;
	laterInFrame = false;
}

// Saves of one task coalesce (a batch of events is one task): the first is written at
// once, the changes after it once, when the task's own work is done. A save from
// elsewhere writes them too.
let taskHeld = false;
let laterInFrame = false;

function saveInFrame(): void {
	if (taskHeld) {
		laterInFrame = true;
		return;
	}
	persistSessions();
	taskHeld = true;
	queueMicrotask(() => {
		taskHeld = false;
		if (!laterInFrame) return;
		laterInFrame = false;
		persistSessions();
	});
}

function scheduleSave(): void {
	if (!deferSessionPersist.get()) {
		if (saveTimer !== null) clearTimeout(saveTimer);
		saveTimer = null;
		saveInFrame();
		return;
	}
	cancelPendingSave();
	saveTimer = setTimeout(() => {
		saveTimer = null;
		persistSessions();
	}, SESSION_SAVE_DEBOUNCE_MS);
}

type Save = 'deferrable' | 'now' | 'never';

/** The one change step: `change` edits a fresh top-level copy (replacing, never
 *  editing, the session records it changes) and returns false when it changed
 *  nothing; the copy is published and saved. */
export function mutateSessions(change: (draft: SessionsState) => void | boolean, save: Save = 'deferrable'): boolean {
	const live = sessionsData.get();
	const draft: SessionsState = { current: live.current, sessions: { ...live.sessions } };
	if (change(draft) === false) return false;
	sessionsData.set(draft);
	if (save === 'now') {
		cancelPendingSave();
		persistSessions();
	} else if (save === 'deferrable') scheduleSave();
	return true;
}

export function flushSessionPersist(): void {
	cancelPendingSave();
	persistSessions();
	deferSessionPersist.set(false);
}

/** Replaces one session's record in the draft; false when it does not exist. */
function replaceSession(draft: SessionsState, id: string | null | undefined, fn: (s: ChatSession) => ChatSession): boolean {
	if (!id || !Object.hasOwn(draft.sessions, id)) return false;
	draft.sessions[id] = fn(draft.sessions[id]);
	return true;
}

/** The id an operation acts on: the given one, else the current session. */
export function resolveSessionId(sessionId?: string | null): string | null {
	const state = sessionsData.get();
	const id = sessionId ?? state.current;
	return id && Object.hasOwn(state.sessions, id) ? id : null;
}

export function getSession(sessionId?: string | null): ChatSession | null {
	const id = resolveSessionId(sessionId);
	return id ? sessionsData.get().sessions[id] : null;
}

// ---- Sessions ------------------------------------------------------------------

export interface SessionLlm {
	llmProfileId?: string;
	llmModel?: string;
}

/** The model a new session starts with: the active profile (else the first) and its
 *  model (else the settings' model). */
export function defaultSessionLlm(view: ConfigView | null | undefined): SessionLlm {
	if (!view) return {};
	const profiles = view.llm_profiles ?? [];
	const chosenId = view.active_profile_id || profiles[0]?.id || '';
	const profile = profiles.find((p) => p.id === chosenId) ?? profiles[0];
	const out: SessionLlm = {};
	const id = profile?.id || chosenId;
	const model = profile?.model || view.llm_model;
	if (id) out.llmProfileId = id;
	if (model) out.llmModel = model;
	return out;
}

// The folder a new session belongs to: the live directory, else the current (or
// first) workspace's.
function newSessionFolder(): string {
	return workDir.get().trim() || currentWorkspace.get()?.path || workspacesData.get().items[0]?.path || '';
}

// Empty shells first, then the oldest; never `keep`.
function cullOrder(sessions: ChatSession[], keep: string | null): ChatSession[] {
	return sessions.filter((s) => s.id !== keep).sort((a, b) => Number(isEmptyShellSession(b)) - Number(isEmptyShellSession(a)) || a.updatedAt - b.updatedAt);
}

/** Makes an empty session of the current folder current (reusing an empty one) and
 *  returns its id; a full folder first gives up its emptiest, oldest session. */
export function createSession(): string {
	const folder = newSessionFolder();
	const key = folderKey(folder);
	const state = sessionsData.get();
	const same = Object.values(state.sessions).filter((s) => sessionFolderKey(s) === key);
	const shell = same.find((s) => isEmptyShellSession(s));
	if (shell) {
		switchSession(shell.id);
		return shell.id;
	}
	if (same.length >= MAX_SESSIONS_PER_WORKSPACE) {
		const excess = same.length - MAX_SESSIONS_PER_WORKSPACE + 1;
		removeSessions(
			cullOrder(same, state.current)
				.slice(0, excess)
				.map((s) => s.id)
		);
	}
	const at = now();
	const session: ChatSession = {
		id: newSessionId(),
		title: NEW_SESSION_TITLE,
		createdAt: at,
		updatedAt: at,
		messages: [],
		...defaultSessionLlm(config.get())
	};
	if (folder) session.workDirPath = folder;
	mutateSessions((d) => {
		d.sessions[session.id] = session;
		d.current = session.id;
	});
	return session.id;
}

export function ensureSession(): string {
	const state = sessionsData.get();
	if (state.current && Object.hasOwn(state.sessions, state.current)) return state.current;
	const first = Object.keys(state.sessions)[0];
	if (first) {
		switchSession(first);
		return first;
	}
	return createSession();
}

export function switchSession(id: string): void {
	mutateSessions((d) => {
		if (!Object.hasOwn(d.sessions, id) || d.current === id) return false;
		d.current = id;
	});
}

/** Drops the sessions here and their agent sessions in the back end. */
export function removeSessions(ids: readonly string[]): void {
	const present = ids.filter((id) => Object.hasOwn(sessionsData.get().sessions, id));
	if (present.length === 0) return;
	for (const id of present) clearAgentSession(id).catch(() => {});
	mutateSessions((d) => {
		for (const id of present) delete d.sessions[id];
		if (d.current !== null && !Object.hasOwn(d.sessions, d.current)) {
			d.current = Object.values(d.sessions).sort(newestFirst)[0]?.id ?? null;
		}
	});
	void gcOrphanPersistedSessions();
}

export function deleteSession(id: string): void {
	if (!Object.hasOwn(sessionsData.get().sessions, id)) return;
	removeSessions([id]);
	if (currentSession.get() === null) createSession();
}

export function renameSession(id: string, title: string): void {
	const t = (title ?? '').trim();
	if (!t) return;
	mutateSessions((d) => replaceSession(d, id, (s) => ({ ...s, title: t.slice(0, RENAME_MAX), updatedAt: now() })));
}

/** Starts over with one empty session; the stored transcripts are kept aside first. */
export function resetSessions(): void {
	for (const id of Object.keys(sessionsData.get().sessions)) clearAgentSession(id).catch(() => {});
	backUp(unreadableStored ?? readStored(STORAGE_KEYS.sessions));
	unreadableStored = null;
	const at = now();
	const session: ChatSession = {
		id: newSessionId(),
		title: NEW_SESSION_TITLE,
		createdAt: at,
		updatedAt: at,
		messages: [],
		...defaultSessionLlm(config.get())
	};
	mutateSessions((d) => {
		d.sessions = { [session.id]: session };
		d.current = session.id;
	}, 'now');
}

/** Runs the load repair on the live state; published, not saved. */
export function repairSessions(): void {
	const repaired = normalizeSessionsState(sessionsData.get());
	sessionsData.set(repaired);
}

export function setSessionLlm(profileId: string, model: string): void {
	const p = (profileId ?? '').trim();
	const m = (model ?? '').trim();
	if (!p || !m) return;
	mutateSessions((d) => replaceSession(d, d.current, (s) => ({ ...s, llmProfileId: p, llmModel: m, updatedAt: now() })));
}

/** Gives every session a profile that exists and a model; `updatedAt` stays. */
export function ensureSessionLlm(): void {
	const view = config.get();
	const profiles = view?.llm_profiles ?? [];
	const defaults = defaultSessionLlm(view);
	mutateSessions((d) => {
		let changed = false;
		for (const [id, s] of Object.entries(d.sessions)) {
			let profileId = s.llmProfileId;
			if (profileId && profiles.length > 0 && !profiles.some((p) => p.id === profileId)) profileId = undefined;
			let model = s.llmModel?.trim() || undefined;
			if (!profileId) {
				profileId = defaults.llmProfileId;
				model = model ?? defaults.llmModel;
			} else if (!model) {
				model = profiles.find((p) => p.id === profileId)?.model || defaults.llmModel;
			}
			if (profileId === s.llmProfileId && model === s.llmModel) continue;
			const next: ChatSession = { ...s };
			if (profileId) next.llmProfileId = profileId;
			else delete next.llmProfileId;
			if (model) next.llmModel = model;
			else delete next.llmModel;
			d.sessions[id] = next;
			changed = true;
		}
		return changed;
	});
}

export function bindCurrentSessionWorkDir(path: string): void {
	const p = (path ?? '').trim();
	if (!p) return;
	mutateSessions((d) => replaceSession(d, d.current, (s) => ({ ...s, workDirPath: p, updatedAt: now() })));
}

// ---- Transcript ----------------------------------------------------------------

/** Replaces the transcript; the first user message names a session still "新会话". */
export function setMessages(items: SessionItem[], sessionId?: string | null): void {
	mutateSessions((d) =>
		replaceSession(d, sessionId ?? d.current, (s) => {
			const next: ChatSession = { ...s, messages: items, updatedAt: now() };
			const firstUser = items.find((i): i is MessageItem => i.type === 'message' && i.role === 'user');
			if (s.title === NEW_SESSION_TITLE && firstUser) next.title = summarizeSessionTitle(firstUser.content);
			return next;
		})
	);
}

function editItems(sessionId: string | null | undefined, edit: (items: SessionItem[]) => SessionItem[] | null): void {
	const session = getSession(sessionId);
	if (!session) return;
	const next = edit(session.messages);
	if (next) setMessages(next, session.id);
}

export function appendItem(item: SessionItem, sessionId?: string | null): void {
	editItems(sessionId, (items) => [...items, item]);
}

export function insertItemBefore(beforeItemId: string, item: SessionItem, sessionId?: string | null): void {
	editItems(sessionId, (items) => {
		const at = items.findIndex((i) => i.id === beforeItemId);
		return at < 0 ? [...items, item] : [...items.slice(0, at), item, ...items.slice(at)];
	});
}

export function moveItemToEnd(itemId: string, sessionId?: string | null): void {
	editItems(sessionId, (items) => {
		const at = items.findIndex((i) => i.id === itemId);
		if (at < 0 || at === items.length - 1) return null;
		return [...items.slice(0, at), ...items.slice(at + 1), items[at]];
	});
}

export function patchItem(itemId: string, patch: Record<string, unknown>, sessionId?: string | null): void {
	editItems(sessionId, (items) => (items.some((i) => i.id === itemId) ? items.map((i) => (i.id === itemId ? ({ ...i, ...patch } as SessionItem) : i)) : null));
}

export function appendToolDetail(itemId: string, text: string, sessionId?: string | null): void {
	if (!text) return;
	editItems(sessionId, (items) =>
		items.some((i) => i.id === itemId && i.type === 'tool')
			? items.map((i) => (i.id === itemId && i.type === 'tool' ? { ...i, detail: appendLiveOutput(i.detail ?? '', text) } : i))
			: null
	);
}

export function removeItem(itemId: string, sessionId?: string | null): void {
	editItems(sessionId, (items) => (items.some((i) => i.id === itemId) ? items.filter((i) => i.id !== itemId) : null));
}

export function removeItemsAfter(itemId: string, sessionId?: string | null): void {
	editItems(sessionId, (items) => {
		const at = items.findIndex((i) => i.id === itemId);
		return at < 0 || at === items.length - 1 ? null : items.slice(0, at + 1);
	});
}

export function removeItemsFrom(itemId: string, sessionId?: string | null): void {
	editItems(sessionId, (items) => {
		const at = items.findIndex((i) => i.id === itemId);
		return at < 0 ? null : items.slice(0, at);
	});
}

// ---- Item builders -------------------------------------------------------------

export function newMessage(role: 'user' | 'assistant', content: string, error = false, options: { stopped?: boolean; images?: string[] } = {}): MessageItem {
	const item: MessageItem = { id: newItemId(), type: 'message', role, content, error };
	if (options.stopped !== undefined) item.stopped = options.stopped;
	if (options.images && options.images.length > 0) item.images = options.images;
	return item;
}

export function newTool(name: string): ToolItem {
	return {
		id: newItemId(),
		type: 'tool',
		name,
		done: false,
		error: false,
		summary: TOOL_RUNNING_SUMMARY,
		detail: '',
		expanded: false,
		startedAt: now()
	};
}

export function newPlan(
	plan: { title?: string; steps?: { description: string; status?: string }[] },
	planId?: string | null,
	options: { phase?: PlanPhase } = {}
): PlanItem {
	const item: PlanItem = {
		id: newItemId(),
		type: 'plan',
		title: (plan.title ?? '').trim() || DEFAULT_PLAN_TITLE,
		phase: options.phase ?? 'proposed',
		steps: (plan.steps ?? []).map((s) => ({ description: s.description, status: normalizeStepStatus(s.status) }))
	};
	if (planId) item.planId = planId;
	return item;
}

export function newSediment(title: string, content: string): SedimentItem {
	return {
		id: newItemId(),
		type: 'sediment',
		title: (title ?? '').trim() || DEFAULT_SEDIMENT_TITLE,
		content: (content ?? '').slice(0, SEDIMENT_CONTENT_MAX),
		status: 'idle'
	};
}

// ---- Turn operations -----------------------------------------------------------

/** No card stays running after a cancelled or failed turn. */
export function markUndoneToolsStopped(sessionId: string): void {
	editItems(sessionId, (items) =>
		items.some((i) => i.type === 'tool' && !i.done)
			? items.map((i) => (i.type === 'tool' && !i.done ? { ...i, done: true, error: false, summary: TOOL_STOPPED_SUMMARY, expanded: false } : i))
			: null
	);
}

export function markActivePlanInterrupted(sessionId: string): void {
	editItems(sessionId, (items) => {
		const at = items.findLastIndex((i) => i.type === 'plan');
		if (at < 0) return null;
		const plan = items[at] as PlanItem;
		const steps = plan.steps.map((s) =>
			s.status === 'in_progress' ? { ...s, status: 'failed' as const } : s.status === 'pending' ? { ...s, status: 'skipped' as const } : s
		);
		return items.map((i, k) => (k === at ? { ...plan, steps } : i));
	});
}

export function findLatestPlanId(sessionId?: string | null): string | null {
	const session = getSession(sessionId);
	return session?.messages.findLast((i) => i.type === 'plan')?.id ?? null;
}

// ---- Housekeeping --------------------------------------------------------------

export function pruneEmptyShellSessions(): void {
	const state = sessionsData.get();
	const shells = Object.values(state.sessions).filter((s) => s.id !== state.current && isEmptyShellSession(s));
	removeSessions(shells.map((s) => s.id));
}

/** Keeps at most 40 sessions per folder: empty shells go first, then the oldest. */
export function enforceWorkspaceSessionCaps(protectedId?: string | null): void {
	const keep = protectedId ?? sessionsData.get().current;
	const byFolder = new Map<string, ChatSession[]>();
	for (const s of Object.values(sessionsData.get().sessions)) {
		const key = sessionFolderKey(s);
		if (!byFolder.has(key)) byFolder.set(key, []);
		byFolder.get(key)!.push(s);
	}
	const picked: string[] = [];
	for (const sessions of byFolder.values()) {
		if (sessions.length <= MAX_SESSIONS_PER_WORKSPACE) continue;
		picked.push(
			...cullOrder(sessions, keep)
				.slice(0, sessions.length - MAX_SESSIONS_PER_WORKSPACE)
				.map((s) => s.id)
		);
	}
	removeSessions(picked);
}

/** Asks the back end, folder by folder, to delete stored agent sessions that no
 *  session here references. */
export async function gcOrphanPersistedSessions(): Promise<void> {
	const folders: string[] = [];
	for (const p of [...workspacesData.get().items.map((w) => w.path.trim()), workDir.get().trim()]) {
		if (p && !folders.includes(p)) folders.push(p);
	}
	if (folders.length === 0) return;
	const sessions = Object.values(sessionsData.get().sessions);
	for (const folder of folders) {
		const key = folderKey(folder);
		const keep = sessions.filter((s) => sessionFolderKey(s) === key).map((s) => s.id);
		try {
			await gcOrphanAgentSessions(folder, keep);
		} catch {
			// Housekeeping; the next start tries again.
		}
	}
}

/** Start-up tidying; the back-end clean-up only when the stored sessions were read. */
export async function hygieneSessions(): Promise<void> {
	pruneEmptyShellSessions();
	enforceWorkspaceSessionCaps(sessionsData.get().current);
	if (sessionsLoadedFromStorage) await gcOrphanPersistedSessions();
}
