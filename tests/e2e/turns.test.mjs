// Chat turns in the real window over the scripted model server: a reply past a tool
// call is the model's final answer, a click on another folder's group makes that
// folder's session current and its next tool call runs there, going back and forth between the sessions of two
// folders keeps both stored agent sessions (the next turn of each loads from disk), and
// a window closed mid-turn comes back with the text so far and a stopped card.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { isViewable, makeProfile, pidOf, titleOf } from './harness/app.mjs';
import { stopAll, tool, waitFor } from './harness/processes.mjs';
import { typeIntoComposer, windowPicture } from './harness/chat-window.mjs';
import { startModelServer } from './harness/model-server.mjs';
import { startDriver } from './harness/webdriver.mjs';

const text = (content) => ({ content });
const finish = (finish_reason) => ({ finish_reason });
const toolCall = (id, name, args) => ({ tool_calls: [{ index: 0, id, name, arguments: JSON.stringify(args) }] });
const answer = (...events) => ({ sse: events });

let profile;
let driver;
let window;
let hold;
let folderA;
let folderB;

const query = (script, args = []) => driver.execute(script, args);
const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);
const click = async (selector) => driver.click(await driver.findCss(selector));
const currentId = () =>
  query(
    `return document.querySelector('[data-testid=session-row][data-active=true]')?.dataset.sessionId
       ?? JSON.parse(localStorage.getItem('tavrin-sessions') || '{}').current ?? null;`,
  );
const running = (pid) => existsSync(`/proc/${pid}`) && !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
const replies = () =>
  query("return [...document.querySelectorAll('[data-testid=msg-assistant] .msg-body')].map((e) => e.innerText.trim());");
const appLog = () => driver.proc.out + driver.proc.err;
// The window's picture; the web view's own when the X picture tool is missing.
async function picture(name) {
  await windowPicture(driver, window, name);
  const dir = process.env.TAVRIN_E2E_ARTEFACTS;
  if (!dir || existsSync(join(dir, name))) return;
  mkdirSync(dir, { recursive: true });
  try {
    writeFileSync(join(dir, name), await driver.screenshot());
  } catch {
    // A picture is for looking at; the checks do not depend on it.
  }
}

async function openWindow() {
  driver = await startDriver(profile);
  await driver.newSession();
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000), 'the chat view did not come');
  assert.ok(await waitFor(async () => !(await exists('#app-loader')), 60_000), 'the start-up cover stayed');
  // The title names the current session once there is one.
  window = await waitFor(() => {
    const ids = (tool('xdotool', ['search', '--name', 'Tavrin']) ?? '').split('\n').filter(Boolean);
    const main = (title) => title.startsWith('Tavrin — ') || title.endsWith(' — Tavrin');
    return ids.find((id) => isViewable(id) && main(titleOf(id) ?? '')) ?? null;
  }, 60_000);
  assert.ok(window, 'the main window is not viewable');
}

async function send(message) {
  await typeIntoComposer(driver, message);
  assert.ok(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
  const bodies = () => query("return document.querySelectorAll('.msg-body').length;");
  const shown = await bodies();
  await click('[data-testid=chat-send]');
  // A fast turn can end between two looks, so its message counts as its start too.
  const started = async () => (await exists('[data-testid=chat-send].is-stop')) || (await bodies()) > shown;
  assert.ok(await waitFor(started, 30_000), 'the turn did not start');
}

const turnEnded = () => waitFor(async () => !(await exists('[data-testid=chat-send].is-stop')), 30000);

// A real click on the session's row, its folder's group unfolded first.
async function switchTo(sessionId, folder) {
  const label = folder.split('/').pop();
  await query(
    `const group = [...document.querySelectorAll('[data-testid=workspace-group]')]
       .find((g) => g.querySelector('[data-testid=workspace-label]')?.textContent.trim() === arguments[0]);
     if (group && group.dataset.expanded !== '1') group.querySelector('[data-testid=workspace-collapse]').click();
     return true;`,
    [label],
  );
  const row = `[data-testid=session-row][data-session-id="${sessionId}"]`;
  assert.ok(await waitFor(() => exists(row), 30_000), `no row for ${sessionId}`);
  await click(row);
  assert.ok(await waitFor(async () => (await currentId()) === sessionId, 30_000));
  assert.ok(await waitFor(async () => (await query('return window.__tavrinGetWorkDir();')) === folder, 30_000));
}

const sessionFolder = (folder, id) => join(folder, '.tavrin', 'sessions', id);
const checkpoints = (folder, id) => {
  const dir = sessionFolder(folder, id);
  return existsSync(dir) ? readdirSync(dir).sort() : [];
};

before(async () => {
  // A page that never answers: a web fetch of it keeps its card running.
  hold = createServer(() => {});
  await new Promise((resolve) => hold.listen(0, '127.0.0.1', resolve));
  const slowUrl = `http://127.0.0.1:${hold.address().port}/slow`;

  profile = makeProfile({ workDir: undefined });
  folderA = join(profile.root, 'alpha');
  folderB = join(profile.root, 'beta');
  for (const dir of [folderA, folderB]) mkdirSync(dir);
  writeFileSync(join(folderA, 'README.md'), '# alpha\n');
  writeFileSync(join(folderB, 'NOTES-beta.md'), '# beta\n');
  [folderA, folderB] = [realpathSync(folderA), realpathSync(folderB)];

  await startModelServer(profile, {
    answers: [
      answer(text('你好，这里是 beta。'), finish('stop')),
      answer(text('我先看看目录。'), toolCall('c1', 'list_directory', { path: '.' }), finish('tool_calls')),
      answer(text('目录里有 README.md。'), finish('stop')),
      answer(toolCall('c3', 'list_directory', { path: '.' }), finish('tool_calls')),
      answer(text('这里是 beta 的目录。'), finish('stop')),
      answer(text('alpha 又来了。'), finish('stop')),
      answer(text('beta 又来了。'), finish('stop')),
      answer(text('我来取网页。'), toolCall('c2', 'web_fetch', { url: slowUrl }), finish('tool_calls')),
    ],
  }, { workDir: folderA });
  await openWindow();
  // One model call per turn: no planning question first.
  await query("localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  assert.ok(await waitFor(() => exists('[data-testid=chat-view]'), 60_000));
  assert.ok(await waitFor(async () => !(await exists('#app-loader')), 60_000));
});

after(async () => {
  await driver?.quit();
  await stopAll();
  hold?.close();
  profile?.remove();
});

let idA;
let idB;

test('a reply past a tool call is the final answer, once', async () => {
  // The first session moves to beta and talks there.
  idB = await currentId();
  await query('return window.__tavrinSetWorkDir(arguments[0]);', [folderB]);
  await send('你好');
  assert.ok(await turnEnded());
  assert.deepEqual(await replies(), ['你好，这里是 beta。']);

  // A new session in alpha.
  await query(
    `const group = [...document.querySelectorAll('[data-testid=workspace-group]')]
       .find((g) => g.querySelector('[data-testid=workspace-label]')?.textContent.trim() === arguments[0]);
     group.querySelector('[data-testid=session-new]').click();
     return true;`,
    [folderA.split('/').pop()],
  );
  assert.ok(await waitFor(async () => (await currentId()) !== idB && (await query('return window.__tavrinGetWorkDir();')) === folderA, 30_000));
  idA = await currentId();
  await send('看看目录');
  assert.ok(await turnEnded());
  // The reply is the final answer; what came before the tool call is the model's to remember.
  assert.deepEqual(await replies(), ['目录里有 README.md。']);
  assert.equal(await query("return document.querySelectorAll('[data-testid=tool-card], .tool-card').length > 0;"), true);
  await picture('reply-past-tool-call-window.png');
});

test("a click on another folder's group makes its session current; the next tool call runs in that folder", async () => {
  assert.equal(await currentId(), idA);
  const groupMain = (folder) =>
    query(
      `const group = [...document.querySelectorAll('[data-testid=workspace-group]')]
         .find((g) => g.querySelector('[data-testid=workspace-label]')?.textContent.trim() === arguments[0]);
       const main = group?.querySelector('[data-testid=workspace-main]');
       if (main) main.dataset.e2eTarget = arguments[0];
       return main ? '[data-e2e-target="' + arguments[0] + '"]' : null;`,
      [folder.split('/').pop()],
    );
  const target = await groupMain(folderB);
  assert.ok(target, 'no group for beta');
  await click(target);
  assert.ok(await waitFor(async () => (await currentId()) === idB, 30_000), 'beta\'s session did not become current');
  assert.ok(await waitFor(async () => (await query('return window.__tavrinGetWorkDir();')) === folderB, 30_000));

  await send('看看这里的目录');
  assert.ok(await turnEnded());
  const listing = await query(
    `const s = JSON.parse(localStorage.getItem('tavrin-sessions')).sessions[arguments[0]];
     const tool = s.messages.filter((m) => m.type === 'tool' && m.name === 'list_directory').pop();
     return tool ? (tool.summary ?? '') + ' ' + (tool.detail ?? '') : null;`,
    [idB],
  );
  assert.ok(listing?.includes('NOTES-beta.md'), `the tool did not list beta: ${listing}`);
  assert.ok(!listing.includes('README.md'), `the tool listed alpha: ${listing}`);
  // The session of alpha kept its store in alpha alone.
  assert.equal(existsSync(sessionFolder(folderB, idA)), false);
  assert.equal(existsSync(sessionFolder(folderA, idB)), false);
});

test('going back and forth between the two folders keeps both stored sessions; the next turns load from disk', async () => {
  const before = { a: checkpoints(folderA, idA), b: checkpoints(folderB, idB) };
  assert.ok(before.a.length > 0 && before.b.length > 0, JSON.stringify(before));
  await switchTo(idB, folderB);
  await switchTo(idA, folderA);
  await switchTo(idB, folderB);
  await switchTo(idA, folderA);
  assert.deepEqual({ a: checkpoints(folderA, idA), b: checkpoints(folderB, idB) }, before);

  // Out of memory, so that the turns must read what is on disk.
  for (const id of [idA, idB]) await query('return window.__tavrinDropAgentMemory(arguments[0]);', [id]);
  await send('再来');
  assert.ok(await turnEnded());
  await switchTo(idB, folderB);
  await send('再来');
  assert.ok(await turnEnded());
  for (const id of [idA, idB])
    assert.ok(await waitFor(() => new RegExp(`agent session from disk id=${id} `).test(appLog()), 30_000), `${id}\n${appLog()}`);
  assert.deepEqual(await replies(), ['你好，这里是 beta。', '这里是 beta 的目录。', 'beta 又来了。']);
});

test('a window closed mid-turn comes back with the text so far and the running card stopped', async () => {
  await switchTo(idA, folderA);
  await send('取网页');
  assert.ok(await waitFor(() => exists('[data-testid=tool-status].is-running'), 60_000), 'no running card');
  assert.ok(await waitFor(async () => (await query("return document.querySelector('[data-testid=msg-stream-text]')?.textContent ?? '';")) === '我来取网页。', 30_000));
  await picture('mid-turn-before-close-window.png');
  // The window manager's close, once: the page saves before the window goes.
  const pid = pidOf(window);
  assert.ok(pid);
  tool('xdotool', ['windowactivate', '--sync', window]);
  tool('xdotool', ['key', 'alt+F4']);
  assert.ok(await waitFor(() => !isViewable(window), 60_000), 'the window stayed');
  // The program ends by itself once its web fetch has given up.
  assert.ok(await waitFor(() => !running(pid), 30000), 'the program did not end');
  await driver.quit();

  await openWindow();
  await switchTo(idA, folderA);
  // The stored reply is drawn after the session switch; wait for its last row, not for the first card.
  const stopped = '我来取网页。\n\n— 已停止生成';
  const lastHeadline = () =>
    query("return [...document.querySelectorAll('[data-testid=tool-headline]')].map((e) => e.textContent.trim()).at(-1) ?? '';");
  assert.ok(await waitFor(async () => (await lastHeadline()) === '已停止', 30_000), `last card: ${await lastHeadline()}`);
  assert.ok(await waitFor(async () => (await replies()).at(-1) === stopped, 30_000), JSON.stringify(await replies()));
  assert.equal(await exists('[data-testid=tool-status].is-running'), false);
  await picture('after-close-mid-turn-window.png');
});
