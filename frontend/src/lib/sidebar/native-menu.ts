// The page's right clicks: the web view's own menu never shows; a native menu that
// fits what was clicked does. The sidebar registers what its session and workspace
// items do.
import { hasDesktopShell, popupMenu } from '$lib/api/menu';
import { decideContextMenu, describeTarget, MENU_IDS, type ContextMenu } from './context-menu';

export interface SessionMenuHandlers {
	copyTitle(id: string, title: string): void;
	startRename(id: string, title: string): void;
	rollback(id: string): void;
	delete(id: string): void;
}

export interface WorkspaceMenuHandlers {
	openFolder(id: string): void;
	remove(id: string): void;
}

let sessionHandlers: SessionMenuHandlers | null = null;
let workspaceHandlers: WorkspaceMenuHandlers | null = null;

export function setSessionMenuHandlers(handlers: SessionMenuHandlers | null): void {
	sessionHandlers = handlers;
}

export function setWorkspaceMenuHandlers(handlers: WorkspaceMenuHandlers | null): void {
	workspaceHandlers = handlers;
}

function run(menu: ContextMenu, chosen: string | null): void {
	if (!chosen) return;
	if (menu.kind === 'session' && sessionHandlers) {
		const h = sessionHandlers;
		if (chosen === MENU_IDS.sessionCopy) h.copyTitle(menu.id, menu.title);
		else if (chosen === MENU_IDS.sessionRename) h.startRename(menu.id, menu.title);
		else if (chosen === MENU_IDS.sessionRollback) h.rollback(menu.id);
		else if (chosen === MENU_IDS.sessionDelete) h.delete(menu.id);
	} else if (menu.kind === 'workspace' && workspaceHandlers) {
		if (chosen === MENU_IDS.workspaceOpen) workspaceHandlers.openFolder(menu.id);
		else if (chosen === MENU_IDS.workspaceRemove) workspaceHandlers.remove(menu.id);
	} else if (menu.kind === 'selection' && chosen === MENU_IDS.copySelection) {
		navigator.clipboard?.writeText(menu.text).catch(() => {});
	}
}

const warn = (e: unknown) => console.warn('[tavrin] native context menu failed', e);

async function show(event: MouseEvent): Promise<void> {
	const target = event.target instanceof Element ? event.target : null;
	const selection = document.getSelection()?.toString() ?? '';
	const menu = decideContextMenu(describeTarget(target, selection), {
		session: sessionHandlers !== null,
		workspace: workspaceHandlers !== null
	});
	if (!menu) return;
	run(menu, await popupMenu(menu.items, Math.round(event.clientX), Math.round(event.clientY)));
}

/** Installs the interception once for the page; returns its removal. */
export function installNativeContextMenu(): () => void {
	const listener = (event: MouseEvent) => {
		event.preventDefault();
		event.stopPropagation();
		if (!hasDesktopShell()) return;
		try {
			show(event).catch(warn);
		} catch (e) {
			warn(e);
		}
	};
	window.addEventListener('contextmenu', listener, true);
	return () => window.removeEventListener('contextmenu', listener, true);
}
