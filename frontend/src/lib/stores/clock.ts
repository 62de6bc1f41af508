// Time and chance for ids and time stamps, replaceable by tests.

export interface Clock {
	now(): number;
	random(): number;
}

const systemClock: Clock = { now: () => Date.now(), random: () => Math.random() };

let active: Clock = systemClock;

export function now(): number {
	return active.now();
}

export function random(): number {
	return active.random();
}

/** Replaces the clock; null restores the system's. */
export function setClock(clock: Partial<Clock> | null): void {
	active = clock ? { ...systemClock, ...clock } : systemClock;
}

// "s"/"m"/"w" + the time in base 36 + the first four base-36 digits after the point
// of a random fraction (fewer when the fraction has fewer).
function makeId(prefix: string): string {
	const fraction = random().toString(36).split('.')[1] ?? '';
	return prefix + now().toString(36) + fraction.slice(0, 4);
}

export const newSessionId = () => makeId('s');
export const newItemId = () => makeId('m');
export const newWorkspaceId = () => makeId('w');
