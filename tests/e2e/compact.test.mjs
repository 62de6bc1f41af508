// The compact overlay in the real window over the scripted model server: a turn that
// ends while the overlay is shown leaves the bar whole in its 420 x 64 window ("已完成",
// then "紧凑模式" with 展开), as the X server shows it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { windowPicture } from './harness/chat-window.mjs';
import { startHeldTurn } from './harness/held-turn.mjs';
import { captureWindow, countPixels, takePicture, windowRect } from './harness/picture.mjs';
import { isViewable, pidOf, countLines } from './harness/app.mjs';
import { childrenNamed, tool, waitFor } from './harness/processes.mjs';

const ARTEFACTS = process.env.TAVRIN_E2E_ARTEFACTS;

let run;

before(async () => {
  // A long reply: its end scrolls the transcript's last reply into view.
  const long = Array.from({ length: 40 }, (_, i) => `第 ${i + 1} 行：网页里的内容。`).join('\n\n');
  run = await startHeldTurn({ reply: [long] });
});

after(async () => {
  await run?.close();
});

// Where the bar and its parts are in the page, and what scrolled.
const barState = () =>
  run.query(`const rect = (s) => { const e = document.querySelector(s); if (!e) return null;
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
  const image = captureWindow(run.window);
  const dark = countPixels(image, { x: 0, y: 0, width: image.width, height: image.height }, (r, g, b) => r + g + b < 300);
  assert.ok(dark > 40, `${name}: ${dark} dark pixels in ${image.width}x${image.height}`);
}

test('a turn that ends in the compact overlay leaves the bar whole: 已完成, then 紧凑模式 with 展开', async () => {
  await run.sendHeld('取网页');
  const { window } = run;

  // The user's shortcut, pressed in the window.
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', 'ctrl+shift+c']);
  assert.ok(await waitFor(() => run.query("return document.documentElement.dataset.compact === 'true';"), 30_000), 'no compact mode');
  assert.ok(await waitFor(() => { const r = windowRect(window); return r.width === 420 && r.height === 64; }, 30_000), JSON.stringify(windowRect(window)));

  run.release();
  assert.ok(await waitFor(() => run.exists('[data-testid=compact-done]'), 60_000), 'no 已完成');
  assert.ok(await waitFor(async () => !(await run.exists('[data-testid=chat-send].is-stop')), 30_000), 'the turn did not end');
  if (ARTEFACTS) takePicture(join(ARTEFACTS, 'compact-finished-window.png'), window);

  // The mark's time runs out; by then the end's scrolling has settled too.
  assert.ok(await waitFor(async () => (await barState()).text === '紧凑模式', 30_000), JSON.stringify(await barState()));
  await windowPicture(run.driver, window, 'compact-after-turn-window.png');
  assertDrawn('compact-after-turn');
  assertWhole(await barState(), '紧凑模式');
});

test('a page loaded again in the compact overlay: entering once more and 展开 bring back the window as it was', async () => {
  const { window } = run;
  const enabled = 'Compact mode enabled';
  const disabled = 'Compact mode disabled';
  const key = () => {
    tool('xdotool', ['windowactivate', '--sync', window]);
    tool('xdotool', ['key', 'ctrl+shift+c']);
  };
  // Out of the pinned overlay the first test left, to the normal window.
  const off = countLines(run.log(), disabled);
  key();
  assert.ok(await waitFor(() => countLines(run.log(), disabled) > off, 30_000), run.log());
  assert.ok(await waitFor(() => windowRect(window).width > 420, 30_000), JSON.stringify(windowRect(window)));
  const normal = windowRect(window);

  // In again; then the page's process dies and the page comes back in the overlay.
  key();
  assert.ok(await waitFor(() => { const r = windowRect(window); return r.width === 420 && r.height === 64; }, 30_000), JSON.stringify(windowRect(window)));
  const pid = pidOf(window);
  const pages = childrenNamed(pid, 'WebKitWebProcess');
  assert.equal(pages.length, 1, `web processes: ${pages}`);
  process.kill(pages[0], 'SIGKILL');
  assert.ok(await waitFor(() => run.log().includes('page loaded again after its process ended'), 60_000), run.log());

  // The page starts out of compact mode: the user's shortcut enters (from the overlay)
  // and leaves again.
  const on = countLines(run.log(), enabled);
  key();
  assert.ok(await waitFor(() => countLines(run.log(), enabled) > on, 30_000), run.log());
  const off2 = countLines(run.log(), disabled);
  key();
  assert.ok(await waitFor(() => countLines(run.log(), disabled) > off2, 30_000), run.log());
  assert.ok(await waitFor(() => isViewable(window) && JSON.stringify(windowRect(window)) === JSON.stringify(normal), 30_000),
    `${JSON.stringify(windowRect(window))} instead of ${JSON.stringify(normal)}`);
  if (ARTEFACTS) takePicture(join(ARTEFACTS, 'compact-reloaded-expanded-window.png'), window);
});
