// The program on its chat view in a driven window: a profile with a model key (so the
// first-run form stays away) and no account token, the page mounted and its start-up
// cover gone; and pictures of that window once the page's animations have settled.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, waitForMainWindow } from './app.mjs';
import { waitFor } from './processes.mjs';
import { takePicture } from './picture.mjs';
import { startDriver } from './webdriver.mjs';

const artefacts = process.env.TAVRIN_E2E_ARTEFACTS;

export async function startChatWindow() {
  const profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(
    join(profile.config, 'config.toml'),
    `work_dir = ${JSON.stringify(profile.work)}\nllm_api_key = "sk-e2e-not-real"\n`,
  );
  const driver = await startDriver(profile);
  await driver.newSession();
  const exists = (selector) => driver.execute('return document.querySelector(arguments[0]) !== null;', [selector]);
  if (!(await waitFor(() => exists('[data-testid=chat-view]'), 60_000))) throw new Error('the chat view did not come');
  if (!(await waitFor(async () => !(await exists('#app-loader')), 60_000))) throw new Error('the start-up cover stayed');
  const window = await waitForMainWindow(5000);
  if (!window) throw new Error('the main window is not viewable');
  return { profile, driver, window, exists };
}

// Into the artefacts folder, when there is one; a picture that cannot be taken or
// written fails the test.
export async function windowPicture(driver, window, name) {
  if (!artefacts) return;
  await waitFor(() => driver.execute('return document.getAnimations().every((a) => a.playState !== "running");'), 3000);
  takePicture(join(artefacts, name), window);
}

// Puts `text` into the composer as typing would (the view hears an input event).
export function typeIntoComposer(driver, text) {
  return driver.execute(
    `const input = document.getElementById('chat-input');
     const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
     set.call(input, arguments[0]);
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [text],
  );
}
