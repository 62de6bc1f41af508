// The page's web process killed in the middle of a turn, with compositing on as a user's
// start has it: the shell loads the page again, the page tells the user, and the turn
// that was running goes on and ends in the transcript, also after a restart.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { isViewable, pidOf } from './harness/app.mjs';
import { windowPicture } from './harness/chat-window.mjs';
import { startHeldTurn } from './harness/held-turn.mjs';
import { captureWindow, countPixels, takePicture } from './harness/picture.mjs';
import { childrenNamed, tool, waitFor } from './harness/processes.mjs';

const ARTEFACTS = process.env.TAVRIN_E2E_ARTEFACTS;

let run;

// What the X server shows, without the driver (whose session ends with the page).
const shot = (name) => ARTEFACTS && takePicture(join(ARTEFACTS, name), run.window);
// The notice's text, dark in its box at the window's bottom right corner (the page
// before it went had nothing dark there).
const noticeShown = () => {
  const image = captureWindow(run.window);
  const text = { x: image.width - 220, y: image.height - 46, width: 165, height: 14 };
  return countPixels(image, text, (r, g, b) => r + g + b < 300) > 150;
};

before(async () => {
  // Compositing as a user's start has it: the harness's default turns it off.
  run = await startHeldTurn({ reply: ['网页取到了：', '一切正常。'], env: { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } });
});

after(async () => {
  await run?.close();
});

test('a killed web process: the page comes back, says so, and the running turn ends in the transcript', async () => {
  const pid = pidOf(run.window);
  assert.ok(pid, 'no program behind the window');
  assert.ok(!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').some((v) => v.startsWith('WEBKIT_DISABLE_COMPOSITING_MODE=')));

  await run.sendHeld('取网页');
  assert.ok(await waitFor(() => run.exists('[data-testid=tool-status].is-running'), 60_000), 'no running card');
  // The question is stored before the page goes.
  assert.ok(
    await waitFor(() => run.query("return (localStorage.getItem('tavrin-sessions') ?? '').includes('取网页');"), 30_000),
    'the question was not stored',
  );

  const pages = childrenNamed(pid, 'WebKitWebProcess');
  assert.equal(pages.length, 1, `web processes: ${pages}`);
  process.kill(pages[0], 'SIGKILL');
  // The driver ends its session with the page; the program's log and the X server tell
  // what happens next.
  assert.ok(await waitFor(() => run.log().includes('web process crashed; reloading the page'), 30_000), run.log());
  assert.ok(await waitFor(() => run.log().includes('page loaded again after its process ended'), 60_000), run.log());
  const after = childrenNamed(pid, 'WebKitWebProcess');
  assert.ok(after.length === 1 && after[0] !== pages[0], `web processes: ${after}`);
  assert.ok(await waitFor(noticeShown, 30_000), 'no notice on the screen');
  shot('web-process-restarted-window.png');

  // The turn goes on and ends; the window's close then keeps what the page shows.
  run.release();
  assert.ok(await waitFor(() => (run.log().split('page loaded again')[1] ?? '').includes('agent session persisted'), 60_000), run.log());
  shot('web-process-turn-ended-window.png');
  tool('xdotool', ['windowactivate', '--sync', run.window]);
  tool('xdotool', ['key', 'alt+F4']);
  assert.ok(await waitFor(() => !isViewable(run.window), 60_000), 'the window stayed');
  assert.ok(await waitFor(() => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8')), 60_000));
  await run.driver.quit();

  await run.open();
  const shown = () =>
    run.query(
      `return [...document.querySelectorAll('[data-testid=msg-user] .msg-body, [data-testid=msg-assistant] .msg-body')]
         .map((e) => e.innerText.trim());`,
    );
  assert.ok(await waitFor(async () => (await shown()).length === 2, 30_000), JSON.stringify(await shown()));
  assert.deepEqual(await shown(), ['取网页', '网页取到了：一切正常。']);
  await windowPicture(run.driver, run.window, 'web-process-after-restart-window.png');
});

test('a window closed while a finished turn is stored, its page held up, comes back with the whole answer', async () => {
  // The first test's program goes first: one main window on the desktop.
  await run?.close();
  run = null;
  const held = await startHeldTurn({ reply: ['网页取到了：', '一切正常。'], env: { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } });
  try {
    const pid = pidOf(held.window);
    await held.sendHeld('取网页');
    assert.ok(await waitFor(() => held.exists('[data-testid=tool-status].is-running'), 60_000), 'no running card');
    assert.ok(
      await waitFor(() => held.query("return (localStorage.getItem('tavrin-sessions') ?? '').includes('取网页');"), 30_000),
      'the question was not stored',
    );
    // The page is held still while the turn ends and the window is closed: the end and
    // the close reach it together, as they meet a page busy drawing a long reply.
    const [page] = childrenNamed(pid, 'WebKitWebProcess');
    process.kill(page, 'SIGSTOP');
    try {
      held.release();
      assert.ok(await waitFor(() => held.log().includes('agent session persisted'), 60_000), held.log());
      tool('xdotool', ['windowactivate', '--sync', held.window]);
      tool('xdotool', ['key', 'alt+F4']);
      assert.ok(await waitFor(() => held.log().includes('window close held'), 30_000), held.log());
    } finally {
      process.kill(page, 'SIGCONT');
    }
    assert.ok(await waitFor(() => !isViewable(held.window), 60_000), 'the window stayed');
    assert.ok(await waitFor(() => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8')), 60_000));
    await held.driver.quit().catch(() => {});

    await held.open();
    const shown = () =>
      held.query(
        `return [...document.querySelectorAll('[data-testid=msg-user] .msg-body, [data-testid=msg-assistant] .msg-body')]
           .map((e) => e.innerText.trim());`,
      );
    assert.ok(await waitFor(async () => (await shown()).length === 2, 30_000), JSON.stringify(await shown()));
    assert.deepEqual(await shown(), ['取网页', '网页取到了：一切正常。']);
  } finally {
    await held.close();
  }
});
