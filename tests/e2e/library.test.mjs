// The sidebar's library in the real window, over the program's own answers: a mature
// scene fills the composer without sending, the account tabs ask for a connection, and
// the featured skills come from the built-in catalogue.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { stopAll, waitFor } from './harness/processes.mjs';
import { startChatWindow, windowPicture } from './harness/chat-window.mjs';

let profile;
let driver;
let window;
let exists;

const query = (script, args = []) => driver.execute(script, args);
const text = (selector) => query("return document.querySelector(arguments[0])?.textContent?.trim() ?? '';", [selector]);
const click = async (selector) => driver.click(await driver.findCss(selector));
const snapshot = (name) => windowPicture(driver, window, name);

before(async () => {
  // Signed out of the platform: the profile has a model key only.
  ({ profile, driver, window, exists } = await startChatWindow());
  await click('[data-testid=library-tab]');
  assert.equal(await waitFor(() => exists('[data-testid=library-panel]'), 30_000), true);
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
  assert.equal(await waitFor(async () => (await value()).startsWith('按「合并前审查自动」跑完'), 30_000), true, await value());
  assert.equal(await exists('[data-testid=chat-send].is-stop'), false);
  assert.equal(await query("return document.querySelectorAll('.msg-body').length;"), 0);
  await snapshot('library-window.png');
});

test('the suites tab asks for an account; the skills tab lists the featured skills', async () => {
  await click('[data-testid=library-tab-suites]');
  assert.equal(await waitFor(() => exists('[data-testid=library-need-token]'), 30_000), true);
  assert.match(await text('[data-testid=library-need-token]'), /连接 Orbelwright 后，可在此运行网站上的套件与智能体。/);
  await click('[data-testid=library-tab-skills]');
  const skills = () => query("return document.querySelectorAll('[data-testid^=library-skill-]').length;");
  assert.equal(await waitFor(async () => (await skills()) === 3, 30_000), true, String(await skills()));
  assert.equal(await text('[data-testid=library-skills-hint]'), '点选填入安装话术，发送后由 Agent 写入工作区 Skill 目录。');
  await snapshot('library-skills-window.png');
});
