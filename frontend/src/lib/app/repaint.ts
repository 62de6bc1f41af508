// WebKitGTK (2.50, painting without compositing) leaves stale pixels behind in two
// places: the ranges of a custom highlight that was removed, and text replaced in a
// small box. An outline nobody sees, set on the element's own style and taken off
// again a little later, makes it paint its whole box twice. Measured in the real
// window: a 1 px outline, one held for only a few animation frames, or one set
// through a class repaints nothing.
export const REPAINT_HOLD_MS = 120;

const pending = new WeakSet<HTMLElement>();

export function forceRepaint(el: HTMLElement | null | undefined): void {
	if (!el || pending.has(el)) return;
	pending.add(el);
	// An outline takes no room: nothing moves or scrolls.
	const outline = el.style.outline;
	el.style.outline = '3px solid transparent';
	setTimeout(() => {
		pending.delete(el);
		el.style.outline = outline;
	}, REPAINT_HOLD_MS);
}
