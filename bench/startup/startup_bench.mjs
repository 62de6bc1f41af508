// Start-up of the real program on a desktop of its own: the time from the start to the
// page's load, and the proportional memory (PSS) of the program's process tree (the
// UI process with its web and network processes) once it is loaded; median of 5 runs,
// each from a fresh profile. Targets: 700 ms and 250 MiB.
//
//   TAVRIN_APP=build/default/desktop/shell/main/tavrin scripts/with-node node bench/startup/startup_bench.mjs
import { readFileSync, readdirSync } from 'node:fs';
import { startDesktop } from '../../tests/e2e/harness/desktop.mjs';
import { launch, makeProfile } from '../../tests/e2e/harness/app.mjs';
import { sleep, stop, waitFor } from '../../tests/e2e/harness/processes.mjs';

const RUNS = 5;
const LOADED = 'page loaded uri=tavrin://app/';

function children() {
  const map = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(entry));
    } catch {}
  }
  return map;
}

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// PSS in KiB of `root` and everything below it.
function treePss(root) {
  const map = children();
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {}
    stack.push(...(map.get(pid) ?? []));
  }
  return total;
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

const desktop = await startDesktop();
process.env.DISPLAY = desktop.display;
const times = [];
const pss = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const profile = makeProfile();
    const begun = performance.now();
    const app = launch(profile, { env: { SPDLOG_LEVEL: 'tavrin::shell=debug,info' } });
    const loaded = await waitFor(() => app.out.includes(LOADED), 15000, 5);
    const ms = performance.now() - begun;
    if (!loaded) throw new Error(`run ${i + 1}: the page did not load\n${app.out}\n${app.err}`);
    // Let the web process settle before reading its memory.
    await sleep(1000);
    const pid = programPid(app.pid);
    const kib = pid ? treePss(pid) : 0;
    times.push(ms);
    pss.push(kib / 1024);
    console.log(`run ${i + 1}: loaded after ${ms.toFixed(0)} ms, PSS ${(kib / 1024).toFixed(0)} MiB`);
    await stop(app);
    profile.remove();
  }
} finally {
  await desktop.stop();
}
const t = median(times);
const m = median(pss);
console.log(`start to page loaded: median ${t.toFixed(0)} ms (target <= 700 ms) ${t <= 700 ? 'ok' : 'OVER'}`);
console.log(`process tree PSS: median ${m.toFixed(0)} MiB (target <= 250 MiB) ${m <= 250 ? 'ok' : 'OVER'}`);
