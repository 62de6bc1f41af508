// A driven chat window over the scripted model server whose first turn waits on a web
// page: the model fetches a local page that answers only when the test releases it,
// then replies with `reply`. Plan mode is off, so a turn is one model call after another.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { isViewable, makeProfile, titleOf } from './app.mjs';
import { startModelServer } from './model-server.mjs';
import { stopAll, tool, waitFor } from './processes.mjs';
import { startDriver } from './webdriver.mjs';

export async function startHeldTurn({ reply, env = {} }) {
  const held = [];
  const hold = createServer((_, res) => held.push(res));
  await new Promise((resolve) => hold.listen(0, '127.0.0.1', resolve));
  const profile = makeProfile();
  const url = `http://127.0.0.1:${hold.address().port}/page`;
  await startModelServer(profile, {
    answers: [
      {
        sse: [
          { content: '我来取网页。' },
          { tool_calls: [{ index: 0, id: 'c1', name: 'web_fetch', arguments: JSON.stringify({ url }) }] },
          { finish_reason: 'tool_calls' },
        ],
      },
      { sse: [...reply.map((content) => ({ content })), { finish_reason: 'stop' }] },
    ],
  });

  const run = {
    profile,
    held,
    driver: null,
    window: null,
    query: (script, args = []) => run.driver.execute(script, args),
    exists: (selector) => run.query('return document.querySelector(arguments[0]) !== null;', [selector]),
    log: () => run.driver.proc.out + run.driver.proc.err,
    async chatReady() {
      assert.ok(await waitFor(() => run.exists('[data-testid=chat-view]').catch(() => false), 60_000), 'the chat view did not come');
      assert.ok(await waitFor(async () => !(await run.exists('#app-loader')), 60_000), 'the start-up cover stayed');
    },
    // The program (again) on the same profile, in a driven window.
    async open() {
      run.driver = await startDriver(profile, env);
      await run.driver.newSession();
      await run.chatReady();
      run.window = await waitFor(() => {
        const ids = (tool('xdotool', ['search', '--name', 'Tavrin']) ?? '').split('\n').filter(Boolean);
        return ids.find((id) => isViewable(id) && (titleOf(id) ?? '').includes('Tavrin')) ?? null;
      }, 60_000);
      assert.ok(run.window, 'the main window is not viewable');
    },
    // Sends the first message; resolves once the page it asks for is being fetched.
    async sendHeld(message) {
      await run.query(
        `const input = document.getElementById('chat-input');
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, arguments[0]);
         input.dispatchEvent(new Event('input', { bubbles: true }));
         return true;`,
        [message],
      );
      assert.ok(await waitFor(() => run.exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000));
      await run.driver.click(await run.driver.findCss('[data-testid=chat-send]'));
      assert.ok(await waitFor(() => held.length > 0, 60_000), 'the web fetch did not come');
    },
    release() {
      for (const res of held.splice(0)) res.end('<html><body>页面内容</body></html>');
    },
    async close() {
      for (const res of held) res.destroy();
      await run.driver?.quit();
      await stopAll();
      hold.close();
      profile.remove();
    },
  };
  await run.open();
  // The old page is marked, so the wait is for the new one.
  await run.query("window.__oldPage = true; localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
  assert.ok(await waitFor(() => run.query('return window.__oldPage !== true;').catch(() => false), 60_000), 'the page did not reload');
  await run.chatReady();
  return run;
}
