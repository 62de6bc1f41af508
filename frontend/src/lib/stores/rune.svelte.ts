// Store values that components read either as runes (`store.value`, tracked like any
// $state) or through the store contract (`$store`), and plain code with get().
import type { Readable, Subscriber } from './observable';

export class Writable<T> implements Readable<T> {
	#value: T = $state.raw() as T;
	readonly #subscribers = new Set<{ run: Subscriber<T> }>();

	constructor(initial: T) {
		this.#value = initial;
	}

	/** The current value; reading it inside a component or an effect tracks it. */
	get value(): T {
		return this.#value;
	}

	get(): T {
		return this.#value;
	}

	set(next: T): void {
		this.#value = next;
		for (const s of [...this.#subscribers]) if (this.#subscribers.has(s)) s.run(next);
	}

	update(fn: (value: T) => T): void {
		this.set(fn(this.#value));
	}

	subscribe(run: Subscriber<T>): () => void {
		const entry = { run };
		this.#subscribers.add(entry);
		run(this.#value);
		return () => {
			this.#subscribers.delete(entry);
		};
	}
}

/** A value computed from other stores. Sources are read on every access (so a reader
 *  tracks them); the value is computed again only when one of them changed identity. */
export class Derived<S extends readonly unknown[], T> {
	#last: { sources: S; value: T } | null = null;

	constructor(
		private readonly sources: () => S,
		private readonly compute: (sources: S) => T
	) {}

	get value(): T {
		const sources = this.sources();
		const last = this.#last;
		if (last && last.sources.length === sources.length && last.sources.every((s, i) => Object.is(s, sources[i]))) return last.value;
		const value = this.compute(sources);
		this.#last = { sources, value };
		return value;
	}

	get(): T {
		return this.value;
	}
}
