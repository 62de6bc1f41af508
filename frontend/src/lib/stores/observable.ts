// A value that views subscribe to. It keeps the store contract of the UI framework
// (subscribe calls back at once and returns its end; set; update), so components read
// it as $store, while plain code reads it with get().

export type Subscriber<T> = (value: T) => void;

export interface Readable<T> {
	subscribe(run: Subscriber<T>): () => void;
	get(): T;
}

export interface Observable<T> extends Readable<T> {
	set(value: T): void;
	update(fn: (value: T) => T): void;
}

// Objects always notify: a caller may have changed one in place.
function same(a: unknown, b: unknown): boolean {
	return Object.is(a, b) && (a === null || typeof a !== 'object') && typeof a !== 'function';
}

/** `persist`, when given, runs on every set, also of an equal value, so that what is
 *  stored always follows the last write. */
export function observable<T>(initial: T, persist?: (value: T) => void): Observable<T> {
	let value = initial;
	const subscribers = new Set<{ run: Subscriber<T> }>();
	const set = (next: T) => {
		persist?.(next);
		if (same(value, next)) return;
		value = next;
		for (const s of [...subscribers]) if (subscribers.has(s)) s.run(next);
	};
	return {
		get: () => value,
		set,
		update: (fn) => set(fn(value)),
		subscribe(run) {
			const entry = { run };
			subscribers.add(entry);
			run(value);
			return () => {
				subscribers.delete(entry);
			};
		}
	};
}
