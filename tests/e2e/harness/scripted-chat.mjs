// The program's chat view in a driven window over the scripted model server, plan mode
// off so every tool call that asks shows its card, and what the tests of those cards
// read: the replies shown (null while one streams), how many confirmation cards ever
// showed, and a message sent as the composer sends it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, waitForMainWindow } from './app.mjs';
import { startModelServer } from './model-server.mjs';
import { waitFor } from './processes.mjs';
import { startDriver } from './webdriver.mjs';

// The scripted model's answers: a tool call, and a reply that ends the turn.
export const call = (id, name, args) => ({
  sse: [{ tool_calls: [{ index: 0, id, name, arguments: JSON.stringify(args) }] }, { finish_reason: 'tool_calls' }],
});
export const say = (text) => ({ sse: [{ content: text }, { finish_reason: 'stop' }] });

// `prepare(workDir)` fills the work folder first; `rules` is the allow_rules.json text
// the profile starts with.
export async function startScriptedChat(script, { prepare, rules } = {}) {
  const profile = makeProfile({ workDir: undefined });
  mkdirSync(profile.config, { recursive: true });
  prepare?.(profile.work);
  await startModelServer(profile, script);
  if (rules !== undefined) writeFileSync(join(profile.config, 'allow_rules.json'), rules);
  const driver = await startDriver(profile);
  await driver.newSession();
  const query = (text, args = []) => driver.execute(text, args);
  const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);
  if (!(await waitFor(() => exists('[data-testid=chat-input]'), 60_000))) throw new Error('the chat view did not come');
  if (!(await waitFor(async () => !(await exists('#app-loader')), 60_000))) throw new Error('the start-up cover stayed');
  const window = await waitForMainWindow(30_000);
  if (!window) throw new Error('the main window is not viewable');
  // Plan mode off (auto → on → off); every confirmation card that ever shows is counted.
  const mode = await driver.executeAsync(`const done = arguments[arguments.length - 1];
    const toggle = document.querySelector('[data-testid=plan-mode-toggle]');
    toggle.click();
    setTimeout(() => {
      toggle.click();
      window.__cardsShown = 0;
      new MutationObserver(() => {
        const card = document.querySelector('[data-testid=confirm-card]');
        if (card && !card.counted) { card.counted = true; window.__cardsShown++; }
      }).observe(document.body, { childList: true, subtree: true });
      setTimeout(() => done(toggle.dataset.mode), 50);
    }, 50);`);
  if (mode !== 'off') throw new Error(`plan mode is ${mode}, not off`);
  const replies = () =>
    query(`if (document.querySelector('[data-testid=stream-rail]')) return null;
      return [...document.querySelectorAll('[data-testid=msg-assistant] .msg-body')].map((m) => m.textContent.trim());`);
  const cardsShown = () => query('return window.__cardsShown;');
  const send = (text) =>
    driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       const input = document.querySelector('[data-testid=chat-input]');
       input.value = arguments[0];
       input.dispatchEvent(new Event('input', { bubbles: true }));
       setTimeout(() => {
         input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
         done(true);
       }, 50);`,
      [text],
    );
  return { profile, driver, window, query, exists, replies, cardsShown, send };
}
