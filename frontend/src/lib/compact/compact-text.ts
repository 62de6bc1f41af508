// What the compact bar says: the desktop tools it names and its one line of text.

export const DESKTOP_TOOLS: ReadonlySet<string> = new Set([
	'desktop_screenshot',
	'desktop_click',
	'desktop_type',
	'desktop_key',
	'desktop_scroll',
	'desktop_hover',
	'desktop_window_action',
	'desktop_browser',
	'desktop_app_launch',
	'desktop_window_list'
]);

export const isDesktopTool = (name: string) => DESKTOP_TOOLS.has(name);

export const COMPACT_DONE_MS = 2600;
export const COMPACT_TEXT_CHARS = 36;
export const COMPACT_DONE_TEXT = '已完成';
export const COMPACT_PINNED_TEXT = '紧凑模式';
export const COMPACT_IDLE_TEXT = 'Tavrin 正在执行桌面操作';

export interface CompactTextInput {
	finished: boolean;
	tool: string | null;
	pinned: boolean;
	lastUserMessage: string;
}

/** The bar's one line; `label` names a tool in Chinese. */
export function compactText(s: CompactTextInput, label: (tool: string) => string): string {
	if (s.finished) return COMPACT_DONE_TEXT;
	if (s.tool) return `正在执行 ${label(s.tool)}`;
	if (s.pinned) return COMPACT_PINNED_TEXT;
	const asked = s.lastUserMessage.trim();
	if (asked) return `正在执行：${asked.length > COMPACT_TEXT_CHARS ? asked.slice(0, COMPACT_TEXT_CHARS) + '…' : asked}`;
	return COMPACT_IDLE_TEXT;
}
