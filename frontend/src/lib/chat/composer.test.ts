// The composer's history, image limits and attach-menu texts.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	dataUrlRefusal,
	filterServers,
	filterSkills,
	historyBack,
	historyForward,
	imageRefusal,
	pushComposerHistory,
	readComposerHistory,
	serverAvatar,
	serverLine,
	skillFillText,
	type HistoryBrowse
} from '$lib/chat/composer';
import type { McpServerView } from '$lib/api/types';
import { useStorage } from '../../../tests/memory-storage';

const KEY = 'tavrin-composer-history';

afterEach(() => vi.unstubAllGlobals());

describe('composer history', () => {
	it.each([
		['absent', undefined, []],
		['unreadable', '{not json', []],
		['not a list', '{"a":1}', []],
		['mixed entries', JSON.stringify(['b', 3, '  ', null, 'a']), ['b', 'a']]
	])('reads %s storage', (_name, stored, expected) => {
		useStorage(stored === undefined ? {} : { [KEY]: stored });
		expect(readComposerHistory()).toEqual(expected);
	});

	it('keeps 50 distinct texts, newest first, moving a repeat to the front', () => {
		const storage = useStorage();
		for (let i = 1; i <= 51; i++) pushComposerHistory(`msg ${i}`);
		let list = readComposerHistory();
		expect(list.length).toBe(50);
		expect(list[0]).toBe('msg 51');
		expect(list).not.toContain('msg 1');
		pushComposerHistory('  msg 10 ');
		pushComposerHistory('   ');
		list = JSON.parse(storage.getItem(KEY)!);
		expect(list[0]).toBe('msg 10');
		expect(list.filter((e: string) => e === 'msg 10').length).toBe(1);
		expect(list.length).toBe(50);
	});

	it('ignores a refused storage', () => {
		vi.stubGlobal('localStorage', {
			getItem: () => {
				throw new Error('refused');
			},
			setItem: () => {
				throw new Error('refused');
			}
		});
		expect(() => pushComposerHistory('x')).not.toThrow();
		expect(readComposerHistory()).toEqual([]);
	});

	it('walks the arrow-key sequence', () => {
		const history = ['last', 'before'];
		let state: HistoryBrowse = { index: -1, saved: '' };
		const steps: (string | null)[] = [];
		const up = (text: string) => {
			const r = historyBack(state, text, history, false);
			if (r) state = r.state;
			steps.push(r ? r.text : null);
			return r?.text ?? text;
		};
		const down = (text: string) => {
			const r = historyForward(state, history, false);
			if (r) state = r.state;
			steps.push(r ? r.text : null);
			return r?.text ?? text;
		};
		let text = up('');
		text = up(text);
		text = up(text);
		text = down(text);
		text = down(text);
		down(text);
		expect(steps).toEqual(['last', 'before', 'before', 'last', '', null]);
		expect(state.index).toBe(-1);
		// Typed text, an edit in progress or an empty history leave the key alone.
		expect(historyBack({ index: -1, saved: '' }, 'typed', history, false)).toBeNull();
		expect(historyBack({ index: -1, saved: '' }, '', history, true)).toBeNull();
		expect(historyBack({ index: -1, saved: '' }, '', [], false)).toBeNull();
		expect(historyForward({ index: 0, saved: '' }, history, true)).toBeNull();
	});
});

describe('image limits', () => {
	it.each([
		[6_291_456, 0, null],
		[6_291_457, 0, '图片超过 6MB，未添加'],
		[6.5 * 1024 * 1024, 9, '图片超过 6MB，未添加'],
		[1000, 8, null],
		[1000, 9, '']
	])('a file of %i bytes with %i pending', (size, pending, expected) => {
		expect(imageRefusal(size, pending)).toBe(expected);
	});

	it.each([
		['data:image/png;base64,' + 'A'.repeat(5_999_978), null],
		['data:image/png;base64,' + 'A'.repeat(5_999_979), '图片超过 6MB，未添加'],
		[null, ''],
		['', '']
	])('a data URL of the right length passes', (url, expected) => {
		expect(dataUrlRefusal(url)).toBe(expected);
	});
});

describe('attach menu', () => {
	const skill = (over: Partial<Parameters<typeof skillFillText>[0]> = {}) => ({
		slug: 'weekly-report',
		title: '周报',
		description: '',
		scope: 'workspace',
		rel_path: '.tavrin/skills/weekly-report/SKILL.md',
		...over
	});

	it.each([
		[skill({ description: '  汇总本周提交  ' }), '请按工作区 Skill「周报」执行（汇总本周提交）。Skill 路径：.tavrin/skills/weekly-report/SKILL.md'],
		[skill({ scope: 'user', description: '   ' }), '请按本机 Skill「周报」执行。Skill 路径：.tavrin/skills/weekly-report/SKILL.md'],
		[skill({ description: '字'.repeat(90) }), `请按工作区 Skill「周报」执行（${'字'.repeat(80)}）。Skill 路径：.tavrin/skills/weekly-report/SKILL.md`]
	])('fill sentence %#', (s, expected) => {
		expect(skillFillText(s)).toBe(expected);
	});

	it('searches skills and servers in their own fields', () => {
		const skills = [skill(), skill({ slug: 'lint', title: 'Lint', description: 'Runs ESLint' })];
		expect(filterSkills(skills, '  ESLINT ').map((s) => s.slug)).toEqual(['lint']);
		expect(filterSkills(skills, 'weekly').map((s) => s.slug)).toEqual(['weekly-report']);
		expect(filterSkills(skills, '').length).toBe(2);
		const server = (s: Pick<McpServerView, 'id' | 'label' | 'transport' | 'enabled'>): McpServerView => ({
			...s,
			command: null,
			args: [],
			env: {},
			cwd: null,
			url: null,
			auth_set: false,
			auth_masked: null
		});
		const servers = [
			server({ id: 'fs', label: 'Files', transport: 'stdio', enabled: true }),
			server({ id: 'web', label: '', transport: 'http', enabled: false })
		];
		expect(filterServers(servers, 'HTTP').map((s) => s.id)).toEqual(['web']);
		expect(filterServers(servers, 'file').map((s) => s.id)).toEqual(['fs']);
		expect([serverAvatar(servers[0]), serverAvatar(servers[1]), serverAvatar({ id: ' ', label: ' ' })]).toEqual(['F', 'W', '?']);
		expect(servers.map(serverLine)).toEqual(['stdio', 'http · 停用']);
	});
});
