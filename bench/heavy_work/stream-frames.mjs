// A long answer streamed into the real window (Xvfb, the program under WebKitWebDriver):
// 40,000 one-character chunks at 500 a second, each timer tick sending what is due as
// one batch of "token" events, as the shell flushes its queue; the turn is held open by
// a model server that never answers. In the same sitting, the engine's own browser
// (MiniBrowser) on a page that appends the same chunks at the same rate to one text
// node. Prints the mean frame of each quarter and the longest frame of both, and
//   goal stream-40k-longest-frame-vs-append: R (target 2) met|not met
// with R = our longest frame / the reference's.
//   bench/heavy_work/parts/stream      (TAVRIN_APP names the program; default build/default)
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop } from '../../tests/e2e/harness/desktop.mjs';
import { makeProfile } from '../../tests/e2e/harness/app.mjs';
import { APPEND_PAGE, FEEDER, FRAME_MONITOR } from '../../tests/e2e/harness/stalls.mjs';
import { stopAll, waitFor } from '../../tests/e2e/harness/processes.mjs';
import { startDriver } from '../../tests/e2e/harness/webdriver.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const APP = process.env.TAVRIN_APP ?? join(root, 'build/default/desktop/shell/main/tavrin');
const MINIBROWSER = process.env.TAVRIN_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const CHUNKS = 40000;
const PER_SECOND = 500;
const TARGET = 2;
const SIZE = { width: 1280, height: 860 };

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

async function measure(driver, dispatch) {
  const query = (script, args = []) => driver.execute(script, args);
  await query(FRAME_MONITOR);
  await query('window.__frames.reset(); return true;');
  await query(FEEDER, [{ text: answer(CHUNKS), chunk: 1, perSecond: PER_SECOND, dispatch }]);
  if (!(await waitFor(() => query('return window.__fed === true;'), 600_000))) throw new Error('the chunks were not all sent');
  const gaps = await query('return window.__frames.gaps;');
  const quarter = Math.ceil(gaps.length / 4);
  const means = [0, 1, 2, 3].map((q) => {
    const part = gaps.slice(q * quarter, (q + 1) * quarter);
    return part.reduce((a, b) => a + b, 0) / Math.max(1, part.length);
  });
  return { longest: Math.max(...gaps), means, frames: gaps.length };
}

async function sized(driver) {
  try {
    await driver.request('POST', driver.path('/window/rect'), SIZE);
  } catch {
    // A window that cannot be sized is measured as it is.
  }
}

const show = (name, r) =>
  console.log(`${name}: longest frame ${r.longest.toFixed(1)} ms; mean frame by quarter ${r.means.map((m) => m.toFixed(1)).join(' / ')} ms; ${r.frames} frames`);

const desktop = await startDesktop();
process.env.DISPLAY = desktop.display;
const hold = createServer(() => {});
await new Promise((resolve) => hold.listen(0, '127.0.0.1', resolve));
const profile = makeProfile({ workDir: undefined });
let ours;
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
    await app.execute("document.querySelector('[data-testid=chat-send]').click(); return true;");
    if (!(await waitFor(() => exists('[data-testid=chat-send].is-stop'), 30_000))) throw new Error('the turn did not start');
    ours = await measure(app, '__tavrin_bridge_dispatch');
  } finally {
    await app.quit();
  }
  const engine = await startDriver(profile);
  try {
    const capabilities = { alwaysMatch: { browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } };
    engine.session = (await engine.request('POST', '/session', { capabilities })).sessionId;
    await sized(engine);
    await engine.request('POST', engine.path('/url'), { url: `data:text/html;charset=utf-8,${encodeURIComponent(APPEND_PAGE)}` });
    reference = await measure(engine, null);
  } finally {
    await engine.quit();
  }
} finally {
  await stopAll();
  hold.close();
  profile.remove();
  await desktop.stop();
}
show('chat view', ours);
show('engine appending to a text node', reference);
const ratio = ours.longest / reference.longest;
console.log(`goal stream-40k-longest-frame-vs-append: ${ratio.toFixed(2)} (target ${TARGET}) ${ratio <= TARGET ? 'met' : 'not met'}`);
