// The tray as a StatusNotifier host sees it (a stand-in host on the program's session
// bus): the menu, its entries acting on the window, and quit.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { APP, MAIN_TITLE, askToPresent, isViewable, makeProfile, waitForMainWindow, windowsTitled } from './harness/app.mjs';
import { stopAll, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const HOST = process.env.TAVRIN_TRAY_HOST;
let profile;
let driver;
let fifo;

before(async () => {
  profile = makeProfile();
  fifo = join(profile.root, 'tray-commands');
  execFileSync('mkfifo', [fifo]);
  driver = await startDriver(profile, { TAVRIN_TRAY_HOST_COMMANDS: fifo });
  // The driver starts the host, which starts the program.
  await driver.newSession({ binary: HOST, args: [APP, '--automation'] });
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

const hostLine = () => driver.proc.out.split('\n').find((l) => l.startsWith('{"item"'));
// Non-blocking: without a host reading, this throws instead of waiting for ever.
const click = (label) => {
  const fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  try {
    writeSync(fd, `click ${label}\n`);
  } finally {
    closeSync(fd);
  }
};

test('the tray offers show, hide, a separator and quit, titled with the full title', async () => {
  const line = await waitFor(hostLine, 30_000);
  assert.ok(line, driver.proc.out + driver.proc.err);
  const item = JSON.parse(line);
  assert.equal(item.title, 'Tavrin — Orbelwright Agent');
  assert.deepEqual(
    item.menu.map((e) => [e.label ?? null, e.type ?? 'standard']),
    [['显示 Tavrin', 'standard'], ['隐藏到托盘', 'standard'], [null, 'separator'], ['退出', 'standard']],
  );
});

test('with its tray icon shown the program tells a second start to point at the tray', async () => {
  assert.ok(await waitFor(hostLine, 30_000));
  assert.equal(await waitFor(async () => (await askToPresent(profile)) === 'tray', 30_000), true);
});

test('hide and show act on the main window', async () => {
  const window = await waitForMainWindow(30_000);
  assert.ok(window);
  click('隐藏到托盘');
  assert.equal(await waitFor(() => !isViewable(window), 30_000), true, 'still viewable');
  click('显示 Tavrin');
  assert.equal(await waitFor(() => isViewable(window), 30_000), true, 'not shown again');
});

test('quit ends the program with 0, even with a modal dialog open', async () => {
  // The folder dialog runs a loop of its own; its invoke stays unanswered.
  driver.invoke('browse_work_dir', {}).catch(() => {});
  const dialog = await waitFor(() => windowsTitled('选择项目工作目录').length > 0, 30_000);
  assert.ok(dialog, 'no folder dialog');
  click('退出');
  const exitLine = () => driver.proc.out.split('\n').find((l) => l.startsWith('{"exit"'));
  const line = await waitFor(exitLine, 30_000, 10);
  assert.ok(line, 'the program did not end');
  // The dialog's loop never returns on its own: an end at all is the watchdog's.
  assert.deepEqual(JSON.parse(line), { exit: 0 });
});
