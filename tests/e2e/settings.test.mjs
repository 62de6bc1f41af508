// Settings in the real window: an MCP server added, tested and saved from the chat is
// stored without a test of the model (whose host does not resolve here), and the way
// back to the chat stays there throughout.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { stopAll, waitFor } from './harness/processes.mjs';
import { startChatWindow, windowPicture } from './harness/chat-window.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const FIXTURE = join(here, '..', 'peers', 'mcp', 'fixtures', 'catalogue.mjs');

let profile;
let driver;
let window;
let exists;

const query = (script, args = []) => driver.execute(script, args);
const click = async (selector) => driver.click(await driver.findCss(selector));
const tid = (id) => `[data-testid="${id}"]`;
const text = (selector) => query('return document.querySelector(arguments[0])?.textContent?.trim() ?? null;', [selector]);
const backButtons = () => query(`return document.querySelectorAll('${tid('settings-back-chat')}').length;`);

before(async () => {
  ({ profile, driver, window, exists } = await startChatWindow());
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test('an MCP server added, tested and saved is stored without testing the model; the way back stays', async () => {
  await query("window.__tavrinShowSettings({ fromChat: true, tab: 'mcp' }); return true;");
  assert.ok(await waitFor(() => exists(tid('settings-server-add')), 30_000), 'the MCP pane did not open');
  assert.ok((await backButtons()) > 0, 'no way back to the chat');
  await click(tid('settings-server-add'));
  assert.ok(await waitFor(() => exists(tid('server-json')), 30_000));
  await query(
    `const input = document.querySelector(arguments[0]);
     const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(input, arguments[1]);
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [tid('server-json'), JSON.stringify({ command: process.execPath, args: [FIXTURE] })],
  );
  await click(tid('settings-test-mcp-server'));
  const status = () => text(tid('settings-footer-status'));
  assert.ok(await waitFor(async () => (await status())?.includes('服务已连接'), 60_000), `status: ${await status()}`);
  assert.ok((await backButtons()) > 0, 'the way back went away after the test');
  await windowPicture(driver, window, 'settings-mcp-tested-window.png');

  await click(tid('settings-save'));
  // A model test would have failed here (the default host does not resolve) and held
  // the save back: the chat comes back only when none was made.
  const back = await waitFor(() => exists(tid('chat-view')), 60_000);
  assert.ok(back, `the save did not return to the chat: ${await status()}`);
  const config = readFileSync(join(profile.config, 'config.toml'), 'utf8');
  assert.match(config, /catalogue\.mjs/, config);
});
