// Starts one desktop (Xvfb, openbox) for the whole run, runs the *.test.mjs files named
// on the command line (every one beside this file when none is named) one after the
// other on it, and stops what it started. Each run has a desktop of its own, so several
// can run side by side.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop } from './harness/desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));
if (!process.env.TAVRIN_APP) {
  console.error('run.mjs: TAVRIN_APP must name the tavrin executable');
  process.exit(2);
}

const desktop = await startDesktop();
let code = 1;
try {
  const named = process.argv.slice(2);
  const files = (named.length > 0 ? named : readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort()).map(
    (f) => resolve(here, f),
  );
  const child = spawn(process.execPath, ['--test', '--test-concurrency=1', ...files], {
    stdio: 'inherit',
    env: { ...process.env, DISPLAY: desktop.display },
  });
  code = await new Promise((resolve) => child.on('exit', (c, s) => resolve(c ?? (s ? 1 : 0))));
} finally {
  await desktop.stop();
}
process.exit(code);
