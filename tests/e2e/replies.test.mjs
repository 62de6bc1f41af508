// A reply of deeply nested markers in the real window: opening its session renders it
// at once, with its nesting bounded and its last word shown.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { realpathSync } from 'node:fs';
import { startChatWindow, windowPicture } from './harness/chat-window.mjs';
import { stopAll, waitFor } from './harness/processes.mjs';

let profile;
let driver;
let window;

const query = (script, args = []) => driver.execute(script, args);

const session = (id, title, updatedAt, workDir, reply) => ({
  id,
  title,
  createdAt: 1,
  updatedAt,
  llmProfileId: 'default',
  llmModel: 'deepseek-v4-flash',
  workDirPath: workDir,
  messages: [
    { id: `${id}-u`, type: 'message', role: 'user', content: '整理一下这个页面' },
    { id: `${id}-a`, type: 'message', role: 'assistant', content: reply },
  ],
});

before(async () => {
  ({ profile, driver, window } = await startChatWindow());
  const work = realpathSync(profile.work);
  const store = {
    current: 'plain',
    sessions: {
      plain: session('plain', '普通', 3, work, '一段普通的回复。'),
      deep: session('deep', '嵌套', 2, work, '- '.repeat(3000) + 'lastword'),
    },
  };
  // The page stores its own sessions as it goes away; this store is written after that.
  const put = "const v = arguments[0]; localStorage.setItem('tavrin-sessions', v);" +
    " window.addEventListener('pagehide', () => localStorage.setItem('tavrin-sessions', v));";
  await query(`${put} location.reload(); return true;`, [JSON.stringify(store)]);
  const ready = () =>
    query("return document.querySelector('[data-testid=session-row][data-session-id=deep]') !== null && !document.querySelector('#app-loader');");
  assert.ok(await waitFor(ready, 60_000), 'the sessions did not come');
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test('a reply of 3,000 nested list markers renders within a second when its session opens', async () => {
  // Timed in the page: from the click to the reply's last word in the view, which
  // takes as long as rendering blocks the page.
  const result = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t0 = performance.now();
     document.querySelector('[data-testid=session-row][data-session-id=deep]').click();
     const check = () => {
       // Drawn as Markdown: the plain lines shown while the parser loads do not count.
       const body = [...document.querySelectorAll('.md-content')].find((b) => b.textContent.includes('lastword'));
       if (body?.querySelector('ul')) {
         const ms = performance.now() - t0;
         let depth = 0;
         for (const el of body.querySelectorAll('ul')) {
           let d = 0;
           for (let at = el; at && at !== body; at = at.parentElement) if (at.localName === 'ul') d++;
           depth = Math.max(depth, d);
         }
         done({ ms, depth });
       } else if (performance.now() - t0 > 120000) {
         done({ ms: null });
       } else {
         setTimeout(check, 5);
       }
     };
     check();`,
  );
  assert.notEqual(result.ms, null, 'the reply did not render');
  assert.ok(result.ms < 1000, `rendering took ${Math.round(result.ms)} ms`);
  assert.equal(result.depth, 16);
  await windowPicture(driver, window, 'replies-nested.png');
});
