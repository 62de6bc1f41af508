// The pure texts of the transcript: titles, history, relative times, the
// save-as-prompt text and the scene catalogue's lookups.
import { describe, expect, test } from 'vitest';
import { folderKey, normPath } from '$lib/paths';
import { findSceneByTitle, matchSceneByText, matureScenes, migrateSedimentWording, quickStartCards, sceneSedimentText, sceneVerdict } from '$lib/scenes';
import type { ChatSession, SessionItem } from '$lib/stores/session-types';
import { formatRelativeTime, historyFromItems, sedimentPayloadOf, summarizeSessionTitle } from '$lib/stores/session-text';

const merge = matureScenes.find((s) => s.id === 'merge-ready-auto')!;
const recover = matureScenes.find((s) => s.id === 'debug-recover-auto')!;
const checkpoint = matureScenes.find((s) => s.id === 'checkpoint-resume')!;

describe('summarizeSessionTitle', () => {
	test.each<[string, string | null | undefined, string]>([
		['empty', '', '新会话'],
		['missing', undefined, '新会话'],
		['only a fenced code block', '```ts\nconst a = 1;\n```', '新会话'],
		['cut at the full stop, polite prefix removed', '帮我把这个函数改成异步的。谢谢', '这个函数改成异步的'],
		['a full-width comma does not cut', '修一下登录页，顺便看看样式', '修一下登录页，顺便看看样式'],
		['20 characters without marks: 16 and an ellipsis', '一二三四五六七八九十一二三四五六七八九十', '一二三四五六七八九十一二三四五六…'],
		['a mark at index 3 does not cut', '看一下！然后把测试都跑一遍再说', '看一下！然后把测试都跑一遍再说'],
		['a mark at index 48 does not cut', 'a'.repeat(48) + '!', 'a'.repeat(16) + '…'],
		['a mark at index 5 cuts', 'abcde? rest', 'abcde'],
		['inline code becomes a space', '改 `foo()` 的返回值', '改 的返回值'],
		['the 16-code-point cut counts an astral character once', '😀'.repeat(17), '😀'.repeat(16) + '…'],
		['"请" prefix', '请 检查日志', '检查日志'],
		['"帮忙对" prefix', '帮忙对配置做个检查', '配置做个检查'],
		['a prefix alone stays', '帮我', '帮我'],
		['suite run prefix, full-width colon', '执行套件：每日巡检', '每日巡检'],
		['agent run prefix, ASCII colon and spaces', '执行智能体:  发布助手', '发布助手'],
		['a run prefix alone stays', '执行套件：', '执行套件：'],
		['a review text', '请审查本次改动，重点看并发', '审查本次改动'],
		['a quick-start prompt gives its title', quickStartCards[0].prompt, '了解项目结构'],
		['a text starting with a quick-start prompt', quickStartCards[4].prompt + '把登录改成 OAuth', '拆解一个改动'],
		['a deliverable file names its scene', '看看 tavrin-checkpoint.json 里进度', '长任务检查点续跑']
	])('%s', (_name, input, title) => {
		expect(summarizeSessionTitle(input)).toBe(title);
	});
});

describe('formatRelativeTime', () => {
	const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
	const ago = (ms: number) => now - ms;
	test.each<[string, number, string]>([
		['59 s', ago(59_000), '刚刚'],
		['a time in the future', now + 5_000, '刚刚'],
		['60 s', ago(60_000), '1分钟前'],
		['59 min 59 s', ago(3_599_000), '59分钟前'],
		['1 h', ago(3_600_000), '1小时前'],
		['23 h', ago(23 * 3_600_000), '23小时前'],
		['36 h', ago(36 * 3_600_000), '昨天'],
		['48 h', ago(48 * 3_600_000), '2天前'],
		['6 days 23 h', ago((7 * 24 - 1) * 3_600_000), '6天前'],
		['7 days, same year', ago(7 * 24 * 3_600_000), '6/8'],
		['an earlier year', new Date(2025, 11, 3, 9, 0).getTime(), '2025/12/3'],
		['zero', 0, ''],
		['negative', -5, ''],
		['not a number', NaN, ''],
		['infinite', Infinity, '']
	])('%s', (_name, time, text) => {
		expect(formatRelativeTime(time, now)).toBe(text);
	});
});

let ids = 0;
const msg = (role: 'user' | 'assistant', content: string, extra: Record<string, unknown> = {}): SessionItem => ({
	id: `i${++ids}`,
	type: 'message',
	role,
	content,
	...extra
});
const tool = (): SessionItem => ({ id: `i${++ids}`, type: 'tool', name: 'read_file', done: true, error: false, summary: '', detail: 'x' });

describe('history sent with a message', () => {
	test('a stopped reply drops itself and its question; errors and other items are never sent', () => {
		const items = [
			msg('user', 'A'),
			tool(),
			msg('assistant', 'B', { stopped: true }),
			msg('user', 'C'),
			msg('assistant', 'broke', { error: true }),
			msg('assistant', 'D'),
			{ id: 'p', type: 'plan', title: 't', phase: 'approved', steps: [] } as SessionItem,
			{ id: 's', type: 'sediment', title: 't', content: 'c', status: 'idle' } as SessionItem
		];
		expect(historyFromItems(items)).toEqual([
			{ role: 'user', content: 'C' },
			{ role: 'assistant', content: 'D' }
		]);
	});

	test('the stop tail is removed; images ride along; empty messages go', () => {
		const items = [
			msg('user', '  ', { images: ['data:image/png;base64,AAAA'] }),
			msg('assistant', 'partial answer\n\n— 已停止生成  \n'),
			msg('user', '   '),
			msg('assistant', '\n\n— 已停止生成'),
			msg('user', 'last', { images: [] })
		];
		expect(historyFromItems(items)).toEqual([
			{ role: 'user', content: '', images: ['data:image/png;base64,AAAA'] },
			{ role: 'assistant', content: 'partial answer' },
			{ role: 'user', content: 'last' }
		]);
	});

	test('a user message whose reply has not come yet is sent', () => {
		expect(historyFromItems([msg('user', 'Q'), tool()])).toEqual([{ role: 'user', content: 'Q' }]);
	});
});

function session(messages: SessionItem[], title = '新会话'): ChatSession {
	return { id: 's1', title, createdAt: 1, updatedAt: 1, messages };
}

describe('save-as-prompt text', () => {
	const answer = (n: number) => '答'.repeat(n);

	test.each<[string, number, number | undefined, boolean]>([
		['39 characters with the default threshold', 39, undefined, false],
		['40 characters with the default threshold', 40, undefined, true],
		['20 characters with threshold 20', 20, 20, true],
		['19 characters with threshold 20', 19, 20, false]
	])('%s', (_name, length, minAssistant, kept) => {
		const s = session([msg('user', '整理依赖'), msg('assistant', answer(length))]);
		expect(sedimentPayloadOf(s, { minAssistant }) !== null).toBe(kept);
	});

	test('the plain form: title from the task, code blocks marked, answer collapsed', () => {
		const task = '把这段改成异步：\n```js\nfoo()\n```\n然后跑测试   \n谢谢';
		const s = session([msg('user', task), msg('assistant', 'ok'.repeat(25) + '\n\n  done'), msg('assistant', 'failed', { error: true })]);
		expect(sedimentPayloadOf(s)).toEqual({
			title: '把这段改成异步： 然后跑测试 谢谢',
			content: ['## 任务', '把这段改成异步：\n\n[代码块]\n\n然后跑测试\n谢谢', '', '## 结果', 'ok'.repeat(25) + ' done'].join('\n')
		});
	});

	test('a named session keeps its title; the answer may be given instead', () => {
		const s = session([msg('user', 'task'), msg('assistant', 'short')], '  发布  流程 ');
		expect(sedimentPayloadOf(s, { assistantOverride: '  ' + answer(20) + ' ', minAssistant: 20 })).toEqual({
			title: '发布 流程',
			content: ['## 任务', 'task', '', '## 结果', answer(20)].join('\n')
		});
		expect(sedimentPayloadOf(session([msg('assistant', answer(50))]))).toBeNull();
	});

	// Only the start of a long answer is read; it must read as the whole answer collapsed.
	test.each<[string, string]>([
		['a long answer', 'word '.repeat(100_000)],
		['white space runs longer than what is shown', ' \n\t'.repeat(2000) + 'a' + ' '.repeat(5000) + 'b'.repeat(2000)],
		['a run of white space across the 800th character', 'c'.repeat(799) + ' \n '.repeat(300) + 'd'.repeat(10)],
		['white space ending right after what is shown', 'e'.repeat(800) + ' '.repeat(3000)],
		['short of what is shown after collapsing', 'f '.repeat(300) + '   ' + 'g  '.repeat(500)]
	])('the answer shown is the start of the whole answer collapsed: %s', (_name, reply) => {
		const content = sedimentPayloadOf(session([msg('user', '写报告'), msg('assistant', reply)]))!.content;
		expect(content.split('## 结果\n')[1]).toBe(reply.replace(/\s+/g, ' ').trim().slice(0, 800));
	});

	test('a scene task gives the scene form from 20 characters on, whatever the threshold', () => {
		const s = (reply: string) => session([msg('user', merge.prompt), msg('assistant', reply)]);
		expect(sedimentPayloadOf(s(answer(19)))).toBeNull();
		const verdict = `审查完成，结论 MERGE_BLOCK，存在硬编码密钥。`;
		expect(sedimentPayloadOf(s(verdict), { minAssistant: 100 })).toEqual(sceneSedimentText(merge, verdict));
	});
});

describe('scene catalogue', () => {
	test('run report with a verdict, with a digest and with neither', () => {
		const head = [
			'# 合并前审查自动',
			'四轴审查、轻量检查、写出能否合并结论',
			'',
			'## 交付物',
			'- tavrin-merge-ready-report.md',
			'',
			'## 下次怎么跑',
			'1. 选好工作目录。',
			'2. 在「场景」→「精选」打开本项，核对目标后发送。',
			'3. 按工作区报告结论处理。'
		];
		expect(sceneSedimentText(merge, 'MERGE_OK then MERGE_BLOCK')).toEqual({
			title: '合并前审查自动',
			content: [...head, '', '## 本次结论', 'MERGE_OK'].join('\n')
		});
		const long = 'word  '.repeat(60);
		const digest = long.replace(/\s+/g, ' ').trim().slice(0, 160);
		expect(sceneSedimentText(merge, long).content).toBe([...head, '', '## 本次摘要', digest].join('\n'));
		const short = sceneSedimentText(recover, '修好了，测试已通过，报告已写入工作目录。ok').content;
		expect(short.split('\n').at(-1)).toBe('3. 按工作区报告结论处理。');
		expect(short).toContain('- tavrin-debug-recover-report.md');
		expect(sceneSedimentText(checkpoint, '').content).toContain('- tavrin-checkpoint.json\n- tavrin-checkpoint-report.md');
	});

	test("verdict words are looked for in the scene's order", () => {
		const scope = matureScenes.find((s) => s.id === 'scope-lock-audit')!;
		expect(sceneVerdict(scope, 'SCOPE_FAIL, not SCOPE_PASS')).toBe('SCOPE_PASS');
		expect(sceneVerdict(recover, 'MERGE_OK')).toBe('');
	});

	test('lookups by text and by title', () => {
		expect(matchSceneByText('只提到 tavrin-checkpoint.json')?.id).toBe('checkpoint-resume');
		expect(matchSceneByText('按「工作区硬边界巡检」来')?.id).toBe('scope-lock-audit');
		expect(matchSceneByText('  ')).toBeNull();
		expect(matchSceneByText('随便聊聊')).toBeNull();
		expect(findSceneByTitle(' 合并前审查自动 ')?.id).toBe('merge-ready-auto');
		expect(findSceneByTitle('合并前审查')).toBeNull();
		expect(findSceneByTitle('')).toBeNull();
	});

	test('older run-again sentences are brought to the current wording', () => {
		const older = ['在入口打开本场景，核对目标后发送。', '在「场景」打开本项，核对目标后发送。', '在入口打开本项，核对目标后发送。'];
		for (const sentence of older) {
			expect(migrateSedimentWording(`2. ${sentence}\n2. ${sentence}`)).toBe(
				'2. 在「场景」→「精选」打开本项，核对目标后发送。\n2. 在「场景」→「精选」打开本项，核对目标后发送。'
			);
		}
		const current = '2. 在「场景」→「精选」打开本项，核对目标后发送。';
		expect(migrateSedimentWording(current)).toBe(current);
	});

	test('prompts are joined by line feeds without a trailing one', () => {
		expect(matureScenes.map((s) => s.prompt.split('\n').length)).toEqual([7, 7, 6, 6]);
		expect(matureScenes.every((s) => !s.prompt.endsWith('\n') && !s.prompt.includes('\r'))).toBe(true);
		expect(quickStartCards.map((c) => c.id)).toEqual(['structure', 'explain', 'fix', 'review', 'breakdown']);
	});
});

describe('folder identity', () => {
	test.each<[string, string | undefined, string]>([
		['verbatim prefix and backslashes', '\\\\?\\C:\\Work\\App\\', 'C:/Work/App'],
		['trailing slashes', '/home/me/app///', '/home/me/app'],
		['no trimming', ' /srv/app ', ' /srv/app '],
		['the root stays a folder', '/', '/'],
		['empty', '', ''],
		['missing', undefined, '']
	])('normPath: %s', (_name, path, norm) => {
		expect(normPath(path)).toBe(norm);
	});

	test("case is part of a folder's identity on Linux", () => {
		expect(folderKey('/home/me/App')).not.toBe(folderKey('/home/me/app'));
		expect(folderKey('/home/me/app/')).toBe(folderKey('/home/me/app'));
	});
});
