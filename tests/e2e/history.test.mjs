// What the window shows is what the model gets, in the real window over the scripted
// model server: editing the question of a stopped turn keeps the conversation before
// it, and 重试 on an error reply asks the failed question again, once; the stored
// conversation keeps every question between its answers.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, waitForMainWindow } from './harness/app.mjs';
import { stop, stopAll, waitFor } from './harness/processes.mjs';
import { typeIntoComposer, windowPicture } from './harness/chat-window.mjs';
import { startModelServer } from './harness/model-server.mjs';
import { startDriver } from './harness/webdriver.mjs';


const answer = (content) => ({ sse: [{ content }, { finish_reason: 'stop' }] });
const refused = {
  status: 429,
  headers: { 'retry-after': '0' },
  body: '{"error":{"message":"slow down"}}',
  content_type: 'application/json',
};

let profile;
let fake;
let driver;
let window;
let record;
let work;

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);
const click = async (selector) => driver.click(await driver.findCss(selector));
const requestsSoFar = () => [...fake.out.matchAll(/^request (\d+)$/gm)].length;
const bubbles = () =>
  query(
    `return [...document.querySelectorAll('[data-testid=message]')].map((m) =>
       m.dataset.role + ':' + (m.querySelector('.msg-body')?.innerText.trim() ?? ''));`,
  );

const picture = (name) => windowPicture(driver, window, name);

async function send(text) {
  await typeIntoComposer(driver, text);
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  const asked = requestsSoFar();
  await click('[data-testid=chat-send]');
  return asked;
}

const turnEnded = () => waitFor(async () => !(await exists('[data-testid=chat-send].is-stop')), 60_000);

before(async () => {
  profile = makeProfile({ workDir: undefined });
  work = join(profile.root, 'project');
  mkdirSync(work);
  work = realpathSync(work);
  record = join(profile.root, 'requests.jsonl');
  fake = await startModelServer(profile, {
    answers: [
      answer('第一个答复。'),
      // Held until the stop ends it.
      { ...answer('不会出现'), head_delay_ms: 600000 },
      answer('改过的问题的答复。'),
      refused,
      refused,
      refused,
      answer('重试的答复。'),
    ],
  }, { workDir: work, args: ['--record', record] });
  driver = await startDriver(profile);
  await driver.newSession();
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000), 'the chat view did not come');
  // One model call per turn: no planning question first.
  await query("localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000));
  assert.ok(await waitFor(async () => !(await exists('#app-loader')), 60_000), 'the start-up cover stayed');
  window = await waitForMainWindow(60_000);
  assert.ok(window, 'the main window is not viewable');
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

// "role:text" of each message of a recorded request, the system prompt left out.
const shape = (request) =>
  request.messages.map((m) => {
    const text = typeof m.content === 'string' ? m.content : ((m.content ?? []).find((p) => p.type === 'text')?.text ?? '');
    return m.role === 'system' ? 'system' : `${m.role}:${text}`;
  });

test('an edited stopped question and a retried failed one reach the model with the whole conversation', async () => {
  await send('第一问');
  assert.ok(await turnEnded());

  // The second turn is stopped while the model is asked.
  const before = await send('第二问');
  assert.ok(await waitFor(() => requestsSoFar() > before, 60_000), 'the model was not asked');
  await click('[data-testid=chat-send].is-stop');
  assert.ok(await turnEnded(), 'the stop did not end the turn');
  assert.ok(await waitFor(async () => (await bubbles()).at(-1) === 'assistant:— 已停止生成', 30_000), JSON.stringify(await bubbles()));

  // Edit the stopped question and send it.
  await query("document.querySelectorAll('[data-testid=msg-edit]')[1].click(); return true;");
  assert.ok(await waitFor(async () => (await query("return document.getElementById('chat-input').value;")) === '第二问', 30_000));
  await send('第二问（改）');
  assert.ok(await turnEnded());
  assert.deepEqual(await bubbles(), ['user:第一问', 'assistant:第一个答复。', 'user:第二问（改）', 'assistant:改过的问题的答复。']);

  // The third is refused three times over; 重试 asks it again.
  await send('第三问');
  assert.ok(await turnEnded());
  assert.ok(await waitFor(() => exists('[data-testid=msg-retry]'), 30_000), JSON.stringify(await bubbles()));
  await picture('retry-offered-window.png');
  await query("document.querySelector('[data-testid=msg-retry]').click(); return true;");
  assert.ok(await waitFor(async () => (await bubbles()).at(-1) === 'assistant:重试的答复。', 60_000), JSON.stringify(await bubbles()));
  assert.ok(await turnEnded());
  assert.deepEqual((await bubbles()).slice(4), ['user:第三问', 'assistant:重试的答复。']);
  await picture('after-edit-and-retry-window.png');

  await stop(fake);
  const requests = readFileSync(record, 'utf8')
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line));
  assert.equal(requests.length, 7);
  assert.deepEqual(shape(requests[2]), ['system', 'user:第一问', 'assistant:第一个答复。', 'user:第二问（改）']);
  const asked = ['system', 'user:第一问', 'assistant:第一个答复。', 'user:第二问（改）', 'assistant:改过的问题的答复。', 'user:第三问'];
  for (const i of [3, 6]) assert.deepEqual(shape(requests[i]), asked, `request ${i}`);

  // Stored as asked and answered, every question between its answers.
  const id = await query("return JSON.parse(localStorage.getItem('tavrin-sessions') || '{}').current ?? null;");
  const journal = join(work, '.tavrin', 'sessions', id, 'messages.jsonl');
  assert.ok(await waitFor(() => existsSync(journal), 30_000), journal);
  const stored = readFileSync(journal, 'utf8')
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line));
  assert.deepEqual(shape({ messages: stored.map((r) => r.message ?? r) }), [...asked, 'assistant:重试的答复。']);
});
