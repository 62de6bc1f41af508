// The chat view's turn operations (send, retry, regenerate, edit, continue, stop, the
// automatic continue, leaving a running turn's session) and the page's agent-event
// handler bound to the real stores.
import { cancelGeneration, sendMessage, trackUsage } from '$lib/api';
import { createAgentEventHandler } from '$lib/chat/agent-reducer';
import { selectedModel, selectedProfileId } from '$lib/chat/model-selection';
import { errorText } from '$lib/error-texts';
import { folderKey } from '$lib/paths';
import {
	autoContinueEnabled,
	lastUserMessage,
	planMode,
	requestAutoContinue,
	resetAutoContinue,
	takeAutoContinue,
	turnOrigin,
	type AutoContinueRequest
} from './chat';
import { compactMode } from '$lib/compact/compact.svelte';
import { config } from './config';
import { closeConfirmation, openConfirmation, resetSessionAllow } from '$lib/confirm/confirm.svelte';
import { clearSedimentCandidate, historyForSend, prefillSedimentCandidate } from './session-history';
import { NEW_SESSION_TITLE, type MessageItem, type SessionItem } from './session-types';
import * as sessions from './sessions.svelte';
import { summarizeSessionTitle } from './session-text';
import { streamState } from './stream.svelte';
import { showToast } from './toasts';
import { applyDoneUsage, applyUsageEvent, resetTurnUsage } from './usage.svelte';
import { applyWorkDir, workDir } from './work-dir';

export const CONTINUE_TEXT = '继续执行';
export const PASTED_IMAGE_NAME = '粘贴图片';
export const AUTO_CONTINUE_DELAY_MS = 800;
export const FORCED_STOP_MS = 1200;

export interface PendingImage {
	dataUrl: string;
	name: string;
	size: number;
}

export interface EditTarget {
	itemId: string;
	original: string;
}

export interface SendTurnOptions {
	skipUserAppend?: boolean;
	/** The back end's session holds the question already (regenerate). */
	resume?: boolean;
	autoContinue?: boolean;
	fromScene?: boolean;
	sessionTitle?: string;
	rewindToUser?: string;
}

/** What the shown chat view does for the turn operations; nothing while it is away. */
export interface ChatViewHooks {
	pushComposerHistory(text: string): void;
	leaveHistoryBrowsing(): void;
	refitComposer(): void;
	focusComposer(): void;
	followBottom(): void;
}

const noHooks: ChatViewHooks = {
	pushComposerHistory: () => {},
	leaveHistoryBrowsing: () => {},
	refitComposer: () => {},
	focusComposer: () => {},
	followBottom: () => {}
};

const afterUpdate = (run: () => void) => queueMicrotask(run);

export class ChatTurns {
	inputText = $state('');
	pendingImages = $state<PendingImage[]>([]);
	editTarget = $state<EditTarget | null>(null);
	hooks: ChatViewHooks = noHooks;
	// The last sendMessage call, settled or not; an automatic continue waits for it.
	#lastSend: Promise<unknown> = Promise.resolve();
	#handledNonces = new Set<number>();
	#turnEnds = 0;

	constructor() {
		streamState.addStreamEndHook(() => this.#turnEnds++);
	}

	setHooks(hooks: ChatViewHooks | null): void {
		this.hooks = hooks ?? noHooks;
	}

	async sendTurn(text?: string, options: SendTurnOptions = {}): Promise<void> {
		const message = (text ?? this.inputText).trim();
		if ((!message && this.pendingImages.length === 0) || streamState.isStreaming) return;
		const images = this.pendingImages.map((i) => i.dataUrl);
		if (!options.skipUserAppend) {
			if (message && !options.autoContinue) this.hooks.pushComposerHistory(message);
			this.hooks.leaveHistoryBrowsing();
			this.inputText = '';
			afterUpdate(() => this.hooks.refitComposer());
		}
		this.hooks.followBottom();
		lastUserMessage.set(message);
		if (!options.fromScene) turnOrigin.set('chat');
		resetTurnUsage();
		resetSessionAllow();
		const sid = sessions.ensureSession();
		if (!options.autoContinue) resetAutoContinue(sid);
		let rewindToUser = options.rewindToUser ?? null;
		let rewindDrop = false;
		const edit = this.editTarget;
		if (edit) {
			this.editTarget = null;
			sessions.removeItemsFrom(edit.itemId, sid);
			rewindToUser = edit.original;
			rewindDrop = true;
		}
		sessions.deferSessionPersist.set(true);
		clearSedimentCandidate(sid);
		const history = historyForSend(sid);
		if (!options.skipUserAppend) sessions.appendItem(sessions.newMessage('user', message, false, { images }), sid);
		const session = sessions.getSession(sid);
		const title = options.sessionTitle?.trim() || summarizeSessionTitle(message);
		if (session && title && title !== NEW_SESSION_TITLE && (Boolean(options.sessionTitle?.trim()) || session.title === NEW_SESSION_TITLE || !session.title)) {
			sessions.renameSession(sid, title);
		}
		streamState.beginTurn(sid);
		// The turn's tools work in its session's folder, whatever was applied since.
		const own = session?.workDirPath?.trim() ?? '';
		if (own && folderKey(own) !== folderKey(workDir.get())) {
			try {
				await applyWorkDir(own, { bindSession: false });
			} catch (e) {
				streamState.softUnlockIfStale(sid);
				sessions.flushSessionPersist();
				sessions.appendItem(sessions.newMessage('assistant', errorText(e), true), sid);
				return;
			}
		}
		const view = config.get();
		const send = sendMessage(message, history, planMode.get(), {
			profileId: selectedProfileId(session, view) || null,
			model: selectedModel(session, view) || null,
			chatSessionId: sid,
			resume: options.resume === true,
			rewindToUser,
			rewindDrop,
			images
		});
		this.#lastSend = send.catch(() => {});
		try {
			await send;
			this.pendingImages = [];
		} catch (e) {
			streamState.softUnlockIfStale(sid);
			sessions.flushSessionPersist();
			sessions.appendItem(sessions.newMessage('assistant', errorText(e), true), sid);
		}
	}

	retryReply(errorItemId: string): void {
		if (streamState.isStreaming) return;
		const items = sessions.currentSession.get()?.messages ?? [];
		const at = items.findIndex((i) => i.id === errorItemId);
		if (at < 0) return;
		const text = this.#userBefore(at, items)?.content ?? lastUserMessage.get();
		if (!text) return;
		sessions.removeItem(errorItemId);
		// Not a resume: a failed turn went back without its question, which the back end
		// then appends (it does not when its session still ends with it).
		void this.sendTurn(text, { skipUserAppend: true });
	}

	regenerateReply(itemId: string): void {
		if (streamState.isStreaming) return;
		const items = sessions.currentSession.get()?.messages ?? [];
		const at = items.findIndex((i) => i.id === itemId);
		if (at < 0) return;
		const user = this.#userBefore(at, items);
		if (!user) return;
		sessions.removeItemsAfter(user.id);
		void this.sendTurn(user.content, { skipUserAppend: true, resume: true, rewindToUser: user.content });
	}

	#userBefore(at: number, items: readonly SessionItem[]): MessageItem | null {
		for (let k = at - 1; k >= 0; k--) {
			const item = items[k];
			if (item.type === 'message' && item.role === 'user') return item;
		}
		return null;
	}

	beginEdit(itemId: string, text: string, images: readonly string[] = []): void {
		this.hooks.leaveHistoryBrowsing();
		this.editTarget = { itemId, original: text };
		this.inputText = text;
		this.pendingImages = images
			.filter((i) => typeof i === 'string' && i.startsWith('data:image/'))
			.map((dataUrl) => ({ dataUrl, name: PASTED_IMAGE_NAME, size: dataUrl.length }));
		afterUpdate(() => {
			this.hooks.refitComposer();
			this.hooks.focusComposer();
		});
	}

	cancelEdit(): void {
		this.editTarget = null;
		this.inputText = '';
		afterUpdate(() => this.hooks.refitComposer());
	}

	continueTurn(): void {
		void this.sendTurn(CONTINUE_TEXT);
	}

	/** Asks the back end to stop the running turn and no more: its end comes back as an
	 *  agent event (the Escape key, the compact bar's stop). */
	cancelTurn(): void {
		cancelGeneration().catch(() => {});
	}

	/** The stop button: as cancelTurn, and the turn is ended here if the back end has
	 *  not ended it after FORCED_STOP_MS. */
	async stopTurn(): Promise<void> {
		const sid = streamState.streamSessionId;
		// Only the stopped turn is forced to end: one sent again at once in the same
		// session (an edit, a retry) must run on.
		const ends = this.#turnEnds;
		await cancelGeneration().catch(() => {});
		setTimeout(() => {
			if (streamState.isStreaming && streamState.streamSessionId === sid && this.#turnEnds === ends) forceStopTurn();
		}, FORCED_STOP_MS);
	}

	cancelForeignTurn(target: string | null): void {
		const running = streamState.streamSessionId;
		if (streamState.isStreaming && running && running !== target) this.cancelTurn();
	}

	switchToSession(id: string): void {
		this.cancelForeignTurn(id);
		this.hooks.leaveHistoryBrowsing();
		sessions.switchSession(id);
		const dir = sessions.getSession(id)?.workDirPath?.trim() ?? '';
		if (dir && dir !== workDir.get()) applyWorkDir(dir, { bindSession: false }).catch(() => {});
	}

	startNewSession(): string {
		this.cancelForeignTurn(null);
		return sessions.createSession();
	}

	/** After a capped reply: at most three in a row, each 800 ms later and only once
	 *  the send that produced it has resolved. */
	scheduleAutoContinue(sessionId: string): void {
		if (!autoContinueEnabled.get() || !takeAutoContinue(sessionId)) return;
		const previous = this.#lastSend;
		setTimeout(() => {
			void previous.then(() => {
				if (!streamState.isStreaming) requestAutoContinue(sessionId);
			});
		}, AUTO_CONTINUE_DELAY_MS);
	}

	/** What the chat view does with each automatic-continue request. */
	onAutoContinueRequest(request: AutoContinueRequest | null): void {
		if (!request || this.#handledNonces.has(request.nonce)) return;
		this.#handledNonces.add(request.nonce);
		if (streamState.isStreaming || sessions.currentSessionId.get() !== request.sid) return;
		if (this.inputText.trim()) {
			resetAutoContinue(request.sid);
			return;
		}
		void this.sendTurn(CONTINUE_TEXT, { autoContinue: true });
	}
}

export const chatTurns = new ChatTurns();

function requestFrame(run: () => void): number {
	return typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : (setTimeout(run, 16) as unknown as number);
}

function cancelFrame(handle: number): void {
	if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(handle);
	else clearTimeout(handle);
}

const reducer = createAgentEventHandler({
	stream: streamState,
	currentSessionId: () => sessions.currentSessionId.get(),
	getSession: sessions.getSession,
	appendItem: sessions.appendItem,
	insertItemBefore: sessions.insertItemBefore,
	patchItem: sessions.patchItem,
	moveItemToEnd: sessions.moveItemToEnd,
	removeItem: sessions.removeItem,
	appendToolDetail: sessions.appendToolDetail,
	markUndoneToolsStopped: sessions.markUndoneToolsStopped,
	markActivePlanInterrupted: sessions.markActivePlanInterrupted,
	findLatestPlanId: sessions.findLatestPlanId,
	flushSessionPersist: sessions.flushSessionPersist,
	prefillSedimentCandidate,
	newMessage: sessions.newMessage,
	newTool: sessions.newTool,
	newPlan: sessions.newPlan,
	applyUsageEvent,
	applyDoneUsage,
	trackUsage: (action, context) => void trackUsage(action, context),
	getTurnOrigin: () => turnOrigin.get(),
	setTurnOrigin: (origin) => turnOrigin.set(origin),
	showToast,
	requestFrame,
	cancelFrame,
	afterCappedDone: (sessionId) => chatTurns.scheduleAutoContinue(sessionId),
	openConfirmation,
	compact: compactMode
});

// However a turn ends, its confirmation and its allowance end with it.
streamState.addStreamEndHook(() => {
	closeConfirmation();
	resetSessionAllow();
});

/** The page's one agent-event handler; the application root subscribes it. */
export const handleAgentEvent = reducer.handle;

/** Ends a stopped turn whose "cancelled" event did not come, as that event would. */
export const forceStopTurn = () => reducer.forceStop();

/** Before the page goes away: the running turn is stored as it stands, stopped. */
export const saveTurnForClose = () => reducer.saveForClose();
