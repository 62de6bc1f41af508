// The find bar in the real window over a long stored session: every hit of the
// transcript counts, also in rows the window has not drawn, and each step by the
// keyboard brings its row into view.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startChatWindow, windowPicture } from './harness/chat-window.mjs';
import { stopAll, tool, waitFor } from './harness/processes.mjs';

let app;
const query = (script, args = []) => app.driver.execute(script, args);
const key = (...keys) => tool('xdotool', ['key', ...keys]);
const count = () => query("return document.querySelector('[data-testid=find-count]')?.textContent.trim() ?? '';");
// The row of the current hit, when it lies inside the transcript's box.
const currentInView = () =>
  query(`const range = [...(CSS.highlights?.get('tavrin-find-current') ?? [])][0];
    const row = range?.startContainer.parentElement?.closest('[data-block-key]');
    const box = document.querySelector('[data-testid=chat-log]').getBoundingClientRect();
    const r = row?.getBoundingClientRect();
    return row && r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1 ? row.dataset.blockKey : null;`);

before(async () => {
  app = await startChatWindow();
  const apples = [1, 4, 30];
  const messages = Array.from({ length: 61 }, (_, i) => ({
    id: `m${i}`,
    type: 'message',
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: `第 ${i} 条${apples.includes(i) ? '：an Apple a day' : ''}。\n\n${'很长的一段内容。'.repeat(60)}`,
  }));
  const session = { id: 's1', title: '长会话', createdAt: 1, updatedAt: Date.now(), messages, workDirPath: app.profile.work };
  // After the page's own save as it goes, so the next page loads this store.
  await query(
    "const text = arguments[0]; window.addEventListener('pagehide', () => localStorage.setItem('tavrin-sessions', text)); location.reload(); return true;",
    [
      JSON.stringify({ current: 's1', sessions: { s1: session } }),
    ],
  );
  const drawn = () => query("return document.querySelector('[data-block-key=\"m60\"]') !== null && !document.querySelector('#app-loader');");
  assert.ok(await waitFor(drawn, 60_000), 'the long session was not drawn: ' + (await query("return [...document.querySelectorAll('[data-block-key]')].map((e) => e.dataset.blockKey).join(',') + ' / ' + (localStorage.getItem('tavrin-sessions') || '').slice(0, 300);")));
});

after(async () => {
  await app?.driver.quit();
  await stopAll();
  app?.profile.remove();
});

test('a 61-message session: the find bar counts hits in undrawn rows and each step brings its row into view', async () => {
  assert.equal(await query("return document.querySelector('[data-block-key=\"m1\"]') !== null;"), false, 'the first rows are drawn: the session is too short to show the fault');
  tool('xdotool', ['windowactivate', '--sync', app.window]);
  key('ctrl+f');
  assert.ok(await waitFor(() => query("return document.activeElement?.dataset?.testid === 'find-input';"), 30_000), 'the find bar did not take the focus');
  tool('xdotool', ['type', 'apple']);
  assert.ok(await waitFor(async () => (await count()) === '1/3', 30_000), `count: ${await count()}`);
  assert.ok(await waitFor(async () => (await currentInView()) === 'm1', 30_000), `current: ${await currentInView()}`);
  await windowPicture(app.driver, app.window, 'find-long-session-first-hit-window.png');
  for (const [expected, row] of [['2/3', 'm4'], ['3/3', 'm30'], ['1/3', 'm1']]) {
    key('Return');
    assert.ok(await waitFor(async () => (await count()) === expected, 30_000), `count: ${await count()}, not ${expected}`);
    assert.ok(await waitFor(async () => (await currentInView()) === row, 30_000), `current: ${await currentInView()}, not ${row}`);
  }
  key('shift+Return');
  assert.ok(await waitFor(async () => (await currentInView()) === 'm30', 30_000), `current: ${await currentInView()}`);
  await windowPicture(app.driver, app.window, 'find-long-session-third-hit-window.png');
});
