// The one confirmation the agent is waiting for, and the tools the user allowed for
// the rest of the running generation. The engine asks one question at a time; a new
// request replaces the one on the card (the earlier one is left to the back end's
// time-out).
import { respondConfirmation, type AllowRule } from '$lib/api';
import type { ConfirmParts } from '$lib/confirm/confirm-presentation';
import { Writable } from '$lib/stores/rune.svelte';

/** An answer within this time after the last keeps the card up, so a run of
 *  confirmations does not make it flicker. */
export const CONFIRM_CLOSE_DELAY_MS = 120;
/** How long the back end waits for an answer; after it the card is only a record. */
export const CONFIRM_WAIT_MS = 60_000;
export const RESPOND_FAILED = 'respond_confirmation failed:';

export const confirmOpen = new Writable(false);
export const confirmTool = new Writable('');
export const confirmMessage = new Writable('');
/** The parts of that request apart from its question (none when it carries none). */
export const confirmParts = new Writable<ConfirmParts>({});
/** True once the back end has stopped waiting for the request on the card. */
export const confirmExpired = new Writable(false);
/** Bumped with every request shown, so the card knows a new one arrived. */
export const confirmSerial = new Writable(0);

let pendingConfirmId: string | null = null;
const sessionAllowTools = new Set<string>();
let closeTimer: ReturnType<typeof setTimeout> | null = null;
let expiryTimer: ReturnType<typeof setTimeout> | null = null;

const send = (id: string, approved: boolean, remember: AllowRule | null) => {
	respondConfirmation(id, approved, remember).catch((e) => console.error(RESPOND_FAILED, e));
};

function stopTimer(timer: ReturnType<typeof setTimeout> | null): null {
	if (timer !== null) clearTimeout(timer);
	return null;
}

function clearCard() {
	expiryTimer = stopTimer(expiryTimer);
	confirmOpen.set(false);
	confirmTool.set('');
	confirmMessage.set('');
	confirmParts.set({});
	confirmExpired.set(false);
}

export function pendingConfirmationId(): string | null {
	return pendingConfirmId;
}

export function isSessionAllowed(tool: string): boolean {
	return sessionAllowTools.has(tool);
}

export function openConfirmation(id: string, tool: string, message: string, parts: ConfirmParts = {}): void {
	closeTimer = stopTimer(closeTimer);
	if (sessionAllowTools.has(tool)) {
		send(id, true, null);
		return;
	}
	pendingConfirmId = id;
	confirmTool.set(tool);
	confirmMessage.set(message);
	confirmParts.set(parts);
	confirmExpired.set(false);
	expiryTimer = stopTimer(expiryTimer);
	expiryTimer = setTimeout(() => {
		expiryTimer = null;
		confirmExpired.set(true);
	}, CONFIRM_WAIT_MS);
	confirmSerial.update((n) => n + 1);
	if (!confirmOpen.get()) confirmOpen.set(true);
}

export interface ConfirmAnswerOptions {
	sessionAllow?: boolean;
	remember?: AllowRule | null;
}

export function answerConfirmation(approved: boolean, options: ConfirmAnswerOptions = {}): void {
	const id = pendingConfirmId;
	if (approved && options.sessionAllow) sessionAllowTools.add(confirmTool.get());
	pendingConfirmId = null;
	// Past the back end's wait a rule would be stored for a call that no longer runs.
	const remember = approved && !confirmExpired.get() ? (options.remember ?? null) : null;
	if (id !== null) send(id, approved, remember);
	closeTimer = stopTimer(closeTimer);
	closeTimer = setTimeout(() => {
		closeTimer = null;
		if (pendingConfirmId === null) clearCard();
	}, CONFIRM_CLOSE_DELAY_MS);
}

export function closeConfirmation(): void {
	closeTimer = stopTimer(closeTimer);
	pendingConfirmId = null;
	clearCard();
}

export function resetSessionAllow(): void {
	sessionAllowTools.clear();
}
