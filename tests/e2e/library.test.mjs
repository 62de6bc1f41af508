// The sidebar's library in the real window, over the program's own answers: a mature
// scene fills the composer without sending, the account tabs ask for a connection, and
// the featured skills come from the built-in catalogue.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, waitForMainWindow } from './harness/app.mjs';
import { stopAll, tool, waitFor } from './harness/processes.mjs';
import { startDriver } from './harness/webdriver.mjs';

const artefacts = process.env.TAVRIN_E2E_ARTEFACTS;
let profile;
let driver;

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);
const text = (selector) => query("return document.querySelector(arguments[0])?.textContent?.trim() ?? '';", [selector]);
const click = async (selector) => driver.click(await driver.findCss(selector));

async function snapshot(name) {
  if (!artefacts) return;
  const window = await waitForMainWindow(5000);
  await waitFor(() => query('return document.getAnimations().every((a) => a.playState !== "running");'), 3000);
  mkdirSync(artefacts, { recursive: true });
  tool('import', ['-window', window, join(artefacts, name)]);
}

before(async () => {
  profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  // A model key and no account token: the chat view, signed out of the platform.
  writeFileSync(
    join(profile.config, 'config.toml'),
    `work_dir = ${JSON.stringify(profile.work)}\nllm_api_key = "sk-e2e-not-real"\n`,
  );
  driver = await startDriver(profile);
  await driver.newSession();
  assert.equal(await waitFor(() => exists('[data-testid=chat-view]'), 15000), true);
  // The start-up cover lies over the page until it has faded out.
  assert.equal(await waitFor(async () => !(await exists('#app-loader')), 10000), true);
  await click('[data-testid=library-tab]');
  assert.equal(await waitFor(() => exists('[data-testid=library-panel]'), 5000), true);
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test('a mature scene fills the composer and sends nothing', async () => {
  assert.equal(await query("return document.querySelectorAll('[data-testid^=library-mature-]:not(section)').length;"), 4);
  await click('[data-testid=library-mature-merge-ready-auto]');
  const value = () => query("return document.getElementById('chat-input')?.value ?? '';");
  assert.equal(await waitFor(async () => (await value()).startsWith('按「合并前审查自动」跑完'), 3000), true, await value());
  assert.equal(await exists('[data-testid=chat-send].is-stop'), false);
  assert.equal(await query("return document.querySelectorAll('.msg-body').length;"), 0);
  await snapshot('library-window.png');
});

test('the suites tab asks for an account; the skills tab lists the featured skills', async () => {
  await click('[data-testid=library-tab-suites]');
  assert.equal(await waitFor(() => exists('[data-testid=library-need-token]'), 3000), true);
  assert.match(await text('[data-testid=library-need-token]'), /连接 Orbelwright 后，可在此运行网站上的套件与智能体。/);
  await click('[data-testid=library-tab-skills]');
  const skills = () => query("return document.querySelectorAll('[data-testid^=library-skill-]').length;");
  assert.equal(await waitFor(async () => (await skills()) === 3, 5000), true, String(await skills()));
  assert.equal(await text('[data-testid=library-skills-hint]'), '点选填入安装话术，发送后由 Agent 写入工作区 Skill 目录。');
  await snapshot('library-skills-window.png');
});
