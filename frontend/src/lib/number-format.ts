// The short number texts of the chat view and the tool cards.

/** "0" for what is no count; 1234 → "1.2k", 12345 → "12k". */
export function formatTokens(n: number): string {
	if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '0';
	if (n < 1000) return String(Math.round(n));
	if (n < 10000) return `${(n / 1000).toFixed(1)}k`;
	return `${Math.round(n / 1000)}k`;
}

/** Seconds as "59s" or "1m 05s"; "0s" for what is no duration. */
export function formatElapsed(seconds: number): string {
	if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '0s';
	const s = Math.floor(seconds);
	if (s < 60) return `${s}s`;
	return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s`;
}
