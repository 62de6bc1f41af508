// The command palette and the shortcut list in the real window: keys typed on the X
// display reach the page, the palette finds a row by its pinyin keyword and runs it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { MAIN_TITLE, makeProfile, waitForMainWindow } from './harness/app.mjs';
import { stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const artefacts = process.env.TAVRIN_E2E_ARTEFACTS;
let profile;
let driver;
let window;

const exists = (selector) => driver.execute('return document.querySelector(arguments[0]) !== null;', [selector]);
const count = (selector) => driver.execute('return document.querySelectorAll(arguments[0]).length;', [selector]);
// XTEST input to the active window: GTK drops events sent to a window directly.
const keys = (...combo) => {
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', '--clearmodifiers', ...combo]);
};

// After the overlays' fade-in, so the picture shows what the user settles on.
async function snapshot(name) {
  if (!artefacts) return;
  await waitFor(() => driver.execute('return document.getAnimations().every((a) => a.playState !== "running");'), 3000);
  mkdirSync(artefacts, { recursive: true });
  tool('import', ['-window', window, join(artefacts, name)]);
}

before(async () => {
  profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  // A key set: the program opens on the chat view instead of the first-run form.
  writeFileSync(
    join(profile.config, 'config.toml'),
    `work_dir = ${JSON.stringify(profile.work)}\nllm_api_key = "sk-e2e-not-real"\n`,
  );
  driver = await startDriver(profile);
  await driver.newSession();
  assert.equal(await waitFor(() => exists('[data-testid=chat-view]'), 15000), true);
  window = await waitForMainWindow(5000);
  assert.ok(window, 'no window titled ' + MAIN_TITLE);
  tool('xdotool', ['windowactivate', '--sync', window]);
  // The page takes the keyboard once the web view has the focus.
  await driver.execute("document.getElementById('chat-input')?.focus(); return true;");
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test('Ctrl+K opens the palette; "shezhi" finds the settings and Enter opens them', async () => {
  keys('ctrl+k');
  assert.equal(await waitFor(() => exists('[data-testid=palette-input]'), 5000), true);
  assert.equal(
    await waitFor(() => driver.execute("return document.activeElement?.dataset?.testid === 'palette-input';"), 3000),
    true,
  );
  tool('xdotool', ['type', '--delay', '30', 'shezhi']);
  const first = () =>
    driver.execute("return document.querySelector('[data-testid=palette-item].is-active .palette-title')?.textContent ?? '';");
  assert.equal(await waitFor(async () => (await first()) === '打开设置', 5000), true, await first());
  await snapshot('palette-window.png');
  keys('Return');
  assert.equal(await waitFor(() => exists('[data-testid=settings-page]'), 5000), true);
  assert.equal(await exists('[data-testid=command-palette]'), false);
});

test('Ctrl+/ shows the ten shortcuts and Esc closes the list', async () => {
  keys('ctrl+slash');
  assert.equal(await waitFor(() => exists('[data-testid=shortcuts-dialog]'), 5000), true);
  assert.equal(await count('[data-testid=shortcuts-row]'), 10);
  await snapshot('shortcuts-window.png');
  keys('Escape');
  assert.equal(await waitFor(async () => !(await exists('[data-testid=shortcuts-dialog]')), 5000), true);
});
