// Short notices in the window's corner: at most three at once, each leaving on its own.
import { observable } from './observable';

export type ToastKind = 'info' | 'error';

export interface Toast {
	id: number;
	kind: ToastKind | string;
	text: string;
}

export const TOAST_DURATION_MS = 4200;
export const TOASTS_VISIBLE = 3;

export const toasts = observable<Toast[]>([]);

let lastId = 0;

/** Shows `text` for `durationMs`; a blank text shows nothing (null). The oldest toast
 *  gives way at once when three are up. */
export function showToast(text: string, kind: ToastKind | string = 'info', durationMs = TOAST_DURATION_MS): number | null {
	const trimmed = String(text ?? '').trim();
	if (!trimmed) return null;
	const id = ++lastId;
	toasts.update((list) => [...list.slice(-(TOASTS_VISIBLE - 1)), { id, kind, text: trimmed }]);
	setTimeout(() => dismissToast(id), durationMs);
	return id;
}

export function dismissToast(id: number): void {
	const list = toasts.get();
	if (list.some((t) => t.id === id)) toasts.set(list.filter((t) => t.id !== id));
}
