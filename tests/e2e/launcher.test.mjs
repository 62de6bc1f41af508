// The program as the launcher knows it: the entry scripts/start installs for the user,
// whose Exec starts this build and whose window class docks match; the window's icons
// at several sizes; the restart, which only an installed update allows; and the
// clean-up of what an interrupted install left beside the program.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, openSync, readSync, closeSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP, MAIN_TITLE, countLines, isViewable, makeProfile, pidOf, stop, waitForMainWindow, windowsTitled } from './harness/app.mjs';
import { start, stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

after(stopAll);

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
// The build folder the program under test came from: <build>/desktop/programs/tavrin/tavrin.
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

// Only an update this process installed makes a restart; the page cannot end the
// program otherwise. (The restart itself is checked under the shell view's tests.)
test('a restart without an installed update is refused and nothing ends', async () => {
  const profile = makeProfile();
  const driver = await startDriver(profile);
  try {
    await driver.newSession();
    const before = await waitForMainWindow(60_000);
    assert.ok(before, 'no main window');
    const pid = pidOf(before);
    const answer = await driver.invoke('plugin:process|restart', {});
    assert.deepEqual(answer, { err: 'cannot restart: no update has been installed' });
    // The page still answers, in the same program, which did not start again.
    assert.deepEqual(await driver.invoke('plugin:window|is_minimized', {}), { ok: false });
    assert.equal(pidOf(await waitForMainWindow(60_000)), pid);
    assert.equal(countLines(driver.proc.out, 'restarting program='), 0, driver.proc.out);
    assert.equal(countLines(driver.proc.out, 'bootstrap start'), 1, driver.proc.out);
    assert.equal(windowsTitled(MAIN_TITLE).filter(isViewable).length, 1);
  } finally {
    await driver.quit();
    profile.remove();
  }
});

test('a download file an interrupted install left beside the program is gone once the program runs', async () => {
  const folder = dirname(realpathSync(APP));
  const name = `.${basename(realpathSync(APP))}.update-`;
  const stale = join(folder, `${name}e2eX${process.pid % 10}${Math.floor(Math.random() * 10)}`);
  const other = join(folder, `${name}keep-me`);
  writeFileSync(stale, 'partial package');
  writeFileSync(other, 'not a download');
  const profile = makeProfile();
  const driver = await startDriver(profile);
  try {
    await driver.newSession();
    assert.ok(await waitForMainWindow(60_000), 'no main window');
    assert.ok(await waitFor(() => !existsSync(stale), 30000), 'the stale download is still there');
    assert.ok(existsSync(other), 'a file of another name went too');
    assert.equal(readFileSync(other, 'utf8'), 'not a download');
  } finally {
    await driver.quit();
    profile.remove();
    rmSync(stale, { force: true });
    rmSync(other, { force: true });
  }
});
