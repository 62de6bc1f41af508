// A page storage for tests in node: a map that can be made full (writes above a size
// throw, as a quota error does) or refused altogether.
import { vi } from 'vitest';

export class MemoryStorage {
	readonly data = new Map<string, string>();
	/** Writes of a value longer than this throw; null: no limit. */
	quota: number | null = null;
	/** The room all keys and values share, counted as the web view counts it (a byte a
	 *  character, two for a text with one past Latin-1); a write that would pass it
	 *  throws. null: no limit. */
	room: number | null = null;
	/** Every write that went through, in order: [key, value]. */
	readonly writes: [string, string][] = [];

	constructor(entries: Record<string, string> = {}) {
		for (const [k, v] of Object.entries(entries)) this.data.set(k, v);
	}
	get length() {
		return this.data.size;
	}
	key(index: number) {
		return [...this.data.keys()][index] ?? null;
	}
	getItem(key: string) {
		return this.data.get(key) ?? null;
	}
	setItem(key: string, value: string) {
		const text = String(value);
		if (this.quota !== null && text.length > this.quota) {
			throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
		}
		if (this.room !== null) {
			let used = bytes(key) + bytes(text);
			for (const [k, v] of this.data) if (k !== key) used += bytes(k) + bytes(v);
			if (used > this.room) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
		}
		this.data.set(key, text);
		this.writes.push([key, text]);
	}
	removeItem(key: string) {
		this.data.delete(key);
	}
	/** The stored JSON under `key`, parsed. */
	json(key: string): any {
		const text = this.data.get(key);
		return text === undefined ? undefined : JSON.parse(text);
	}
}

const bytes = (text: string) => (/[\u0100-\uffff]/.test(text) ? 2 : 1) * text.length;

export function useStorage(entries: Record<string, string> = {}): MemoryStorage {
	const storage = new MemoryStorage(entries);
	vi.stubGlobal('localStorage', storage);
	return storage;
}
