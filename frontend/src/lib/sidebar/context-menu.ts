// Which native menu a right click gets, decided from a plain description of what
// was clicked, so the rules can be checked without a page.

/** What the page knows about the clicked element and its surroundings. */
export interface ContextTarget {
	/** Lower-case tag name of the clicked element ("input", "textarea", "div" …). */
	tag: string;
	/** The input's type attribute, lower-cased ("" when absent). */
	type?: string;
	disabled?: boolean;
	readOnly?: boolean;
	/** The element is editable content. */
	contentEditable?: boolean;
	/** The nearest enclosing session row's attributes, when there is one. */
	session?: { id: string; title: string; streaming: string } | null;
	/** The nearest enclosing workspace row's entry id, when there is one. */
	workspaceEntryId?: string | null;
	/** The page's text selection. */
	selection?: string;
}

export type PredefinedItem = 'cut' | 'copy' | 'paste' | 'select_all';

export type MenuItem = { id: string; text: string } | { predefined: PredefinedItem; text: string } | { separator: true };

export type ContextMenu =
	| { kind: 'edit'; items: MenuItem[] }
	| { kind: 'session'; id: string; title: string; items: MenuItem[] }
	| { kind: 'workspace'; id: string; items: MenuItem[] }
	| { kind: 'selection'; text: string; items: MenuItem[] };

export const MENU_IDS = {
	sessionCopy: 'session-copy',
	sessionRename: 'session-rename',
	sessionRollback: 'session-rollback',
	sessionDelete: 'session-delete',
	workspaceOpen: 'workspace-open',
	workspaceRemove: 'workspace-remove',
	copySelection: 'copy-selection'
} as const;

const SEPARATOR: MenuItem = { separator: true };

const NOT_TEXT_INPUTS = new Set(['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'range', 'color', 'hidden']);

export function isEditField(t: ContextTarget): boolean {
	if (t.contentEditable) return true;
	if (t.tag === 'textarea') return true;
	if (t.tag !== 'input') return false;
	return !t.disabled && !t.readOnly && !NOT_TEXT_INPUTS.has((t.type ?? '').toLowerCase());
}

const EDIT_ITEMS: MenuItem[] = [
	{ predefined: 'cut', text: '剪切' },
	{ predefined: 'copy', text: '复制' },
	{ predefined: 'paste', text: '粘贴' },
	SEPARATOR,
	{ predefined: 'select_all', text: '全选' }
];

/** The menu for `target`, or null for none. `registered` says which of the sidebar's
 *  handler sets are present. */
export function decideContextMenu(target: ContextTarget, registered: { session: boolean; workspace: boolean }): ContextMenu | null {
	if (isEditField(target)) return { kind: 'edit', items: EDIT_ITEMS };
	const session = target.session;
	if (session && session.id.trim()) {
		if (!registered.session) return null;
		const items: MenuItem[] = [{ id: MENU_IDS.sessionCopy, text: '复制' }];
		if (session.streaming !== '1') {
			items.push({ id: MENU_IDS.sessionRename, text: '重命名' }, { id: MENU_IDS.sessionRollback, text: '回退检查点' }, SEPARATOR, {
				id: MENU_IDS.sessionDelete,
				text: '删除'
			});
		}
		return { kind: 'session', id: session.id, title: session.title, items };
	}
	const workspace = target.workspaceEntryId;
	if (workspace && workspace.trim()) {
		if (!registered.workspace) return null;
		return {
			kind: 'workspace',
			id: workspace,
			items: [{ id: MENU_IDS.workspaceOpen, text: '打开文件夹' }, SEPARATOR, { id: MENU_IDS.workspaceRemove, text: '移除工作区' }]
		};
	}
	const selected = (target.selection ?? '').trim();
	if (selected) return { kind: 'selection', text: selected, items: [{ id: MENU_IDS.copySelection, text: '复制' }] };
	return null;
}

/** Reads the description of `el` from the page. */
export function describeTarget(el: Element | null, selection: string): ContextTarget {
	if (!el) return { tag: '', selection };
	const tag = el.tagName.toLowerCase();
	const input = el as HTMLInputElement;
	const sessionRow = el.closest('[data-ctx="session"]') as HTMLElement | null;
	const workspaceRow = el.closest('[data-ctx="workspace"]') as HTMLElement | null;
	return {
		tag,
		type: tag === 'input' ? (input.getAttribute('type') ?? '').toLowerCase() : '',
		disabled: tag === 'input' || tag === 'textarea' ? input.disabled : false,
		readOnly: tag === 'input' || tag === 'textarea' ? input.readOnly : false,
		contentEditable: (el as HTMLElement).isContentEditable === true,
		session: sessionRow
			? {
					id: sessionRow.dataset.sessionId ?? '',
					title: sessionRow.dataset.sessionTitle ?? '',
					streaming: sessionRow.dataset.sessionStreaming ?? ''
				}
			: null,
		workspaceEntryId: workspaceRow ? (workspaceRow.dataset.workspaceEntryId ?? '') : null,
		selection
	};
}
