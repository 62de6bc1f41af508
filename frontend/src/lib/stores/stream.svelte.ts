// The one record of the running chat turn. The back end runs one turn at a time and
// its events name no session, so the session the turn began in is kept here.
import { now } from './clock';

export class StreamState {
	isStreaming = $state(false);
	// The text taken in by the last change, and what came after it in the same task: a
	// batch of token events changes the state once, when the batch is done.
	#content = $state('');
	#pending = '';
	#taking = false;
	/** The assistant item that shows the streamed text; null until the first token. */
	streamingBubbleId = $state<string | null>(null);
	streamSessionId = $state<string | null>(null);
	streamStartedAt = $state<number | null>(null);
	/** Called in order at the end of every turn; never removed. */
	readonly endHooks: (() => void)[] = [];

	beginTurn(sessionId: string): void {
		this.streamSessionId = sessionId;
		this.#setContent('');
		this.streamingBubbleId = null;
		this.streamStartedAt = now();
		this.isStreaming = true;
	}

	/** The answer text received so far in this turn. */
	get streamingContent(): string {
		return this.#pending === '' ? this.#content : this.#content + this.#pending;
	}

	appendToken(text: string): void {
		if (text === '') return;
		this.#pending += text;
		if (this.#taking) return;
		this.#taking = true;
		queueMicrotask(() => {
			this.#taking = false;
			if (this.#pending !== '') this.#setContent(this.#content + this.#pending);
		});
	}

	#setContent(text: string): void {
		this.#pending = '';
		this.#content = text;
	}

	endTurn(): void {
		this.streamingBubbleId = null;
		this.#setContent('');
		this.streamSessionId = null;
		this.streamStartedAt = null;
		this.isStreaming = false;
		for (const hook of [...this.endHooks]) hook();
	}

	/** Ends the turn when it belongs to `sessionId` (or when no id is given). */
	softUnlockIfStale(sessionId: string | null): void {
		if (sessionId === null || sessionId === this.streamSessionId) this.endTurn();
	}

	addStreamEndHook(hook: () => void): void {
		this.endHooks.push(hook);
	}
}

export const streamState = new StreamState();
