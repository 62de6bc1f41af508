// Compact mode: the main window shrunk to a small always-on-top strip that names what
// the agent is doing on the desktop. The shell owns the overlay's geometry; the page
// only asks for it and keeps its own state, also when the request fails.
import { COMPACT_DONE_MS } from './compact-text';

export interface CompactModeDeps {
	/** Asks the shell for the overlay (true) or the normal window (false). */
	setCompactMode(compact: boolean): Promise<unknown>;
	/** Marks the document for the compact layout. */
	markDocument(compact: boolean): void;
}

/** Thread rule: the page's one event loop; timers are its own. */
export class CompactModeController {
	mode = $state(false);
	pinned = $state(false);
	/** The desktop tool that is running, by name. */
	tool = $state<string | null>(null);
	/** The last run has just completed. */
	finished = $state(false);
	#exitTimer: ReturnType<typeof setTimeout> | null = null;

	constructor(private readonly deps: CompactModeDeps) {}

	#cancelExit(): void {
		if (this.#exitTimer !== null) clearTimeout(this.#exitTimer);
		this.#exitTimer = null;
	}

	enter(options: { pinned?: boolean } = {}): void {
		if (this.mode) {
			if (options.pinned) this.pinned = true;
			return;
		}
		this.mode = true;
		if (options.pinned) this.pinned = true;
		this.deps.markDocument(true);
		this.deps.setCompactMode(true).catch(() => {});
	}

	exit(): void {
		this.#cancelExit();
		this.finished = false;
		this.pinned = false;
		if (!this.mode) return;
		this.mode = false;
		this.deps.markDocument(false);
		this.deps.setCompactMode(false).catch(() => {});
	}

	/** What every user control does: on and pinned goes off, on pins, off enters pinned. */
	toggle(): void {
		if (this.mode && this.pinned) this.exit();
		else if (this.mode) this.pinned = true;
		else this.enter({ pinned: true });
	}

	/** "已完成" for `delay`, then back to the pinned bar, or out of an unpinned mode. */
	scheduleExit(delay = COMPACT_DONE_MS): void {
		if (!this.mode) return;
		this.finished = true;
		this.#cancelExit();
		this.#exitTimer = setTimeout(() => {
			this.#exitTimer = null;
			if (this.pinned) this.finished = false;
			else this.exit();
		}, delay);
	}

	beginRun(): void {
		this.#cancelExit();
		this.finished = false;
	}

	clearRun(): void {
		this.tool = null;
		this.finished = false;
	}
}
