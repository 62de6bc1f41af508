// What the real window paints, read back from the X server: find marks and replaced
// terminal text leave nothing behind, the dark theme's native controls are dark, and
// emoji come out in colour. WebDriver's own screenshot renders the page afresh, so
// these pictures come from the screen itself.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { realpathSync } from 'node:fs';
import { startChatWindow, windowPicture } from './harness/chat-window.mjs';
import { captureWindow, countPixels } from './harness/picture.mjs';
import { stopAll, tool, waitFor } from './harness/processes.mjs';

let profile;
let driver;
let window;
let exists;

const query = (script, args = []) => driver.execute(script, args);
const text = (selector) => query("return document.querySelector(arguments[0])?.textContent?.trim() ?? '';", [selector]);
// XTEST input to the active window: GTK drops events sent to a window directly.
const keys = (...combo) => {
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', '--clearmodifiers', ...combo]);
};
const type = (s) => tool('xdotool', ['type', '--delay', '30', s]);
const snapshot = (name) => windowPicture(driver, window, name);
// Resolves once the page has produced two more frames.
const frames = () =>
  driver.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
const agent = (payload) => query("window.__tavrin_bridge_dispatch('agent-event', [arguments[0]]); return true;", [payload]);

// Where the page's viewport lies in the window picture: the view fills the window
// below whatever the window puts above it.
async function viewportOrigin(image) {
  const [w, h] = await query('return [window.innerWidth, window.innerHeight];');
  return { x: image.width - w, y: image.height - h };
}

// A page rectangle (CSS pixels, scale 1 under Xvfb) in picture coordinates.
async function onPicture(image, rect) {
  const o = await viewportOrigin(image);
  return { x: Math.round(rect.x + o.x), y: Math.round(rect.y + o.y), width: Math.round(rect.width), height: Math.round(rect.height) };
}

const rectOf = (selector) =>
  query(
    'const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;',
    [selector],
  );

// The find marks: a translucent yellow over the light chat pane.
const isMark = (r, g, b) => r > 200 && g > 150 && b < r - 40 && g > b + 15;

// Polls the screen until `probe(picture)` holds; the last picture and the verdict.
async function screenUntil(probe, timeoutMs) {
  let last;
  const ok = await waitFor(async () => {
    await frames();
    last = captureWindow(window);
    return probe(last);
  }, timeoutMs, 100);
  return { ok: !!ok, picture: last };
}

const WORDS = 'alpha beta gamma delta '.repeat(12).trim();
const SESSION = (workDir) => ({
  current: 's1',
  sessions: {
    s1: {
      id: 's1',
      title: '画面检查',
      createdAt: 1,
      updatedAt: 2,
      llmProfileId: 'default',
      llmModel: 'deepseek-v4-flash',
      workDirPath: workDir,
      messages: [
        { id: 'u1', type: 'message', role: 'user', content: '把 alpha 的出现处都列出来' },
        { id: 'a1', type: 'message', role: 'assistant', content: `${WORDS}\n\n${WORDS}` },
        { id: 'a2', type: 'message', role: 'assistant', content: '检查结果：✅ 构建通过 ⚠️ 有 2 个警告 🚀 已发布' },
      ],
    },
  },
});

async function loadSession() {
  // The page stores its own sessions as it goes away; this store is written after that.
  const put = "const v = arguments[0]; localStorage.setItem('tavrin-sessions', v);" +
    " window.addEventListener('pagehide', () => localStorage.setItem('tavrin-sessions', v));";
  await query(`${put} location.reload(); return true;`, [
    JSON.stringify(SESSION(realpathSync(profile.work))),
  ]);
  assert.equal(await waitFor(async () => (await query("return document.querySelectorAll('.msg-body').length;")) === 3, 60_000), true);
  assert.equal(await waitFor(async () => !(await exists('#app-loader')), 60_000), true);
  tool('xdotool', ['windowactivate', '--sync', window]);
  await query("document.getElementById('chat-input')?.focus(); return true;");
}

before(async () => {
  ({ profile, driver, window, exists } = await startChatWindow());
  await loadSession();
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test('find marks go from the screen when the query changes, is cleared or the bar closes', async () => {
  // Only the reply of the alpha paragraphs: the emoji further down are yellow too.
  const reply = await rectOf('[data-block-key=a1]');
  assert.ok(reply, 'the reply is not on screen');
  let region;
  const marks = (picture) => countPixels(picture, region, isMark);
  region = await onPicture(captureWindow(window), reply);
  keys('ctrl+f');
  assert.equal(await waitFor(() => query("return document.activeElement?.dataset?.testid === 'find-input';"), 30_000), true);
  const mark = async () => {
    type('alpha');
    const counted = async () => /^1\/(\d+)$/.exec(await text('[data-testid=find-count]'))?.[1];
    assert.ok(Number(await waitFor(counted, 30_000)) >= 24, await text('[data-testid=find-count]'));
    const marked = await screenUntil((p) => marks(p) > 2000, 60_000);
    assert.ok(marked.ok, `marks on screen: ${marks(marked.picture)}`);
    return marks(marked.picture);
  };
  const gone = async (what) => {
    const cleared = await screenUntil((p) => marks(p) === 0, 30_000);
    assert.ok(cleared.ok, `${what}: ${marks(cleared.picture)} marked pixels stayed on screen`);
  };

  await mark();
  await snapshot('find-marked.png');
  keys('ctrl+a');
  type('zzz');
  assert.equal(await waitFor(async () => (await text('[data-testid=find-count]')) === '0/0', 30_000), true);
  await gone('a query without hits');
  await snapshot('find-changed.png');

  keys('ctrl+a');
  keys('BackSpace');
  await mark();
  keys('ctrl+a');
  keys('BackSpace');
  assert.equal(await waitFor(async () => !(await exists('[data-testid=find-count]')), 30_000), true);
  await gone('an emptied query');

  await mark();
  keys('Escape');
  assert.equal(await waitFor(async () => !(await exists('[data-testid=find-bar]')), 30_000), true);
  await gone('a closed bar');
  await snapshot('find-closed.png');
});

// Pixels of the terminal body that differ from the panel's colour outside every box
// the page draws there now (text runs, buttons, output): what is left of earlier paint.
async function terminalLeftovers(picture) {
  const layout = await query(`
    const panel = document.querySelector('[data-testid=terminal-panel]');
    const body = panel.querySelector('.terminal-body');
    const box = (r) => ({ x: r.x, y: r.y, width: r.width, height: r.height });
    const boxes = [];
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) boxes.push(box(r));
    }
    for (const el of body.querySelectorAll('button, pre')) boxes.push(box(el.getBoundingClientRect()));
    return { body: box(body.getBoundingClientRect()), boxes, colour: getComputedStyle(panel).backgroundColor };`);
  const [br, bg, bb] = layout.colour.match(/\d+/g).map(Number);
  const ink = (r, g, b) => Math.abs(r - br) + Math.abs(g - bg) + Math.abs(b - bb) > 60;
  const body = await onPicture(picture, layout.body);
  const boxes = await Promise.all(layout.boxes.map((b) => onPicture(picture, { x: b.x - 3, y: b.y - 3, width: b.width + 6, height: b.height + 6 })));
  const inside = (x, y) => boxes.some((b) => x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height);
  let n = 0;
  for (let y = body.y + 2; y < body.y + body.height - 2; y++) {
    for (let x = body.x + 2; x < body.x + body.width - 2; x++) {
      const at = (y * picture.width + x) * 3;
      if (ink(picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]) && !inside(x, y)) n++;
    }
  }
  return n;
}

test('a command that finishes leaves nothing of its running text in the terminal panel', async () => {
  keys('ctrl+k');
  assert.equal(await waitFor(() => exists('[data-testid=palette-input]'), 30_000), true);
  type('zhongduan');
  keys('Return');
  assert.equal(await waitFor(() => exists('[data-testid=terminal-panel]'), 30_000), true);
  await agent({ type: 'tool_start', name: 'run_command', call_id: 'c1', args: { command: 'ls' } });
  const summary = '[data-testid=terminal-panel] .terminal-summary';
  assert.equal(await waitFor(async () => (await text(summary)) === '运行中…', 30_000), true, await text(summary));
  const running = await screenUntil(async (p) => (await terminalLeftovers(p)) === 0, 30_000);
  assert.ok(running.ok, 'the running command is not drawn where the page has it');
  await snapshot('terminal-running.png');

  await agent({ type: 'tool_done', name: 'run_command', call_id: 'c1', success: true, summary: 'ok' });
  assert.equal(await waitFor(async () => (await text(summary)) !== '运行中…', 30_000), true);
  let left = -1;
  const clean = await screenUntil(async (p) => (left = await terminalLeftovers(p)) === 0, 30_000);
  await snapshot('terminal-finished.png');
  assert.ok(clean.ok, `${left} pixels of earlier text stayed on screen`);
});

// A character of the emoji reply, as a page rectangle.
const glyphRect = (ch) =>
  query(
    `const body = document.querySelector('[data-block-key=a2] .msg-body');
     const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const at = n.nodeValue.indexOf(arguments[0]);
       if (at < 0) continue;
       const range = document.createRange();
       range.setStart(n, at);
       range.setEnd(n, at + arguments[0].length);
       const r = range.getBoundingClientRect();
       return { x: r.x, y: r.y, width: r.width, height: r.height };
     }
     return null;`,
    [ch],
  );

test('emoji come out in colour', async () => {
  await query("document.querySelector('[data-block-key=a2]').scrollIntoView({ block: 'center' }); return true;");
  const picture = (await screenUntil(async () => true, 30_000)).picture;
  const green = (r, g, b) => g > r + 40 && g > b + 30;
  const yellow = (r, g, b) => r > 180 && g > 130 && b < 90;
  const check = await glyphRect('✅');
  const warning = await glyphRect('⚠️');
  assert.ok(check && warning, 'the emoji are not in the reply');
  const greenPixels = countPixels(picture, await onPicture(picture, check), green);
  const yellowPixels = countPixels(picture, await onPicture(picture, warning), yellow);
  await snapshot('emoji.png');
  assert.ok(greenPixels > 20, `✅ has ${greenPixels} green pixels`);
  assert.ok(yellowPixels > 20, `⚠️ has ${yellowPixels} yellow pixels`);
});

test('dark theme: the provider select and the checkbox are drawn dark', async () => {
  const theme = () => query("return document.documentElement.getAttribute('data-theme');");
  const toggle = await driver.findCss('[data-testid=toggle-theme]');
  for (let i = 0; i < 3 && (await theme()) !== 'dark'; i++) {
    await driver.click(toggle);
    await frames();
  }
  assert.equal(await theme(), 'dark');
  await query("window.__tavrinShowSettings({ fromChat: true, tab: 'model' }); return true;");
  assert.equal(await waitFor(() => exists('[data-testid=profile-provider]'), 30_000), true);
  await snapshot('settings-dark.png');
  const picture = (await screenUntil(async () => true, 30_000)).picture;
  const light = (r, g, b) => 0.3 * r + 0.59 * g + 0.11 * b > 150;
  const pale = (r, g, b) => 0.3 * r + 0.59 * g + 0.11 * b > 90;
  const select = await onPicture(picture, await rectOf('[data-testid=profile-provider]'));
  const inner = { x: select.x + 3, y: select.y + 3, width: select.width - 6, height: select.height - 6 };
  const area = inner.width * inner.height;
  // Dark face, light text: few pale pixels, but some.
  const paleInSelect = countPixels(picture, inner, pale);
  assert.ok(paleInSelect < area * 0.15, `${paleInSelect} of ${area} select pixels are pale`);
  assert.ok(countPixels(picture, inner, light) > 20, 'the select shows no light text');
  // The box of the checkbox is visible against the page: not one dark square.
  const box = await onPicture(picture, await rectOf('[data-testid=local-vision-enabled]'));
  const checked = await query("return document.querySelector('[data-testid=local-vision-enabled]').checked;");
  const accent = (r, g, b) => b > 180 && b > r + 60;
  const seen = checked ? countPixels(picture, box, accent) : countPixels(picture, box, pale);
  assert.ok(seen > 8, `the ${checked ? 'checked' : 'unchecked'} box shows ${seen} visible pixels`);
});
