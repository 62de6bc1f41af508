// Ctrl+V in the composer of the real window, with the X clipboard held by another
// program: an image alone (image/png, as a screenshot tool copies it) becomes the
// message's image attachment, byte for byte; text pastes into the text area as before.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, waitForMainWindow } from './harness/app.mjs';
import { windowPicture } from './harness/chat-window.mjs';
import { writePng } from './harness/picture.mjs';
import { start, stop, stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const CLIP_HOST = process.env.TAVRIN_CLIP_HOST;

let profile;
let driver;
let window;

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);

before(async () => {
  assert.ok(CLIP_HOST, 'TAVRIN_CLIP_HOST must name the clipboard owner');
  profile = makeProfile();
  mkdirSync(profile.config, { recursive: true });
  // A model that sees images, so the composer takes them.
  writeFileSync(
    join(profile.config, 'config.toml'),
    `work_dir = ${JSON.stringify(profile.work)}\nllm_model = "gpt-4o"\nllm_api_key = "sk-e2e-not-real"\n`,
  );
  driver = await startDriver(profile);
  await driver.newSession();
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000), 'the chat view did not come');
  assert.ok(await waitFor(async () => !(await exists('#app-loader')), 60_000), 'the start-up cover stayed');
  window = await waitForMainWindow(30_000);
  assert.ok(window, 'the main window is not viewable');
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

async function holdClipboard(args) {
  const host = start(CLIP_HOST, args, { env: process.env });
  assert.ok(await waitFor(() => host.out.includes('owning'), 30_000), `the clipboard was not taken: ${host.err}`);
  return host;
}

async function pasteInComposer() {
  await driver.click(await driver.findCss('#chat-input'));
  assert.ok(await waitFor(() => query("return document.activeElement?.id === 'chat-input';"), 10_000), 'the composer has no focus');
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', 'ctrl+v']);
}

test('Ctrl+V of an image alone attaches it to the message; of text, types the text', async () => {
  // A small picture with a pattern, so its bytes are its own.
  const width = 48;
  const height = 32;
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++) rgb.set([(i * 7) % 256, (i * 13) % 256, (i * 29) % 256], i * 3);
  const file = join(profile.root, 'shot.png');
  writePng(file, { width, height, rgb });
  const expected = `data:image/png;base64,${readFileSync(file).toString('base64')}`;

  let host = await holdClipboard([file]);
  await pasteInComposer();
  const images = () => query("return [...document.querySelectorAll('[data-testid=pending-images] img')].map((i) => i.src);");
  assert.ok(await waitFor(async () => (await images()).length > 0, 30_000), `no attachment; clipboard host: ${host.out}`);
  assert.deepEqual(await images(), [expected]);
  assert.equal(await query("return document.getElementById('chat-input').value;"), '');
  await windowPicture(driver, window, 'paste-image-window.png');
  await stop(host);

  host = await holdClipboard(['--text', '粘贴的文字']);
  await pasteInComposer();
  assert.ok(
    await waitFor(() => query("return document.getElementById('chat-input').value === '粘贴的文字';"), 30_000),
    await query("return document.getElementById('chat-input').value;"),
  );
  assert.equal((await images()).length, 1);
  await stop(host);
});
