// @vitest-environment jsdom
// The window's reveal: when it tells the shell the page is ready (frames on a visible
// page, at once on a hidden one), the work it holds for, and the views loaded apart
// from the start-up script.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { stubBridge } from '../../../tests/bridge-stub';
import { useStorage } from '../../../tests/memory-storage';

async function load(visibility: DocumentVisibilityState) {
	vi.resetModules();
	useStorage();
	Object.defineProperty(document, 'visibilityState', { value: visibility, configurable: true });
	const bridge = stubBridge({ finish_startup: { ok: null }, clear_taskbar_progress: { ok: null }, frontend_log: { ok: null } });
	const startup = await import('$lib/app/startup');
	const holds = await import('$lib/app/reveal-holds');
	const lazy = await import('$lib/app/lazy-view.svelte');
	const reveals = () => bridge.invokes().filter((i) => i.cmd === 'finish_startup').length;
	return { startup, holds, lazy, bridge, reveals };
}

// Lets promise chains run without moving the fake clock.
const drain = async () => {
	for (let i = 0; i < 20; i++) await Promise.resolve();
};

function deferred() {
	let resolve!: () => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<void>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

beforeEach(() => {
	vi.useFakeTimers();
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('reveal', () => {
	test('a hidden page, which gets no frame before the window shows, reports ready without waiting', async () => {
		const { startup, reveals } = await load('hidden');
		const frames = vi.spyOn(window, 'requestAnimationFrame');
		void startup.revealShell();
		await drain();
		expect(reveals()).toBe(1);
		expect(frames).not.toHaveBeenCalled();
	});

	test('a visible page waits for two frames, or 400 ms when they do not come', async () => {
		const { startup, reveals } = await load('visible');
		vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
		void startup.revealShell();
		await drain();
		vi.advanceTimersByTime(startup.REVEAL_WAIT_MS - 1);
		await drain();
		expect(reveals()).toBe(0);
		vi.advanceTimersByTime(1);
		await drain();
		expect(reveals()).toBe(1);
	});

	test('views the first screen covers load after a hidden page reports ready, before a visible one does', async () => {
		for (const visibility of ['hidden', 'visible'] as const) {
			const { startup, lazy, reveals } = await load(visibility);
			vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => {
				setTimeout(() => run(0), 0);
				return 0;
			});
			const chunk = deferred();
			const covered = new lazy.LazyView('settings', () => chunk.promise.then(() => ({ default: (() => {}) as never })));
			expect(startup.revealAsked.get()).toBe(false);
			const done = startup.revealShell([covered]);
			await drain();
			expect(startup.revealAsked.get()).toBe(true);
			// A hidden window shows after the shell's own wait: the load goes on inside it.
			expect(reveals()).toBe(visibility === 'hidden' ? 1 : 0);
			chunk.resolve();
			await vi.advanceTimersByTimeAsync(10);
			await done;
			expect(covered.component).not.toBeNull();
			expect(reveals()).toBe(1);
		}
	});

	test('the reveal holds for work begun before it, a failed one included, and for none begun after', async () => {
		const { startup, holds, reveals } = await load('hidden');
		const first = deferred();
		const second = deferred();
		holds.holdReveal(first.promise);
		holds.holdReveal(second.promise);
		void startup.revealShell();
		await drain();
		first.resolve();
		await drain();
		expect(reveals()).toBe(0);
		// Work added while the reveal waits is waited for too.
		const late = deferred();
		holds.holdReveal(late.promise);
		second.reject(new Error('gone'));
		await drain();
		expect(reveals()).toBe(0);
		late.resolve();
		await drain();
		expect(reveals()).toBe(1);
		holds.holdReveal(new Promise(() => {}));
		await holds.settleRevealHolds();
	});
});

describe('views loaded on demand', () => {
	test('one load per view; a load begun before the reveal holds it; a failure is logged and the next call tries again', async () => {
		const { startup, lazy, bridge, reveals } = await load('hidden');
		const component = (() => {}) as never;
		const attempt = deferred();
		const loader = vi
			.fn()
			.mockReturnValueOnce(attempt.promise.then(() => ({ default: component })))
			.mockResolvedValue({ default: component });
		const failing = vi.fn().mockRejectedValueOnce(new Error('no chunk')).mockResolvedValue({ default: component });
		const view = new lazy.LazyView('palette', loader);
		const broken = new lazy.LazyView('settings', failing);
		const loads = [view.load(), view.load()];
		expect(loader).toHaveBeenCalledTimes(1);
		void startup.revealShell();
		await drain();
		expect(reveals()).toBe(0);
		attempt.resolve();
		await Promise.all(loads);
		await drain();
		expect(view.component).toBe(component);
		expect(reveals()).toBe(1);

		await broken.load();
		expect(broken.component).toBeNull();
		await vi.waitFor(() =>
			expect(
				bridge
					.invokes()
					.some((i) => i.cmd === 'frontend_log' && String((i.args as { message: string }).message).includes('view settings failed to load: no chunk'))
			).toBe(true)
		);
		await broken.load();
		expect(failing).toHaveBeenCalledTimes(2);
		expect(broken.component).toBe(component);
	});

	test('the quiet after the reveal and the page load loads each view in turn, and nothing once stopped', async () => {
		const { lazy } = await load('hidden');
		const order: string[] = [];
		const view = (name: string) => ({ load: vi.fn(async () => void order.push(name)) });
		const [a, b] = [view('a'), view('b')];
		// The page is still loading: nothing until its load event.
		Object.defineProperty(document, 'readyState', { value: 'loading', configurable: true });
		lazy.prefetchViews([a, b]);
		await vi.advanceTimersByTimeAsync(lazy.PREFETCH_DELAY_MS * 2);
		expect(order).toEqual([]);
		Object.defineProperty(document, 'readyState', { value: 'complete', configurable: true });
		window.dispatchEvent(new Event('load'));
		await vi.advanceTimersByTimeAsync(lazy.PREFETCH_DELAY_MS - 1);
		expect(order).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		expect(order).toEqual(['a', 'b']);
		const c = view('c');
		const stop = lazy.prefetchViews([c]);
		stop();
		await vi.advanceTimersByTimeAsync(lazy.PREFETCH_DELAY_MS);
		expect(c.load).not.toHaveBeenCalled();
	});
});
