// A desktop of the run's own: Xvfb on a free display (-displayfd) and openbox on it.
import { spawn } from 'node:child_process';
import { start, stop, sleep } from './processes.mjs';

export async function startDesktop() {
  // Xvfb writes the display number it chose to descriptor 3.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  xvfb.stderr.on('data', (d) => (errors += d));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display: ${errors}`)), 10000);
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.on('exit', () => reject(new Error(`Xvfb ended: ${errors}`)));
  });
  const display = `:${number}`;
  const openbox = start('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display } });
  await sleep(300);
  return {
    display,
    async stop() {
      await stop(openbox);
      try {
        process.kill(xvfb.pid, 'SIGTERM');
      } catch {}
      await new Promise((r) => (xvfb.exitCode !== null ? r() : xvfb.on('exit', r)));
    },
  };
}
