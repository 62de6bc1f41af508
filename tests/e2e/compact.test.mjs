// The compact overlay in the real window over the scripted model server: a turn that
// ends while the overlay is shown leaves the bar whole in its 420 x 64 window ("已完成",
// then "紧凑模式" with 展开), as the X server shows it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { isViewable, makeProfile, titleOf } from './harness/app.mjs';
import { windowPicture } from './harness/chat-window.mjs';
import { captureWindow, countPixels, takePicture, windowRect } from './harness/picture.mjs';
import { start, stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const FAKE_LLM = process.env.TAVRIN_FAKE_LLM;
const ARTEFACTS = process.env.TAVRIN_E2E_ARTEFACTS;

let profile;
let driver;
let window;
let hold;
const held = [];

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);

async function chatReady() {
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000), 'the chat view did not come');
  assert.ok(await waitFor(async () => !(await exists('#app-loader')), 60_000), 'the start-up cover stayed');
}

before(async () => {
  assert.ok(FAKE_LLM, 'TAVRIN_FAKE_LLM must name the fake model server');
  hold = createServer((_, res) => held.push(res));
  await new Promise((resolve) => hold.listen(0, '127.0.0.1', resolve));
  profile = makeProfile();
  const script = join(profile.root, 'model.json');
  const long = Array.from({ length: 40 }, (_, i) => `第 ${i + 1} 行：网页里的内容。`).join('\n\n');
  writeFileSync(
    script,
    JSON.stringify({
      answers: [
        {
          sse: [
            { content: '我来取网页。' },
            {
              tool_calls: [
                { index: 0, id: 'c1', name: 'web_fetch', arguments: JSON.stringify({ url: `http://127.0.0.1:${hold.address().port}/page` }) },
              ],
            },
            { finish_reason: 'tool_calls' },
          ],
        },
        { sse: [{ content: long }, { finish_reason: 'stop' }] },
      ],
    }),
  );
  const fake = start(FAKE_LLM, ['--script', script]);
  const base = await waitFor(() => fake.out.match(/listening on (\S+)/)?.[1], 60_000);
  assert.ok(base, `the fake model server did not start: ${fake.err}`);
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(
    join(profile.config, 'config.toml'),
    `work_dir = ${JSON.stringify(profile.work)}\nllm_api_base = ${JSON.stringify(base)}\n` +
      `llm_model = "deepseek-chat"\nllm_api_key = "sk-e2e-not-real"\n`,
  );
  driver = await startDriver(profile);
  await driver.newSession();
  await chatReady();
  // One model call a turn: no planning question first. The old page is marked, so the
  // wait is for the new one.
  await query("window.__oldPage = true; localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  assert.ok(await waitFor(() => query('return window.__oldPage !== true;').catch(() => false), 60_000), 'the page did not reload');
  await chatReady();
  window = await waitFor(() => {
    const ids = (tool('xdotool', ['search', '--name', 'Tavrin']) ?? '').split('\n').filter(Boolean);
    return ids.find((id) => isViewable(id) && (titleOf(id) ?? '').includes('Tavrin')) ?? null;
  }, 60_000);
  assert.ok(window, 'the main window is not viewable');
});

after(async () => {
  for (const res of held) res.destroy();
  await driver?.quit();
  await stopAll();
  hold?.close();
  profile?.remove();
});

// Where the bar and its parts are in the page, and what scrolled.
const barState = () =>
  query(`const rect = (s) => { const e = document.querySelector(s); if (!e) return null;
           const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
         const frame = document.querySelector('.app-frame');
         const expand = document.querySelector('[data-testid=compact-expand]');
         const r = expand?.getBoundingClientRect();
         const hit = r ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
         return { bar: rect('[data-testid=compact-bar]'), expand: rect('[data-testid=compact-expand]'),
                  text: document.querySelector('[data-testid=compact-tool]')?.textContent ?? null,
                  done: document.querySelector('[data-testid=compact-done]') !== null,
                  height: innerHeight, width: innerWidth,
                  scrolled: [document.scrollingElement.scrollTop, document.body.scrollTop, frame?.scrollTop ?? 0],
                  expandHit: !!hit && !!expand && expand.contains(hit) };`);

// The bar fills the window: whole, at the top, nothing scrolled, its expand button reachable.
function assertWhole(state, text) {
  assert.equal(state.text, text, JSON.stringify(state));
  assert.ok(state.bar && Math.abs(state.bar.top) <= 1 && state.bar.bottom <= state.height + 1, JSON.stringify(state));
  assert.deepEqual(state.scrolled, [0, 0, 0], JSON.stringify(state));
  assert.ok(state.expandHit, JSON.stringify(state));
}

// What the X server shows: the bar's text and its button's label are dark on its light
// surface (a pushed-out bar leaves a light strip and grey, no dark pixel at all).
function assertDrawn(name) {
  const image = captureWindow(window);
  const dark = countPixels(image, { x: 0, y: 0, width: image.width, height: image.height }, (r, g, b) => r + g + b < 300);
  assert.ok(dark > 40, `${name}: ${dark} dark pixels in ${image.width}x${image.height}`);
}

test('a turn that ends in the compact overlay leaves the bar whole: 已完成, then 紧凑模式 with 展开', async () => {
  await query(
    `const input = document.getElementById('chat-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, '取网页');
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
  );
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  await driver.click(await driver.findCss('[data-testid=chat-send]'));
  assert.ok(await waitFor(() => held.length > 0, 60_000), 'the web fetch did not come');

  // The user's shortcut, pressed in the window.
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', 'ctrl+shift+c']);
  assert.ok(await waitFor(() => query("return document.documentElement.dataset.compact === 'true';"), 30_000), 'no compact mode');
  assert.ok(await waitFor(() => { const r = windowRect(window); return r.width === 420 && r.height === 64; }, 30_000), JSON.stringify(windowRect(window)));

  for (const res of held.splice(0)) res.end('<html><body>页面内容</body></html>');
  assert.ok(await waitFor(() => exists('[data-testid=compact-done]'), 60_000), 'no 已完成');
  assert.ok(await waitFor(async () => !(await exists('[data-testid=chat-send].is-stop')), 30_000), 'the turn did not end');
  if (ARTEFACTS) takePicture(join(ARTEFACTS, 'compact-finished-window.png'), window);

  // The mark's time runs out; by then the end's scrolling has settled too.
  assert.ok(await waitFor(async () => (await barState()).text === '紧凑模式', 30_000), JSON.stringify(await barState()));
  await windowPicture(driver, window, 'compact-after-turn-window.png');
  assertDrawn('compact-after-turn');
  assertWhole(await barState(), '紧凑模式');
});
