// The workspace store: its list and current entry, seeding at start-up, what follows
// an applied work directory, and the folded sidebar groups.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadStores, session, settle, storedSessions, T0, user } from '../../../tests/session-store-setup';

beforeEach(() => {
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

const workspaces = (items: unknown[], currentId: string | null = null) => JSON.stringify({ currentId, items });

describe('workspace list', () => {
	test('load repairs the list: blank paths and repeated folders go, ids and labels filled in', async () => {
		const { s, storage } = await loadStores({
			'tavrin-workspaces': workspaces(
				[
					{ id: ' w1 ', path: ' /home/me/app ', label: ' ', lastUsedAt: -1 },
					{ id: 'w2', path: '/home/me/app/' },
					{ id: 'w3', path: '   ' },
					'junk',
					{ path: '/home/me/App', label: 'Upper', lastUsedAt: 5 }
				],
				'w3'
			)
		});
		const { currentId, items } = s.workspacesData.get();
		expect(items).toEqual([
			{ id: 'w1', label: 'app', path: '/home/me/app', lastUsedAt: T0 },
			{ id: expect.stringMatching(/^w[0-9a-z]+$/), label: 'Upper', path: '/home/me/App', lastUsedAt: 5 }
		]);
		expect(currentId).toBe('w1');
		expect(storage.writes).toEqual([]);
	});

	test.each(['{bad json', '"text"', 'null'])('stored %s gives an empty list', async (text) => {
		const { s } = await loadStores({ 'tavrin-workspaces': text, 'tavrin-workspace-collapse': text });
		expect([s.workspacesData.get(), s.workspaceCollapse.get()]).toEqual([{ currentId: null, items: [] }, {}]);
	});

	test('one entry per folder, keeping the form last given; case tells folders apart', async () => {
		const { s, storage } = await loadStores();
		const a = s.ensureWorkspacePath(' /srv/app ');
		expect(s.ensureWorkspacePath('/srv/app/', ' My app ')).toBe(a);
		expect(s.ensureWorkspacePath('/srv/app///')).toBe(a);
		const upper = s.ensureWorkspacePath('/srv/App');
		expect(upper).not.toBe(a);
		expect(s.ensureWorkspacePath('  ')).toBe('');
		expect(s.workspacesData.get()).toEqual({
			currentId: a,
			items: [
				{ id: a, label: 'My app', path: '/srv/app///', lastUsedAt: T0 },
				{ id: upper, label: 'App', path: '/srv/App', lastUsedAt: T0 }
			]
		});
		expect(storage.json('tavrin-workspaces')).toEqual(s.workspacesData.get());
		expect(s.touchWorkspacePath('/srv/App/')).toBe(upper);
		expect(s.currentWorkspace.get()!.path).toBe('/srv/App/');
	});

	test('removing: another entry leaves the current one; the current one passes to the first', async () => {
		const { s, sent } = await loadStores(
			{
				'tavrin-workspaces': workspaces(
					[
						{ id: 'a', path: '/a' },
						{ id: 'b', path: '/b' },
						{ id: 'c', path: '/c' }
					],
					'b'
				)
			},
			{ set_work_dir: { ok: '/a' } }
		);
		s.removeWorkspace('c');
		expect(s.workspacesData.get().currentId).toBe('b');
		await s.removeWorkspaceAndActivate('b');
		expect(s.workspacesData.get().currentId).toBe('a');
		expect(sent('set_work_dir').map((i) => i.args)).toEqual([{ path: '/a' }]);
		await s.removeWorkspaceAndActivate('a');
		expect(s.workspacesData.get()).toEqual({ currentId: null, items: [] });
		expect(sent('set_work_dir')).toHaveLength(1);
	});

	test('activating and opening: unknown ids and blank folders fail with their texts', async () => {
		const { s, sent } = await loadStores(
			{ 'tavrin-workspaces': workspaces([{ id: 'a', path: '/a' }]), 'tavrin-workspace-collapse': '{"a": true}' },
			{ set_work_dir: { ok: '/a' }, open_folder_path: { ok: null } }
		);
		await expect(s.activateWorkspace('nope')).rejects.toThrow('找不到工作区');
		await expect(s.openWorkspaceFolder('nope')).rejects.toThrow('工作区没有目录');
		expect(sent()).toEqual([]);
		expect(await s.activateWorkspace('a')).toBe('/a');
		expect(s.workspaceCollapse.get()).toEqual({ a: false });
		await s.openWorkspaceFolder('a');
		expect(sent('open_folder_path').map((i) => i.args)).toEqual([{ path: '/a' }]);
	});

	test('a failing save is a console warning only', async () => {
		const { s, storage } = await loadStores();
		storage.quota = 0;
		expect(s.ensureWorkspacePath('/x')).not.toBe('');
		s.setWorkspaceExpanded('g', false);
		expect(s.workspacesData.get().items).toHaveLength(1);
		expect(console.warn).toHaveBeenCalledWith('Failed to save workspaces:', expect.anything());
		expect(console.warn).toHaveBeenCalledWith('Failed to save workspace collapse:', expect.anything());
	});
});

describe('seeding at start-up', () => {
	test.each<{ name: string; stored?: unknown[]; live: string; recent: string[]; paths: string[]; current: number | null }>([
		{
			name: 'live first, recent ones after, one per folder',
			live: ' /p/app ',
			recent: ['/p/app/', '/p/lib', '', '  ', '/p/lib/', '/p/App'],
			paths: ['/p/app', '/p/lib', '/p/App'],
			current: 0
		},
		{ name: 'nothing anywhere leaves the list empty', live: '', recent: [], paths: [], current: null },
		{ name: 'recent ones alone', live: '', recent: ['/r'], paths: ['/r'], current: 0 },
		{
			name: 'a stored list gains the live folder, now current',
			stored: [{ id: 'x', path: '/x' }],
			live: '/new',
			recent: ['/r'],
			paths: ['/x', '/new'],
			current: 1
		},
		{ name: 'a stored list without a live folder stays', stored: [{ id: 'x', path: '/x' }], live: ' ', recent: ['/r'], paths: ['/x'], current: 0 }
	])('$name', async ({ stored, live, recent, paths, current }) => {
		const { s } = await loadStores(stored ? { 'tavrin-workspaces': workspaces(stored) } : {});
		s.bootstrapWorkspaces(live, recent);
		const { items, currentId } = s.workspacesData.get();
		expect(items.map((w) => w.path)).toEqual(paths);
		expect(currentId).toBe(current === null ? null : items[current].id);
		if (!stored) expect(items.map((w) => w.lastUsedAt)).toEqual(paths.map((_, i) => T0 - i));
	});

	test('syncFromLiveWorkDir lists the folders sessions use and binds unbound sessions', async () => {
		const { s, storage } = await loadStores({
			'tavrin-sessions': storedSessions({
				a: session('a', { workDirPath: '/old/proj', updatedAt: 50 }),
				b: session('b', { updatedAt: 60 })
			}),
			'tavrin-recent-dirs': JSON.stringify(['/recent'])
		});
		s.workDir.set(' /live ');
		s.syncFromLiveWorkDir();
		expect(s.workspacesData.get().items.map((w) => w.path)).toEqual(['/live', '/recent', '/old/proj']);
		expect(s.currentWorkspace.get()!.path).toBe('/live');
		expect(s.sessionsData.get().sessions.b).toMatchObject({ workDirPath: '/live', updatedAt: 60 });
		expect(storage.json('tavrin-sessions').sessions.b.workDirPath).toBe('/live');
	});

	test('reconciling with neither workspaces nor a live folder changes nothing', async () => {
		const { s, storage } = await loadStores({ 'tavrin-sessions': storedSessions({ b: session('b') }) });
		s.reconcileSessionWorkDirs();
		expect([s.sessionsData.get().sessions.b.workDirPath, storage.writes]).toEqual([undefined, []]);
	});
});

describe('after a work directory is applied', () => {
	const start = (current: Record<string, unknown>) =>
		loadStores(
			{
				'tavrin-sessions': storedSessions({ cur: session('cur', { ...current, messages: [user('u', 'q')] }) }, 'cur'),
				'tavrin-workspaces': workspaces([{ id: 'w', path: '/proj' }])
			},
			{ set_work_dir: { ok: '/canon/proj' } }
		);

	test.each<{ name: string; bound?: string; bindSession?: boolean; previous: string; after: string | undefined; cleared: boolean }>([
		{ name: 'an unbound session is bound by default', previous: '', after: '/canon/proj', cleared: false },
		{ name: 'bindSession true rebinds', bound: '/else', bindSession: true, previous: '/else', after: '/canon/proj', cleared: true },
		{ name: 'an unbound session bound by default leaves the previous folder', previous: '/other', after: '/canon/proj', cleared: true },
		{ name: 'by default a bound session keeps its folder and its stored session', bound: '/else', previous: '/else', after: '/else', cleared: false },
		{ name: 'bindSession false never binds and clears nothing', bindSession: false, previous: '/other', after: undefined, cleared: false },
		{
			name: 'switching back to a session applies its own folder: nothing cleared',
			bound: '/canon/proj',
			bindSession: false,
			previous: '/other',
			after: '/canon/proj',
			cleared: false
		},
		{
			name: 'the same folder written differently clears nothing',
			bound: '/canon/proj',
			bindSession: true,
			previous: '/canon/proj/',
			after: '/canon/proj',
			cleared: false
		},
		{ name: 'another case is another folder', bound: '/canon/Proj', bindSession: true, previous: '/canon/Proj', after: '/canon/proj', cleared: true }
	])('$name', async ({ bound, bindSession, previous, after, cleared }) => {
		const { s, sent } = await start(bound ? { workDirPath: bound } : {});
		s.workDir.set(previous);
		const options = bindSession === undefined ? {} : { bindSession };
		expect(await s.applyWorkDir('/proj', options)).toBe('/canon/proj');
		expect(s.workDir.get()).toBe('/canon/proj');
		expect(s.recentDirs.get()[0]).toBe('/canon/proj');
		expect(s.currentWorkspace.get()!.path).toBe('/canon/proj');
		expect(s.sessionsData.get().sessions.cur.workDirPath).toBe(after);
		expect(sent('clear_agent_session').map((i) => i.args)).toEqual(cleared ? [{ chatSessionId: 'cur' }] : []);
	});

	test('a refused directory changes nothing; a clear that fails is ignored', async () => {
		const { s, sent, bridge } = await loadStores({}, { set_work_dir: { err: '目录不存在: /nope' }, clear_agent_session: { err: 'busy' } });
		s.workDir.set('/before');
		await expect(s.applyWorkDir('/nope')).rejects.toBe('目录不存在: /nope');
		expect([s.workDir.get(), s.workspacesData.get().items]).toEqual(['/before', []]);
		bridge.answer('set_work_dir', { ok: '/after' });
		s.ensureSession();
		await s.applyWorkDir('/after', { bindSession: true });
		await settle();
		expect(sent('clear_agent_session')).toHaveLength(1);
		expect(s.currentWorkspace.get()!.path).toBe('/after');
	});
});

describe('folded groups', () => {
	test('without a flag only the current workspace is open; a toggle stores its flag', async () => {
		const { s, storage } = await loadStores({
			'tavrin-workspaces': workspaces(
				[
					{ id: 'a', path: '/a' },
					{ id: 'b', path: '/b' }
				],
				'a'
			)
		});
		expect(s.groupExpanded({}, 'a', 'a')).toBe(true);
		expect(s.groupExpanded({}, 'b', 'a')).toBe(false);
		expect(s.groupExpanded({ a: true }, 'a', 'a')).toBe(false);
		expect(s.groupExpanded({ b: false }, 'b', 'a')).toBe(true);
		s.toggleWorkspaceCollapse('a');
		s.toggleWorkspaceCollapse('path:/x');
		expect(s.workspaceCollapse.get()).toEqual({ a: true, 'path:/x': false });
		expect(storage.json('tavrin-workspace-collapse')).toEqual({ a: true, 'path:/x': false });
		s.toggleWorkspaceCollapse('a');
		expect(s.workspaceCollapse.get().a).toBe(false);
	});
});
