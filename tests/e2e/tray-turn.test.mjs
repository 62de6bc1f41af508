// The tray's quit in the middle of a reply, in the real window over the scripted model
// server: the next start shows the text so far with the stop mark and the running card
// stopped, as the window's own close keeps them.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, openSync, writeSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { APP, isViewable, makeProfile, titleOf } from './harness/app.mjs';
import { windowPicture } from './harness/chat-window.mjs';
import { stopAll, tool, waitFor } from './harness/processes.mjs';
import { startModelServer } from './harness/model-server.mjs';
import { startDriver } from './harness/webdriver.mjs';

const HOST = process.env.TAVRIN_TRAY_HOST;

let profile;
let driver;
let fifo;
let hold;

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);
const replies = () =>
  query("return [...document.querySelectorAll('[data-testid=msg-assistant] .msg-body')].map((e) => e.innerText.trim());");
const click = (label) => {
  const fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  try {
    writeSync(fd, `click ${label}\n`);
  } finally {
    closeSync(fd);
  }
};

async function chatReady() {
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000), 'the chat view did not come');
  assert.ok(await waitFor(async () => !(await exists('#app-loader')), 60_000), 'the start-up cover stayed');
}

// The window's picture, as the X server shows it.
async function picture(name) {
  const window = await waitFor(() => {
    const ids = (tool('xdotool', ['search', '--name', 'Tavrin']) ?? '').split('\n').filter(Boolean);
    const main = (title) => title.startsWith('Tavrin — ') || title.endsWith(' — Tavrin');
    return ids.find((id) => isViewable(id) && main(titleOf(id) ?? '')) ?? null;
  }, 30_000);
  assert.ok(window, 'the main window is not viewable');
  await windowPicture(driver, window, name);
}

before(async () => {
  assert.ok(HOST, 'TAVRIN_TRAY_HOST must name the tray host');
  // A page that never answers: a web fetch of it keeps its card running.
  hold = createServer(() => {});
  await new Promise((resolve) => hold.listen(0, '127.0.0.1', resolve));
  profile = makeProfile();
  const slowUrl = `http://127.0.0.1:${hold.address().port}/slow`;
  await startModelServer(profile, {
    answers: [
      {
        sse: [
          { content: '我来取网页。' },
          { tool_calls: [{ index: 0, id: 'c1', name: 'web_fetch', arguments: JSON.stringify({ url: slowUrl }) }] },
          { finish_reason: 'tool_calls' },
        ],
      },
    ],
  });
  fifo = join(profile.root, 'tray-commands');
  execFileSync('mkfifo', [fifo]);
});

after(async () => {
  await driver?.quit();
  await stopAll();
  hold?.close();
  profile?.remove();
});

test("the tray's quit mid-reply keeps the text so far and stops the running card", async () => {
  driver = await startDriver(profile, { TAVRIN_TRAY_HOST_COMMANDS: fifo });
  await driver.newSession({ binary: HOST, args: [APP, '--automation'] });
  await chatReady();
  // One model call per turn: no planning question first.
  await query("localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  await chatReady();
  await query(
    `const input = document.getElementById('chat-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, arguments[0]);
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    ['取网页'],
  );
  await driver.click(await driver.findCss('[data-testid=chat-send]'));
  assert.ok(await waitFor(() => exists('[data-testid=tool-status].is-running'), 60_000), 'no running card');
  assert.ok(
    await waitFor(async () => (await query("return document.querySelector('[data-testid=msg-stream-text]')?.textContent ?? '';")) === '我来取网页。', 30_000),
  );
  await picture('tray-quit-mid-turn-before.png');
  assert.ok(await waitFor(() => driver.proc.out.includes('{"item"'), 30_000), `no tray item: ${driver.proc.out}${driver.proc.err.slice(-4000)}`);
  click('退出');
  const exitLine = () => driver.proc.out.split('\n').find((l) => l.startsWith('{"exit"'));
  const line = await waitFor(exitLine, 30_000, 5);
  // What the program started goes with it at once, as a session's end or a service
  // manager takes it: what it kept must be on disk by its own end.
  try {
    process.kill(-driver.proc.pid, 'SIGKILL');
  } catch {}
  assert.ok(line, 'the program did not end');
  assert.deepEqual(JSON.parse(line), { exit: 0 });
  await driver.quit().catch(() => {});

  driver = await startDriver(profile);
  await driver.newSession();
  await chatReady();
  await picture('tray-quit-after-start.png');
  const stopped = '我来取网页。\n\n— 已停止生成';
  const lastHeadline = () =>
    query("return [...document.querySelectorAll('[data-testid=tool-headline]')].map((e) => e.textContent.trim()).at(-1) ?? '';");
  assert.ok(await waitFor(async () => (await lastHeadline()) === '已停止', 30_000), `last card: ${await lastHeadline()}`);
  assert.ok(await waitFor(async () => (await replies()).at(-1) === stopped, 30_000), JSON.stringify(await replies()));
  await picture('tray-quit-mid-turn-after.png');
});
