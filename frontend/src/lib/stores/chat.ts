// Chat-wide settings and requests the chat view, the composer and the library share.
import type { PlanMode } from '$lib/api/types';
import { readStored, STORAGE_KEYS, writeStored } from '$lib/storage';
import { observable } from './observable';

export type TurnOrigin = 'chat' | 'scene';

export interface AutoContinueRequest {
	sid: string;
	nonce: number;
}

export interface ComposerFillRequest {
	text: string;
	nonce: number;
}

/** Automatic continues per session between two messages the user sends. */
export const AUTO_CONTINUE_LIMIT = 3;

function storedPlanMode(): PlanMode {
	const raw = readStored(STORAGE_KEYS.planMode);
	return raw === 'on' || raw === 'off' ? raw : 'auto';
}

/** The text of the last message the chat view or the library sent. */
export const lastUserMessage = observable('');

export const turnOrigin = observable<TurnOrigin>('chat');

export const planMode = observable<PlanMode>(storedPlanMode(), (mode) => writeStored(STORAGE_KEYS.planMode, mode));

export const autoContinueEnabled = observable(readStored(STORAGE_KEYS.autoContinue) !== '0', (on) => writeStored(STORAGE_KEYS.autoContinue, on ? '1' : '0'));

export const autoContinueRequest = observable<AutoContinueRequest | null>(null);

export const composerFillRequest = observable<ComposerFillRequest | null>(null);

export function setPlanMode(mode: PlanMode): void {
	planMode.set(mode);
}

export function setAutoContinueEnabled(on: boolean): void {
	autoContinueEnabled.set(on);
}

// Session id → automatic continues taken since the user's last message there.
const autoContinues = new Map<string, number>();

/** Called for every send that is not itself an automatic continue. */
export function resetAutoContinue(sessionId: string): void {
	autoContinues.delete(sessionId);
}

/** Takes one automatic continue for the session; false once the limit is reached. */
export function takeAutoContinue(sessionId: string): boolean {
	const taken = autoContinues.get(sessionId) ?? 0;
	if (taken >= AUTO_CONTINUE_LIMIT) return false;
	autoContinues.set(sessionId, taken + 1);
	return true;
}

export function requestAutoContinue(sessionId: string): void {
	autoContinueRequest.set({ sid: sessionId, nonce: Date.now() });
}

/** Hands the composer a text; a blank one is no request. The nonce makes a repeat of
 *  the same text a new request. */
export function requestComposerFill(text: string): void {
	const trimmed = (text ?? '').trim();
	if (!trimmed) return;
	composerFillRequest.set({ text: trimmed, nonce: Date.now() });
}
