// The session store in the browser: a damaged stored state loads repaired, the views
// follow its changes, and the next save writes the repaired, stripped form.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { fixtureUrl, openPage, useBrowser } from '../../../tests/ui/harness';

useBrowser();

type Stores = typeof import('$lib/stores');

async function open(stored: string | null) {
	const opened = await openPage({ bridge: { clear_agent_session: { ok: null }, gc_orphan_agent_sessions: { ok: 0 } } });
	if (stored !== null) await opened.page.addInitScript((text) => localStorage.setItem('tavrin-sessions', text), stored);
	await opened.page.goto(`${fixtureUrl}/session-store.html`);
	await opened.page.waitForSelector('html[data-fixture-ready="true"]', { state: 'attached' });
	return opened;
}

function call<T>(page: Page, fn: (s: Stores) => T): Promise<T> {
	return page.evaluate(`(${fn.toString()})(window.__fixture)`) as Promise<T>;
}

const storedText = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

const listed = (page: Page) => page.$$eval('[data-testid="session-list"] li', (els) => els.map((e) => e.textContent));

describe('session store in the page', () => {
	test('a damaged state loads repaired and is saved in the stored form at the next change', async () => {
		const damaged = JSON.stringify({
			current: 'deleted',
			sessions: {
				a: {
					title: '',
					updatedAt: 2,
					messages: [
						{ id: 'u', type: 'message', role: 'user', content: '帮我看看日志。', images: ['data:image/png;base64,AAAA'] },
						{ id: 'u', type: 'message', role: 'assistant', content: 'ok' },
						{ id: 'x', type: 'thought', content: 'dropped' },
						{ id: 't', type: 'tool', name: 'run_command', done: true, detail: 'z'.repeat(5000) }
					]
				},
				b: 'not a session',
				c: { title: 'older', updatedAt: 1, messages: 'not a list' }
			}
		});
		const { page, problems } = await open(damaged);
		await expect.poll(() => page.textContent('[data-testid="current-title"]')).toBe('新会话');
		expect(await listed(page)).toEqual(['新会话·3', 'older·0']);
		// Loading writes nothing.
		expect(await storedText(page, 'tavrin-sessions')).toBe(damaged);

		await call(page, (s) => s.appendItem(s.newMessage('user', 'next'), 'c'));
		await expect.poll(() => listed(page)).toEqual(['older·1', '新会话·3']);
		const saved = JSON.parse((await storedText(page, 'tavrin-sessions'))!);
		expect(saved.current).toBe('a');
		expect(Object.keys(saved.sessions)).toEqual(['a', 'c']);
		// Each turn is regrouped: the tool card before the reply.
		const [u, tool, reply] = saved.sessions.a.messages;
		expect(u).toEqual({ id: 'u', type: 'message', role: 'user', content: '帮我看看日志。', imagesStripped: true });
		expect(reply.id).toMatch(/^u-m[0-9a-z]+$/);
		expect(tool.detail).toBe('z'.repeat(4096) + '\n…');
		expect(tool.summary).toBe('z'.repeat(120));
		// The page keeps what storage does not.
		const live = await call(page, (s) => (s.sessionsData.get().sessions.a.messages as any[]).map((i) => [i.images?.length ?? 0, (i.detail ?? '').length]));
		expect(live).toEqual([
			[1, 0],
			[0, 5000],
			[0, 0]
		]);
		expect(await storedText(page, 'tavrin-sessions-backup')).toBeNull();
		expect(problems).toEqual([]);
	});

	test('unreadable JSON starts empty and is kept aside before the first save replaces it', async () => {
		const { page, problems } = await open('{"current": "a", "sessions": {"a": {');
		expect(await page.textContent('[data-testid="session-count"]')).toBe('0');
		await call(page, (s) => s.ensureSession());
		await expect.poll(() => page.textContent('[data-testid="session-count"]')).toBe('1');
		expect(await storedText(page, 'tavrin-sessions-backup')).toBe('{"current": "a", "sessions": {"a": {');
		expect(Object.keys(JSON.parse((await storedText(page, 'tavrin-sessions'))!).sessions)).toHaveLength(1);
		expect(problems).toEqual([]);
	});
});
