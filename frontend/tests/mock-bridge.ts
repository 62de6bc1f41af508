// A stand-in for the shell's bridge, injected into the page before any of its
// scripts run. Like the real one it defines a frozen window.__TAVRIN_BRIDGE__ with
// invoke(cmd, args) and listen(event, handler); invoke resolves with the JSON
// result or rejects with the plain error string. It answers from a per-test table,
// records every invoke, and lets the test emit events.
//
// installMockBridge runs inside the page from its source text, so it must not
// refer to anything outside its own body.
import type { Page } from 'playwright-core';

/** How the mock answers one command: a JSON result, or an error string. An entry
 *  "listen:<event>" with an error makes subscriptions to that event reject. */
export type Answer = ({ ok: unknown } | { err: string }) & {
	/** Milliseconds before the answer arrives. */
	delayMs?: number;
	/** The answer waits until the test calls `release` for its command, however long
	 *  the page takes to get there. */
	held?: boolean;
};

export type AnswerTable = Record<string, Answer>;

export interface Invoke {
	cmd: string;
	args: unknown;
}

/** The test's handle on the mock inside the page, at window.__TAVRIN_MOCK__. */
export interface MockControl {
	invokes(): Invoke[];
	answer(cmd: string, answer: Answer): void;
	release(cmd: string): number;
	emit(event: string, payload: unknown): number;
	listeners(event: string): number;
}

export const NO_ANSWER = 'mock bridge: no answer for ';

export function installMockBridge(win: Record<string, unknown>, table: AnswerTable): void {
	// Arguments and results cross the real bridge as JSON text.
	const viaJson = (value: unknown): unknown => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
	const answers = new Map<string, Answer>(Object.entries(table));
	const invokes: { cmd: string; args: unknown }[] = [];
	const handlers = new Map<string, Set<(payload: unknown) => void>>();
	const heldCalls = new Map<string, (() => void)[]>();

	const invoke = (cmd: string, args?: unknown): Promise<unknown> => {
		invokes.push({ cmd, args: viaJson(args) });
		const answer = answers.get(cmd);
		return new Promise((resolve, reject) => {
			const settle = () => {
				if (!answer) reject('mock bridge: no answer for ' + cmd);
				else if ('err' in answer) reject(String(answer.err));
				else resolve(viaJson(answer.ok));
			};
			if (answer?.held) {
				const waiting = heldCalls.get(cmd) ?? [];
				waiting.push(settle);
				heldCalls.set(cmd, waiting);
			} else {
				setTimeout(settle, answer?.delayMs ?? 0);
			}
		});
	};

	const listen = (event: string, handler: (payload: unknown) => void): Promise<() => void> => {
		const refusal = answers.get('listen:' + event);
		if (refusal && 'err' in refusal) return Promise.reject(String(refusal.err));
		let set = handlers.get(event);
		if (!set) handlers.set(event, (set = new Set()));
		const own = (payload: unknown) => handler(payload);
		set.add(own);
		return Promise.resolve(() => {
			set.delete(own);
		});
	};

	const control = {
		invokes: () => invokes.map((i) => ({ cmd: i.cmd, args: viaJson(i.args) })),
		answer: (cmd: string, answer: Answer) => {
			answers.set(cmd, answer);
		},
		release: (cmd: string): number => {
			const waiting = heldCalls.get(cmd) ?? [];
			heldCalls.delete(cmd);
			for (const settle of waiting) settle();
			return waiting.length;
		},
		emit: (event: string, payload: unknown): number => {
			const set = [...(handlers.get(event) ?? [])];
			for (const handler of set) handler(viaJson(payload));
			return set.length;
		},
		listeners: (event: string): number => handlers.get(event)?.size ?? 0
	};

	Object.defineProperty(win, '__TAVRIN_BRIDGE__', {
		value: Object.freeze({ invoke, listen }),
		writable: false,
		configurable: false,
		enumerable: false
	});
	Object.defineProperty(win, '__TAVRIN_MOCK__', { value: Object.freeze(control) });
}

/** The script text that installs the mock with `table` into `window`. */
export function mockBridgeScript(table: AnswerTable = {}): string {
	return `(${installMockBridge.toString()})(window, ${JSON.stringify(table)});`;
}

/** Node-side handle: installs the mock into every document the page loads. The
 *  table is copied into each document; `answer` changes the current one only. */
export class MockBridge {
	private constructor(private readonly page: Page) {}

	static async install(page: Page, table: AnswerTable = {}): Promise<MockBridge> {
		await page.addInitScript({ content: mockBridgeScript(table) });
		return new MockBridge(page);
	}

	invokes(): Promise<Invoke[]> {
		return this.page.evaluate(() => (window as unknown as { __TAVRIN_MOCK__: MockControl }).__TAVRIN_MOCK__.invokes());
	}

	answer(cmd: string, answer: Answer): Promise<void> {
		return this.page.evaluate(([c, a]) => (window as unknown as { __TAVRIN_MOCK__: MockControl }).__TAVRIN_MOCK__.answer(c, a), [cmd, answer] as const);
	}

	/** Answers every held call of `cmd` made so far; returns how many. */
	release(cmd: string): Promise<number> {
		return this.page.evaluate((c) => (window as unknown as { __TAVRIN_MOCK__: MockControl }).__TAVRIN_MOCK__.release(c), cmd);
	}

	/** Delivers `payload` to every handler listening for `event`; returns how many. */
	emit(event: string, payload: unknown): Promise<number> {
		return this.page.evaluate(([e, p]) => (window as unknown as { __TAVRIN_MOCK__: MockControl }).__TAVRIN_MOCK__.emit(e, p), [event, payload] as const);
	}

	listeners(event: string): Promise<number> {
		return this.page.evaluate((e) => (window as unknown as { __TAVRIN_MOCK__: MockControl }).__TAVRIN_MOCK__.listeners(e), event);
	}
}
