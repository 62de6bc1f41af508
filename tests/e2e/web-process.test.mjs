// The page's web process killed in the middle of a turn, with compositing on as a user's
// start has it: the shell loads the page again, the page tells the user, and the turn
// that was running goes on and ends in the transcript as it would have.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { basename, join } from 'node:path';
import { isViewable, makeProfile, pidOf, titleOf } from './harness/app.mjs';
import { windowPicture } from './harness/chat-window.mjs';
import { captureWindow, countPixels, takePicture } from './harness/picture.mjs';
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
const appLog = () => driver.proc.out + driver.proc.err;
// What the X server shows, without the driver (whose session ends with the page).
const shot = (name) => ARTEFACTS && takePicture(join(ARTEFACTS, name), window);
// The notice's text, dark in its box at the window's bottom right corner (the page
// before it went had nothing dark there).
const noticeShown = () => {
  const image = captureWindow(window);
  const text = { x: image.width - 220, y: image.height - 46, width: 165, height: 14 };
  return countPixels(image, text, (r, g, b) => r + g + b < 300) > 150;
};

async function chatReady() {
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]').catch(() => false), 60_000), 'the chat view did not come');
  assert.ok(await waitFor(async () => !(await exists('#app-loader')), 60_000), 'the start-up cover stayed');
}

// The program's own children by their program's name.
function childrenNamed(pid, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid && basename(readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0]) === name) found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

before(async () => {
  assert.ok(FAKE_LLM, 'TAVRIN_FAKE_LLM must name the fake model server');
  // A page that answers when the test lets it: the turn is at work until then.
  hold = createServer((_, res) => held.push(res));
  await new Promise((resolve) => hold.listen(0, '127.0.0.1', resolve));
  profile = makeProfile();
  const script = join(profile.root, 'model.json');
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
        { sse: [{ content: '网页取到了：' }, { content: '一切正常。' }, { finish_reason: 'stop' }] },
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
  await openWindow();
  // One model call a turn: no planning question first. The old page is marked, so the
  // wait is for the new one.
  await query("window.__oldPage = true; localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  assert.ok(await waitFor(() => query('return window.__oldPage !== true;').catch(() => false), 60_000), 'the page did not reload');
  await chatReady();
});

async function openWindow() {
  // Compositing as a user's start has it: the harness's default turns it off.
  driver = await startDriver(profile, { WEBKIT_DISABLE_COMPOSITING_MODE: undefined });
  await driver.newSession();
  await chatReady();
  window = await waitFor(() => {
    const ids = (tool('xdotool', ['search', '--name', 'Tavrin']) ?? '').split('\n').filter(Boolean);
    return ids.find((id) => isViewable(id) && (titleOf(id) ?? '').includes('Tavrin')) ?? null;
  }, 60_000);
  assert.ok(window, 'the main window is not viewable');
}

after(async () => {
  for (const res of held) res.destroy();
  await driver?.quit();
  await stopAll();
  hold?.close();
  profile?.remove();
});

test('a killed web process: the page comes back, says so, and the running turn ends in the transcript', async () => {
  const pid = pidOf(window);
  assert.ok(pid, 'no program behind the window');
  assert.ok(!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').some((v) => v.startsWith('WEBKIT_DISABLE_COMPOSITING_MODE=')));

  await query(
    `const input = document.getElementById('chat-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, '取网页');
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
  );
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  await driver.click(await driver.findCss('[data-testid=chat-send]'));
  assert.ok(await waitFor(() => exists('[data-testid=tool-status].is-running'), 60_000), 'no running card');
  assert.ok(await waitFor(() => held.length > 0, 60_000), 'the web fetch did not come');
  // The question is stored before the page goes.
  assert.ok(
    await waitFor(() => query("return (localStorage.getItem('tavrin-sessions') ?? '').includes('取网页');"), 30_000),
    'the question was not stored',
  );

  const pages = childrenNamed(pid, 'WebKitWebProcess');
  assert.equal(pages.length, 1, `web processes: ${pages}`);
  process.kill(pages[0], 'SIGKILL');
  // The driver ends its session with the page; the program's log and the X server tell
  // what happens next.
  assert.ok(await waitFor(() => appLog().includes('web process crashed; reloading the page'), 30_000), appLog());
  assert.ok(await waitFor(() => appLog().includes('page loaded again after its process ended'), 60_000), appLog());
  const after = childrenNamed(pid, 'WebKitWebProcess');
  assert.ok(after.length === 1 && after[0] !== pages[0], `web processes: ${after}`);
  assert.ok(await waitFor(noticeShown, 30_000), 'no notice on the screen');
  shot('web-process-restarted-window.png');

  // The turn goes on and ends; the window's close then keeps what the page shows.
  for (const res of held.splice(0)) res.end('<html><body>页面内容</body></html>');
  assert.ok(await waitFor(() => (appLog().split('page loaded again')[1] ?? '').includes('agent session persisted'), 60_000), appLog());
  shot('web-process-turn-ended-window.png');
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', 'alt+F4']);
  assert.ok(await waitFor(() => !isViewable(window), 60_000), 'the window stayed');
  assert.ok(await waitFor(() => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8')), 60_000));
  await driver.quit();

  await openWindow();
  const shown = () =>
    query(
      `return [...document.querySelectorAll('[data-testid=msg-user] .msg-body, [data-testid=msg-assistant] .msg-body')]
         .map((e) => e.innerText.trim());`,
    );
  assert.ok(await waitFor(async () => (await shown()).length === 2, 30_000), JSON.stringify(await shown()));
  assert.deepEqual(await shown(), ['取网页', '网页取到了：一切正常。']);
  await windowPicture(driver, window, 'web-process-after-restart-window.png');
});
