// The reply's save-as-prompt action and saving a card to the prompt library.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { loadStores, reply, session, settle, storedSessions, user } from '../../../tests/session-store-setup';

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

const one = (messages: unknown[], extra: Record<string, unknown> = {}) => storedSessions({ a: session('a', { messages, ...extra }) }, 'a');
const sediments = (s: any) => s.getSession('a').messages.filter((i: any) => i.type === 'sediment');

describe('opening a card', () => {
	test.each([
		[
			'candidate first',
			[user('u', '问'), reply('r', 'x'.repeat(60))],
			{ sedimentCandidate: { title: '候选', content: '候选正文', updatedAt: 1 } },
			{ title: '候选', content: '候选正文' }
		],
		[
			'built from the exchange',
			[user('u', '整理依赖'), reply('r', '好'.repeat(40))],
			{},
			{ title: '整理依赖', content: ['## 任务', '整理依赖', '', '## 结果', '好'.repeat(40)].join('\n') }
		],
		[
			'fallback for a 20 to 39 character answer',
			[user('u', '整理依赖'), reply('r', '好'.repeat(25))],
			{},
			{ title: '整理依赖', content: ['## 任务', '整理依赖', '', '## 结果', '好'.repeat(25)].join('\n') }
		],
		['nothing for a short answer', [user('u', '整理依赖'), reply('r', '好'.repeat(19))], {}, null],
		['nothing without a task', [reply('r', '好'.repeat(60))], {}, null]
	])('%s', async (_name, messages, extra, want) => {
		const { s } = await loadStores({ 'tavrin-sessions': one(messages, extra) });
		const id = s.openSedimentCard();
		const cards = sediments(s);
		if (!want) {
			expect(id).toBeNull();
			expect(cards).toEqual([]);
			return;
		}
		expect(cards).toHaveLength(1);
		expect(cards[0]).toMatchObject({ id, ...want, status: 'idle' });
	});

	test('two clicks add one card; once saved, a click adds a new one', async () => {
		const { s } = await loadStores({ 'tavrin-sessions': one([user('u', '问'), reply('r', '答'.repeat(60))]) });
		const first = s.openSedimentCard();
		expect(s.openSedimentCard()).toBe(first);
		expect(sediments(s)).toHaveLength(1);
		s.patchItem(first!, { status: 'saved' }, 'a');
		const second = s.openSedimentCard();
		expect(second).not.toBe(first);
		expect(sediments(s)).toHaveLength(2);
	});
});

describe('saving a card', () => {
	const setup = async (table: Record<string, unknown>) => {
		const loaded = await loadStores(
			{
				'tavrin-sessions': one([user('u', '问'), reply('r', '答'.repeat(60))], {
					sedimentCandidate: { title: 'T'.repeat(300), content: 'c'.repeat(6000), updatedAt: 1 }
				})
			},
			{ track_usage: { ok: null }, ...table } as any
		);
		const id = loaded.s.openSedimentCard()!;
		const item = sediments(loaded.s)[0];
		return { ...loaded, id, item };
	};

	test.each([
		[
			'personal: create only',
			false,
			{ create_prompt: { ok: { id: 'p1' } } },
			{ status: 'saved', promptId: 'p1', errorText: '' },
			['create_prompt'],
			{ kind: 'ok', explore: '0' }
		],
		[
			'explore: create, then submit',
			true,
			{ create_prompt: { ok: { id: 'p1' } }, submit_explore: { ok: {} } },
			{ status: 'saved', promptId: 'p1', errorText: '' },
			['create_prompt', 'submit_explore'],
			{ kind: 'ok', explore: '1' }
		],
		['create refused', true, { create_prompt: { err: '标题不能为空' } }, { status: 'error', errorText: '标题不能为空' }, ['create_prompt'], { kind: 'fail' }],
		[
			'submit refused after create',
			true,
			{ create_prompt: { ok: { id: 'p1' } }, submit_explore: { err: '未登录' } },
			{ status: 'error', errorText: '未登录' },
			['create_prompt', 'submit_explore'],
			{ kind: 'fail' }
		]
	])('%s', async (_name, explore, table, want, cmds, usage) => {
		const { s, sent, id, item } = await setup(table);
		const done = s.saveSediment('a', item, explore);
		expect(sediments(s)[0].status).toBe('saving');
		await done;
		await settle();
		expect(sediments(s)[0]).toMatchObject({ id, ...want });
		expect(
			sent()
				.map((c) => c.cmd)
				.filter((c) => c === 'create_prompt' || c === 'submit_explore')
		).toEqual(cmds);
		const args = sent('create_prompt')[0].args.args;
		expect(args).toEqual({ title: 'T'.repeat(255), content: 'c'.repeat(5000), description: '来自 Tavrin 会话', tags: ['tavrin'] });
		if (cmds.includes('submit_explore')) expect(sent('submit_explore')[0].args.args).toEqual({ prompt_id: 'p1' });
		const track = sent('track_usage').find((c) => c.args.action === 'tavrin_sediment_save');
		expect(track?.args.context).toMatchObject(usage);
		expect(s.peekSedimentCandidate('a') === null).toBe(want.status === 'saved');
	});
});
