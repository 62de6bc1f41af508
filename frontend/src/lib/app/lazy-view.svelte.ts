// Views the first screen does not show, loaded apart from the start-up script: the
// first time one is needed, or in the quiet after the reveal.
import type { Component } from 'svelte';
import { diagLog } from '$lib/stores/diag.svelte';
import { holdReveal } from './reveal-holds';

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- each view has its own props
type AnyComponent = Component<any>;

export class LazyView {
	/** The view's component once it has loaded. */
	component: AnyComponent | null = $state.raw(null);
	#load: Promise<void> | null = null;

	constructor(
		readonly name: string,
		private readonly loader: () => Promise<{ default: AnyComponent }>
	) {}

	/** Loads the view once (again after a failure); a load begun before the window's
	 *  reveal holds the reveal. */
	load(): Promise<void> {
		if (this.#load) return this.#load;
		const load = this.loader().then(
			(module) => {
				this.component = module.default;
			},
			(e: unknown) => {
				this.#load = null;
				diagLog(`view ${this.name} failed to load: ${e instanceof Error ? e.message : String(e)}`, 'error');
			}
		);
		this.#load = load;
		holdReveal(load);
		return load;
	}
}

export const PREFETCH_DELAY_MS = 600;

/** Loads `views` one after the other, `PREFETCH_DELAY_MS` from now, and not before the
 *  page's own load has finished (a fetch begun earlier would hold that back). */
export function prefetchViews(views: readonly { load(): Promise<void> }[]): () => void {
	let stopped = false;
	let timer: ReturnType<typeof setTimeout> | undefined;
	const begin = () => {
		timer = setTimeout(async () => {
			for (const view of views) {
				if (stopped) return;
				await view.load();
			}
		}, PREFETCH_DELAY_MS);
	};
	if (document.readyState === 'complete') begin();
	else window.addEventListener('load', begin, { once: true });
	return () => {
		stopped = true;
		window.removeEventListener('load', begin);
		clearTimeout(timer);
	};
}
