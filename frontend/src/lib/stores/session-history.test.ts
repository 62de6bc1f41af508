// Reading a session out (history, save-as-prompt candidate) and the checkpoint
// commands that write into one.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { matureScenes } from '$lib/scenes';
import { loadStores, reply, session, storedSessions, T0, user } from '../../../tests/session-store-setup';

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

const twoSessions = (aMessages: unknown[] = [user('u', 'q'), reply('r', 'a')], extra: Record<string, unknown> = {}) =>
	storedSessions({ a: session('a', { messages: aMessages, workDirPath: '/w', ...extra }), b: session('b') }, 'b');

describe('history for send', () => {
	test('of the given session or the current one; empty for a missing one', async () => {
		const { s } = await loadStores({ 'tavrin-sessions': twoSessions([user('u', 'A'), reply('r', 'B', { stopped: true }), user('u2', 'C')]) });
		expect(s.historyForSend('a')).toEqual([{ role: 'user', content: 'C' }]);
		expect(s.historyForSend()).toEqual([]);
		expect(s.historyForSend('missing')).toEqual([]);
	});
});

describe('save-as-prompt candidate', () => {
	test('a reply of 20 characters prepares one, a shorter one clears it', async () => {
		const { s, advance } = await loadStores({ 'tavrin-sessions': twoSessions([user('u', '整理一下依赖')]) });
		advance(10);
		expect(s.prefillSedimentCandidate('a', '  ' + '好'.repeat(20) + '  ')).toBe(true);
		expect(s.peekSedimentCandidate('a')).toEqual({
			title: '整理一下依赖',
			content: ['## 任务', '整理一下依赖', '', '## 结果', '好'.repeat(20)].join('\n'),
			updatedAt: T0 + 10
		});
		expect(s.sessionsData.get().sessions.a.updatedAt).toBe(T0 + 10);
		expect(s.prefillSedimentCandidate('a', '好'.repeat(19))).toBe(false);
		expect(s.peekSedimentCandidate('a')).toBeNull();
		expect(s.prefillSedimentCandidate('missing', 'x'.repeat(50))).toBe(false);
	});

	test('without a reply text the transcript answers, at the 40-character threshold', async () => {
		const { s } = await loadStores({ 'tavrin-sessions': twoSessions([user('u', 'task'), reply('r', 'x'.repeat(39))]) });
		expect(s.prefillSedimentCandidate('a')).toBe(false);
		s.appendItem(s.newMessage('assistant', 'y'.repeat(40)), 'a');
		expect(s.prefillSedimentCandidate('a', '   ')).toBe(true);
		expect(s.buildSedimentPayload('a')!.content.endsWith('y'.repeat(40))).toBe(true);
		s.clearSedimentCandidate('a');
		expect(s.peekSedimentCandidate('a')).toBeNull();
		expect(s.buildSedimentPayload('missing')).toBeNull();
	});

	test('a scene task gives the run report', async () => {
		const scene = matureScenes[2];
		const { s } = await loadStores({ 'tavrin-sessions': twoSessions([user('u', scene.prompt)]) });
		expect(s.prefillSedimentCandidate('a', '审查结束：结论 MERGE_OK，可以合并。')).toBe(true);
		const content = s.peekSedimentCandidate('a')!.content;
		expect(content.startsWith('# 合并前审查自动\n')).toBe(true);
		expect(content.endsWith('\n## 本次结论\nMERGE_OK')).toBe(true);
	});
});

describe('checkpoints', () => {
	test('the dialog opens for a trimmed id and closes', async () => {
		const { s } = await loadStores();
		s.openCheckpointDialog('   ');
		expect(s.checkpointDialogSessionId.get()).toBeNull();
		s.openCheckpointDialog(' a ');
		expect(s.checkpointDialogSessionId.get()).toBe('a');
		s.closeCheckpointDialog();
		expect(s.checkpointDialogSessionId.get()).toBeNull();
	});

	test.each<[string, string, number]>([
		['a blank id', ' ', 3],
		['epoch 0', 'a', 0],
		['a fractional epoch below 1', 'a', 0.5],
		['not a number', 'a', NaN]
	])('rollback refuses %s without calling the back end', async (_name, id, epoch) => {
		const { s, sent } = await loadStores({ 'tavrin-sessions': twoSessions() });
		const outcome = await s.rollbackSessionToCheckpoint(id, epoch);
		expect(outcome).toEqual({ ok: false, reason: id.trim() ? '无效检查点' : '无会话' });
		expect(sent()).toEqual([]);
	});

	test.each<[string, Record<string, unknown>, string]>([
		['the resume text', { epoch: 3, summary: 'sum', resume_text: ' resume here ' }, 'resume here'],
		['else the summary', { epoch: 3, summary: ' sum ', resume_text: '  ' }, 'sum'],
		['else a sentence', { epoch: 3, summary: '', resume_text: '' }, '已回退到检查点 3']
	])('rollback replaces the transcript by one message: %s', async (_name, result, text) => {
		const { s, sent, advance } = await loadStores(
			{ 'tavrin-sessions': twoSessions(undefined, { sedimentCandidate: { title: 't', content: 'c' } }) },
			{ rollback_session_epoch: { ok: result } }
		);
		advance(7);
		expect(await s.rollbackSessionToCheckpoint(' a ', 3)).toEqual({ ok: true, epoch: 3 });
		expect(sent('rollback_session_epoch').map((i) => i.args)).toEqual([{ chatSessionId: 'a', targetEpoch: 3 }]);
		const a = s.sessionsData.get().sessions.a;
		expect(a.messages).toEqual([{ id: `rollback-3-${T0 + 7}`, type: 'message', role: 'assistant', content: `已回退到检查点 3。\n\n${text}` }]);
		expect(['sedimentCandidate' in a, a.updatedAt, s.currentSessionId.get()]).toEqual([false, T0 + 7, 'a']);
		// The one message goes with the next send.
		expect(s.historyForSend('a')).toEqual([{ role: 'assistant', content: `已回退到检查点 3。\n\n${text}` }]);
	});

	test('a refused rollback reports the error; a session deleted meanwhile stays deleted', async () => {
		const { s, bridge } = await loadStores({ 'tavrin-sessions': twoSessions() }, { rollback_session_epoch: { err: '检查点不存在: 9' } });
		expect(await s.rollbackSessionToCheckpoint('a', 9)).toEqual({ ok: false, reason: '检查点不存在: 9' });
		bridge.answer('rollback_session_epoch', { ok: { epoch: 2, summary: '', resume_text: '' }, delayMs: 20 });
		const pending = s.rollbackSessionToCheckpoint('a', 2);
		s.deleteSession('a');
		expect(await pending).toEqual({ ok: true, epoch: 2 });
		expect(Object.keys(s.sessionsData.get().sessions)).toEqual(['b']);
	});

	test('back to the previous checkpoint takes the second newest', async () => {
		const rows = (n: number) =>
			Array.from({ length: n }, (_, i) => ({ epoch: 10 - i, parent_epoch: 0, compression_level: '', summary_preview: '', created_at: '' }));
		const { s, sent, bridge } = await loadStores(
			{ 'tavrin-sessions': twoSessions() },
			{ list_session_checkpoints: { ok: rows(1) }, rollback_session_epoch: { ok: { epoch: 9, summary: 's', resume_text: '' } } }
		);
		expect(await s.rollbackSessionToPreviousCheckpoint(' ')).toEqual({ ok: false, reason: '无会话' });
		expect(await s.rollbackSessionToPreviousCheckpoint('a')).toEqual({ ok: false, reason: '没有可回退的检查点' });
		expect(sent('rollback_session_epoch')).toEqual([]);
		bridge.answer('list_session_checkpoints', { ok: rows(3) });
		expect(await s.rollbackSessionToPreviousCheckpoint('a')).toEqual({ ok: true, epoch: 9 });
		expect(sent('rollback_session_epoch').map((i) => i.args.targetEpoch)).toEqual([9]);
		bridge.answer('list_session_checkpoints', { err: 'poisoned lock: another task failed inside' });
		await expect(s.rollbackSessionToPreviousCheckpoint('a')).rejects.toBe('poisoned lock: another task failed inside');
	});

	test("the latest workspace checkpoint: looked up by the session's folder, else the live one", async () => {
		const cp = { session_id: 'other', epoch: 4, summary_preview: ' preview ', resume_text: '', created_at: '' };
		const { s, sent, bridge } = await loadStores({ 'tavrin-sessions': twoSessions([]) }, { latest_workspace_checkpoint: { ok: cp } });
		expect(await s.peekLatestWorkspaceCheckpoint('b')).toBeNull();
		s.workDir.set(' /live ');
		expect(await s.peekLatestWorkspaceCheckpoint('b')).toEqual(cp);
		expect(await s.peekLatestWorkspaceCheckpoint('a')).toEqual(cp);
		expect(await s.peekLatestWorkspaceCheckpoint('missing')).toEqual(cp);
		expect(sent('latest_workspace_checkpoint').map((i) => i.args)).toEqual([
			{ workDir: '/live', excludeSessionId: 'b' },
			{ workDir: '/w', excludeSessionId: 'a' },
			{ workDir: '/live', excludeSessionId: null }
		]);
		bridge.answer('latest_workspace_checkpoint', { err: 'io' });
		expect(await s.peekLatestWorkspaceCheckpoint('a')).toBeNull();
	});

	test('loading the latest checkpoint into a session: reasons, then one imported message', async () => {
		const cp = { session_id: 'other', epoch: 4, summary_preview: ' preview ', resume_text: '', created_at: '' };
		const { s, sent, bridge, advance } = await loadStores(
			{
				'tavrin-sessions': storedSessions(
					{ full: session('full', { messages: [user('u', 'q')], workDirPath: '/w' }), empty: session('empty', { workDirPath: '/w' }) },
					'full'
				)
			},
			{ latest_workspace_checkpoint: { ok: null } }
		);
		expect(await s.applyLatestWorkspaceCheckpoint(' ')).toEqual({ ok: false, reason: '无会话' });
		expect(await s.applyLatestWorkspaceCheckpoint('gone')).toEqual({ ok: false, reason: '会话不存在' });
		expect(await s.applyLatestWorkspaceCheckpoint('full')).toEqual({ ok: false, reason: '会话已有内容' });
		expect(sent()).toEqual([]);
		expect(await s.applyLatestWorkspaceCheckpoint('empty')).toEqual({ ok: false, reason: '没有可载入的检查点' });
		bridge.answer('latest_workspace_checkpoint', { ok: cp });
		advance(3);
		expect(await s.applyLatestWorkspaceCheckpoint('empty')).toEqual({ ok: true, epoch: 4 });
		expect(s.currentSessionId.get()).toBe('empty');
		expect(s.sessionsData.get().sessions.empty.messages).toEqual([
			{ id: `checkpoint-import-4-${T0 + 3}`, type: 'message', role: 'assistant', content: '已载入上一检查点 #4。\n\npreview' }
		]);
	});
});
