// The one record of the running chat turn. The back end runs one turn at a time and
// its events name no session, so the session the turn began in is kept here.
import { now } from './clock';

export class StreamState {
	isStreaming = $state(false);
	/** The answer text received so far in this turn. */
	streamingContent = $state('');
	/** The assistant item that shows the streamed text; null until the first token. */
	streamingBubbleId = $state<string | null>(null);
	streamSessionId = $state<string | null>(null);
	streamStartedAt = $state<number | null>(null);
	/** Called in order at the end of every turn; never removed. */
	readonly endHooks: (() => void)[] = [];

	beginTurn(sessionId: string): void {
		this.streamSessionId = sessionId;
		this.streamingContent = '';
		this.streamingBubbleId = null;
		this.streamStartedAt = now();
		this.isStreaming = true;
	}

	appendToken(text: string): void {
		this.streamingContent += text;
	}

	endTurn(): void {
		this.streamingBubbleId = null;
		this.streamingContent = '';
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
