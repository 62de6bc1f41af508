// The sidebar's groups as shown: without a search as they are, folded by their
// flags; with one, only the sessions whose title holds it, every group unfolded.
import type { ChatSession } from '$lib/stores/session-types';
import type { WorkspaceGroup } from '$lib/stores/session-workspaces.svelte';
import { groupExpanded, type WorkspaceCollapse } from '$lib/stores/workspaces.svelte';

export interface ShownGroup {
	group: WorkspaceGroup;
	sessions: ChatSession[];
	expanded: boolean;
}

export function shownGroups(groups: readonly WorkspaceGroup[], query: string, collapse: WorkspaceCollapse, currentWorkspaceId: string | null): ShownGroup[] {
	const q = query.trim().toLowerCase();
	if (!q) return groups.map((group) => ({ group, sessions: group.sessions, expanded: groupExpanded(collapse, group.id, currentWorkspaceId) }));
	const shown: ShownGroup[] = [];
	for (const group of groups) {
		const sessions = group.sessions.filter((s) => (s.title ?? '').toLowerCase().includes(q));
		if (sessions.length > 0) shown.push({ group, sessions, expanded: true });
	}
	return shown;
}

/** The empty tree's text. */
export const emptyTreeText = (query: string) => (query.trim() ? '无匹配会话' : '添加项目目录后显示在此');

/** Whether an activation failure means the folder is gone. */
export const isMissingFolderError = (text: string) => /不存在|not exist|No such/.test(text);

export const folderGoneToast = (label: string | null | undefined) => `「${label?.trim() || '该工作区'}」目录已删除，已从列表移除`;
