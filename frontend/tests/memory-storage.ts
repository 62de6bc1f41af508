// A page storage for tests in node: a map that can be made full (writes above a size
// throw, as a quota error does) or refused altogether.
import { vi } from 'vitest';

export class MemoryStorage {
	readonly data = new Map<string, string>();
	/** Writes of a value longer than this throw; null: no limit. */
	quota: number | null = null;
	/** Every write that went through, in order: [key, value]. */
	readonly writes: [string, string][] = [];

	constructor(entries: Record<string, string> = {}) {
		for (const [k, v] of Object.entries(entries)) this.data.set(k, v);
	}
	getItem(key: string) {
		return this.data.get(key) ?? null;
	}
	setItem(key: string, value: string) {
		const text = String(value);
		if (this.quota !== null && text.length > this.quota) {
			throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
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

export function useStorage(entries: Record<string, string> = {}): MemoryStorage {
	const storage = new MemoryStorage(entries);
	vi.stubGlobal('localStorage', storage);
	return storage;
}
