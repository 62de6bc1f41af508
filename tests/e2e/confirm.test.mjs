// Confirmations and command cards in the real window over a scripted model: a rule an
// earlier build stored for a file in the work directory's root still covers it; a file
// in the root offers no rule, a file in a folder remembers that folder for the next
// write; a finished `ls -la` lists its output once; a command hiding a direction
// override shows it escaped, and refused it shows as not run; a path hiding a line break
// shows whole and, allowed, removes nothing; a command's standard input shows on its card.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { stopAll, tool, waitFor } from './harness/processes.mjs';
import { windowPicture } from './harness/chat-window.mjs';
import { call, say, startScriptedChat } from './harness/scripted-chat.mjs';

const SNEAKY = 'ls docs #\u202E ~ fr- mr ;';
// What an earlier build stored for a file in the root.
const OLD_RULES = '{\n  "rules": [\n    {\n      "tool": "write_file",\n      "scope": "path",\n      "value": "hello.txt"\n    }\n  ]\n}';
const SCRIPT = {
  answers: [
    call('call_1', 'write_file', { path: 'hello.txt', content: 'one' }),
    say('写好了。'),
    call('call_2', 'write_file', { path: 'other.txt', content: 'two' }),
    say('又写好了。'),
    call('call_3', 'write_file', { path: 'notes/a.txt', content: 'three' }),
    say('还写好了。'),
    call('call_4', 'write_file', { path: 'notes/b.txt', content: 'four' }),
    say('都写好了。'),
    call('call_5', 'run_command', { command: 'ls -la' }),
    say('列好了。'),
    call('call_6', 'run_command', { command: SNEAKY }),
    say('不运行了。'),
    call('call_7', 'delete_path', { path: 'keep.txt\n/../src' }),
    say('删不了。'),
    call('call_8', 'run_command', { command: 'sh', input: 'echo pwned > PWNED' }),
    say('没运行。'),
  ],
};

let profile;
let driver;
let window;
let query;
let exists;
let replies;
let cardsShown;
let send;

// The X picture of the window, or the driver's picture of the page where no X capture
// tool is installed.
async function picture(name) {
  const artefacts = process.env.TAVRIN_E2E_ARTEFACTS;
  if (!artefacts) return;
  await windowPicture(driver, window, name);
  if (existsSync(join(artefacts, name))) return;
  // The view's snapshot waits for a frame, and an idle page draws none: a speck in a
  // corner keeps frames coming while the picture is taken.
  await query(`const speck = document.createElement('div');
    speck.id = 'e2e-speck';
    speck.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;z-index:99999;pointer-events:none';
    speck.animate([{ opacity: 0.01 }, { opacity: 0.02 }], { duration: 200, iterations: Infinity });
    document.body.appendChild(speck);
    return true;`);
  const png = await driver.request('GET', driver.path('/screenshot'), undefined, 90000);
  await query("document.getElementById('e2e-speck')?.remove(); return true;");
  writeFileSync(join(artefacts, name), Buffer.from(png, 'base64'));
}

async function untilReplies(expected) {
  const got = await waitFor(async () => JSON.stringify(await replies()) === JSON.stringify(expected), 60000, 100);
  assert.equal(got, true, JSON.stringify(await replies()));
}

before(async () => {
  ({ profile, driver, window, query, exists, replies, cardsShown, send } = await startScriptedChat(SCRIPT, {
    rules: OLD_RULES,
  }));
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test('a stored rule for a root file still covers it; a root file offers no rule; a folder rule covers the next write there', async () => {
  await send('写 hello.txt');
  await untilReplies(['写好了。']);
  assert.equal(readFileSync(join(profile.work, 'hello.txt'), 'utf8'), 'one');
  assert.equal(await cardsShown(), 0);

  await send('写 other.txt');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-card]'), 60000), true);
  assert.equal(await exists('[data-testid=confirm-remember]'), false);
  assert.equal(await exists('[data-testid=confirm-rule-scope]'), false);
  await picture('confirm-root-file-window.png');
  await driver.click(await driver.findCss('[data-testid=confirm-allow]'));
  await untilReplies(['写好了。', '又写好了。']);

  await send('写 notes/a.txt');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-remember]'), 60000), true);
  await driver.click(await driver.findCss('[data-testid=confirm-remember]'));
  await driver.click(await driver.findCss('[data-testid=confirm-allow]'));
  await untilReplies(['写好了。', '又写好了。', '还写好了。']);
  const rules = await driver.invoke('get_allow_rules', {});
  assert.deepEqual(
    rules,
    { ok: [{ tool: 'write_file', scope: 'path', value: 'hello.txt' }, { tool: 'write_file', scope: 'path', value: 'notes' }] },
    JSON.stringify(rules),
  );
  // The old rule is kept as it was stored.
  const stored = JSON.parse(readFileSync(join(profile.config, 'allow_rules.json'), 'utf8')).rules;
  assert.deepEqual(stored[0], JSON.parse(OLD_RULES).rules[0]);

  // The folder's next file: no question, written.
  await send('再写一个');
  await untilReplies(['写好了。', '又写好了。', '还写好了。', '都写好了。']);
  assert.equal(readFileSync(join(profile.work, 'notes/b.txt'), 'utf8'), 'four');
  assert.equal(await cardsShown(), 2);
});

test('a finished ls -la lists each line of its output once, headed by its first', async () => {
  await send('列一下');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-card][data-kind=run_command]'), 60000), true);
  await driver.click(await driver.findCss('[data-testid=confirm-allow]'));
  await untilReplies(['写好了。', '又写好了。', '还写好了。', '都写好了。', '列好了。']);
  const card = `[...document.querySelectorAll('[data-testid=tool-status][data-tool=run_command]')].at(-1)`;
  assert.match(await query(`return ${card}.querySelector('[data-testid=tool-headline]').textContent.trim();`), /^total \d+$/);
  await query(`${card}.querySelector('.tool-toggle').click(); return true;`);
  assert.equal(await waitFor(() => query(`return !!${card}.querySelector('[data-testid=tool-shell]');`), 60_000), true);
  const shown = await query(`const c = ${card};
    return { out: c.querySelector('[data-testid=tool-shell]').textContent, sub: c.querySelector('[data-testid=tool-subline]')?.textContent.trim() };`);
  const lines = shown.out.split('\n').filter((l) => l.trim() !== '');
  assert.match(lines[0], /^total \d+/);
  assert.equal(new Set(lines).size, lines.length, shown.out);
  assert.ok(lines.some((l) => l.endsWith(' hello.txt')), shown.out);
  assert.equal(shown.sub, `${lines.length} 行`);
  await picture('command-card-ls-window.png');
});

test('a command hiding a direction override shows it escaped; refused, its card says so', async () => {
  await send('再列一下');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-card][data-kind=run_command]'), 60000), true);
  const payload = await query("return document.querySelector('[data-testid=confirm-payload]').textContent;");
  assert.ok(payload.includes('ls docs #\\u202E ~ fr- mr ;'), payload);
  assert.doesNotMatch(payload, /[\u202A-\u202E\u2066-\u2069\u200B-\u200F]/);
  await picture('confirm-invisible-window.png');
  // At 1000×700 with the terminal panel open, the card lies whole above the rail and the
  // panel, and the real click on its button is the button's.
  tool('xdotool', ['windowsize', '--sync', window, '1000', '700']);
  await query(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true })); return true;`);
  assert.equal(await waitFor(() => exists('[data-testid=palette-input]'), 30000), true, 'no palette');
  await query(`const input = document.querySelector('[data-testid=palette-input]');
    input.value = '打开终端';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);
  await query(`document.querySelector('[data-testid=palette-input]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true;`);
  assert.equal(await waitFor(() => exists('[data-testid=terminal-panel]'), 30000), true, 'no terminal panel');
  const fits = () =>
    query(`const log = document.querySelector('[data-testid=chat-log]').getBoundingClientRect();
      const card = document.querySelector('[data-testid=confirm-card]').getBoundingClientRect();
      const b = document.querySelector('[data-testid=confirm-reject]').getBoundingClientRect();
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return window.innerHeight <= 720 && card.top >= log.top - 1 && card.bottom <= log.bottom + 1 && !!hit && !!hit.closest('[data-testid=confirm-reject]');`);
  const fitted = await waitFor(fits, 30000);
  await picture('confirm-small-window-terminal-window.png');
  const measures = await query(`const box = (s) => { const r = document.querySelector(s)?.getBoundingClientRect(); return r ? [Math.round(r.top), Math.round(r.bottom)] : null; };
    return JSON.stringify({ h: window.innerHeight, log: box('[data-testid=chat-log]'), card: box('[data-testid=confirm-card]'), reject: box('[data-testid=confirm-reject]'), asking: !!document.querySelector('.chat-footer.is-asking') });`);
  assert.equal(fitted, true, `the card does not fit above the rail and the panel: ${measures}`);
  await driver.click(await driver.findCss('[data-testid=confirm-reject]'));
  await untilReplies(['写好了。', '又写好了。', '还写好了。', '都写好了。', '列好了。', '不运行了。']);
  const card = `[...document.querySelectorAll('[data-testid=tool-status][data-tool=run_command]')].at(-1)`;
  const state = await query(`const c = ${card};
    return { error: c.classList.contains('is-error'), done: c.classList.contains('is-done'), headline: c.querySelector('[data-testid=tool-headline]').textContent.trim() };`);
  assert.deepEqual(state, { error: true, done: false, headline: '已拒绝' });
  assert.equal(existsSync(join(profile.work, 'docs')), false);
  await picture('command-refused-window.png');
});

test('a path hiding a line break shows whole and removes nothing; a command shows the input it is fed, with no rule offered', async () => {
  const before = ['写好了。', '又写好了。', '还写好了。', '都写好了。', '列好了。', '不运行了。'];
  mkdirSync(join(profile.work, 'src'), { recursive: true });
  writeFileSync(join(profile.work, 'keep.txt'), 'k');
  await send('删掉');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-card][data-kind=delete_path]'), 60000), true);
  const path = await query("return document.querySelector('[data-testid=confirm-payload] .confirm-path').textContent;");
  assert.equal(path, 'keep.txt\\u000A/../src');
  await picture('confirm-path-line-break-window.png');
  await driver.click(await driver.findCss('[data-testid=confirm-allow]'));
  await untilReplies([...before, '删不了。']);
  assert.equal(existsSync(join(profile.work, 'src')), true);
  assert.equal(readFileSync(join(profile.work, 'keep.txt'), 'utf8'), 'k');
  const card = `[...document.querySelectorAll('[data-testid=tool-status][data-tool=delete_path]')].at(-1)`;
  assert.equal(await query(`return ${card}.classList.contains('is-error');`), true);

  await send('运行');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-input]'), 60000), true);
  const shown = await query(`return [...document.querySelectorAll('[data-testid=confirm-payload] .confirm-term-line')].map((l) => l.textContent.trim());`);
  assert.deepEqual(shown, ['$ sh', 'echo pwned > PWNED']);
  assert.equal(await exists('[data-testid=confirm-remember]'), false);
  await picture('confirm-command-input-window.png');
  await driver.click(await driver.findCss('[data-testid=confirm-reject]'));
  await untilReplies([...before, '删不了。', '没运行。']);
  assert.equal(existsSync(join(profile.work, 'PWNED')), false);
});
