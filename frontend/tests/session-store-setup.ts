// A fresh session and workspace store per test, over a memory storage, the mock
// bridge and a clock the test moves.
import { vi } from 'vitest';
import type { AnswerTable, MockControl } from './mock-bridge';
import { stubBridge } from './bridge-stub';
import { MemoryStorage, useStorage } from './memory-storage';

export type Stores = typeof import('$lib/stores');

export const T0 = 1_760_000_000_000;

/** Answers for the housekeeping commands the stores send without waiting. */
export const HOUSEKEEPING: AnswerTable = {
	clear_agent_session: { ok: null },
	gc_orphan_agent_sessions: { ok: 0 }
};

export interface Loaded {
	s: Stores;
	storage: MemoryStorage;
	bridge: MockControl;
	/** Moves the clock by `ms`. */
	advance(ms: number): void;
	/** The commands sent so far, by name. */
	sent(cmd?: string): { cmd: string; args: any }[];
}

export async function loadStores(entries: Record<string, string> = {}, table: AnswerTable = {}): Promise<Loaded> {
	// The last test's stores finish their saves before the storage is swapped.
	await Promise.resolve();
	vi.resetModules();
	const storage = useStorage(entries);
	const bridge = stubBridge({ ...HOUSEKEEPING, ...table });
	let t = T0;
	let r = 0;
	const clock = await import('$lib/stores/clock');
	clock.setClock({ now: () => t, random: () => (++r % 9973) / 9973 });
	const s = await import('$lib/stores');
	return {
		s,
		storage,
		bridge,
		advance: (ms) => {
			t += ms;
		},
		sent: (cmd) => bridge.invokes().filter((i) => cmd === undefined || i.cmd === cmd) as { cmd: string; args: any }[]
	};
}

/** Lets the mock bridge answer and the awaiting code go on. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

/** A stored "tavrin-sessions" text. */
export function storedSessions(sessions: Record<string, unknown>, current: string | null = null): string {
	return JSON.stringify({ current, sessions });
}

export function session(id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
	return { id, title: '新会话', createdAt: 1000, updatedAt: 1000, messages: [], ...extra };
}

export const user = (id: string, content: string, extra: Record<string, unknown> = {}) => ({
	id,
	type: 'message',
	role: 'user',
	content,
	...extra
});

export const reply = (id: string, content: string, extra: Record<string, unknown> = {}) => ({
	id,
	type: 'message',
	role: 'assistant',
	content,
	...extra
});
