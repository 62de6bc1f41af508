// The command palette's rows: the command table built from the state it names, the
// list of recently run ids, and the order and group headings of what is shown.
import type { LlmProfileView } from '$lib/api';
import { bestFuzzyScore } from '$lib/fuzzy';
import { providerPreset } from '$lib/providers';
import { readStoredJson, STORAGE_KEYS, writeStoredJson } from '$lib/storage';
import { NEW_SESSION_TITLE, type ChatSession } from '$lib/stores/session-types';
import { formatRelativeTime } from '$lib/stores/session-text';
import { themePreferenceLabel, type ThemePreference } from '$lib/stores/theme.svelte';
import type { SettingsTab } from '$lib/app/router.svelte';

export type PaletteGroup = '动作' | '会话' | '模型';

export interface PaletteCommand {
	id: string;
	group: PaletteGroup;
	title: string;
	hint?: string;
	keywords?: readonly string[];
	run: () => void;
}

/** What the titles and the session and model rows follow. */
export interface PaletteState {
	theme: ThemePreference;
	sidebarCollapsed: boolean;
	compact: boolean;
	terminalOpen: boolean;
	/** In any order; the newest 40 are listed. */
	sessions: readonly Pick<ChatSession, 'id' | 'title' | 'updatedAt'>[];
	profiles: readonly Pick<LlmProfileView, 'id' | 'label' | 'provider' | 'model'>[];
	/** For the sessions' relative times. */
	now: number;
}

/** What the rows do; the palette binds them to the stores. */
export interface PaletteActions {
	newSession(): void;
	openSettings(tab?: SettingsTab): void;
	cycleTheme(): void;
	toggleSidebar(): void;
	toggleCompact(): void;
	toggleTerminal(): void;
	find(): void;
	focusComposer(): void;
	showShortcuts(): void;
	deleteCurrentSession(): void;
	switchSession(id: string): void;
	chooseModel(profileId: string, model: string): void;
}

export const PALETTE_SESSIONS_MAX = 40;
export const PALETTE_RECENT_MAX = 12;

/** The preset's models, with the profile's own model first when it is set and not
 *  among them; an unknown provider and the custom one have no preset models. */
export function profileModels(profile: Pick<LlmProfileView, 'provider' | 'model'>): string[] {
	const models = [...(providerPreset(profile.provider)?.models ?? [])];
	const own = (profile.model ?? '').trim();
	if (own && !models.includes(own)) models.unshift(own);
	return models;
}

export function buildPaletteCommands(state: PaletteState, actions: PaletteActions): PaletteCommand[] {
	const act = (id: string, title: string, hint: string | undefined, keywords: string[], run: () => void): PaletteCommand => ({
		id,
		group: '动作',
		title,
		...(hint ? { hint } : {}),
		keywords,
		run
	});
	const commands: PaletteCommand[] = [
		act('act-new', '新建会话', 'Ctrl+N', ['new session', 'xinjian'], () => actions.newSession()),
		act('act-settings', '打开设置', 'Ctrl+,', ['settings', 'preferences', 'shezhi'], () => actions.openSettings()),
		act('act-theme', `切换主题（当前：${themePreferenceLabel(state.theme)}）`, undefined, ['theme', 'dark', 'light', 'zhuti'], () => actions.cycleTheme()),
		act('act-sidebar', state.sidebarCollapsed ? '展开侧栏' : '收起侧栏', 'Ctrl+B', ['sidebar', 'celan'], () => actions.toggleSidebar()),
		act('act-compact', state.compact ? '退出紧凑模式' : '进入紧凑模式', 'Ctrl+Shift+C', ['compact', 'jinzou', 'futiao', '浮条', '紧凑'], () =>
			actions.toggleCompact()
		),
		act('act-terminal', state.terminalOpen ? '关闭终端' : '打开终端', undefined, ['terminal', 'zhongduan'], () => actions.toggleTerminal()),
		act('act-find', '在会话中查找', 'Ctrl+F', ['find', 'search', 'chazhao'], () => actions.find()),
		act('act-focus', '聚焦输入框', undefined, ['focus', 'input', 'shurukuang'], () => actions.focusComposer()),
		act('act-shortcuts', '快捷键帮助', 'Ctrl+/', ['shortcuts', 'keyboard', 'kuaijiejian'], () => actions.showShortcuts()),
		act('act-set-account', '设置：账号', undefined, ['settings account', 'account', 'token', 'zhanghao'], () => actions.openSettings('account')),
		act('act-set-mcp', '设置：MCP', undefined, ['settings mcp', 'mcp'], () => actions.openSettings('mcp')),
		act('act-set-system', '设置：系统', undefined, ['settings system', 'system', 'xitong'], () => actions.openSettings('system')),
		act('act-del-session', '删除当前会话', undefined, ['delete session', 'remove', 'shanchu'], () => actions.deleteCurrentSession())
	];
	const newest = [...state.sessions].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, PALETTE_SESSIONS_MAX);
	for (const session of newest) {
		commands.push({
			id: `ses-${session.id}`,
			group: '会话',
			title: session.title || NEW_SESSION_TITLE,
			hint: formatRelativeTime(session.updatedAt, state.now),
			run: () => actions.switchSession(session.id)
		});
	}
	for (const profile of state.profiles) {
		const label = profile.label || profile.id;
		for (const model of profileModels(profile)) {
			commands.push({
				id: `mod-${profile.id}-${model}`,
				group: '模型',
				title: `${label} · ${model}`,
				run: () => actions.chooseModel(profile.id, model)
			});
		}
	}
	return commands;
}

/** The stored recent ids, most recent first; anything but a list of texts is empty. */
export function readPaletteRecent(): string[] {
	const stored = readStoredJson(STORAGE_KEYS.paletteRecent, []);
	return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string').slice(0, PALETTE_RECENT_MAX) : [];
}

/** Puts `id` first in the stored list, without other copies of it, keeping twelve. */
export function recordPaletteRun(id: string): string[] {
	const next = [id, ...readPaletteRecent().filter((r) => r !== id)].slice(0, PALETTE_RECENT_MAX);
	writeStoredJson(STORAGE_KEYS.paletteRecent, next);
	return next;
}

export interface PaletteRow {
	command: PaletteCommand;
	/** The group's name when this row starts a group; only without a query. */
	heading: PaletteGroup | null;
}

/** Without a query the recent ids come first in their order, then the table's order,
 *  with a heading at every change of group; with one, the matching commands by score,
 *  ties in the table's order, no headings. */
export function paletteRows(commands: readonly PaletteCommand[], query: string, recent: readonly string[]): PaletteRow[] {
	let ordered: PaletteCommand[];
	if (query.trim() === '') {
		const byId = new Map(commands.map((c) => [c.id, c]));
		const first = [...new Set(recent)].flatMap((id) => byId.get(id) ?? []);
		const taken = new Set(first.map((c) => c.id));
		ordered = [...first, ...commands.filter((c) => !taken.has(c.id))];
		return ordered.map((command, i) => ({
			command,
			heading: i === 0 || ordered[i - 1].group !== command.group ? command.group : null
		}));
	}
	const scored: { command: PaletteCommand; score: number }[] = [];
	for (const command of commands) {
		const score = bestFuzzyScore(query, command.title, command.keywords ?? []);
		if (score !== null) scored.push({ command, score });
	}
	// Array sort is stable: equal scores keep the table's order.
	scored.sort((a, b) => b.score - a.score);
	return scored.map(({ command }) => ({ command, heading: null }));
}
