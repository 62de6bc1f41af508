import { runInNewContext } from 'node:vm';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installMockBridge, mockBridgeScript, NO_ANSWER, type AnswerTable, type MockControl } from '../mock-bridge';

interface Bridge {
	invoke(cmd: string, args?: unknown): Promise<unknown>;
	listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

function install(table: AnswerTable = {}) {
	const win: Record<string, unknown> = {};
	installMockBridge(win, table);
	return { bridge: win.__TAVRIN_BRIDGE__ as Bridge, mock: win.__TAVRIN_MOCK__ as MockControl, win };
}

describe('invoke', () => {
	test('answers from the table: results resolve, errors reject with the plain string', async () => {
		const { bridge } = install({
			get_config: { ok: { theme: 'dark', profiles: [] } },
			finish_startup: { ok: null },
			get_work_dir: { err: 'no work directory' }
		});
		await expect(bridge.invoke('get_config')).resolves.toEqual({ theme: 'dark', profiles: [] });
		await expect(bridge.invoke('finish_startup', { dark: true })).resolves.toBeNull();
		const rejection = await bridge.invoke('get_work_dir').catch((e: unknown) => e);
		expect(rejection).toBe('no work directory');
		expect(typeof rejection).toBe('string');
	});

	test('a command missing from the table rejects, naming it', async () => {
		const { bridge } = install();
		await expect(bridge.invoke('plugin:window|is_maximized')).rejects.toBe(NO_ANSWER + 'plugin:window|is_maximized');
	});

	test('records every call with its arguments as they cross the bridge', async () => {
		const { bridge, mock } = install({ save: { ok: true } });
		const args = { path: '/w', when: new Date(0), skip: undefined, list: [1, 2] };
		await bridge.invoke('save', args);
		args.list.push(3);
		await bridge.invoke('save');
		await bridge.invoke('unknown', { a: 1 }).catch(() => {});
		expect(mock.invokes()).toEqual([
			{ cmd: 'save', args: { path: '/w', when: '1970-01-01T00:00:00.000Z', list: [1, 2] } },
			{ cmd: 'save', args: undefined },
			{ cmd: 'unknown', args: { a: 1 } }
		]);
	});

	test('each answer is a fresh copy, and answer() replaces a row', async () => {
		const { bridge, mock } = install({ get_config: { ok: { profiles: ['a'] } } });
		const first = (await bridge.invoke('get_config')) as { profiles: string[] };
		first.profiles.push('changed by the page');
		await expect(bridge.invoke('get_config')).resolves.toEqual({ profiles: ['a'] });
		mock.answer('get_config', { err: 'config unreadable' });
		await expect(bridge.invoke('get_config')).rejects.toBe('config unreadable');
	});

	describe('delays', () => {
		beforeEach(() => {
			vi.useFakeTimers();
		});
		afterEach(() => {
			vi.useRealTimers();
		});

		test('an answer with delayMs settles only after it', async () => {
			const { bridge } = install({ slow: { ok: 'late', delayMs: 500 } });
			let settled = false;
			const pending = bridge.invoke('slow').then((v) => ((settled = true), v));
			await vi.advanceTimersByTimeAsync(499);
			expect(settled).toBe(false);
			await vi.advanceTimersByTimeAsync(1);
			await expect(pending).resolves.toBe('late');
		});

		test('a held answer waits for its release, which answers every call made so far', async () => {
			const { bridge, mock } = install({ slow: { err: 'refused', held: true } });
			let settled = 0;
			const first = bridge.invoke('slow').catch((e) => (settled++, e));
			const second = bridge.invoke('slow').catch((e) => (settled++, e));
			await vi.advanceTimersByTimeAsync(600_000);
			expect(settled).toBe(0);
			expect(mock.release('other')).toBe(0);
			expect(mock.release('slow')).toBe(2);
			await expect(first).resolves.toBe('refused');
			await expect(second).resolves.toBe('refused');
			expect(mock.release('slow')).toBe(0);
		});
	});
});

describe('events', () => {
	test('emit reaches every current listener with the payload; unlisten ends one subscription', async () => {
		const { bridge, mock } = install();
		const seen: string[] = [];
		const handler = (p: unknown) => seen.push(`h:${(p as { type: string }).type}`);
		const unlistenFirst = await bridge.listen('agent-event', handler);
		await bridge.listen('agent-event', handler);
		await bridge.listen('window-focus', (p) => seen.push(`focus:${(p as { focused: boolean }).focused}`));

		expect(mock.emit('agent-event', { type: 'token' })).toBe(2);
		unlistenFirst();
		unlistenFirst();
		expect(mock.emit('agent-event', { type: 'done' })).toBe(1);
		expect(mock.emit('window-focus', { focused: false })).toBe(1);
		expect(mock.emit('window-resized', {})).toBe(0);
		expect(seen).toEqual(['h:token', 'h:token', 'h:done', 'focus:false']);
		expect(mock.listeners('agent-event')).toBe(1);
	});

	test('a "listen:<event>" error in the table refuses that subscription only', async () => {
		const { bridge, mock } = install({ 'listen:agent-event': { err: 'subscription refused' } });
		await expect(bridge.listen('agent-event', () => {})).rejects.toBe('subscription refused');
		await bridge.listen('window-moved', () => {});
		expect([mock.listeners('agent-event'), mock.listeners('window-moved')]).toEqual([0, 1]);
	});

	test('a handler gets its own copy of the payload', async () => {
		const { bridge, mock } = install();
		const got: unknown[] = [];
		await bridge.listen('agent-event', (p) => {
			(p as { n: number }).n += 1;
			got.push(p);
		});
		await bridge.listen('agent-event', (p) => got.push(p));
		const payload = { n: 1 };
		mock.emit('agent-event', payload);
		expect(got).toEqual([{ n: 2 }, { n: 1 }]);
		expect(payload).toEqual({ n: 1 });
	});
});

test('the bridge object is frozen and cannot be replaced', () => {
	const { win, bridge } = install();
	expect(Object.isFrozen(bridge)).toBe(true);
	expect(() => {
		'use strict';
		(bridge as unknown as Record<string, unknown>).invoke = () => null;
	}).toThrow(TypeError);
	expect(() => Object.defineProperty(win, '__TAVRIN_BRIDGE__', { value: {} })).toThrow(TypeError);
	expect(win.__TAVRIN_BRIDGE__).toBe(bridge);
});

test('the injected script text works on its own, with nothing from this module', async () => {
	const sandbox: Record<string, unknown> = { setTimeout };
	sandbox.window = sandbox;
	runInNewContext(mockBridgeScript({ ping: { ok: 'pong' }, fail: { err: 'nope' } }), sandbox);
	const bridge = sandbox.__TAVRIN_BRIDGE__ as Bridge;
	await expect(bridge.invoke('ping', { x: 1 })).resolves.toBe('pong');
	await expect(bridge.invoke('fail')).rejects.toBe('nope');
	expect((sandbox.__TAVRIN_MOCK__ as MockControl).invokes().map((i) => i.cmd)).toEqual(['ping', 'fail']);
});
