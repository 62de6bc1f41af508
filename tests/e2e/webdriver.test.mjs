// The real window driven through WebKitWebDriver: the page, its bridge and the
// program's answers.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { MAIN_TITLE, countLines, makeProfile, titleOf, waitForMainWindow } from './harness/app.mjs';
import { takePicture } from './harness/picture.mjs';
import { stopAll, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const artefacts = process.env.TAVRIN_E2E_ARTEFACTS;
let profile;
let driver;
let opened;

before(async () => {
  profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(join(profile.config, 'config.toml'), `work_dir = ${JSON.stringify(profile.work)}\n`);
  // A recording xdg-open first on PATH: what the program opens lands in a file.
  const bin = join(profile.root, 'bin');
  mkdirSync(bin);
  opened = join(profile.root, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  driver = await startDriver(profile, { PATH: `${bin}:${process.env.PATH}` });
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
    60_000,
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
  assert.ok(await waitForMainWindow(30_000));
  const refused = await driver.invoke('finish_startup', {});
  assert.ok(typeof refused.err === 'string' && refused.err.includes('dark'), JSON.stringify(refused));
});

test('set_window_title sets the trimmed title with the product name, or the full title', async () => {
  const window = await waitForMainWindow(30_000);
  assert.ok(window);
  assert.deepEqual(await driver.invoke('set_window_title', { title: '  报告  ' }), { ok: null });
  assert.equal(await waitFor(() => titleOf(window) === '报告 — Tavrin', 30_000), true, titleOf(window));
  assert.deepEqual(await driver.invoke('set_window_title', { title: '   ' }), { ok: null });
  assert.equal(await waitFor(() => titleOf(window) === MAIN_TITLE, 30_000), true, titleOf(window));
});

test('frontend_log writes the exact levels and escapes control characters', async () => {
  assert.deepEqual(await driver.invoke('frontend_log', { level: 'WARN', message: 'shouted warn' }), { ok: null });
  assert.deepEqual(await driver.invoke('frontend_log', { level: 'warn', message: 'a real warn' }), { ok: null });
  assert.deepEqual(await driver.invoke('frontend_log', { level: 'info', message: 'bell\u0007 and \u001b[2J' }), { ok: null });
  const out = () => driver.proc.out;
  assert.ok(await waitFor(() => out().includes('bell'), 30_000), out());
  assert.equal(countLines(out(), ' INFO shouted warn'), 1, out());
  assert.equal(countLines(out(), ' WARN a real warn'), 1, out());
  assert.equal(countLines(out(), ' INFO bell\\u{7} and \\u{1b}[2J'), 1, out());
});

test('open_external_url opens only http(s) links, trimmed and once', async () => {
  assert.deepEqual(await driver.invoke('open_external_url', { url: ' https://example.invalid/x ' }), { ok: null });
  for (const url of ['HTTPS://a', 'mailto:a@b', 'file:///etc/passwd']) {
    assert.deepEqual(await driver.invoke('open_external_url', { url }), { err: '仅支持 http(s) 链接' }, url);
  }
  assert.ok(await waitFor(() => existsSync(opened), 30_000));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(readFileSync(opened, 'utf8'), 'https://example.invalid/x\n');
});

test('the window is on screen with its frame, and the pictures are taken', async () => {
  const window = await waitForMainWindow(30_000);
  assert.ok(window);
  if (artefacts) {
    for (const [name, of] of [['desktop.png', undefined], ['window.png', window]]) {
      takePicture(join(artefacts, name), of);
      const png = readFileSync(join(artefacts, name));
      assert.equal(png.toString('ascii', 1, 4), 'PNG', name);
      assert.ok(statSync(join(artefacts, name)).size > 1000, name);
    }
  }
});
