// The library panel's rules and its operations over the real stores: the stored tab,
// the view by kind and state, list loading, scene and skill actions, and suite and
// agent runs as the back end and the transcript see them.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { libraryBody, parseLibraryKind, placeholderSteps, type LibraryBodyState, type LibraryKind } from '$lib/library/library';
import { matureScenes, quickStartCards } from '$lib/scenes';
import { loadStores, reply, session, settle, storedSessions, user } from '../../../tests/session-store-setup';

beforeEach(() => {
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});

let flushLast: (() => void) | null = null;

afterEach(() => {
	flushLast?.();
	flushLast = null;
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('placeholder steps of a run', () => {
	const descriptions = (isAgent: boolean, count?: unknown) => placeholderSteps(isAgent, count).map((s) => s.description);

	test.each([
		['no step count', undefined, ['步骤 1']],
		['0', 0, ['步骤 1']],
		['negative', -4, ['步骤 1']],
		['not a number', Number.NaN, ['步骤 1']],
		['text', '3', ['步骤 1']],
		['3', 3, ['步骤 1', '步骤 2', '步骤 3']],
		['the whole part of 2.9', 2.9, ['步骤 1', '步骤 2']]
	])('a suite with %s', (_, count, want) => {
		expect(descriptions(false, count)).toEqual(want);
	});

	test('every step is pending; an agent has one preparing step whatever its count; a huge count is bounded', () => {
		expect(placeholderSteps(false, 3).every((s) => s.status === 'pending')).toBe(true);
		expect(placeholderSteps(true, 5)).toEqual([{ description: '准备执行…', status: 'pending' }]);
		const many = placeholderSteps(false, 1e9);
		expect(many).toHaveLength(1000);
		expect(many.at(-1)!.description).toBe('步骤 1000');
	});
});

describe('the stored tab', () => {
	test.each([
		[undefined, 'scenes'],
		[null, 'scenes'],
		['foo', 'scenes'],
		['', 'scenes'],
		['Suites', 'scenes'],
		['scenes', 'scenes'],
		['suites', 'suites'],
		['agents', 'agents'],
		['skills', 'skills']
	])('%s opens on %s', (raw, want) => {
		expect(parseLibraryKind(raw)).toBe(want);
	});

	test('the panel reads the stored tab and stores each selection', async () => {
		const { storage } = await loadStores({ 'tavrin-library-kind': 'agents' });
		const { LibraryPanelState } = await import('$lib/library/panel.svelte');
		const panel = new LibraryPanelState();
		expect(panel.kind).toBe('agents');
		panel.selectKind('skills');
		expect(storage.getItem('tavrin-library-kind')).toBe('skills');
		await loadStores({ 'tavrin-library-kind': 'foo' });
		const again = await import('$lib/library/panel.svelte');
		expect(new again.LibraryPanelState().kind).toBe('scenes');
	});
});

describe('the view by kind and state', () => {
	const state = (extra: Partial<LibraryBodyState> = {}): LibraryBodyState => ({ signedIn: true, loading: false, listError: '', count: 0, ...extra });

	test.each<[LibraryKind, Partial<LibraryBodyState>, string]>([
		['scenes', { signedIn: false, loading: true, listError: 'x' }, 'scenes'],
		['skills', { signedIn: false, loading: true }, 'loading'],
		['skills', { signedIn: false, listError: '网络异常' }, 'error'],
		['skills', { signedIn: false }, 'empty'],
		['skills', { signedIn: false, count: 2 }, 'rows'],
		['suites', { signedIn: false, loading: true, listError: 'x', count: 3 }, 'need-token'],
		['agents', { signedIn: false, count: 3 }, 'need-token'],
		['suites', { loading: true, listError: 'x', count: 3 }, 'loading'],
		['suites', { listError: 'x', count: 3 }, 'error'],
		['agents', {}, 'empty'],
		['agents', { count: 1 }, 'rows']
	])('%s with %o shows %s', (kind, extra, want) => {
		expect(libraryBody(kind, state(extra))).toBe(want);
	});
});

const SIGNED_IN = { api_token_set: true, active_profile_id: 'p1', llm_profiles: [{ id: 'p1', model: 'm' }], local_vision: { enabled: false } };

async function rig(messages: unknown[] = [], table = {}, config: Record<string, unknown> = SIGNED_IN) {
	const loaded = await loadStores(
		{ 'tavrin-sessions': storedSessions({ a: session('a', { title: '旧题', messages }) }, 'a') },
		{ run_suite: { ok: null }, run_agent: { ok: null }, send_message: { ok: null }, track_usage: { ok: null }, cancel_generation: { ok: null }, ...table }
	);
	const { s } = loaded;
	s.config.set(config as never);
	flushLast = () => s.flushSessionPersist();
	const { LibraryPanelState } = await import('$lib/library/panel.svelte');
	const panel = new LibraryPanelState();
	const commands = () =>
		loaded
			.sent()
			.filter((i) => i.cmd !== 'track_usage')
			.map((i) => i.cmd);
	const usage = () => loaded.sent('track_usage').map((i) => i.args);
	const items = (sid = s.currentSessionId.get()!) => s.getSession(sid)!.messages;
	return { ...loaded, panel, commands, usage, items, emit: s.handleAgentEvent };
}

describe('suite and agent runs', () => {
	test('not signed in: the run-error box says so and nothing is sent or appended', async () => {
		const r = await rig([user('u1', '早先')], {}, { api_token_set: false });
		await r.panel.runSuiteRow({ id: 's-1', title: '周报', description: null, tags: [], step_count: 2, updated_at: '' });
		expect(r.panel.runError).toBe('连接 Orbelwright 账号后即可运行');
		expect(r.commands()).toEqual([]);
		expect(r.s.currentSessionId.get()).toBe('a');
		expect(r.items().map((i) => i.id)).toEqual(['u1']);
		expect(r.s.streamState.isStreaming).toBe(false);
	});

	test('a suite row runs in a fresh session: message, approved plan of placeholder steps, run_suite with the id only', async () => {
		const r = await rig([user('u1', '早先'), reply('r1', '答')], { run_suite: { ok: null, delayMs: 50 } });
		r.panel.runError = '旧的错';
		const run = r.panel.runSuiteRow({ id: 'team/周报 1', title: '周报', description: null, tags: [], step_count: 3, updated_at: '' });
		const sid = r.s.currentSessionId.get()!;
		expect(sid).not.toBe('a');
		expect(r.panel.runError).toBe('');
		expect(r.s.streamState.isStreaming).toBe(true);
		expect(r.s.streamState.streamSessionId).toBe(sid);
		const [message, plan] = r.items(sid);
		expect(message).toMatchObject({ type: 'message', role: 'user', content: '执行套件：周报' });
		expect(plan).toMatchObject({ type: 'plan', title: '周报', phase: 'approved' });
		expect(plan).not.toHaveProperty('planId');
		expect(plan.type === 'plan' && plan.steps).toEqual([1, 2, 3].map((n) => ({ description: `步骤 ${n}`, status: 'pending' })));
		expect(r.sent('run_suite').map((i) => i.args)).toEqual([{ id: 'team/周报 1' }]);
		r.emit({ type: 'plan_step_start', index: 0, description: '收集' });
		r.emit({ type: 'plan_step_done', index: 0, description: '收集' });
		r.emit({ type: 'done', response: '周报写好了' });
		await run;
		const after = r.items(sid);
		expect(after[1].type === 'plan' && after[1].steps.map((s) => [s.description, s.status])).toEqual([
			['收集', 'done'],
			['步骤 2', 'pending'],
			['步骤 3', 'pending']
		]);
		expect(r.items('a').map((i) => i.id)).toEqual(['u1', 'r1']);
	});

	test('the manual run goes into the current session; on the agents tab as an agent with one step', async () => {
		const r = await rig([user('u1', '早先')]);
		r.panel.selectKind('agents');
		r.panel.manualText = '  整理助手  ';
		const run = r.panel.runManual();
		expect(r.s.currentSessionId.get()).toBe('a');
		expect(r.sent('run_agent').map((i) => i.args)).toEqual([{ id: '整理助手' }]);
		const [, message, plan] = r.items();
		expect(message).toMatchObject({ content: '执行智能体：整理助手' });
		expect(plan.type === 'plan' && plan.steps).toEqual([{ description: '准备执行…', status: 'pending' }]);
		await run;
		r.panel.manualText = '   ';
		await r.panel.runManual();
		expect(r.sent('run_agent')).toHaveLength(1);
	});

	test('a run that resolves while its turn still runs ends it as stopped: tools stopped, plan interrupted', async () => {
		const r = await rig([], { run_suite: { ok: null, delayMs: 20 } });
		const run = r.panel.runRemote('s-1', '周报', false, 3);
		r.emit({ type: 'plan_step_start', index: 0, description: '收集' });
		r.emit({ type: 'tool_start', name: 'run_command', call_id: 'c1' });
		await run;
		expect(r.s.streamState.isStreaming).toBe(false);
		const items = r.items();
		const plan = items.find((i) => i.type === 'plan');
		expect(plan?.type === 'plan' && plan.steps.map((s) => s.status)).toEqual(['failed', 'skipped', 'skipped']);
		expect(items.find((i) => i.type === 'tool')).toMatchObject({ done: true, summary: '已停止' });
		expect(items.at(-1)).toMatchObject({ role: 'assistant', stopped: true });
	});

	test('a run that ended with its done is left alone when the command resolves', async () => {
		const r = await rig([], { run_suite: { ok: null, delayMs: 20 } });
		const run = r.panel.runRemote('s-1', '周报', false, 1);
		r.emit({ type: 'plan_step_start', index: 0, description: '收集' });
		r.emit({ type: 'plan_step_done', index: 0, description: '收集' });
		r.emit({ type: 'token', text: '好了' });
		r.emit({ type: 'done', response: '好了' });
		await run;
		expect(r.items().at(-1)).toMatchObject({ role: 'assistant', content: '好了' });
		expect(r.items().at(-1)).not.toHaveProperty('stopped');
	});

	test('a run resolving after its session lost the turn to another one leaves that turn running', async () => {
		const r = await rig([], { run_suite: { ok: null, delayMs: 20 } });
		const run = r.panel.runRemote('s-1', '周报', false, 1);
		r.emit({ type: 'done', response: '好了' });
		r.s.streamState.beginTurn('other');
		await run;
		expect(r.s.streamState.isStreaming).toBe(true);
		expect(r.s.streamState.streamSessionId).toBe('other');
	});

	test.each([
		['401 Unauthorized', '账号未连接或已失效，请先连接 Orbelwright', false],
		['已有生成任务在进行，请先停止或等待完成', '已有生成任务在进行，请先停止或等待完成', true],
		['platform: 404 not found', '未找到该套件或智能体，请核对 ID', true],
		['request timed out', '网络异常，请稍后重试', true]
	])('a refusal "%s" ends the turn and shows "%s"; error reply in the transcript: %s', async (raw, shown, replied) => {
		const r = await rig([], { run_suite: { err: raw } });
		await r.panel.runRemote('s-1', '周报', false, 2);
		expect(r.s.streamState.isStreaming).toBe(false);
		expect(r.panel.runError).toBe(shown);
		const items = r.items();
		expect(items.slice(0, 2).map((i) => i.type)).toEqual(['message', 'plan']);
		expect(items.slice(2)).toEqual(replied ? [expect.objectContaining({ role: 'assistant', content: shown, error: true })] : []);
	});

	test('nothing starts while a turn streams', async () => {
		const r = await rig([user('u1', '早先')]);
		r.s.streamState.beginTurn('a');
		r.panel.selectKind('suites');
		r.panel.manualText = 's-1';
		await r.panel.runManual();
		await r.panel.runSuiteRow({ id: 's-1', title: '周报', description: null, tags: [], step_count: 1, updated_at: '' });
		await r.panel.sendRecommendedScene(quickStartCards[0]);
		r.panel.fillMatureScene(matureScenes[0]);
		r.panel.useSkill({ slug: 'k', title: 'K', description: '', version: '1', install_phrase: '装上 K', sync_phrase: '', price_display: '' });
		await settle();
		expect(r.commands()).toEqual([]);
		expect(r.usage()).toEqual([]);
		expect(r.s.composerFillRequest.get()).toBeNull();
		expect(r.s.currentSessionId.get()).toBe('a');
		expect(r.items().map((i) => i.id)).toEqual(['u1']);
	});
});

describe('scenes and skills', () => {
	test('a mature scene fills the composer, records its run and sends nothing', async () => {
		const r = await rig();
		const scene = matureScenes[2];
		r.panel.fillMatureScene(scene);
		await settle();
		expect(r.s.composerFillRequest.get()?.text).toBe(scene.prompt);
		expect(r.usage()).toEqual([{ action: 'tavrin_scene_run', context: { client: expect.any(String), scene: scene.id, from: 'library_mature' } }]);
		expect(r.commands()).toEqual([]);
		expect(r.items()).toEqual([]);
	});

	test('a recommended scene is sent at once with the history before it, the plan mode and the session only', async () => {
		const r = await rig([user('u1', '早先'), reply('r1', '早先的答')]);
		r.s.planMode.set('on');
		const scene = quickStartCards[1];
		await r.panel.sendRecommendedScene(scene);
		expect(r.sent('send_message').map((i) => i.args)).toEqual([
			{
				message: scene.prompt,
				images: null,
				history: [
					{ role: 'user', content: '早先' },
					{ role: 'assistant', content: '早先的答' }
				],
				planMode: 'on',
				profileId: null,
				model: null,
				chatSessionId: 'a',
				resume: false,
				rewindToUser: null,
				rewindDrop: false,
				recording: null
			}
		]);
		expect(r.items().at(-1)).toMatchObject({ role: 'user', content: scene.prompt });
		expect(r.s.streamState.isStreaming).toBe(true);
		expect(r.s.turnOrigin.get()).toBe('scene');
		expect(r.s.lastUserMessage.get()).toBe(scene.prompt);
		expect(r.usage()).toEqual([
			expect.objectContaining({ action: 'tavrin_scene_run', context: expect.objectContaining({ scene: scene.id, from: 'library' }) })
		]);
	});

	test('a refused scene send ends the turn with an error reply of the text unchanged', async () => {
		const r = await rig([], { send_message: { err: '已有生成任务在进行，请先停止或等待完成' } });
		await r.panel.sendRecommendedScene(quickStartCards[0]);
		expect(r.s.streamState.isStreaming).toBe(false);
		expect(r.items().map((i) => (i.type === 'message' ? [i.role, i.content, i.error ?? false] : i.type))).toEqual([
			['user', quickStartCards[0].prompt, false],
			['assistant', '已有生成任务在进行，请先停止或等待完成', true]
		]);
	});

	test('a skill fills its install phrase and records its use; a blank phrase does nothing', async () => {
		const r = await rig();
		const skill = { slug: 'k', title: 'K', description: '', version: '1', install_phrase: '请把 K 装进合适的 Skill 目录', sync_phrase: '', price_display: '' };
		r.panel.useSkill({ ...skill, install_phrase: '  ' });
		expect(r.s.composerFillRequest.get()).toBeNull();
		r.panel.useSkill(skill);
		await settle();
		expect(r.s.composerFillRequest.get()?.text).toBe(skill.install_phrase);
		expect(r.usage()).toEqual([expect.objectContaining({ action: 'tavrin_skill_use', context: expect.objectContaining({ from: 'library' }) })]);
	});
});

describe('loading the lists', () => {
	const SUITES = [{ id: 's-1', title: '周报', description: null, tags: [], step_count: 2, updated_at: '' }];

	test('scenes and signed-out suites load nothing; signed-in suites load; each load clears the run error', async () => {
		const r = await rig([], { list_suites: { ok: SUITES } }, { api_token_set: false });
		r.panel.runError = '旧的错';
		await r.panel.load('scenes', true);
		await r.panel.load('suites', false);
		expect(r.commands()).toEqual([]);
		expect(r.panel.runError).toBe('');
		r.panel.runError = '旧的错';
		await r.panel.load('suites', true);
		expect(r.panel.suites).toEqual(SUITES);
		expect(r.panel.runError).toBe('');
		expect(r.panel.loading).toBe(false);
	});

	test('a failed suite list keeps its rows behind the mapped error; a failed skill list is emptied', async () => {
		const r = await rig([], { list_suites: { ok: SUITES }, list_skills: { ok: [{ slug: 'k' }] } });
		await r.panel.load('suites', true);
		await r.panel.load('skills', true);
		r.bridge.answer('list_suites', { err: 'HTTP 401 Unauthorized' });
		r.bridge.answer('list_skills', { err: 'dns lookup failed: enotfound' });
		await r.panel.load('suites', true);
		expect(r.panel.listError).toBe('账号未连接或已失效，请先连接 Orbelwright');
		expect(r.panel.suites).toEqual(SUITES);
		await r.panel.load('skills', true);
		expect(r.panel.listError).toBe('网络异常，请稍后重试');
		expect(r.panel.skills).toEqual([]);
		r.bridge.answer('list_skills', { ok: [] });
		await r.panel.load('skills', true);
		expect(r.panel.listError).toBe('');
	});

	test('a slow load that another load overtook settles nothing', async () => {
		const r = await rig([], { list_agents: { err: 'timeout', delayMs: 40 }, list_suites: { ok: SUITES, delayMs: 5 } });
		const slow = r.panel.load('agents', true);
		const fast = r.panel.load('suites', true);
		await fast;
		expect(r.panel.loading).toBe(false);
		await slow;
		expect(r.panel.listError).toBe('');
		expect(r.panel.loading).toBe(false);
	});
});
