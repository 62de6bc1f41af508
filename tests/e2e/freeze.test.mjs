// Hostile and huge replies in the real window: drawing a stored session of each, and
// streaming and finishing a 10 MB reply, never holds the page's main thread for a
// second (the longest gap between two animation frames, measured in the page).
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
  const work = realpathSync(profile.work);
  const sessions = {};
  REPLIES.forEach(([id, reply], i) => (sessions[id] = session(id, 100 - i, work, reply)));
  const store = { current: 'warm', sessions };
  // The page stores its own sessions as it goes away; this store is written after that.
  const put =
    "const v = arguments[0]; localStorage.setItem('tavrin-sessions', v); localStorage.setItem('tavrin-plan-mode', 'off');" +
    " window.addEventListener('pagehide', () => localStorage.setItem('tavrin-sessions', v));";
  await query(`${put} location.reload(); return true;`, [JSON.stringify(store)]);
  const ready = () =>
    query("return document.querySelector('[data-testid=session-row][data-session-id=quotes]') !== null && !document.querySelector('#app-loader');");
  assert.ok(await waitFor(ready, 60_000), 'the sessions did not come');
  await query(FRAME_MONITOR);
  // The parser is loaded once, so each reply below is drawn as Markdown straight away.
  await drawnAndSettled('.md-content strong');
});

after(async () => {
  await driver?.quit();
  await stopAll();
  hold?.close();
  profile?.remove();
});

test('opening a stored session of each hostile reply never holds the page for a second', async () => {
  const markers = { table: '.md-content table', quotes: '.md-content blockquote' };
  const longest = {};
  for (const [id] of REPLIES.slice(1)) {
    await query('window.__frames.reset(); return true;');
    await query(`document.querySelector('[data-testid=session-row][data-session-id="${id}"]').click(); return true;`);
    longest[id] = Math.round(await drawnAndSettled(markers[id] ?? '.md-content'));
  }
  for (const [id, ms] of Object.entries(longest)) assert.ok(ms < STALL_LIMIT_MS, `${id}: the page was held ${ms} ms (${JSON.stringify(longest)})`);
});

// Finishing it is the heavy part: saving the store at the end of the turn (which storage
// refuses: the reply is past its quota), the Markdown pass and the first piece's layout.
test('a 10 MB reply streamed and finished never holds the page for a second', async () => {
  await query(`document.querySelector('[data-testid=session-row][data-session-id="warm"]').click(); return true;`);
  await query(
    `const input = document.getElementById('chat-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, '写一份很长的报告');
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
  );
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  await query("document.querySelector('[data-testid=chat-send]').click(); return true;");
  assert.ok(await waitFor(() => exists('[data-testid=chat-send].is-stop'), 30_000), 'the turn did not start');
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
});
