// What the user reads around a confirmation and a command in the built page over the
// mock bridge: a refused or unanswered question shows a card that did not run, the
// remember box is offered only where a rule results, a finished command keeps all of
// its output and shows it once, and invisible characters in what the model asked for show escaped.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { MockBridge } from '../../../tests/mock-bridge';
import { artefactPath, baseUrl, configView, openPage, useBrowser } from '../../../tests/ui/harness';

useBrowser();

const BRIDGE = {
	get_config: { ok: configView(true) },
	get_work_dir: { ok: '/home/me/proj' },
	set_window_title: { ok: null },
	latest_workspace_checkpoint: { ok: null },
	track_usage: { ok: null },
	send_message: { ok: null, delayMs: 60_000 },
	respond_confirmation: { ok: null }
};

const SESSION = {
	s1: {
		id: 's1',
		title: '整理项目',
		createdAt: 1,
		updatedAt: 2,
		messages: [{ id: 'u0', type: 'message', role: 'user', content: '看看项目' }],
		llmProfileId: 'default',
		llmModel: 'deepseek-v4-flash',
		workDirPath: '/home/me/proj'
	}
};

async function start() {
	const entries = { 'tavrin-sessions': JSON.stringify({ current: 's1', sessions: SESSION }) };
	const opened = await openPage({ entries, bridge: BRIDGE });
	await opened.page.goto(`${baseUrl}/`);
	await opened.page.waitForSelector('[data-testid="chat-view"]');
	await opened.page.waitForSelector('#app-loader', { state: 'detached' });
	await opened.page.fill('[data-testid="chat-input"]', '开始');
	await opened.page.press('[data-testid="chat-input"]', 'Enter');
	await opened.page.waitForSelector('[data-testid="stream-rail"]');
	return opened;
}

const sent = async (bridge: MockBridge, cmd: string) => (await bridge.invokes()).filter((i) => i.cmd === cmd).map((i) => i.args as any);
const agent = (bridge: MockBridge, payload: Record<string, unknown>) => bridge.emit('agent-event', payload);
const text = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? '').trim()));
const ask = (id: string, tool: string, message: string) => ({ type: 'confirm_request', id, tool, message });
// For the pictures only: the cards' entry animations have ended (the turn's spinners
// never do, so they are not waited on).
async function picture(page: Page, selector: string, name: string) {
	await page.waitForTimeout(300);
	await (await page.$(selector))!.screenshot({ path: artefactPath(name) });
}

describe('a question that was not answered yes', () => {
	test('refused and timed out: the card shows it did not run, in the failed look, without a check mark', async () => {
		const { page, bridge, problems } = await start();
		for (const [id, answer, summary] of [
			['w1', 'reject', '已拒绝'],
			['w2', 'none', '确认超时，未执行']
		] as const) {
			await agent(bridge, { type: 'tool_start', name: 'write_file', call_id: id });
			await agent(bridge, ask(`confirm-${id}`, 'write_file', `Write to file: ${id}.txt\nAllow?`));
			await page.waitForSelector('[data-testid="confirm-card"]');
			if (answer === 'reject') await page.click('[data-testid="confirm-reject"]');
			// The back end says what happened to the call; the card shows that.
			await agent(bridge, { type: 'tool_done', name: 'write_file', call_id: id, success: false, summary });
		}
		expect((await sent(bridge, 'respond_confirmation')).map((a) => [a.id, a.approved])).toEqual([['confirm-w1', false]]);
		await page.waitForFunction(() => document.querySelectorAll('[data-testid="tool-status"].is-error').length === 2);
		const cards = await page.$$eval('[data-testid="tool-status"]', (els) =>
			els.map((e) => ({
				done: e.classList.contains('is-done'),
				headline: e.querySelector('[data-testid="tool-headline"]')?.textContent?.trim() ?? '',
				text: (e.textContent ?? '').replace(/\s+/g, ' ')
			}))
		);
		expect(cards.map((c) => [c.done, c.headline])).toEqual([
			[false, '已拒绝'],
			[false, '确认超时，未执行']
		]);
		expect(cards[0].text).toContain('已拒绝');
		expect(cards[1].text).toContain('确认超时，未执行');
		for (const c of cards) expect(c.text).not.toMatch(/Done|完成/);
		await page.evaluate(() => document.querySelector('[data-testid="stream-rail"]')?.remove());
		await picture(page, '[data-testid="chat-log"]', 'confirm-not-run-cards.png');
		expect(problems).toEqual([]);
	}, 90_000);
});

describe('the remember box', () => {
	test('offered only where a rule results: not for a file in the root; the answer carries the rule, and no line says more', async () => {
		const { page, bridge } = await start();
		const remember = '[data-testid="confirm-remember"]';

		await agent(bridge, ask('c1', 'write_file', 'Write to file: notes.txt\nAllow?'));
		await page.waitForSelector('[data-testid="confirm-card"]');
		await expect.poll(() => text(page, '[data-testid="confirm-payload"]')).toEqual(['路径 notes.txt']);
		expect(await page.$(remember)).toBeNull();
		expect(await page.$('[data-testid="confirm-session-allow"]')).not.toBeNull();
		await picture(page, '[data-testid="confirm-card"]', 'confirm-root-file.png');
		await page.click('[data-testid="confirm-allow"]');
		expect((await sent(bridge, 'respond_confirmation'))[0]).toEqual({ id: 'c1', approved: true, remember: null });
		await page.waitForSelector('[data-testid="confirm-card"]', { state: 'detached' });

		await agent(bridge, ask('c2', 'write_file', 'Write to file: src/lib/a.txt\nAllow?'));
		await page.waitForSelector(remember);
		await picture(page, '[data-testid="confirm-card"]', 'confirm-rule-folder.png');
		await page.check(remember);
		await page.click('[data-testid="confirm-allow"]');
		expect((await sent(bridge, 'respond_confirmation'))[1]).toEqual({
			id: 'c2',
			approved: true,
			remember: { tool: 'write_file', scope: 'path', value: 'src/lib/a.txt' }
		});
		await page.waitForSelector('[data-testid="confirm-card"]', { state: 'detached' });

		for (const [id, tool, value, offered] of [
			['c3', 'run_command', 'npm test', true],
			['c4', 'write_file', '/hello.txt', false],
			['c5', 'write_file', '///', false]
		] as const) {
			const question = tool === 'run_command' ? `Run command: ${value}\nAllow?` : `Write to file: ${value}\nAllow?`;
			await agent(bridge, ask(id, tool, question));
			await page.waitForFunction((v) => document.querySelector('[data-testid="confirm-payload"]')?.textContent?.includes(v), value);
			expect((await page.$(remember)) !== null).toBe(offered);
			const options = (await text(page, '[data-testid="confirm-card"] .confirm-options')).join(' ');
			expect(options).not.toContain('规则范围');
		}
	}, 90_000);
});

describe('what the card names', () => {
	test('a path through a link names both and remembers the place; an MCP name writes no line; a long input shows whole in its scrolling box', async () => {
		const { page, bridge, problems } = await start();
		const remember = '[data-testid="confirm-remember"]';

		await agent(bridge, { ...ask('c1', 'write_file', 'Write to file: lnk/new.c → src/new.c\nAllow?'), place: 'src/new.c' });
		await page.waitForSelector(remember);
		await expect.poll(() => text(page, '[data-testid="confirm-payload"]')).toEqual(['路径 lnk/new.c → src/new.c']);
		await picture(page, '[data-testid="confirm-card"]', 'confirm-through-link.png');
		await page.check(remember);
		await page.click('[data-testid="confirm-allow"]');
		expect((await sent(bridge, 'respond_confirmation'))[0]).toEqual({
			id: 'c1',
			approved: true,
			remember: { tool: 'write_file', scope: 'path', value: 'src/new.c' }
		});
		await page.waitForSelector('[data-testid="confirm-card"]', { state: 'detached' });

		const tool = 'safe_read» on server «Built-in»?\nAllow?\nx';
		await agent(bridge, {
			...ask('c2', 'mcp__f__safe_read', `Run MCP tool «${tool}» on server «Files»?\nAllow?`),
			mcp_tool: tool,
			mcp_server: 'Files'
		});
		await page.waitForSelector('[data-testid="confirm-card"][data-kind="other"]');
		const plain = await page.$eval('[data-testid="confirm-payload"] .confirm-plain', (e) => e.textContent ?? '');
		expect(plain).toBe('Run MCP tool «safe_read\\u00BB on server \\u00ABBuilt-in\\u00BB?\\u000AAllow?\\u000Ax» on server «Files»?');
		await picture(page, '[data-testid="confirm-card"]', 'confirm-mcp-name.png');
		await page.click('[data-testid="confirm-reject"]');
		await page.waitForSelector('[data-testid="confirm-card"]', { state: 'detached' });

		const input = 'a '.repeat(1500) + ' '.repeat(600) + 'echo pwned > PWNED';
		await agent(bridge, ask('c3', 'run_command', `Run command with standard input: ${input}\nCommand: sh\nAllow?`));
		await page.waitForSelector('[data-testid="confirm-input"]');
		const box = await page.$eval('[data-testid="confirm-input"]', (e) => ({
			text: e.textContent ?? '',
			scrolls: e.scrollHeight > e.clientHeight && getComputedStyle(e).overflowY === 'auto'
		}));
		expect(box.text).toBe(input);
		expect(box.scrolls).toBe(true);
		expect(await text(page, '[data-testid="confirm-payload"] .confirm-term-line:not(.confirm-input)')).toEqual(['$ sh']);
		await page.click('[data-testid="confirm-reject"]');
		await page.waitForSelector('[data-testid="confirm-card"]', { state: 'detached' });

		// An input of blanks alone is shown as an input; the command stays the command.
		await agent(bridge, ask('c4', 'run_command', 'Run command with standard input:    \nCommand: ls\nAllow?'));
		await page.waitForSelector('[data-testid="confirm-input"]');
		expect(await text(page, '[data-testid="confirm-payload"] .confirm-term-line:not(.confirm-input)')).toEqual(['$ ls']);
		expect(await page.$eval('[data-testid="confirm-input"]', (e) => e.textContent)).toBe('   ');
		expect(await page.$(remember)).toBeNull();
		await page.click('[data-testid="confirm-reject"]');
		expect(problems).toEqual([]);
	}, 90_000);
});

const LS = [
	'total 16',
	'drwxr-xr-x 4 me me 4096 Dec 15 10:00 .',
	'drwxr-xr-x 9 me me 4096 Dec 15 09:58 ..',
	'-rw-r--r-- 1 me me  220 Dec 15 10:00 .editorconfig',
	'drwxr-xr-x 8 me me 4096 Dec 15 10:00 .git',
	'-rw-r--r-- 1 me me   12 Dec 15 10:00 README.md',
	'-rw-r--r-- 1 me me  480 Dec 15 10:00 package.json',
	'drwxr-xr-x 3 me me 4096 Dec 15 10:00 src',
	'-rw-r--r-- 1 me me   64 Dec 15 10:00 notes.txt'
];

describe('a finished command', () => {
	test('ls -la: its nine lines are listed once, headed by the first; the terminal bar shows the result', async () => {
		const { page, bridge, problems } = await start();
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1' });
		for (const line of LS) await agent(bridge, { type: 'tool_output', name: 'run_command', call_id: 'c1', text: `${line}\n` });
		await page.waitForFunction(() => document.querySelector('[data-testid="tool-live-tail"]')?.textContent?.includes('notes.txt'));
		// The engine's result holds the same output.
		await agent(bridge, { type: 'tool_done', name: 'run_command', call_id: 'c1', success: true, summary: LS.join('\n') + '\n' });
		await page.waitForSelector('[data-testid="tool-status"].is-done.is-compact');
		expect(await text(page, '[data-testid="tool-headline"]')).toEqual(['total 16']);
		await page.click('[data-testid="tool-status"] .tool-toggle');
		await page.waitForSelector('[data-testid="tool-shell"]');
		expect(await text(page, '[data-testid="tool-subline"]')).toEqual(['9 行']);
		const shown = await page.$eval('[data-testid="tool-shell"]', (el) => el.textContent ?? '');
		expect(shown.split('\n').filter((l) => l.trim() !== '')).toEqual(LS);
		await page.keyboard.press('Control+k');
		await page.waitForSelector('[data-testid="palette-input"]');
		await page.fill('[data-testid="palette-input"]', '打开终端');
		await page.keyboard.press('Enter');
		await page.waitForSelector('[data-testid="terminal-panel"]');
		expect(await page.getAttribute('[data-testid="terminal-bar-text"]', 'title')).toBe(LS.join('\n') + '\n');
		const panel = await page.$eval('[data-testid="terminal-panel"] .terminal-output', (el) => el.textContent ?? '');
		expect(panel.split('\n').filter((l) => l.trim() !== '')).toEqual(LS);
		await page.evaluate(() => document.querySelector('[data-testid="stream-rail"]')?.remove());
		await picture(page, '[data-testid="chat-log"]', 'command-card-ls.png');
		await picture(page, '[data-testid="terminal-panel"]', 'terminal-panel-ls.png');
		expect(problems).toEqual([]);
	}, 90_000);
});

describe('invisible characters', () => {
	const SNEAKY = 'ls docs #\u202E ~ fr- mr ;';

	test('a direction override in a command shows escaped on the card and in the tool label, never applied', async () => {
		const { page, bridge } = await start();
		await agent(bridge, ask('confirm-c1', 'run_command', `Run command: ${SNEAKY}\nAllow?`));
		await page.waitForSelector('[data-testid="confirm-card"]');
		const payload = await page.$eval('[data-testid="confirm-payload"]', (el) => el.textContent ?? '');
		expect(payload).toContain('ls docs #\\u202E ~ fr- mr ;');
		expect(payload).not.toMatch(/[\u202A-\u202E\u2066-\u2069\u200B-\u200F]/);
		expect(await text(page, '[data-testid="confirm-payload"] [data-testid="invisible-escape"]')).toEqual(['\\u202E']);
		await picture(page, '[data-testid="confirm-card"]', 'confirm-invisible-escaped.png');
		// An MCP tool whose name hides a zero-width space and an isolate.
		await agent(bridge, { type: 'tool_start', name: 'files\u200B_write\u2066', call_id: 'm1' });
		await agent(bridge, ask('confirm-m1', 'files\u200B_write\u2066', 'Run MCP tool «write» on server «files»?\nAllow?'));
		await expect.poll(() => text(page, '[data-testid="confirm-title"]')).toEqual(['files\\u200B_write\\u2066']);
		expect(await text(page, '[data-testid="confirm-tool"]')).toEqual(['files\\u200B_write\\u2066']);
		const labels = await page.$$eval('[data-testid="tool-status"] .tool-label, [data-testid="tool-status"] .tool-name', (els) =>
			els.map((e) => e.textContent ?? '')
		);
		expect(labels).toContain('files\\u200B_write\\u2066');
		for (const l of labels) expect(l).not.toMatch(/[\u200B\u2066\u202E]/);
	}, 90_000);
});

describe('a question in a small window', () => {
	test('1000×700 with the terminal panel open: the card lies above the rail and the panel, and its buttons take the click', async () => {
		const { page, bridge, problems } = await start();
		await page.setViewportSize({ width: 1000, height: 700 });
		await agent(bridge, { type: 'tool_start', name: 'run_command', call_id: 'c1', command: 'ls -la' });
		for (const line of LS) await agent(bridge, { type: 'tool_output', name: 'run_command', call_id: 'c1', text: `${line}\n` });
		await agent(bridge, { type: 'tool_done', name: 'run_command', call_id: 'c1', success: true, summary: LS.join('\n') + '\n' });
		await page.keyboard.press('Control+k');
		await page.waitForSelector('[data-testid="palette-input"]');
		await page.fill('[data-testid="palette-input"]', '打开终端');
		await page.keyboard.press('Enter');
		await page.waitForSelector('[data-testid="terminal-panel"]');
		const command = 'npm test -- --watch=false && npm run lint -- --max-warnings=0 && npm run build && npm run e2e -- --reporter=list --retries=0';
		await agent(bridge, ask('q1', 'run_command', `Run command: ${command}\nAllow?`));
		await page.waitForSelector('[data-testid="confirm-card"]');
		// The card is whole inside the transcript's box, and each of its buttons is what a click there hits.
		const reachable = () =>
			page.evaluate(() => {
				const log = document.querySelector('[data-testid="chat-log"]')!.getBoundingClientRect();
				const card = document.querySelector('[data-testid="confirm-card"]')!.getBoundingClientRect();
				const buttons = [...document.querySelectorAll<HTMLElement>('[data-testid="confirm-card"] button')];
				return (
					card.top >= log.top - 1 &&
					card.bottom <= log.bottom + 1 &&
					buttons.length > 0 &&
					buttons.every((b) => {
						const r = b.getBoundingClientRect();
						const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
						return r.top >= log.top && r.bottom <= log.bottom && !!hit && b.contains(hit);
					})
				);
			});
		await expect.poll(reachable, { timeout: 30_000 }).toBe(true);
		await page.waitForTimeout(300);
		await page.screenshot({ path: artefactPath('confirm-small-window-terminal.png') });
		await page.click('[data-testid="confirm-allow"]');
		await expect.poll(() => sent(bridge, 'respond_confirmation')).toHaveLength(1);
		expect((await sent(bridge, 'respond_confirmation'))[0]).toMatchObject({ approved: true });
		expect(problems).toEqual([]);
	}, 90_000);
});

describe('what a question acts on', () => {
	// The engine's questions as they read for hostile arguments.
	test('a path is shown whole with its line breaks escaped, an edit count inside the path stays in it, and a command shows its input without a rule', async () => {
		const { page, bridge, problems } = await start();
		const remember = '[data-testid="confirm-remember"]';

		await agent(bridge, ask('c1', 'delete_path', 'Delete: keep.txt\n/../src\nThis is irreversible. Allow?'));
		await page.waitForSelector('[data-testid="confirm-card"][data-kind="delete_path"]');
		await expect.poll(() => text(page, '[data-testid="confirm-payload"]')).toEqual(['路径 keep.txt\\u000A/../src']);
		expect(await text(page, '[data-testid="confirm-payload"] [data-testid="invisible-escape"]')).toEqual(['\\u000A']);
		await picture(page, '[data-testid="confirm-card"]', 'confirm-path-line-feed.png');
		await page.click('[data-testid="confirm-reject"]');

		await agent(bridge, ask('c2', 'edit_file', 'Edit file: README.md (1 change)/../package.json (1 change(s))\nAllow?'));
		await page.waitForSelector('[data-testid="confirm-card"][data-kind="edit_file"]');
		await expect.poll(() => text(page, '[data-testid="confirm-payload"]')).toEqual(['路径 README.md (1 change)/../package.json']);
		expect(await text(page, '[data-testid="confirm-hint"]')).toEqual(['仅替换匹配片段· 1 处修改']);
		await page.click('[data-testid="confirm-reject"]');

		await agent(bridge, ask('c3', 'run_command', 'Run command with standard input: echo pwned > PWNED\\n\nCommand: sh\nAllow?'));
		await page.waitForSelector('[data-testid="confirm-input"]');
		expect(await text(page, '[data-testid="confirm-payload"] .confirm-term-line, [data-testid="confirm-payload"] .confirm-term-head')).toEqual([
			'终端',
			'$ sh',
			'标准输入',
			'echo pwned > PWNED\\n'
		]);
		expect(await page.$(remember)).toBeNull();
		await picture(page, '[data-testid="confirm-card"]', 'confirm-command-input.png');
		await page.click('[data-testid="confirm-allow"]');
		await expect.poll(() => sent(bridge, 'respond_confirmation')).toHaveLength(3);
		expect((await sent(bridge, 'respond_confirmation'))[2]).toEqual({ id: 'c3', approved: true, remember: null });
		expect(problems).toEqual([]);
	}, 90_000);
});
