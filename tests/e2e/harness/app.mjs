// The program under test with a profile of its own: HOME, the XDG folders and the
// configuration folder in a fresh temporary folder, the desktop's display, and the
// environment the desktop stack needs under Xvfb. Each start runs inside its own
// dbus-run-session.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect } from 'node:net';
import { start, stop, waitFor, tool } from './processes.mjs';

export const APP = process.env.TAVRIN_APP;
const escapeRegex = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
export const MAIN_TITLE = 'Tavrin — Orbelwright Agent';
export const AUTO_SHOW_LINE = 'auto-show timeout: window revealed (JS-independent fallback)';

export function makeProfile({ workDir } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tavrin-e2e-'));
  const dirs = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    runtime: join(root, 'runtime'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    work: join(root, 'work'),
  };
  for (const d of [dirs.home, dirs.runtime, dirs.work]) mkdirSync(d, { recursive: true, mode: 0o700 });
  if (workDir !== undefined) {
    mkdirSync(dirs.config, { recursive: true });
    writeFileSync(join(dirs.config, 'config.toml'), `work_dir = ${JSON.stringify(workDir ?? dirs.work)}\n`);
  }
  return {
    ...dirs,
    env(extra = {}) {
      const env = {
        PATH: process.env.PATH,
        LANG: process.env.LANG || 'C.UTF-8',
        DISPLAY: process.env.DISPLAY,
        HOME: dirs.home,
        XDG_CONFIG_HOME: join(dirs.home, '.config'),
        XDG_DATA_HOME: dirs.data,
        XDG_CACHE_HOME: dirs.cache,
        XDG_RUNTIME_DIR: dirs.runtime,
        TAVRIN_CONFIG_DIR: dirs.config,
        NO_AT_BRIDGE: '1',
        GSETTINGS_BACKEND: 'memory',
        WEBKIT_DISABLE_COMPOSITING_MODE: '1',
        NO_COLOR: '1',
        // The sanitizer build's test settings (suppressions, full stacks) reach the program.
        ASAN_OPTIONS: process.env.ASAN_OPTIONS,
        LSAN_OPTIONS: process.env.LSAN_OPTIONS,
        UBSAN_OPTIONS: process.env.UBSAN_OPTIONS,
        ...extra,
      };
      for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
      return env;
    },
    crashLog() {
      const file = join(dirs.config, 'crash.log');
      return existsSync(file) ? readFileSync(file, 'utf8') : '';
    },
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export function launch(profile, { args = [], env = {} } = {}) {
  return start('dbus-run-session', ['--', APP, ...args], { env: profile.env(env) });
}

export { stop };

// Ids of the windows titled exactly `title` (mapped or not: without a tray host the
// tray's fallback icon window carries the main title too).
export function windowsTitled(title) {
  // xdotool's search ignores letter case; the exact title decides.
  const out = tool('xdotool', ['search', '--name', `^${escapeRegex(title)}$`]);
  return out ? out.split('\n').filter(Boolean).filter((id) => titleOf(id) === title) : [];
}

// Ids of the windows whose title begins with `prefix`.
export function windowsTitledFrom(prefix) {
  const out = tool('xdotool', ['search', '--name', `^${escapeRegex(prefix)}`]);
  return out ? out.split('\n').filter(Boolean).filter((id) => (titleOf(id) ?? '').startsWith(prefix)) : [];
}

export function isViewable(id) {
  const info = tool('xwininfo', ['-id', id]);
  return !!info && info.includes('Map State: IsViewable');
}

export function titleOf(id) {
  const out = tool('xprop', ['-id', id, '_NET_WM_NAME']);
  const m = out && out.match(/= "(.*)"\s*$/);
  return m ? JSON.parse(`"${m[1]}"`) : null;
}

export function pidOf(id) {
  const out = tool('xdotool', ['getwindowpid', id]);
  return out ? Number(out.trim()) : null;
}

// The main window once it is viewable, or null after `timeoutMs`.
export async function waitForMainWindow(timeoutMs) {
  return waitFor(() => windowsTitled(MAIN_TITLE).find(isViewable) ?? null, timeoutMs);
}

// Asks the running program to present itself, as a second start does; its answer line
// ("tray" or "window": whether it shows a tray icon), or null.
export function askToPresent(profile, timeoutMs = 30_000) {
  return new Promise((resolve) => {
    const socket = connect(join(profile.runtime, 'tavrin', 'present.sock'));
    let answer = '';
    const timer = setTimeout(() => socket.destroy(), timeoutMs);
    socket.once('connect', () => socket.write('present\n'));
    socket.on('data', (d) => (answer += d));
    socket.once('error', () => {});
    socket.once('close', () => {
      clearTimeout(timer);
      resolve(answer.endsWith('\n') ? answer.trim() : null);
    });
  });
}

export const countLines = (text, line) => text.split('\n').filter((l) => l.includes(line)).length;
