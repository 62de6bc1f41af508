// The program as the launcher knows it: the entry scripts/start installs for the user,
// whose Exec starts this build and whose window class docks match; the window's icons
// at several sizes; and the restart that lets an installed update take effect.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, openSync, readSync, closeSync, readFileSync, realpathSync, symlinkSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP, MAIN_TITLE, countLines, isViewable, launch, makeProfile, pidOf, stop, waitForMainWindow, windowsTitled } from './harness/app.mjs';
import { start, stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

after(stopAll);

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
// The build folder the program under test came from: <build>/desktop/shell/main/tavrin.
const build = resolve(dirname(APP), '../../..');
const ID = 'com.orbelwright.tavrin';
const SIDES = [16, 24, 32, 48, 64, 128, 256, 512];

// A PNG's width and height from its header.
function pngSize(file) {
  const fd = openSync(file, 'r');
  const head = Buffer.alloc(24);
  readSync(fd, head, 0, 24, 0);
  closeSync(fd);
  return [head.readUInt32BE(16), head.readUInt32BE(20)];
}

// Exec's program and arguments, for a value without field codes: a double-quoted
// word keeps its spaces and drops the backslashes of its escapes.
function execArgv(value) {
  const words = [];
  for (const m of value.matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)) words.push(m[1] !== undefined ? m[1].replace(/\\(.)/g, '$1') : m[2]);
  return words;
}

// The sides of the icons in the window's _NET_WM_ICON.
function iconSides(window) {
  let out;
  try {
    out = execFileSync('xprop', ['-id', window, '_NET_WM_ICON'], { encoding: 'utf8', maxBuffer: 256 << 20, timeout: 20000 });
  } catch {
    return [];
  }
  return [...out.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => [Number(m[1]), Number(m[2])]);
}

test('the entry is valid and installed for the user; its Exec starts the program, whose window matches it', async () => {
  const profile = makeProfile();
  let app;
  try {
    execFileSync(join(repo, 'scripts/install-launcher'), [build], {
      env: { ...process.env, XDG_DATA_HOME: profile.data },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const entry = join(profile.data, 'applications', `${ID}.desktop`);
    assert.ok(existsSync(entry), 'no entry under XDG_DATA_HOME');
    // The validator prints nothing for an entry without errors or warnings.
    assert.equal(execFileSync('desktop-file-validate', [entry], { encoding: 'utf8' }), '');
    assert.equal(execFileSync('desktop-file-validate', [join(build, 'share/applications', `${ID}.desktop`)], { encoding: 'utf8' }), '');
    const text = readFileSync(entry, 'utf8');
    const field = (key) => new RegExp(`^${key.replace(/[[\]]/g, '\\$&')}=(.*)$`, 'm').exec(text)?.[1];
    assert.equal(field('Icon'), ID);
    assert.ok(field('Name[zh_CN]'), 'no Chinese name');
    for (const side of SIDES) {
      const icon = join(profile.data, 'icons/hicolor', `${side}x${side}`, 'apps', `${ID}.png`);
      assert.ok(existsSync(icon), `no ${side} px icon`);
      assert.deepEqual(pngSize(icon), [side, side]);
    }

    const argv = execArgv(field('Exec'));
    assert.equal(argv.length, 1, field('Exec'));
    assert.equal(realpathSync(argv[0]), realpathSync(APP));
    app = start('dbus-run-session', ['--', ...argv], { env: profile.env() });
    const window = await waitForMainWindow(60_000);
    assert.ok(window, `the entry's program showed no window\n${app.err}`);
    const wmClass = tool('xprop', ['-id', window, 'WM_CLASS']) ?? '';
    assert.match(wmClass, new RegExp(`, "${field('StartupWMClass')}"\\s*$`), wmClass);
    // The drawn small icon and the logo at larger sizes (GDK may leave out the largest
    // when the property would outgrow the X server's request size).
    const sides = iconSides(window).map(([w, h]) => `${w}x${h}`);
    for (const side of ['16x16', '32x32', '48x48', '64x64', '128x128']) assert.ok(sides.includes(side), sides.join(' '));
  } finally {
    if (app) await stop(app);
    profile.remove();
  }
});

test('started under another name (a link of its own), the window keeps the class the entry names', async () => {
  const profile = makeProfile();
  let app;
  try {
    const entry = readFileSync(join(build, 'share/applications', `${ID}.desktop`), 'utf8');
    const wmClassName = /^StartupWMClass=(.*)$/m.exec(entry)?.[1];
    assert.ok(wmClassName, 'the entry names no window class');
    const link = join(profile.root, 'my-workbench');
    symlinkSync(APP, link);
    app = start('dbus-run-session', ['--', link], { env: profile.env() });
    const window = await waitForMainWindow(60_000);
    assert.ok(window, `the linked program showed no window\n${app.err}`);
    const wmClass = tool('xprop', ['-id', window, 'WM_CLASS']) ?? '';
    assert.match(wmClass, new RegExp(`, "${wmClassName}"\\s*$`), wmClass);
  } finally {
    if (app) await stop(app);
    profile.remove();
  }
});

test('a restart runs the program again in the same process and takes the lock again', async () => {
  const profile = makeProfile();
  const driver = await startDriver(profile);
  let second;
  try {
    await driver.newSession();
    const before = await waitForMainWindow(60_000);
    assert.ok(before, 'no main window');
    const pid = pidOf(before);
    // The answer may not come back: the page it would go to ends with the program.
    const answer = await driver.invoke('plugin:process|restart', {}).catch(() => ({ ok: null }));
    assert.deepEqual(answer, { ok: null });
    // The program starts again (its page boots a second time) in the same process: exec
    // keeps the id. (The new window may even get the old one's X id back.)
    const booted = await waitFor(() => countLines(driver.proc.out, 'bootstrap start') >= 2, 30000);
    assert.ok(booted, `no second start\n${driver.proc.out}\n${driver.proc.err}`);
    assert.equal(countLines(driver.proc.out, 'restarting program='), 1, driver.proc.out);
    const next = await waitForMainWindow(60_000);
    assert.ok(next, 'no window after the restart');
    assert.equal(pidOf(next), pid);
    assert.equal(windowsTitled(MAIN_TITLE).filter(isViewable).length, 1);
    // The restarted program holds the lock: a further start only points to it.
    second = launch(profile);
    const note = await waitFor(() => windowsTitled('Tavrin').find(isViewable), 60_000);
    assert.ok(note, `the later start showed no note\n${second.err}`);
  } finally {
    if (second) await stop(second);
    await driver.quit();
    profile.remove();
  }
});
