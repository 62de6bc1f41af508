// The program as a user starts it: the window appears, a second start only points to
// the first, a start after a hard kill works, and no remote control is open.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { lstatSync, mkdirSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  AUTO_SHOW_LINE, MAIN_TITLE, askToPresent, countLines, isViewable, launch, makeProfile, pidOf, stop, titleOf,
  waitForMainWindow, windowsTitled, windowsTitledFrom,
} from './harness/app.mjs';
import { processTree, programOf, sleep, stopAll, tool, waitFor } from './harness/processes.mjs';
import { captureWindow, countPixels, takePicture } from './harness/picture.mjs';

after(stopAll);

// Ceilings only a hang reaches: on a busy machine a start can take many seconds. How
// fast it starts is measured by bench/startup.
const CEILING_MS = 30_000;

test('the splash comes before the main window, which is titled, revealed once and closes with 0', async () => {
  const profile = makeProfile();
  const app = launch(profile);
  try {
    // The native splash, 220 x 250 in the middle of the 1920 x 1080 screen, until the reveal.
    // (Its exact place is checked in the shell's own tests.)
    const splashShown = () => /\b220x250\+\d+\+\d+/.test(tool('xwininfo', ['-root', '-tree']) ?? '');
    // Which came first: the splash, then the main window (while the title spinner runs,
    // the title carries a frame after the full title).
    let splashSeen = false;
    const window = await waitFor(() => {
      const found = windowsTitledFrom(MAIN_TITLE).find(isViewable) ?? null;
      if (!found && splashShown()) splashSeen = true;
      return found;
    }, CEILING_MS, 20);
    assert.ok(window, `no viewable main window\n${app.err}`);
    assert.ok(splashSeen, 'no splash before the main window');
    assert.ok(await waitFor(() => titleOf(window) === MAIN_TITLE, CEILING_MS), titleOf(window));
    assert.ok(await waitFor(() => !splashShown(), CEILING_MS), 'the splash outlived the reveal');
    // Revealed once: by the interface's finish_startup, or by the fallback (once). A
    // second reveal would come soon after the first.
    await sleep(1500);
    assert.ok(countLines(app.out, AUTO_SHOW_LINE) <= 1, app.out);

    // Closing the main window ends the program, with 0.
    // The window manager's close key, again should a busy desktop have missed it.
    await waitFor(() => {
      if (windowsTitled(MAIN_TITLE).filter(isViewable).length === 0) return true;
      tool('xdotool', ['windowactivate', '--sync', window]);
      tool('xdotool', ['key', 'alt+F4']);
      return false;
    }, CEILING_MS, 500);
    const end = await Promise.race([app.exit, sleep(CEILING_MS).then(() => null)]);
    assert.deepEqual(end, { code: 0, signal: null }, `window still there: ${windowsTitled(MAIN_TITLE).filter(isViewable).length}\n${app.out}\n${app.err}`);
    assert.equal(profile.crashLog(), '');
  } finally {
    await stop(app);
    profile.remove();
  }
});

test('a second start without a tray brings the window forward, shows the note, ends with it with 0 and leaves everything alone', async () => {
  const profile = makeProfile({ workDir: null });
  const first = launch(profile);
  try {
    const window = await waitForMainWindow(CEILING_MS);
    assert.ok(window, first.err);
    // No tray host on this desktop: the running program says it has only its window.
    assert.equal(await askToPresent(profile, CEILING_MS), 'window');
    // Minimised once the start has settled (the title spinner done); again should a
    // late reveal on a busy machine have shown it once more.
    assert.ok(await waitFor(() => titleOf(window) === MAIN_TITLE, CEILING_MS), titleOf(window));
    assert.ok(await waitFor(() => {
      if (!isViewable(window)) return true;
      tool('xdotool', ['windowminimize', '--sync', window]);
      return false;
    }, CEILING_MS, 500), 'the window did not minimise');
    const configBefore = readdirSync(profile.config).sort();
    const second = launch(profile, { env: { SPDLOG_LEVEL: 'trace' } });
    const note = await waitFor(() => windowsTitled('Tavrin').find(isViewable), CEILING_MS, 20);
    assert.ok(note, `no note window\n${second.err}`);
    assert.ok(await waitFor(() => isViewable(window), CEILING_MS), 'the running window did not come forward');
    // Real key events (XTest) to the focused note: GTK ignores sent ones.
    tool('xdotool', ['windowactivate', '--sync', note]);
    tool('xdotool', ['key', 'Return']);
    const end = await Promise.race([second.exit, sleep(CEILING_MS).then(() => null)]);
    assert.ok(end, 'the second start did not end once its note was answered');
    assert.deepEqual(end, { code: 0, signal: null });
    assert.equal(second.out, '');
    // (The first instance itself saves window-state.json as its window settles, through
    // a temporary file beside it.)
    const own = (f) => f === 'window-state.json' || f === 'window-state.json.tmp';
    const files = () => readdirSync(profile.config).filter((f) => !own(f)).sort();
    assert.deepEqual(files(), configBefore.filter((f) => !own(f)));
    assert.equal(windowsTitled(MAIN_TITLE).filter(isViewable).length, 1);
    assert.ok(!first.exited);
  } finally {
    await stop(first);
    profile.remove();
  }
});

test('a start after the running one was killed hard takes over', async () => {
  const profile = makeProfile();
  const first = launch(profile);
  let next;
  try {
    const window = await waitForMainWindow(CEILING_MS);
    assert.ok(window, first.err);
    const pid = pidOf(window);
    assert.ok(pid);
    process.kill(pid, 'SIGKILL'); // the program itself, a child of our dbus-run-session
    await waitFor(() => windowsTitled(MAIN_TITLE).filter(isViewable).length === 0, CEILING_MS);
    await stop(first);

    next = launch(profile);
    assert.ok(await waitForMainWindow(CEILING_MS), `no window after the restart\n${next.err}`);
    assert.equal(windowsTitled('Tavrin').length, 0, 'the restart took itself for a second instance');
  } finally {
    if (next) await stop(next);
    await stop(first);
    profile.remove();
  }
});

test('a start with FIFOs and a device in place of its settings files shows the window and leaves them there', async () => {
  const profile = makeProfile();
  mkdirSync(profile.config, { recursive: true });
  for (const name of ['config.toml', 'window-state.json']) execFileSync('mkfifo', [join(profile.config, name)]);
  symlinkSync('/dev/zero', join(profile.config, 'allow_rules.json'));
  const app = launch(profile);
  try {
    const window = await waitForMainWindow(CEILING_MS);
    assert.ok(window, `no window\n${app.err}`);
    // The start has settled: the title spinner is done.
    assert.ok(await waitFor(() => titleOf(window) === MAIN_TITLE, CEILING_MS), titleOf(window));
    const kind = (name) => {
      const st = lstatSync(join(profile.config, name));
      return st.isFIFO() ? 'fifo' : st.isSymbolicLink() ? 'link' : 'other';
    };
    assert.deepEqual(['config.toml', 'window-state.json', 'allow_rules.json'].map(kind), ['fifo', 'fifo', 'link']);
  } finally {
    await stop(app);
    profile.remove();
  }
});

async function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

test('an inherited inspector address opens nothing on a normal start', async () => {
  const profile = makeProfile();
  const port = 20000 + Math.floor(Math.random() * 20000);
  const app = launch(profile, {
    env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port + 1}` },
  });
  try {
    assert.ok(await waitForMainWindow(CEILING_MS), app.err);
    assert.equal(await portAnswers(port), false);
    assert.equal(await portAnswers(port + 1), false);
  } finally {
    await stop(app);
    profile.remove();
  }
});

test('a normal start takes no driver', async () => {
  const { startDriver } = await import('./harness/webdriver.mjs');
  const profile = makeProfile();
  const driver = await startDriver(profile);
  try {
    // Without the automation flag the program accepts no automation session.
    await assert.rejects(driver.newSession({ args: [], timeoutMs: 6000 }));
  } finally {
    await driver.quit();
    profile.remove();
  }
});

test('a start in the dark theme is dark from its first frame, also when the page comes late', async () => {
  const { startDriver } = await import('./harness/webdriver.mjs');
  const profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(join(profile.config, 'config.toml'), `work_dir = ${JSON.stringify(profile.work)}\nllm_api_key = "sk-e2e-not-real"\n`);
  try {
    // The user picks the dark theme (the button goes system, light, dark).
    const driver = await startDriver(profile);
    try {
      await driver.newSession();
      assert.ok(await waitFor(() => driver.execute("return document.querySelector('[data-testid=toggle-theme]') !== null;"), CEILING_MS));
      await driver.execute("const b = document.querySelector('[data-testid=toggle-theme]'); b.click(); b.click(); return true;");
      assert.ok(await waitFor(() => driver.execute("return document.documentElement.dataset.theme === 'dark';"), CEILING_MS));
      assert.ok(await waitFor(() => /synced dark=true/.test(driver.proc.out + driver.proc.err), CEILING_MS), driver.proc.out);
    } finally {
      await driver.quit();
    }

    // The next start, its page's process held before it has drawn anything: the window
    // comes by itself after its wait, and shows no light pixel.
    const app = launch(profile);
    try {
      let page = null;
      assert.ok(
        await waitFor(() => {
          page = processTree(app.pid).find((pid) => programOf(pid) === 'WebKitWebProcess') ?? null;
          if (page) process.kill(page, 'SIGSTOP');
          return page !== null;
        }, CEILING_MS, 5),
        app.err,
      );
      try {
        const window = await waitForMainWindow(CEILING_MS);
        assert.ok(window, app.err);
        assert.ok(await waitFor(() => app.out.includes(AUTO_SHOW_LINE), CEILING_MS), app.out);
        const image = captureWindow(window);
        if (process.env.TAVRIN_E2E_ARTEFACTS) takePicture(join(process.env.TAVRIN_E2E_ARTEFACTS, 'dark-start-late-page-window.png'), window);
        const all = { x: 0, y: 0, width: image.width, height: image.height };
        const light = countPixels(image, all, (r, g, b) => r + g + b > 600);
        assert.ok(light < all.width * all.height * 0.01, `${light} light pixels of ${all.width * all.height}`);
      } finally {
        process.kill(page, 'SIGCONT');
      }
    } finally {
      await stop(app);
    }
  } finally {
    profile.remove();
  }
});
