// Starts one desktop (Xvfb, openbox) for the whole run, runs every *.test.mjs beside
// this file one after the other on it, and stops what it started.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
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
  const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join(here, f));
  const child = spawn(process.execPath, ['--test', '--test-concurrency=1', ...files], {
    stdio: 'inherit',
    env: { ...process.env, DISPLAY: desktop.display },
  });
  code = await new Promise((resolve) => child.on('exit', (c, s) => resolve(c ?? (s ? 1 : 0))));
} finally {
  await desktop.stop();
}
process.exit(code);
