// Hostile and huge replies in the real window: drawing a stored session of each (also
// as the page's first Markdown, before its parser is there), finishing and unfolding a
// long reply of every shape, and streaming and finishing a 10 MB reply, never holds
// the page's main thread for a second (the longest gap between two animation frames,
// measured in the page).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { makeProfile } from './harness/app.mjs';
import { FEEDER, FRAME_MONITOR } from './harness/stalls.mjs';
import { stopAll, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const STALL_LIMIT_MS = 1000;
const END = 'endmark';

let profile;
let driver;
let hold;
let store;
let work;

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);

const table = (rows) => '| a | b |\n|-|-|\n' + Array.from({ length: rows }, (_, i) => `| ${i} | x |`).join('\n');
const REPLIES = [
  ['warm', '**warm** ' + END],
  ['underscores', '_a'.repeat(16384) + ' ' + END],
  ['stars', '*a'.repeat(16384) + ' ' + END],
  ['one-line', 'a*b_'.repeat(262144) + ' ' + END],
  ['brackets', '['.repeat(3000) + 'x' + '](u)'.repeat(3000) + ' ' + END],
  ['table', table(10000) + '\n\n' + END],
  ['quotes', '> a line of a quote\n'.repeat(3000) + '\n' + END],
];

// The page stores its own sessions as it goes away; this store is written after that.
const put =
  "const v = arguments[0]; localStorage.setItem('tavrin-sessions', v); localStorage.setItem('tavrin-plan-mode', 'off');" +
  " window.addEventListener('pagehide', () => localStorage.setItem('tavrin-sessions', v));";

const session = (id, updatedAt, workDir, reply) => ({
  id,
  title: id,
  createdAt: 1,
  updatedAt,
  llmProfileId: 'default',
  llmModel: 'deepseek-chat',
  workDirPath: workDir,
  messages: [
    { id: `${id}-u`, type: 'message', role: 'user', content: '写点东西' },
    { id: `${id}-a`, type: 'message', role: 'assistant', content: reply },
  ],
});

// Whether the reply of the current view ends drawn, as Markdown; then three frames more.
async function drawnAndSettled(marker) {
  const drawn = () =>
    query(
      `const body = [...document.querySelectorAll('.md-content')].pop();
       return !!body && body.textContent.trimEnd().endsWith(arguments[0]) && document.querySelector(arguments[1]) !== null;`,
      [END, marker],
    );
  assert.ok(await waitFor(drawn, 120_000), `the reply was not drawn (${marker})`);
  const frames = await query('return window.__frames.gaps.length;');
  assert.ok(await waitFor(async () => (await query('return window.__frames.gaps.length;')) >= frames + 3, 60_000));
  return query('return window.__frames.longest;');
}

// The page again over `store`, with the frame monitor; once the parser is loaded (the
// warm session's reply is drawn as Markdown), so the replies opened next are drawn as
// Markdown straight away.
async function openStore(value, lastRow) {
  await query(`${put} location.reload(); return true;`, [JSON.stringify(value)]);
  const ready = () =>
    query("return document.querySelector(`[data-testid=session-row][data-session-id='${arguments[0]}']`) !== null && !document.querySelector('#app-loader');", [
      lastRow,
    ]);
  assert.ok(await waitFor(ready, 60_000), 'the sessions did not come');
  await query(FRAME_MONITOR);
  await drawnAndSettled('.md-content strong');
}

before(async () => {
  // A model that never answers: a turn sent to it keeps running while the page is fed.
  hold = createServer(() => {});
  await new Promise((resolve) => hold.listen(0, '127.0.0.1', resolve));
  profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(
    join(profile.config, 'config.toml'),
    `work_dir = ${JSON.stringify(profile.work)}\nllm_api_base = "http://127.0.0.1:${hold.address().port}/v1"\n` +
      `llm_model = "deepseek-chat"\nllm_api_key = "sk-e2e-not-real"\n`,
  );
  driver = await startDriver(profile);
  await driver.newSession();
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000), 'the chat view did not come');
  work = realpathSync(profile.work);
  const sessions = {};
  REPLIES.forEach(([id, reply], i) => (sessions[id] = session(id, 100 - i, work, reply)));
  store = { current: 'warm', sessions };
  await openStore(store, 'quotes');
});

// Sends a message in the current session; the model never answers, so the turn runs
// until the page is given its end.
async function startTurn() {
  await query(
    `const input = document.getElementById('chat-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, '写一份很长的报告');
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
  );
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  await query("document.querySelector('[data-testid=chat-send]').click(); return true;");
  assert.ok(await waitFor(() => exists('[data-testid=chat-send].is-stop'), 30_000), 'the turn did not start');
}

// Three frames more than now, then the longest gap since the monitor's reset.
async function settledLongest() {
  const frames = await query('return window.__frames.gaps.length;');
  assert.ok(await waitFor(async () => (await query('return window.__frames.gaps.length;')) >= frames + 3, 60_000));
  return Math.round(await query('return window.__frames.longest;'));
}

after(async () => {
  await driver?.quit();
  await stopAll();
  hold?.close();
  profile?.remove();
});

test('the frame monitor counts a stall that begins right after its reset', async () => {
  await query('window.__frames.reset(); const end = performance.now() + 1500; while (performance.now() < end); return true;');
  assert.ok((await settledLongest()) >= 1400, 'the monitor missed a stall of 1.5 s');
});

test('opening a stored session of each hostile reply never holds the page for a second', async (t) => {
  const markers = { table: '.md-content table', quotes: '.md-content blockquote' };
  const longest = {};
  for (const [id] of REPLIES.slice(1)) {
    await query('window.__frames.reset(); return true;');
    await query(`document.querySelector('[data-testid=session-row][data-session-id="${id}"]').click(); return true;`);
    longest[id] = Math.round(await drawnAndSettled(markers[id] ?? '.md-content'));
  }
  t.diagnostic(`longest gaps (ms): ${JSON.stringify(longest)}`);
  for (const [id, ms] of Object.entries(longest)) assert.ok(ms < STALL_LIMIT_MS, `${id}: the page was held ${ms} ms (${JSON.stringify(longest)})`);
});

// Prose without markup takes a way of its own to the screen; each is drawn, folded,
// and then unfolded.
const words = (line, size) => line.repeat(Math.ceil(size / line.length));
const SHAPES = [
  ['prose lines', words('plain words on a line of prose with no markup in it\n', 1 << 20) + END, '.md-content p'],
  ['one prose line', words('plain words of one long line of prose ', 1 << 20) + END, '.md-content p'],
  ['entities', words('&amp;', 1 << 20) + ' ' + END, '.md-content p'],
  ['code spans', words('`a` ', 1 << 20) + END, '.md-content code'],
];

test('a long stored reply of each shape, drawn and then unfolded, never holds the page for a second', async (t) => {
  const longest = {};
  for (const [name, text, marker] of SHAPES) {
    await openStore({ current: 'warm', sessions: { warm: store.sessions.warm, shape: session('shape', 1, work, text) } }, 'shape');
    await query('window.__frames.reset(); return true;');
    await query(`document.querySelector('[data-testid=session-row][data-session-id="shape"]').click(); return true;`);
    const drawn = Math.round(await drawnAndSettled(marker));
    const fold = `[...document.querySelectorAll('[data-testid=message-expand]')].pop()`;
    assert.ok(await waitFor(() => query(`return ${fold}?.getAttribute('aria-expanded') === 'false';`), 60_000), `${name}: no fold`);
    await query(`window.__frames.reset(); ${fold}.click(); return true;`);
    assert.ok(await waitFor(() => query(`return ${fold}?.getAttribute('aria-expanded') === 'true';`), 60_000), `${name}: not unfolded`);
    longest[name] = { drawn, unfolded: await settledLongest() };
  }
  t.diagnostic(`longest gaps (ms): ${JSON.stringify(longest)}`);
  for (const [name, { drawn, unfolded }] of Object.entries(longest)) {
    assert.ok(drawn < STALL_LIMIT_MS && unfolded < STALL_LIMIT_MS, `${name}: the page was held ${drawn} / ${unfolded} ms (${JSON.stringify(longest)})`);
  }
});

// Finishing it is the heavy part: saving the store at the end of the turn (which storage
// refuses: the reply is past its quota), the Markdown pass and the first piece's layout.
test('a 10 MB reply streamed, finished and unfolded never holds the page for a second', async (t) => {
  await query(`document.querySelector('[data-testid=session-row][data-session-id="warm"]').click(); return true;`);
  await startTurn();
  await query('window.__frames.reset(); return true;');
  const line = '第一部分的报告内容，带有 *强调* 与 `代码`，and some words in English.\n';
  const times = Math.ceil((10 * 1024 * 1024) / line.length);
  await query(FEEDER, [{ text: { line, times }, chunk: 16 * 1024, perSecond: 200, dispatch: '__tavrin_bridge_dispatch' }]);
  assert.ok(await waitFor(() => query('return window.__fed === true;'), 300_000), 'the reply was not fed');
  const streamed = Math.round(await query('return window.__frames.longest;'));
  await query(
    `const text = arguments[0].repeat(arguments[1]) + arguments[2];
     window.__tavrin_bridge_dispatch('agent-event', [{ type: 'token', text: arguments[2] }, { type: 'done', response: text }]);
     return true;`,
    [line, times, END],
  );
  const finished = Math.round(await drawnAndSettled('.md-content em'));
  assert.ok(streamed < STALL_LIMIT_MS, `while streaming the page was held ${streamed} ms`);
  assert.ok(finished < STALL_LIMIT_MS, `once finished the page was held ${finished} ms`);
  const fold = `[...document.querySelectorAll('[data-testid=message-expand]')].pop()`;
  assert.ok(await waitFor(() => query(`return ${fold}?.getAttribute('aria-expanded') === 'false';`), 60_000), 'no fold');
  await query(`window.__frames.reset(); ${fold}.click(); return true;`);
  assert.ok(await waitFor(() => query(`return ${fold}?.getAttribute('aria-expanded') === 'true';`), 60_000), 'not unfolded');
  const unfolded = await settledLongest();
  t.diagnostic(`longest gaps (ms): ${JSON.stringify({ streamed, finished, unfolded })}`);
  assert.ok(unfolded < STALL_LIMIT_MS, `unfolding it held the page ${unfolded} ms`);
});

// Prose without markup, streamed: one line of 1 MB, then 10 MB of lines; finished,
// unfolded, copied and searched. A program of its own: the turn before still runs in
// the last one.
test('a streamed prose reply of a 1 MB line and 10 MB of lines, finished, unfolded, copied and searched, never holds the page for a second', async (t) => {
  await driver.quit();
  driver = await startDriver(profile);
  await driver.newSession();
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000), 'the chat view did not come');
  await openStore(store, 'quotes');
  await startTurn();
  await query('window.__frames.reset(); return true;');
  const head = words('plain words of one long line of prose ', 1 << 20) + '\n\n';
  const line = 'plain words on a line of prose with no markup in it\n';
  const times = Math.ceil((10 << 20) / line.length);
  await query(FEEDER, [{ text: { head, line, times }, chunk: 16 * 1024, perSecond: 200, dispatch: '__tavrin_bridge_dispatch' }]);
  assert.ok(await waitFor(() => query('return window.__fed === true;'), 300_000), 'the reply was not fed');
  const streamed = Math.round(await query('return window.__frames.longest;'));
  await query(
    `const text = arguments[0] + arguments[1].repeat(arguments[2]) + arguments[3];
     window.__tavrin_bridge_dispatch('agent-event', [{ type: 'token', text: arguments[3] }, { type: 'done', response: text }]);
     return true;`,
    [head, line, times, END],
  );
  const finished = Math.round(await drawnAndSettled('.md-content p'));
  const fold = `[...document.querySelectorAll('[data-testid=message-expand]')].pop()`;
  assert.ok(await waitFor(() => query(`return ${fold}?.getAttribute('aria-expanded') === 'false';`), 60_000), 'no fold');
  await query(`window.__frames.reset(); ${fold}.click(); return true;`);
  assert.ok(await waitFor(() => query(`return ${fold}?.getAttribute('aria-expanded') === 'true';`), 60_000), 'not unfolded');
  const unfolded = await settledLongest();
  // A click as the user's (the clipboard takes only those).
  await query('window.__frames.reset(); return true;');
  const buttons = await driver.request('POST', driver.path('/elements'), { using: 'css selector', value: '[data-testid=msg-copy]' });
  await driver.click(Object.values(buttons.at(-1))[0]);
  assert.ok(await waitFor(() => query(`return [...document.querySelectorAll('[data-testid=msg-copy]')].pop().title === '已复制';`), 60_000), 'not copied');
  const copied = await settledLongest();
  // The find bar over it, for a word it holds once (and the warm reply too).
  await query("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true })); return true;");
  assert.ok(await waitFor(() => exists('[data-testid=find-input]'), 30_000), 'the find bar did not open');
  await query(
    `window.__frames.reset();
     const input = document.querySelector('[data-testid=find-input]');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [END],
  );
  const count = () => query("return document.querySelector('[data-testid=find-count]')?.textContent.trim();");
  assert.ok(await waitFor(async () => (await count()) === '1/2', 120_000), `found: ${await count()}, not 1/2`);
  const found = await settledLongest();
  const all = JSON.stringify({ streamed, finished, unfolded, copied, found });
  t.diagnostic(`longest gaps (ms): ${all}`);
  const worst = Math.max(streamed, finished, unfolded, copied, found);
  assert.ok(worst < STALL_LIMIT_MS, `the page was held: ${all}`);
});

// The page's own start draws the current session before the parser has loaded. The
// driver answers a script only between the page's tasks, so the longest wait for an
// answer from the reload on is the longest the page was held. That wait holds the
// going of the page reloaded too: once from the page of the test before (an 11 MB
// reply), then from a page of one short reply, so that the start is measured alone.
async function startedWith(value, marker) {
  await query(`${put} location.reload(); return true;`, [JSON.stringify(value)]);
  const drawn = () =>
    query(
      `const body = [...document.querySelectorAll('.md-content')].pop();
       return !document.querySelector('#app-loader') && !!body && body.querySelector(arguments[1]) !== null && body.textContent.trimEnd().endsWith(arguments[0]);`,
      [END, marker],
    ).catch(() => false);
  let worst = 0;
  const deadline = Date.now() + 180_000;
  for (;;) {
    const asked = Date.now();
    const done = await drawn();
    const wait = Date.now() - asked;
    worst = Math.max(worst, wait);
    if (done) return worst;
    assert.ok(Date.now() < deadline, `the reply was not drawn (${marker})`);
  }
}

test("a stored reply drawn as the page's first Markdown never holds the page for a second", async (t) => {
  const small = { current: 'warm', sessions: { warm: store.sessions.warm } };
  const longest = { 'one-line after 11 MB': await startedWith({ ...store, current: 'one-line' }, 'em') };
  for (const [id, marker] of [
    ['one-line', 'em'],
    ['quotes', 'blockquote'],
  ]) {
    await startedWith(small, 'strong');
    longest[id] = await startedWith({ ...store, current: id }, marker);
  }
  t.diagnostic(`longest wait for the page (ms): ${JSON.stringify(longest)}`);
  for (const [name, ms] of Object.entries(longest)) assert.ok(ms < STALL_LIMIT_MS, `${name}: the page was held ${ms} ms (${JSON.stringify(longest)})`);
});
