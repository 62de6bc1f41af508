// The real window driven through WebKitWebDriver: the page, its bridge and the
// program's answers.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { MAIN_TITLE, makeProfile, waitForMainWindow } from './harness/app.mjs';
import { stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const artefacts = process.env.TAVRIN_E2E_ARTEFACTS;
let profile;
let driver;

before(async () => {
  profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(join(profile.config, 'config.toml'), `work_dir = ${JSON.stringify(profile.work)}\n`);
  driver = await startDriver(profile);
  await driver.newSession();
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test('the driven window carries the application', async () => {
  assert.equal(await driver.title(), MAIN_TITLE);
  assert.equal(await driver.url(), 'tavrin://app/');
  const mounted = await waitFor(
    () => driver.execute("return document.querySelector('[data-testid=layout-root]') !== null;"),
    15000,
  );
  assert.equal(mounted, true);
  assert.ok(await driver.findCss('[data-testid=layout-root]'));
});

test('the bridge answers get_work_dir with the configured folder', async () => {
  const answer = await driver.invoke('get_work_dir', {});
  assert.deepEqual(answer, { ok: realpathSync(profile.work) });
  const unknown = await driver.invoke('no_such_command', {});
  assert.ok(typeof unknown.err === 'string' && unknown.err.includes('no_such_command'), JSON.stringify(unknown));
});

test('finish_startup answers null once the window is shown, and checks its argument', async () => {
  assert.deepEqual(await driver.invoke('finish_startup', { dark: true }), { ok: null });
  assert.ok(await waitForMainWindow(1000));
  const refused = await driver.invoke('finish_startup', {});
  assert.ok(typeof refused.err === 'string' && refused.err.includes('dark'), JSON.stringify(refused));
});

test('the window is on screen with its frame', async () => {
  const window = await waitForMainWindow(5000);
  assert.ok(window);
  if (artefacts) {
    mkdirSync(artefacts, { recursive: true });
    writeFileSync(join(artefacts, 'page.png'), await driver.screenshot());
    tool('import', ['-window', 'root', join(artefacts, 'desktop.png')]);
  }
});
