// The composer's rules that need no page: the input history, the image limits, the
// attach menu's searches and the sentence that asks for a skill.
import type { LocalSkill, McpServerView } from '$lib/api';
import { readStored, STORAGE_KEYS, writeStored } from '$lib/storage';

export const HISTORY_LIMIT = 50;
export const MAX_PENDING_IMAGES = 9;
export const MAX_IMAGE_BYTES = 6 * 1024 * 1024;
/** The back end refuses longer data URLs; such an image is refused here like an oversize one. */
export const MAX_IMAGE_DATA_URL_CHARS = 6_000_000;
export const COMPOSER_MAX_HEIGHT = 120;
export const LONG_INPUT_CHARS = 200;

export const TEXTS = {
	imageTooLarge: '图片超过 6MB，未添加',
	pastedImage: '粘贴图片',
	exportFailed: '导出失败',
	scopeUser: '本机',
	scopeWorkspace: '工作区'
} as const;

export function readComposerHistory(): string[] {
	try {
		const parsed: unknown = JSON.parse(readStored(STORAGE_KEYS.composerHistory) ?? '[]');
		if (!Array.isArray(parsed)) return [];
		return parsed.filter((e): e is string => typeof e === 'string' && e.trim() !== '');
	} catch {
		return [];
	}
}

export function pushComposerHistory(text: string): void {
	const entry = String(text ?? '').trim();
	if (!entry) return;
	const next = [entry, ...readComposerHistory().filter((e) => e !== entry)].slice(0, HISTORY_LIMIT);
	writeStored(STORAGE_KEYS.composerHistory, JSON.stringify(next));
}

/** Where the arrow keys are in the history: −1 when not browsing. */
export interface HistoryBrowse {
	index: number;
	saved: string;
}

/** Arrow Up: the text to show and the new position, or null when the key is left alone. */
export function historyBack(state: HistoryBrowse, text: string, history: readonly string[], editing: boolean): { state: HistoryBrowse; text: string } | null {
	if (editing) return null;
	if (state.index === -1 && text.trim() !== '') return null;
	if (history.length === 0) return null;
	const saved = state.index === -1 ? text : state.saved;
	if (state.index >= history.length - 1) return { state: { index: state.index, saved }, text };
	const index = state.index + 1;
	return { state: { index, saved }, text: history[index] };
}

/** Arrow Down: the reverse; back at −1 the text saved when browsing began returns. */
export function historyForward(state: HistoryBrowse, history: readonly string[], editing: boolean): { state: HistoryBrowse; text: string } | null {
	if (editing || state.index === -1) return null;
	const index = state.index - 1;
	return { state: { index, saved: state.saved }, text: index === -1 ? state.saved : (history[index] ?? state.saved) };
}

/** Why a file is not taken before it is read: an error text, '' for silently, null to go on. */
export function imageRefusal(size: number, pending: number): string | '' | null {
	if (size > MAX_IMAGE_BYTES) return TEXTS.imageTooLarge;
	if (pending >= MAX_PENDING_IMAGES) return '';
	return null;
}

/** After reading: the data URL must fit what the back end takes. */
export function dataUrlRefusal(dataUrl: unknown): string | null {
	if (typeof dataUrl !== 'string' || dataUrl === '') return '';
	return dataUrl.length > MAX_IMAGE_DATA_URL_CHARS ? TEXTS.imageTooLarge : null;
}

export function scopeLabel(scope: string): string {
	return scope === 'user' ? TEXTS.scopeUser : TEXTS.scopeWorkspace;
}

export function skillFillText(skill: LocalSkill): string {
	const description = (skill.description ?? '').trim();
	const note = description ? `（${Array.from(description).slice(0, 80).join('')}）` : '';
	return `请按${scopeLabel(skill.scope)} Skill「${skill.title}」执行${note}。Skill 路径：${skill.rel_path}`;
}

function contains(query: string, ...fields: (string | null | undefined)[]): boolean {
	const q = query.trim().toLowerCase();
	return !q || fields.some((f) => (f ?? '').toLowerCase().includes(q));
}

export function filterSkills(skills: readonly LocalSkill[], query: string): LocalSkill[] {
	return skills.filter((s) => contains(query, s.title, s.slug, s.description));
}

export function filterServers(servers: readonly McpServerView[], query: string): McpServerView[] {
	return servers.filter((s) => contains(query, s.label, s.id, s.transport));
}

export function serverAvatar(server: Pick<McpServerView, 'id' | 'label'>): string {
	const source = (server.label ?? '').trim() || (server.id ?? '').trim();
	return source ? Array.from(source)[0].toUpperCase() : '?';
}

export function serverLine(server: Pick<McpServerView, 'transport' | 'enabled'>): string {
	return server.enabled ? server.transport : `${server.transport} · 停用`;
}
