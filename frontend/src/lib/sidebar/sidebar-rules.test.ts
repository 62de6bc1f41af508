// The sidebar's pure rules: which native menu a right click gets, and which groups
// and sessions the tree shows with and without a search.
import { describe, expect, test } from 'vitest';
import { decideContextMenu, isEditField, type ContextTarget } from '$lib/sidebar/context-menu';
import { emptyTreeText, folderGoneToast, isMissingFolderError, shownGroups } from '$lib/sidebar/groups';
import type { ChatSession } from '$lib/stores/session-types';
import type { WorkspaceGroup } from '$lib/stores/session-workspaces.svelte';

const BOTH = { session: true, workspace: true };
const labels = (menu: ReturnType<typeof decideContextMenu>) =>
	menu?.items.map((i) => ('separator' in i ? '---' : 'id' in i ? `${i.id}:${i.text}` : `${i.predefined}:${i.text}`)) ?? null;

const EDIT = ['cut:剪切', 'copy:复制', 'paste:粘贴', '---', 'select_all:全选'];
const SESSION_FULL = ['session-copy:复制', 'session-rename:重命名', 'session-rollback:回退检查点', '---', 'session-delete:删除'];
const WORKSPACE = ['workspace-open:打开文件夹', '---', 'workspace-remove:移除工作区'];

describe('edit fields', () => {
	test.each<[string, ContextTarget, boolean]>([
		['text input', { tag: 'input', type: 'text' }, true],
		['input without a type', { tag: 'input', type: '' }, true],
		['search input', { tag: 'input', type: 'search' }, true],
		['text area', { tag: 'textarea' }, true],
		['editable content', { tag: 'div', contentEditable: true }, true],
		['checkbox', { tag: 'input', type: 'checkbox' }, false],
		['radio in capitals', { tag: 'input', type: 'RADIO' }, false],
		['range', { tag: 'input', type: 'range' }, false],
		['file', { tag: 'input', type: 'file' }, false],
		['submit', { tag: 'input', type: 'submit' }, false],
		['read-only text', { tag: 'input', type: 'text', readOnly: true }, false],
		['disabled text', { tag: 'input', type: 'text', disabled: true }, false],
		['plain div', { tag: 'div' }, false]
	])('%s', (_name, target, editable) => {
		expect(isEditField(target)).toBe(editable);
	});
});

describe('the native menu for a target', () => {
	const row = (streaming: string, id = 's1') => ({ id, title: '修复构建', streaming });
	test.each<[string, ContextTarget, { session: boolean; workspace: boolean }, string[] | null]>([
		['a text field, even inside a session row', { tag: 'input', type: 'text', session: row('0') }, BOTH, EDIT],
		['an idle session row', { tag: 'span', session: row('0') }, BOTH, SESSION_FULL],
		['a streaming session row offers only copy', { tag: 'span', session: row('1') }, BOTH, ['session-copy:复制']],
		['a session row without handlers', { tag: 'span', session: row('0') }, { session: false, workspace: true }, null],
		[
			'a session row with a blank id falls through to the selection',
			{ tag: 'span', session: row('0', '  '), selection: ' 选中 ' },
			BOTH,
			['copy-selection:复制']
		],
		['a workspace row', { tag: 'button', workspaceEntryId: 'w1' }, BOTH, WORKSPACE],
		['a workspace row without handlers', { tag: 'button', workspaceEntryId: 'w1' }, { session: true, workspace: false }, null],
		['a checkbox with a selection', { tag: 'input', type: 'checkbox', selection: 'abc' }, BOTH, ['copy-selection:复制']],
		['a read-only field without a selection', { tag: 'input', type: 'text', readOnly: true, selection: '' }, BOTH, null],
		['empty page space with a blank selection', { tag: 'div', selection: ' \n\t ' }, BOTH, null],
		['empty page space without a selection', { tag: 'div' }, BOTH, null]
	])('%s', (_name, target, registered, expected) => {
		expect(labels(decideContextMenu(target, registered))).toEqual(expected);
	});

	test('the session menu carries the row id and title; the selection menu the trimmed text', () => {
		expect(decideContextMenu({ tag: 'span', session: { id: 's9', title: '标题', streaming: '0' } }, BOTH)).toMatchObject({
			kind: 'session',
			id: 's9',
			title: '标题'
		});
		expect(decideContextMenu({ tag: 'p', selection: '  hello  ' }, BOTH)).toMatchObject({ kind: 'selection', text: 'hello' });
	});
});

const session = (id: string, title: string): ChatSession => ({ id, title, createdAt: 1, updatedAt: 2, messages: [] }) as ChatSession;
const group = (id: string, sessions: ChatSession[], workspaceId: string | null = id): WorkspaceGroup => ({
	id,
	label: id,
	path: `/p/${id}`,
	workspaceId,
	sessions
});

describe('shown groups', () => {
	const groups = [
		group('w1', [session('a', 'Fix Build'), session('b', '写文档')]),
		group('w2', [session('c', 'build cache')]),
		group('w3', []),
		group('path:/x', [session('d', 'other BUILD')], null)
	];
	const view = (query: string, collapse: Record<string, boolean>, current: string | null) =>
		shownGroups(groups, query, collapse, current).map((g) => `${g.group.id}${g.expanded ? '+' : '-'}:${g.sessions.map((s) => s.id).join('')}`);

	test.each<[string, string, Record<string, boolean>, string | null, string[]]>([
		['no query: only the current workspace unfolded', '', {}, 'w2', ['w1-:ab', 'w2+:c', 'w3-:', 'path:/x-:d']],
		['no query: the flags decide where set', '  ', { w2: true, w3: false }, 'w2', ['w1-:ab', 'w2-:c', 'w3+:', 'path:/x-:d']],
		['a query in another case finds titles in every group, all unfolded', 'BuIlD', { w1: true, w2: true }, 'w3', ['w1+:a', 'w2+:c', 'path:/x+:d']],
		['a query is trimmed', '  写文 ', {}, null, ['w1+:b']],
		['no hits', 'zzz', {}, 'w1', []]
	])('%s', (_name, query, collapse, current, expected) => {
		expect(view(query, collapse, current)).toEqual(expected);
	});

	test('texts of the empty tree, the missing folder and its toast', () => {
		expect([emptyTreeText(''), emptyTreeText(' x ')]).toEqual(['添加项目目录后显示在此', '无匹配会话']);
		expect(['目录不存在: /a', 'path does not exist', 'No such file or directory', '不是目录: /a', 'permission denied'].map(isMissingFolderError)).toEqual([
			true,
			true,
			true,
			false,
			false
		]);
		expect([folderGoneToast('proj'), folderGoneToast('  ')]).toEqual(['「proj」目录已删除，已从列表移除', '「该工作区」目录已删除，已从列表移除']);
	});
});
