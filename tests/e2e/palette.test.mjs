// The command palette and the shortcut list in the real window: keys typed on the X
// display reach the page, the palette finds a row by its pinyin keyword and runs it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { stopAll, tool, waitFor } from './harness/processes.mjs';
import { startChatWindow, windowPicture } from './harness/chat-window.mjs';

let profile;
let driver;
let window;
let exists;

const count = (selector) => driver.execute('return document.querySelectorAll(arguments[0]).length;', [selector]);
// XTEST input to the active window: GTK drops events sent to a window directly.
const keys = (...combo) => {
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', '--clearmodifiers', ...combo]);
};
const snapshot = (name) => windowPicture(driver, window, name);

before(async () => {
  ({ profile, driver, window, exists } = await startChatWindow());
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
  assert.equal(await waitFor(() => exists('[data-testid=palette-input]'), 30_000), true);
  assert.equal(
    await waitFor(() => driver.execute("return document.activeElement?.dataset?.testid === 'palette-input';"), 30_000),
    true,
  );
  // The palette's own style sheet comes with its chunk, past the page's policy.
  const [padding, height] = await driver.execute(
    "return [getComputedStyle(document.querySelector('[data-testid=command-palette]')).paddingTop, innerHeight];",
  );
  assert.ok(Math.abs(parseFloat(padding) - 0.12 * height) < 0.5, `${padding} of ${height}`);
  tool('xdotool', ['type', '--delay', '30', 'shezhi']);
  const first = () =>
    driver.execute("return document.querySelector('[data-testid=palette-item].is-active .palette-title')?.textContent ?? '';");
  assert.equal(await waitFor(async () => (await first()) === '打开设置', 30_000), true, await first());
  await snapshot('palette-window.png');
  keys('Return');
  assert.equal(await waitFor(() => exists('[data-testid=settings-page]'), 30_000), true);
  assert.equal(await exists('[data-testid=command-palette]'), false);
});

test('Ctrl+/ shows the ten shortcuts and Esc closes the list', async () => {
  keys('ctrl+slash');
  assert.equal(await waitFor(() => exists('[data-testid=shortcuts-dialog]'), 30_000), true);
  assert.equal(await count('[data-testid=shortcuts-row]'), 10);
  await snapshot('shortcuts-window.png');
  keys('Escape');
  assert.equal(await waitFor(async () => !(await exists('[data-testid=shortcuts-dialog]')), 30_000), true);
});
