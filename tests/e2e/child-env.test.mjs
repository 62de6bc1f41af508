// What a command the agent runs finds in its environment, in the real program: the
// user's own (what the program was started with), less the app's key variables, with
// nothing the program set for itself (the web process's collection timer) and only
// the command tool's two Python settings added.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, pidOf, waitForMainWindow } from './harness/app.mjs';
import { stopAll, waitFor } from './harness/processes.mjs';
import { startModelServer } from './harness/model-server.mjs';
import { startDriver } from './harness/webdriver.mjs';

const KEYS = { TAVRIN_LLM_API_KEY: 'sk-e2e-env-key-0123456789', OPENAI_API_KEY: 'sk-e2e-openai-9876543210' };
const SCRIPT = {
  answers: [
    {
      sse: [
        {
          tool_calls: [
            { index: 0, id: 'c1', name: 'run_command', arguments: JSON.stringify({ command: 'env > child-env.txt' }) },
          ],
        },
        { finish_reason: 'tool_calls' },
      ],
    },
    { sse: [{ content: '列好了。' }, { finish_reason: 'stop' }] },
  ],
};
// What the command tool adds, and what the shell that runs the line sets itself.
const ADDED = new Set(['PYTHONUTF8', 'PYTHONIOENCODING', 'TAVRIN_PROCESS_TAG', 'PWD', 'OLDPWD', 'SHLVL', '_']);

let profile;
let driver;

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);

const entries = (text, separator) =>
  new Map(
    text
      .split(separator)
      .filter((e) => e.includes('='))
      .map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]),
  );

before(async () => {
  profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  await startModelServer(profile, SCRIPT);
  // The user's environment carries the app's key variables too; the collection timer is unset.
  driver = await startDriver(profile, { ...KEYS, JSC_percentCPUPerMBForFullTimer: undefined });
  await driver.newSession();
  assert.equal(await waitFor(() => exists('[data-testid=chat-input]'), 60_000), true, 'the chat view did not come');
  assert.equal(await waitFor(async () => !(await exists('#app-loader')), 60_000), true, 'the start-up cover stayed');
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test("an allowed command sees the user's environment without the app's keys or its own settings", async () => {
  const window = await waitForMainWindow(30_000);
  assert.ok(window, 'the main window is not viewable');
  const started = entries(readFileSync(`/proc/${pidOf(window)}/environ`, 'utf8'), '\0');
  assert.equal(started.get('TAVRIN_LLM_API_KEY'), KEYS.TAVRIN_LLM_API_KEY);
  assert.equal(started.has('JSC_percentCPUPerMBForFullTimer'), false);

  // Plan mode off, so the turn is the scripted calls alone; the old page is marked, so the
  // wait is for the new one.
  await query("window.__oldPage = true; localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  assert.ok(await waitFor(() => query('return window.__oldPage !== true;').catch(() => false), 60_000), 'the page did not reload');
  assert.equal(await waitFor(() => exists('[data-testid=chat-input]').catch(() => false), 60_000), true);
  assert.equal(await waitFor(async () => !(await exists('#app-loader')), 60_000), true);
  await query(
    `const input = document.getElementById('chat-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, arguments[0]);
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    ['看看环境'],
  );
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  await driver.click(await driver.findCss('[data-testid=chat-send]'));
  const card = await waitFor(() => exists('[data-testid=confirm-card][data-kind=run_command]'), 60_000);
  assert.equal(card, true, `no card: ${await query('return document.body.innerText;')}`);
  await driver.click(await driver.findCss('[data-testid=confirm-allow]'));
  const file = join(profile.work, 'child-env.txt');
  assert.ok(await waitFor(() => existsSync(file) && readFileSync(file, 'utf8').endsWith('\n'), 60_000), 'the command did not run');
  const replied = () =>
    query("return [...document.querySelectorAll('[data-testid=msg-assistant] .msg-body')].some((m) => m.textContent.includes('列好了'));");
  assert.ok(await waitFor(replied, 60_000), 'the turn did not end');

  const seen = entries(readFileSync(file, 'utf8'), '\n');
  for (const name of [...Object.keys(KEYS), 'JSC_percentCPUPerMBForFullTimer']) assert.equal(seen.has(name), false, name);
  assert.equal(seen.get('PYTHONUTF8'), '1');
  assert.equal(seen.get('HOME'), started.get('HOME'));
  const foreign = [...seen].filter(([name, value]) => !ADDED.has(name) && started.get(name) !== value);
  assert.deepEqual(foreign, [], 'set by the program, not the user');
});
