// Processes the tests start: each leads its own process group, so stopping it ends
// everything it started (dbus-run-session and the program under it). Only processes
// started here are ever signalled, by their own id.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { basename } from 'node:path';

const started = new Set();

export function start(program, args, { env = process.env, stdin = 'ignore' } = {}) {
  const child = spawn(program, args, { env, detached: true, stdio: [stdin, 'pipe', 'pipe'] });
  const proc = {
    child,
    pid: child.pid,
    out: '',
    err: '',
    exit: new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal }))),
    exited: false,
  };
  child.stdout.on('data', (d) => (proc.out += d));
  child.stderr.on('data', (d) => (proc.err += d));
  proc.exit.then(() => {
    proc.exited = true;
    started.delete(proc);
  });
  started.add(proc);
  return proc;
}

export async function stop(proc, { graceMs = 2000 } = {}) {
  if (proc.exited) return proc.exit;
  try {
    process.kill(-proc.pid, 'SIGTERM');
  } catch {}
  const timer = setTimeout(() => {
    try {
      process.kill(-proc.pid, 'SIGKILL');
    } catch {}
  }, graceMs);
  const end = await proc.exit;
  clearTimeout(timer);
  // Whatever is left of the group (a web process that ignored the term).
  try {
    process.kill(-proc.pid, 'SIGKILL');
  } catch {}
  return end;
}

export async function stopAll() {
  await Promise.all([...started].map((p) => stop(p)));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it gives a truthy value or `timeoutMs` passes; gives the value.
export async function waitFor(probe, timeoutMs, stepMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) return value;
    await sleep(stepMs);
  }
}

// Runs an X tool; its standard output, or null when it failed.
export function tool(program, args) {
  try {
    return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 5000 });
  } catch {
    return null;
  }
}

// Parent id → ids of its children, from /proc.
export function processChildren() {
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

// The process ids of `root` and everything below it.
export function processTree(root) {
  const map = processChildren();
  const pids = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    pids.push(pid);
    stack.push(...(map.get(pid) ?? []));
  }
  return pids;
}

export function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// The file name of the program `pid` runs ('' once it is gone): unlike its comm, not
// cut to 15 characters.
export function programOf(pid) {
  try {
    return basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]);
  } catch {
    return '';
  }
}

// The children of `pid` running the program `name`.
export function childrenNamed(pid, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid && basename(readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0]) === name) found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}
