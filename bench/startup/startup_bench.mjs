// Start-up of the real program on a desktop of its own, beside a minimal WebKitGTK
// window (bench_minimal_webview) that loads a static page, started in turn in the same
// run: the time from the start to the first window the user sees (the splash) and to
// the page's load, each against the minimal window's, and the proportional memory
// (PSS) of the program's process tree (the UI process with its web and network
// processes) once it is loaded; medians of the runs, each from a fresh profile.
// Targets: first window viewable at most 1.3 x the minimal window's, page loaded at
// most 1.2 x, the main window viewable at most 1.3 x the minimal window's plus the
// reveal's fixed fade and wait (which follow finish_startup), 250 MiB (a figure for the
// program alone: the bench says when other processes shared its pages). Also printed:
// how long after the page's load the interface ends start-up (its finish_startup call).
//
//   TAVRIN_APP=build/default/desktop/programs/tavrin/tavrin \
//   TAVRIN_MINIMAL_WEBVIEW=build/default/bench/startup/bench_minimal_webview \
//   scripts/with-node node bench/startup/startup_bench.mjs [runs]
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop } from '../../tests/e2e/harness/desktop.mjs';
import { MAIN_TITLE, isViewable, launch, makeProfile, windowsTitledFrom } from '../../tests/e2e/harness/app.mjs';
import { commandOf, processChildren, processTree, sleep, start, stop, tool, waitFor } from '../../tests/e2e/harness/processes.mjs';

const RUNS = Number(process.argv[2] ?? 5);
const LOADED = 'page loaded uri=tavrin://app/';
// The shell's own line, or the line the page writes right after it asks.
const FINISHED = /finish_startup dark=|revealed; view=/;
const MINIMAL = process.env.TAVRIN_MINIMAL_WEBVIEW ?? 'build/default/bench/startup/bench_minimal_webview';
const MINIMAL_TITLE = 'minimal webview';
const VISIBLE_TARGET = 1.3;
const LOADED_TARGET = 1.2;
const MAIN_TARGET = 1.3;
const PSS_TARGET_MIB = 250;
// The shell's reveal: the splash fades out over 300 ms, 350 ms later the window shows.
const REVEAL_FIXED_MS = 300 + 350;

const children = processChildren;
const tree = processTree;

// PSS in KiB of `root` and everything below it.
function treePss(root) {
  let total = 0;
  for (const pid of tree(root)) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
}

// Processes the bench did not start that map the program's largest libraries (WebKit,
// its JavaScript engine, Mesa's LLVM: other WebKit programs, X servers with software GL).
// PSS divides each shared page among the processes that map it, so these lower the
// figure: one more instance of the program takes it from about 255 to 180 MiB.
const SHARED_LIBRARIES = /libwebkit2gtk|libjavascriptcoregtk|libLLVM/;
function otherMappers() {
  const own = new Set(tree(process.pid));
  return readdirSync('/proc').filter((e) => {
    if (!/^\d+$/.test(e) || own.has(Number(e))) return false;
    try {
      return SHARED_LIBRARIES.test(readFileSync(`/proc/${e}/maps`, 'utf8'));
    } catch {
      return false;
    }
  }).length;
}

// The program under dbus-run-session (the bus daemon is not counted).
function programPid(sessionPid) {
  const stack = [sessionPid];
  const map = children();
  while (stack.length) {
    const pid = stack.pop();
    if (commandOf(pid) === 'tavrin') return pid;
    stack.push(...(map.get(pid) ?? []));
  }
  return null;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `min/median/max ${Math.min(...xs).toFixed(0)}/${median(xs).toFixed(0)}/${Math.max(...xs).toFixed(0)} ms`;
// The machine may be shared: the load beside the figures says how far to trust them.
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// The splash: the only 220 x 250 window on the bench's desktop.
const SPLASH_GEOMETRY = /^\s*(0x[0-9a-f]+) .*\b220x250\+-?\d+\+-?\d+/m;
function splashWindow() {
  const m = (tool('xwininfo', ['-root', '-tree']) ?? '').match(SPLASH_GEOMETRY);
  return m ? m[1] : null;
}

// One start, in ms from the spawn: the first window viewable (for the program, its
// splash), the page loaded, and for the program also the main window viewable and the
// interface's finish_startup.
async function timeStart(spawn, title, loadedLine, { splash = false } = {}) {
  const begun = performance.now();
  const proc = spawn();
  const at = { first: null, main: null, loaded: null, finished: null };
  let splashId = null;
  const since = () => performance.now() - begun;
  const done = await waitFor(() => {
    if (at.loaded === null && proc.out.includes(loadedLine)) at.loaded = since();
    if (splash && at.finished === null && FINISHED.test(proc.out)) at.finished = since();
    if (splash && at.first === null && at.main === null) {
      splashId ??= splashWindow();
      if (splashId && isViewable(splashId)) at.first = since();
    }
    if (at.main === null && windowsTitledFrom(title).some(isViewable)) {
      at.main = since();
      at.first ??= at.main;
    }
    return at.main !== null && at.loaded !== null && (!splash || at.finished !== null);
  }, 15000, 5);
  if (!done) throw new Error(`${title}: ${JSON.stringify(at)}\n${proc.out}\n${proc.err}`);
  return { proc, ...at };
}

const page = mkdtempSync(join(tmpdir(), 'tavrin-bench-page-'));
const pageFile = join(page, 'index.html');
writeFileSync(pageFile, '<!doctype html><html><head><meta charset="utf-8"><title>minimal</title></head><body><p>Tavrin</p></body></html>');

console.log(`load average at the start: ${loadAverage()}`);
const desktop = await startDesktop();
process.env.DISPLAY = desktop.display;
const app = { first: [], main: [], loaded: [], finished: [] };
const minimal = { visible: [], loaded: [] };
const pss = [];
const others = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const ref = await timeStart(() => start(MINIMAL, [pageFile]), MINIMAL_TITLE, 'page loaded');
    minimal.visible.push(ref.main);
    minimal.loaded.push(ref.loaded);
    await stop(ref.proc);

    const profile = makeProfile();
    const run = await timeStart(
      () => launch(profile, { env: { SPDLOG_LEVEL: 'tavrin::shell=debug,info' } }), MAIN_TITLE, LOADED, { splash: true });
    for (const key of Object.keys(app)) app[key].push(run[key]);
    // Let the web process settle before reading its memory.
    await sleep(1000);
    const pid = programPid(run.proc.pid);
    const kib = pid ? treePss(pid) : 0;
    pss.push(kib / 1024);
    others.push(otherMappers());
    console.log(`run ${i + 1}: minimal window viewable ${ref.main.toFixed(0)} ms, loaded ${ref.loaded.toFixed(0)} ms; ` +
      `Tavrin splash viewable ${run.first.toFixed(0)} ms, loaded ${run.loaded.toFixed(0)} ms, ` +
      `finish_startup ${run.finished.toFixed(0)} ms, main window viewable ${run.main.toFixed(0)} ms, PSS ${(kib / 1024).toFixed(0)} MiB ` +
      `(other processes sharing its libraries: ${others.at(-1)})`);
    await stop(run.proc);
    profile.remove();
  }
} finally {
  await desktop.stop();
  rmSync(page, { recursive: true, force: true });
}
const afterLoad = app.finished.map((t, i) => t - app.loaded[i]);
const afterFinish = app.main.map((t, i) => t - app.finished[i]);
console.log(`load average after the runs: ${loadAverage()}`);
console.log(`minimal window: viewable ${spread(minimal.visible)}, loaded ${spread(minimal.loaded)}`);
console.log(`Tavrin: splash viewable ${spread(app.first)}, loaded ${spread(app.loaded)}`);
console.log(`Tavrin: main window viewable ${spread(app.main)}; page loaded to finish_startup ${spread(afterLoad)}; ` +
  `finish_startup to main window viewable ${spread(afterFinish)}`);
const visible = median(app.first) / median(minimal.visible);
const loaded = median(app.loaded) / median(minimal.loaded);
const mainFloor = median(minimal.visible) + REVEAL_FIXED_MS;
const main = median(app.main) / mainFloor;
const m = median(pss);
console.log(`first window viewable: median ${median(app.first).toFixed(0)} ms against the minimal window's ${median(minimal.visible).toFixed(0)} ms`);
console.log(`page loaded: median ${median(app.loaded).toFixed(0)} ms against the minimal window's ${median(minimal.loaded).toFixed(0)} ms`);
console.log(`main window viewable: median ${median(app.main).toFixed(0)} ms against the minimal window's plus the reveal's fixed ${REVEAL_FIXED_MS} ms, ` +
  `${mainFloor.toFixed(0)} ms`);
console.log(`process tree PSS: median ${m.toFixed(0)} MiB` +
  (others.some((n) => n > 0) ? `, measured beside up to ${Math.max(...others)} other processes that share its library pages: alone it is higher` : ''));
const goal = (name, ratio, target) => console.log(`goal ${name}: ${ratio.toFixed(2)} (target ${target}) ${ratio <= target ? 'met' : 'not met'}`);
goal('first-window-viewable', visible, VISIBLE_TARGET);
goal('page-loaded', loaded, LOADED_TARGET);
goal('main-window-viewable', main, MAIN_TARGET);
goal('pss-over-250mib', m / PSS_TARGET_MIB, 1);
