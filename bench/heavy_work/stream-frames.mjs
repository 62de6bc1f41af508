// A long answer streamed into the real window (Xvfb, the program under WebKitWebDriver):
// 40,000 one-character chunks at 500 a second, each timer tick sending what is due as
// one batch of "token" events, as the shell flushes its queue; the turn is held open by
// a model server that never answers. In the same sitting, the engine's own browser
// (MiniBrowser) on a page that appends the same chunks at the same rate to one text
// node. Then the same chunks through the real back end: the scripted model server
// sends them at the same rate as one streamed answer, and the frames are counted until
// the whole text is in the live bubble. Every page is the same size and is let settle
// the same way before its frames count: past its first seconds (a page's start-up
// loads and compiles what it fetches later), then a run of calm frames; the chat view
// also after the send has been drawn (its longest frame is shown apart), so that its
// first frames are the stream's, the reply's arrival among them. Prints the page's
// size, the mean frame of each quarter, the longest frame and that of the first five
// of each, and
//   goal stream-40k-longest-frame-vs-append: R (target 2) met|not met
//   goal stream-40k-backend-longest-frame-vs-append: R (target 1.5) met|not met
//   goal stream-40k-mean-frame-vs-append: R (target 1.5) met|not met
// with R = ours / the reference's (the mean: the stream through the back end).
//   bench/heavy_work/parts/stream      (TAVRIN_APP names the program; default build/default)
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop } from '../../tests/e2e/harness/desktop.mjs';
import { makeProfile } from '../../tests/e2e/harness/app.mjs';
import { startModelServer } from '../../tests/e2e/harness/model-server.mjs';
import { APPEND_PAGE, FEEDER, FRAME_MONITOR } from '../../tests/e2e/harness/stalls.mjs';
import { stop, stopAll, waitFor } from '../../tests/e2e/harness/processes.mjs';
import { startDriver } from '../../tests/e2e/harness/webdriver.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const APP = process.env.TAVRIN_APP ?? join(root, 'build/default/desktop/programs/tavrin/tavrin');
const MINIBROWSER = process.env.TAVRIN_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const CHUNKS = 40000;
const PER_SECOND = 500;
const TARGET = 2;
const BACKEND_TARGET = 1.5;
const MEAN_TARGET = 1.5;
// Chunks per step of the model server: 500 a second, a step each 20 ms.
const PER_STEP = 10;
const SIZE = { width: 1280, height: 860 };
// Settled: this far into the page's life and this many frames in a row, none longer
// than QUIET_MS; at most SETTLE_MS of waiting (a page that never calms down is
// measured as it is, and the line says so).
const SETTLE_AFTER_MS = 3000;
const QUIET_FRAMES = 60;
const QUIET_MS = 50;
const SETTLE_MS = 30_000;

// Sets window.__settled once the page has drawn arguments[0].frames frames in a row
// none longer than .bound ms, the last of them at least .after ms into its life; set
// from outside, it stops the watch.
const SETTLE = `
  const { after, frames, bound } = arguments[0];
  window.__settled = false;
  let quiet = 0;
  let last = 0;
  const tick = (t) => {
    if (window.__settled) return;
    if (last) quiet = t - last <= bound ? quiet + 1 : 0;
    last = t;
    if (quiet >= frames && t >= after) window.__settled = true;
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;`;

async function settle(driver, after = SETTLE_AFTER_MS) {
  await driver.execute(SETTLE, [{ after, frames: QUIET_FRAMES, bound: QUIET_MS }]);
  if (await waitFor(() => driver.execute('return window.__settled === true;'), SETTLE_MS)) return true;
  await driver.execute('window.__settled = true; return true;');
  return false;
}

const windowSize = (driver) => driver.execute('return `${innerWidth}x${innerHeight}`;');

// Prose of the kind a reply holds: Chinese and English, lines and paragraphs.
function answer(length) {
  const lines = [
    '这一部分说明为什么要先读配置文件，再决定启动哪些服务。',
    'The loader reads the settings once and keeps them for the session.',
    '如果某个服务没有响应，就记录下来并继续处理下一个。',
    'Each step is small, so a failure names exactly what went wrong.',
  ];
  let text = '';
  for (let i = 0; text.length < length; i++) text += lines[i % lines.length] + (i % 5 === 4 ? '\n\n' : '\n');
  return text.slice(0, length);
}

async function measure(driver, dispatch, settled) {
  const query = (script, args = []) => driver.execute(script, args);
  const size = await windowSize(driver);
  await query(FRAME_MONITOR);
  await query('window.__frames.reset(); return true;');
  await query(FEEDER, [{ text: answer(CHUNKS), chunk: 1, perSecond: PER_SECOND, dispatch }]);
  if (!(await waitFor(() => query('return window.__fed === true;'), 600_000))) throw new Error('the chunks were not all sent');
  const gaps = await query('return window.__frames.gaps;');
  return { ...summary(gaps), size, settled };
}

function summary(gaps) {
  const quarter = Math.ceil(gaps.length / 4);
  const means = [0, 1, 2, 3].map((q) => {
    const part = gaps.slice(q * quarter, (q + 1) * quarter);
    return part.reduce((a, b) => a + b, 0) / Math.max(1, part.length);
  });
  const longest = Math.max(...gaps);
  return {
    longest,
    // Which frame it was, and the longest of the first few: the reply's arrival.
    at: gaps.indexOf(longest),
    start: Math.max(0, ...gaps.slice(0, 5)),
    means,
    mean: gaps.reduce((a, b) => a + b, 0) / Math.max(1, gaps.length),
    frames: gaps.length,
  };
}

// The answer as the model server streams it: one chunk per character.
function streamedSteps(text) {
  const line = (content) =>
    `data: ${JSON.stringify({ id: 'chatcmpl-bench', object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\n`;
  const steps = [];
  for (let i = 0; i < text.length; i += PER_STEP)
    steps.push({
      bytes: [...text.slice(i, i + PER_STEP)].map(line).join(''),
      delay_ms: (1000 * PER_STEP) / PER_SECOND,
    });
  return steps;
}

async function openChat(app) {
  await app.newSession({ binary: APP });
  const exists = (selector) => app.execute('return document.querySelector(arguments[0]) !== null;', [selector]);
  if (!(await waitFor(() => exists('[data-testid=chat-view]'), 60_000))) throw new Error('the chat view did not come');
  await app.execute("localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  if (!(await waitFor(async () => (await exists('#chat-input')) && !(await exists('#app-loader')), 60_000))) throw new Error('the chat view did not come back');
  await sized(app);
  await app.execute(
    `const input = document.getElementById('chat-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, '写一份很长的说明');
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
  );
  if (!(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000))) throw new Error('the send button stayed off');
  return exists;
}

// The page's own size is SIZE: a browser's window holds its tool bar too, so the
// window grows by what that takes.
async function sized(driver) {
  try {
    await driver.request('POST', driver.path('/window/rect'), SIZE);
    const [width, height] = await driver.execute('return [innerWidth, innerHeight];');
    if (width !== SIZE.width || height !== SIZE.height)
      await driver.request('POST', driver.path('/window/rect'), {
        width: 2 * SIZE.width - width,
        height: 2 * SIZE.height - height,
      });
  } catch {
    // A window that cannot be sized is measured as it is (its size is printed).
  }
}

const show = (name, r) =>
  console.log(
    `${name} (${r.size}${r.settled ? '' : ', did not settle'}): longest frame ${r.longest.toFixed(1)} ms (frame ${r.at}), of the first five ${r.start.toFixed(1)} ms; mean frame ${r.mean.toFixed(1)} ms, by quarter ${r.means.map((m) => m.toFixed(1)).join(' / ')} ms; ${r.frames} frames`,
  );

const desktop = await startDesktop();
process.env.DISPLAY = desktop.display;
const hold = createServer(() => {});
await new Promise((resolve) => hold.listen(0, '127.0.0.1', resolve));
const profile = makeProfile({ workDir: undefined });
let ours;
let sendFrame;
let backend;
let reference;
try {
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(
    join(profile.config, 'config.toml'),
    `work_dir = ${JSON.stringify(profile.work)}\nllm_api_base = "http://127.0.0.1:${hold.address().port}/v1"\n` +
      `llm_model = "deepseek-chat"\nllm_api_key = "sk-bench-not-real"\n`,
  );
  const app = await startDriver(profile);
  try {
    const exists = await openChat(app);
    const before = await settle(app);
    await app.execute(FRAME_MONITOR);
    await app.execute('window.__frames.reset(); return true;');
    await app.execute("document.querySelector('[data-testid=chat-send]').click(); return true;");
    if (!(await waitFor(() => exists('[data-testid=chat-send].is-stop'), 30_000))) throw new Error('the turn did not start');
    // The send's own drawing (the question's row, the rail) is not the stream's: shown
    // apart.
    const started = await settle(app, 0);
    sendFrame = Math.max(0, ...(await app.execute('return window.__frames.gaps;')));
    ours = await measure(app, '__tavrin_bridge_dispatch', before && started);
  } finally {
    await app.quit();
  }
  // The same chunks through the back end; the answer is held open after the last one,
  // so that the reply's rendering at the turn's end is not counted.
  const text = answer(CHUNKS);
  const streamed = makeProfile({ workDir: undefined });
  const fake = await startModelServer(streamed, { answers: [{ steps: streamedSteps(text), hold_ms: 600_000 }] }, { key: 'sk-bench-not-real' });
  const viaBackend = await startDriver(streamed);
  try {
    const exists = await openChat(viaBackend);
    const query = (script, args = []) => viaBackend.execute(script, args);
    const settled = await settle(viaBackend);
    const size = await windowSize(viaBackend);
    await query(FRAME_MONITOR);
    await query("document.querySelector('[data-testid=chat-send]').click(); return true;");
    const shown = () => query("return document.querySelector('[data-testid=msg-stream-text]')?.textContent.length ?? 0;");
    // From the first chunk on: the frames before it send the question and wait.
    if (!(await waitFor(async () => (await shown()) > 0, 60_000))) throw new Error('no text came through the back end');
    await query('window.__frames.reset(); return true;');
    if (!(await waitFor(async () => (await shown()) >= text.length, 600_000, 1000)))
      throw new Error(`the streamed text did not all come (${await shown()} of ${text.length})`);
    backend = { ...summary(await query('return window.__frames.gaps;')), size, settled };
    if (!(await exists('[data-testid=chat-send].is-stop'))) throw new Error('the turn ended before its text was measured');
  } finally {
    await viaBackend.quit();
    await stop(fake);
    streamed.remove();
  }
  const engine = await startDriver(profile);
  try {
    const capabilities = {
      alwaysMatch: {
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': {
          binary: MINIBROWSER,
          args: ['--automation'],
        },
      },
    };
    engine.session = (await engine.request('POST', '/session', { capabilities })).sessionId;
    await engine.request('POST', engine.path('/url'), {
      url: `data:text/html;charset=utf-8,${encodeURIComponent(APPEND_PAGE)}`,
    });
    await sized(engine);
    reference = await measure(engine, null, await settle(engine));
  } finally {
    await engine.quit();
  }
} finally {
  await stopAll();
  hold.close();
  profile.remove();
  await desktop.stop();
}
console.log(`chat view, the send before the stream: longest frame ${sendFrame.toFixed(1)} ms`);
show('chat view', ours);
show('chat view, through the back end', backend);
show('engine appending to a text node', reference);
const line = (name, r, target) => console.log(`goal ${name}: ${r.toFixed(2)} (target ${target}) ${r <= target ? 'met' : 'not met'}`);
line('stream-40k-longest-frame-vs-append', ours.longest / reference.longest, TARGET);
line('stream-40k-backend-longest-frame-vs-append', backend.longest / reference.longest, BACKEND_TARGET);
line('stream-40k-mean-frame-vs-append', backend.mean / reference.mean, MEAN_TARGET);
