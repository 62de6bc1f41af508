// The view follows a long, fast reply to its end in the real window drawn as the
// program's own start draws it (compositing on): the reply's growth never reads as
// the user scrolling up. A move up by the wheel does stop the following.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { isViewable, makeProfile, titleOf } from './harness/app.mjs';
import { windowPicture, typeIntoComposer } from './harness/chat-window.mjs';
import { startModelServer } from './harness/model-server.mjs';
import { stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

let profile;
let driver;
let window;

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);

// A table of about 14,000 characters, a row every 15 ms: about 2 KB a second.
const ROWS = Array.from({ length: 420 }, (_, i) => `| 第 ${i} 行 | 数值 ${i * 7} | 说明文字 |\n`);
const reply = (last) => [{ content: '| 行 | 数值 | 说明 |\n|---|---|---|\n' }, ...ROWS.map((content) => ({ content })), { content: last }];

before(async () => {
  profile = makeProfile();
  await startModelServer(profile, {
    answers: [
      { sse: [...reply('\n第一段结束'), { finish_reason: 'stop' }], delay_ms: 15 },
      { sse: [...reply('\n第二段结束'), { finish_reason: 'stop' }], delay_ms: 15 },
    ],
  });
  // Not the harness's default: the program's own start leaves compositing on.
  driver = await startDriver(profile, { WEBKIT_DISABLE_COMPOSITING_MODE: undefined });
  await driver.newSession();
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]').catch(() => false), 60_000), 'the chat view did not come');
  await query("window.__oldPage = true; localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  assert.ok(await waitFor(() => query('return window.__oldPage !== true;').catch(() => false), 60_000), 'the page did not reload');
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]').catch(() => false), 60_000), 'the chat view did not come again');
  assert.ok(await waitFor(async () => !(await exists('#app-loader')), 60_000), 'the start-up cover stayed');
  window = await waitFor(() => {
    const ids = (tool('xdotool', ['search', '--name', 'Tavrin']) ?? '').split('\n').filter(Boolean);
    return ids.find((id) => isViewable(id) && (titleOf(id) ?? '').includes('Tavrin')) ?? null;
  }, 60_000);
  assert.ok(window, 'the main window is not viewable');
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

// How far the transcript's view is from its end, and whether the pill shows.
const place = () =>
  query(`const log = document.querySelector('[data-testid=chat-log]');
    return { away: Math.round(log.scrollHeight - log.scrollTop - log.clientHeight), pill: !!document.querySelector('[data-testid=scroll-bottom]'),
      streaming: !!document.querySelector('[data-testid=chat-send].is-stop'), text: [...document.querySelectorAll('[data-testid=msg-assistant]')].pop()?.textContent ?? '' };`);

async function send(text) {
  await typeIntoComposer(driver, text);
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  await query("document.querySelector('[data-testid=chat-send]').click(); return true;");
  assert.ok(await waitFor(async () => (await place()).text.length > 200, 60_000), 'the reply did not stream');
}

test('a long reply streamed at 2 KB a second is followed to its end, the pill never shown', async () => {
  await send('列一张很长的表');
  const samples = [];
  let pictured = false;
  for (;;) {
    const now = await place();
    samples.push(now);
    if (!pictured && now.text.length > 6000) {
      pictured = true;
      await windowPicture(driver, window, 'follow-long-reply-streaming.png');
    }
    if (!now.streaming) break;
  }
  assert.ok(samples.length > 5, `too few samples while it streamed: ${samples.length}`);
  const lost = samples.filter((s) => s.pill);
  assert.equal(lost.length, 0, `the view stopped following: ${lost.length} of ${samples.length} samples show the pill (at ${lost[0]?.text.length} characters)`);
  assert.ok(await waitFor(async () => (await place()).text.includes('第一段结束'), 30_000));
  assert.ok(await waitFor(async () => (await place()).away < 80, 30_000), `the end is not in view: ${JSON.stringify(await place())}`);
  await windowPicture(driver, window, 'follow-long-reply-end.png');
});

test('a move up by the wheel while it streams stops the following, and the pill brings the end back', async () => {
  await send('再列一张');
  tool('xdotool', ['windowactivate', '--sync', window]);
  const rect = await query("const r = document.querySelector('[data-testid=chat-log]').getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };");
  tool('xdotool', ['mousemove', '--window', window, String(rect.x), String(rect.y)]);
  for (let i = 0; i < 5; i++) tool('xdotool', ['click', '4']);
  assert.ok(await waitFor(async () => (await place()).pill, 30_000), 'the pill did not show after the wheel moved the view up');
  const before = await place();
  assert.ok(before.streaming, 'the reply ended before the wheel moved the view');
  assert.ok(await waitFor(async () => !(await place()).streaming, 60_000));
  const after = await place();
  assert.ok(after.pill && after.away > 300, `the view went on following after the move up: ${JSON.stringify({ away: after.away, pill: after.pill })}`);
  await query("document.querySelector('[data-testid=scroll-bottom]').click(); return true;");
  assert.ok(await waitFor(async () => !(await place()).pill && (await place()).away < 80, 30_000), 'the pill did not bring the end back');
});
