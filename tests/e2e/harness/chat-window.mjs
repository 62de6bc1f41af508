// The program on its chat view in a driven window: a profile with a model key (so the
// first-run form stays away) and no account token, the page mounted and its start-up
// cover gone; and pictures of that window once the page's animations have settled.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, waitForMainWindow } from './app.mjs';
import { waitFor } from './processes.mjs';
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
  if (!(await waitFor(() => exists('[data-testid=chat-view]'), 15000))) throw new Error('the chat view did not come');
  if (!(await waitFor(async () => !(await exists('#app-loader')), 10000))) throw new Error('the start-up cover stayed');
  const window = await waitForMainWindow(5000);
  if (!window) throw new Error('the main window is not viewable');
  return { profile, driver, window, exists };
}

// Into the artefacts folder, when there is one. Pictures of the page from WebDriver's
// own screenshot; a picture that cannot be taken or written fails the test.
export async function windowPicture(driver, window, name) {
  if (!artefacts) return;
  await waitFor(() => driver.execute('return document.getAnimations().every((a) => a.playState !== "running");'), 3000);
  await savePicture(driver, name);
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// The driven page as a PNG under the artefacts folder; throws when there is no picture.
export async function savePicture(driver, name) {
  if (!artefacts) return null;
  const png = await driver.screenshot();
  if (png.length <= PNG_SIGNATURE.length || !png.subarray(0, PNG_SIGNATURE.length).equals(PNG_SIGNATURE))
    throw new Error(`the screenshot for ${name} is not a PNG (${png.length} bytes)`);
  mkdirSync(artefacts, { recursive: true });
  const file = join(artefacts, name);
  writeFileSync(file, png);
  return file;
}
