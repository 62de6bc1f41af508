// The page's web process killed while a turn runs, with compositing on as a user's start
// has it: the page loaded again shows the turn as it stands. A confirmation that was
// open is there again and its answer reaches the waiting tool (the model hears of the
// write, not of a refusal); a turn stopped after the reload keeps the text streamed
// before the page went.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { isViewable, makeProfile, pidOf, titleOf } from './harness/app.mjs';
import { startHeldTurn } from './harness/held-turn.mjs';
import { startModelServer } from './harness/model-server.mjs';
import { captureWindow, countPixels, takePicture } from './harness/picture.mjs';
import { childrenNamed, stop, stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const ARTEFACTS = process.env.TAVRIN_E2E_ARTEFACTS;
const COMPOSITING = { WEBKIT_DISABLE_COMPOSITING_MODE: undefined };

const cleanups = [];
afterEach(async () => {
  for (const clean of cleanups.splice(0).reverse()) await clean();
});

const shot = (window, name) => ARTEFACTS && takePicture(join(ARTEFACTS, name), window);
// The reload's notice, dark in its box at the window's bottom right corner.
const noticeShown = (window) => {
  const image = captureWindow(window);
  const text = { x: image.width - 220, y: image.height - 46, width: 165, height: 14 };
  return countPixels(image, text, (r, g, b) => r + g + b < 300) > 150;
};

// The composer's button is the red stop while a turn runs.
const stopShown = (window) => {
  const image = captureWindow(window);
  const button = { x: image.width - 85, y: image.height - 75, width: 24, height: 17 };
  return countPixels(image, button, (r, g, b) => r > 180 && g < 110 && b < 110) > 40;
};

// Kills the page's one web process; resolves once the page is back and says so. The
// driver's session ends with the page: from here on the X server and the log tell.
async function killPage(window, log) {
  const pid = pidOf(window);
  const pages = childrenNamed(pid, 'WebKitWebProcess');
  assert.equal(pages.length, 1, `web processes: ${pages}`);
  process.kill(pages[0], 'SIGKILL');
  assert.ok(await waitFor(() => log().includes('page loaded again after its process ended'), 60_000), log());
  assert.ok(await waitFor(() => noticeShown(window), 30_000), 'no notice on the screen');
  return pid;
}

// Closes the window as the user does and waits for the program to end.
async function closeWindow(window, pid) {
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', 'alt+F4']);
  assert.ok(await waitFor(() => !isViewable(window), 60_000), 'the window stayed');
  assert.ok(await waitFor(() => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8')), 60_000));
}

const transcript = (driver) =>
  driver.execute(
    `return [...document.querySelectorAll('[data-testid=msg-user] .msg-body, [data-testid=msg-assistant] .msg-body, [data-testid=tool-status]')]
       .map((e) => e.dataset.testid === 'tool-status' ? 'tool:' + e.innerText.trim() : e.innerText.trim());`,
  );

test('a confirmation open when the page went is asked again, and the answer reaches the tool', async () => {
  const profile = makeProfile();
  const record = join(profile.root, 'requests.jsonl');
  const fake = await startModelServer(
    profile,
    {
      answers: [
        {
          sse: [
            { content: '先说一段：' },
            { content: '马上写文件。' },
            { tool_calls: [{ index: 0, id: 'call_w', name: 'write_file', arguments: JSON.stringify({ path: 'hello.txt', content: 'one' }) }] },
            { finish_reason: 'tool_calls' },
          ],
        },
        { sse: [{ content: '写好了。' }, { finish_reason: 'stop' }] },
      ],
    },
    { args: ['--record', record] },
  );
  let driver = await startDriver(profile, COMPOSITING);
  cleanups.push(async () => {
    await driver.quit().catch(() => {});
    await stopAll();
    profile.remove();
  });
  await driver.newSession();
  const exists = (selector) => driver.execute('return document.querySelector(arguments[0]) !== null;', [selector]);
  assert.ok(await waitFor(() => exists('[data-testid=chat-input]').catch(() => false), 60_000), 'the chat view did not come');
  await driver.execute("window.__oldPage = true; localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  assert.ok(await waitFor(() => driver.execute('return window.__oldPage !== true;').catch(() => false), 60_000), 'the page did not reload');
  assert.ok(await waitFor(async () => (await exists('[data-testid=chat-input]')) && !(await exists('#app-loader')), 60_000));
  const window = await waitFor(() => {
    const ids = (tool('xdotool', ['search', '--name', 'Tavrin']) ?? '').split('\n').filter(Boolean);
    return ids.find((id) => isViewable(id) && (titleOf(id) ?? '').includes('Tavrin')) ?? null;
  }, 60_000);
  assert.ok(window, 'the main window is not viewable');

  await driver.execute(
    `const input = document.getElementById('chat-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, '写个文件');
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
  );
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  await driver.click(await driver.findCss('[data-testid=chat-send]'));
  assert.ok(await waitFor(() => exists('[data-testid=confirm-card]'), 60_000), 'no confirmation');
  assert.ok(
    await waitFor(() => driver.execute("return (localStorage.getItem('tavrin-sessions') ?? '').includes('写个文件');"), 30_000),
    'the question was not stored',
  );
  shot(window, 'turn-reload-confirm-before-window.png');

  const log = () => driver.proc.out + driver.proc.err;
  const pid = await killPage(window, log);
  shot(window, 'turn-reload-confirm-after-window.png');
  assert.ok(await waitFor(() => stopShown(window), 30_000), 'no stop button');

  // The card has the focus on 允许 when it opens, and Enter allows. Pressed until the
  // file is there: well inside the back end's 60 s wait.
  const file = join(profile.work, 'hello.txt');
  const written = await waitFor(() => {
    if (existsSync(file)) return true;
    tool('xdotool', ['windowactivate', '--sync', window]);
    tool('xdotool', ['key', 'Return']);
    return false;
  }, 40_000, 1500);
  assert.ok(written, 'the confirmation was not asked again');
  assert.equal(readFileSync(file, 'utf8'), 'one');
  assert.ok(await waitFor(() => (log().split('page loaded again')[1] ?? '').includes('agent session persisted'), 60_000), log());
  shot(window, 'turn-reload-confirm-done-window.png');

  // The model was told of the write (the server writes its record as it ends).
  await stop(fake);
  const requests = readFileSync(record, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(requests.length, 2);
  const result = requests[1].messages.find((m) => m.role === 'tool' && m.tool_call_id === 'call_w');
  assert.ok(result, JSON.stringify(requests[1].messages));
  assert.ok(!/denied|cancelled/i.test(JSON.stringify(result.content)), JSON.stringify(result.content));

  // Stored as it ended: the card done, the reply whole.
  await closeWindow(window, pid);
  await driver.quit().catch(() => {});
  driver = await startDriver(profile, COMPOSITING);
  await driver.newSession();
  assert.ok(await waitFor(async () => (await transcript(driver).catch(() => [])).length === 3, 60_000));
  const shown = await transcript(driver);
  assert.equal(shown[0], '写个文件');
  assert.ok(shown[1].startsWith('tool:') && !shown[1].includes('已停止') && !shown[1].includes('拒绝'), shown[1]);
  assert.equal(shown[2], '写好了。');
});

test('a turn stopped after the page came back keeps the text streamed before it went', async () => {
  const run = await startHeldTurn({ reply: ['网页取到了。'], env: COMPOSITING });
  cleanups.push(() => run.close());
  await run.sendHeld('取网页');
  assert.ok(await waitFor(() => run.exists('[data-testid=tool-status].is-running'), 60_000), 'no running card');
  assert.ok(
    await waitFor(() => run.query("return (localStorage.getItem('tavrin-sessions') ?? '').includes('取网页');"), 30_000),
    'the question was not stored',
  );
  const pid = await killPage(run.window, run.log);
  shot(run.window, 'turn-reload-running-window.png');
  assert.ok(await waitFor(() => stopShown(run.window), 30_000), 'no stop button');

  // Escape stops a running turn: the page knows it runs.
  const stopped = await waitFor(() => {
    if (run.log().includes('agent generation cancel requested')) return true;
    tool('xdotool', ['windowactivate', '--sync', run.window]);
    tool('xdotool', ['key', 'Escape']);
    return false;
  }, 40_000, 1500);
  assert.ok(stopped, 'the page did not take the running turn up');
  assert.ok(await waitFor(() => !stopShown(run.window), 60_000), 'the stop button stayed');
  shot(run.window, 'turn-reload-stopped-window.png');

  await closeWindow(run.window, pid);
  await run.driver.quit().catch(() => {});
  await run.open();
  const replies = () => run.query("return [...document.querySelectorAll('[data-testid=msg-assistant] .msg-body')].map((e) => e.innerText.trim());");
  assert.ok(await waitFor(async () => (await replies()).length === 1, 30_000), JSON.stringify(await replies()));
  const [text] = await replies();
  assert.ok(text.startsWith('我来取网页。') && text.endsWith('— 已停止生成'), text);
});
