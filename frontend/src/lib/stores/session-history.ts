// What the rest of the interface reads out of a session (the history sent with a
// message, the save-as-prompt candidate) and the checkpoint commands that write
// their outcome back into one.
import { latestWorkspaceCheckpoint, listSessionCheckpoints, rollbackSessionEpoch, type HistoryMessage, type WorkspaceCheckpoint } from '$lib/api';
import { now } from './clock';
import { Writable } from './rune.svelte';
import type { ChatSession, MessageItem, SedimentCandidate } from './session-types';
import {
	historyFromItems,
	lastExchange,
	sedimentPayloadOf,
	summarizeSessionTitle,
	SEDIMENT_MIN_SCENE,
	type SedimentOptions,
	type SedimentPayload
} from './session-text';
import { appendItem, getSession, mutateSessions, newSediment, resolveSessionId } from './sessions.svelte';
import { applyRestoredContext } from './usage.svelte';
import { SEDIMENT_CONTENT_MAX } from '$lib/scenes';
import { workDir } from './work-dir';

export { formatRelativeTime } from './session-text';

export type RollbackOutcome = { ok: true; epoch: number } | { ok: false; reason: string };

export const NO_SESSION = '无会话';
export const INVALID_CHECKPOINT = '无效检查点';
export const NOTHING_TO_ROLL_BACK = '没有可回退的检查点';
export const SESSION_MISSING = '会话不存在';
export const SESSION_NOT_EMPTY = '会话已有内容';
export const NOTHING_TO_LOAD = '没有可载入的检查点';

/** The history to send with the next message; take it before appending that message. */
export function historyForSend(sessionId?: string | null): HistoryMessage[] {
	const session = getSession(sessionId);
	return session ? historyFromItems(session.messages) : [];
}

// ---- Save-as-prompt candidate ----------------------------------------------------

export function buildSedimentPayload(sessionId?: string | null, options: SedimentOptions = {}): SedimentPayload | null {
	const session = getSession(sessionId);
	return session ? sedimentPayloadOf(session, options) : null;
}

function setCandidate(id: string, candidate: SedimentCandidate | null): void {
	mutateSessions((d) => {
		const s = d.sessions[id];
		if (!s || (!candidate && !s.sedimentCandidate)) return false;
		const next: ChatSession = { ...s, updatedAt: now() };
		if (candidate) next.sedimentCandidate = candidate;
		else delete next.sedimentCandidate;
		d.sessions[id] = next;
	});
}

/** At a turn's end: keeps the text the reply's save button will offer, or clears an
 *  older one; true when one was kept. */
export function prefillSedimentCandidate(sessionId?: string | null, assistantText?: string | null): boolean {
	const session = getSession(sessionId);
	if (!session) return false;
	const reply = (assistantText ?? '').trim();
	const payload = sedimentPayloadOf(session, reply ? { assistantOverride: reply, minAssistant: SEDIMENT_MIN_SCENE } : {});
	if (!payload) {
		setCandidate(session.id, null);
		return false;
	}
	setCandidate(session.id, { title: payload.title, content: payload.content, updatedAt: now() });
	return true;
}

export function clearSedimentCandidate(sessionId?: string | null): void {
	const session = getSession(sessionId);
	if (session) setCandidate(session.id, null);
}

export function peekSedimentCandidate(sessionId?: string | null): SedimentCandidate | null {
	return getSession(sessionId)?.sedimentCandidate ?? null;
}

// ---- Checkpoints -----------------------------------------------------------------

/** The session whose checkpoint dialog is open, or null. */
export const checkpointDialogSessionId = new Writable<string | null>(null);

export function openCheckpointDialog(sessionId: string): void {
	const id = (sessionId ?? '').trim();
	if (id) checkpointDialogSessionId.set(id);
}

export function closeCheckpointDialog(): void {
	checkpointDialogSessionId.set(null);
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e ?? ''));

// The session, as it is when the answer arrived, holds only `item` and becomes
// current; a session deleted meanwhile stays deleted.
function replaceTranscript(id: string, item: MessageItem, dropCandidate: boolean): void {
	mutateSessions((d) => {
		const s = d.sessions[id];
		if (!s) return false;
		const next: ChatSession = { ...s, messages: [item], updatedAt: now() };
		if (dropCandidate) delete next.sedimentCandidate;
		d.sessions[id] = next;
		d.current = id;
	});
}

/** Rolls the back end's agent session back to `epoch`; the transcript becomes one
 *  message that says so. */
export async function rollbackSessionToCheckpoint(sessionId: string, epoch: number): Promise<RollbackOutcome> {
	const id = (sessionId ?? '').trim();
	if (!id) return { ok: false, reason: NO_SESSION };
	if (typeof epoch !== 'number' || !Number.isFinite(epoch) || epoch < 1) return { ok: false, reason: INVALID_CHECKPOINT };
	let result;
	try {
		result = await rollbackSessionEpoch(id, epoch);
	} catch (e) {
		return { ok: false, reason: errorText(e) };
	}
	const reached = result.epoch;
	applyRestoredContext(result.context_tokens);
	const reply = (result.resume_text ?? '').trim() || (result.summary ?? '').trim() || `已回退到检查点 ${reached}`;
	replaceTranscript(
		id,
		{
			id: `rollback-${reached}-${now()}`,
			type: 'message',
			role: 'assistant',
			content: `已回退到检查点 ${reached}。\n\n${reply}`
		},
		true
	);
	return { ok: true, epoch: reached };
}

/** Back to the checkpoint before the newest; a failed listing rejects. */
export async function rollbackSessionToPreviousCheckpoint(sessionId: string): Promise<RollbackOutcome> {
	const id = (sessionId ?? '').trim();
	if (!id) return { ok: false, reason: NO_SESSION };
	const rows = await listSessionCheckpoints(id);
	if (!Array.isArray(rows) || rows.length < 2) return { ok: false, reason: NOTHING_TO_ROLL_BACK };
	return rollbackSessionToCheckpoint(id, rows[1].epoch);
}

/** The newest checkpoint of another session of the same folder, or null. */
export async function peekLatestWorkspaceCheckpoint(sessionId?: string | null): Promise<WorkspaceCheckpoint | null> {
	const session = getSession(sessionId);
	const folder = session?.workDirPath?.trim() || workDir.get().trim();
	if (!folder) return null;
	try {
		return (await latestWorkspaceCheckpoint(folder, session?.id ?? null)) ?? null;
	} catch {
		return null;
	}
}

/** Fills an empty session with the folder's latest checkpoint. */
export async function applyLatestWorkspaceCheckpoint(sessionId: string): Promise<RollbackOutcome> {
	const id = (sessionId ?? '').trim();
	if (!id) return { ok: false, reason: NO_SESSION };
	const session = getSession(id);
	if (!session) return { ok: false, reason: SESSION_MISSING };
	if (session.messages.length > 0) return { ok: false, reason: SESSION_NOT_EMPTY };
	const checkpoint = await peekLatestWorkspaceCheckpoint(id);
	if (!checkpoint) return { ok: false, reason: NOTHING_TO_LOAD };
	const epoch = checkpoint.epoch;
	const body = (checkpoint.resume_text ?? '').trim() || (checkpoint.summary_preview ?? '').trim() || `检查点 #${epoch}`;
	replaceTranscript(
		id,
		{
			id: `checkpoint-import-${epoch}-${now()}`,
			type: 'message',
			role: 'assistant',
			content: `已载入上一检查点 #${epoch}。\n\n${body}`
		},
		false
	);
	return { ok: true, epoch };
}

// ---- Save-as-prompt action of a reply ---------------------------------------------

const FALLBACK_TASK_SHOWN = 1200;
const FALLBACK_ANSWER_SHOWN = 3500;

/** The text of a reply too plain for the regular builder: the raw exchange, longer cuts. */
function fallbackSediment(session: ChatSession): SedimentPayload | null {
	const { task, answer } = lastExchange(session);
	if (!task || !answer || answer.length < SEDIMENT_MIN_SCENE) return null;
	const content = ['## 任务', task.slice(0, FALLBACK_TASK_SHOWN), '', '## 结果', answer.slice(0, FALLBACK_ANSWER_SHOWN)].join('\n');
	return { title: summarizeSessionTitle(task), content: content.slice(0, SEDIMENT_CONTENT_MAX) };
}

/** Adds a save-as-prompt card to the current session, at most one unsaved at a time.
 *  Returns the id of the card to bring into view (the existing unsaved one, or the new
 *  one), or null when the session holds nothing worth keeping. */
export function openSedimentCard(): string | null {
	const id = resolveSessionId();
	const session = getSession(id);
	if (!id || !session) return null;
	const open = session.messages.find((i) => i.type === 'sediment' && i.status !== 'saved');
	if (open) return open.id;
	const payload = session.sedimentCandidate ?? sedimentPayloadOf(session) ?? fallbackSediment(session);
	if (!payload) return null;
	const item = newSediment(payload.title, payload.content);
	appendItem(item, id);
	return item.id;
}
