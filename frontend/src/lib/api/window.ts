// The desktop framework's own window interface and the native log, reached through
// the same bridge as the back end's commands. They are not commands of the back
// end's table, so they live apart from the command client's list.
import { invoke, listen, type Unlisten } from './bridge';

/** The main window's notifications the shell forwards from the window system. */
export type WindowEvent = 'window-resized' | 'window-moved' | 'window-close-requested' | 'window-focus';

/** Whether the page runs inside a shell that delivers window notifications. */
export function hasWindowEvents(): boolean {
	const bridge = (globalThis as { __TAVRIN_BRIDGE__?: { listen?: unknown } }).__TAVRIN_BRIDGE__;
	return !!bridge && typeof bridge.listen === 'function';
}

export const isMainWindowMaximized = () => invoke<boolean>('plugin:window|is_maximized');

export function listenWindowEvent<T = unknown>(event: WindowEvent, handler: (payload: T) => void): Promise<Unlisten> {
	return listen<T>(event, handler);
}

/** One line for the native log; never rejects. */
export async function frontendLog(level: string, message: string): Promise<void> {
	try {
		await invoke('frontend_log', { level, message });
	} catch {
		// The page keeps its own log either way.
	}
}

/** Moves the main window with the pointer from the press that called it. */
export const startWindowDrag = () => invoke<null>('plugin:window|start_dragging');

/** Ends the program cleanly and starts the installed one in its place. */
export const restartApp = () => invoke<null>('plugin:process|restart');
