// The shell's command bridge, window.__TAVRIN_BRIDGE__ (injected before the page's
// scripts run). Nothing else in the interface reads it. It is looked up on every call,
// so a bridge installed after this module loaded is still found.

export type Unlisten = () => void;

export interface TavrinBridge {
	/** Resolves with the command's JSON result, rejects with its error string. */
	invoke(cmd: string, args?: unknown): Promise<unknown>;
	/** Resolves, once registered, with the function that ends the subscription. */
	listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** The rejection when the page runs without the shell. */
export const NO_BRIDGE = '桌面桥接不可用';

function current(): TavrinBridge | undefined {
	const bridge = (globalThis as { __TAVRIN_BRIDGE__?: TavrinBridge }).__TAVRIN_BRIDGE__;
	return bridge && typeof bridge.invoke === 'function' ? bridge : undefined;
}

/** Sends one command with its argument object; the bridge's answer reaches the caller
 *  unchanged. A bridge that throws instead of rejecting rejects all the same. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	const bridge = current();
	if (!bridge) return Promise.reject(NO_BRIDGE);
	try {
		return Promise.resolve(bridge.invoke(cmd, args)) as Promise<T>;
	} catch (e) {
		return Promise.reject(e);
	}
}

/** Subscribes `handler` to one event; the handler receives the payload itself. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
	const bridge = current();
	if (!bridge || typeof bridge.listen !== 'function') return Promise.reject(NO_BRIDGE);
	try {
		return Promise.resolve(bridge.listen(event, (payload) => handler(payload as T)));
	} catch (e) {
		return Promise.reject(e);
	}
}
