// A small W3C WebDriver client over fetch, driving WebKitWebDriver, which starts the
// program in its automation mode.
import { createServer } from 'node:net';
import { start, stop, waitFor } from './processes.mjs';
import { APP } from './app.mjs';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

export async function startDriver(profile, env = {}) {
  const port = await freePort();
  // The driver starts the program; both live in one session bus of their own.
  const proc = start('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`], { env: profile.env(env) });
  const base = `http://127.0.0.1:${port}`;
  const up = await waitFor(async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  }, 60_000);
  if (!up) {
    await stop(proc);
    throw new WebDriverError(`WebKitWebDriver did not start: ${proc.err}`);
  }
  return new Driver(base, proc);
}

class Driver {
  constructor(base, proc) {
    this.base = base;
    this.proc = proc;
    this.session = null;
  }

  async request(method, path, body, timeoutMs = 30000) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new WebDriverError(`${method} ${path}: ${json.value?.error ?? res.status} ${json.value?.message ?? ''}`);
    return json.value;
  }

  async newSession({ binary = APP, args = ['--automation'], timeoutMs = 30000 } = {}) {
    const value = await this.request(
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: { browserName: 'Tavrin', 'webkitgtk:browserOptions': { binary, args } },
        },
      },
      timeoutMs,
    );
    this.session = value.sessionId;
    return value;
  }

  path(rest) {
    return `/session/${this.session}${rest}`;
  }

  title() {
    return this.request('GET', this.path('/title'));
  }
  url() {
    return this.request('GET', this.path('/url'));
  }
  execute(script, args = []) {
    return this.request('POST', this.path('/execute/sync'), { script, args });
  }
  // `script` gets its arguments and the callback last (arguments[arguments.length - 1]).
  executeAsync(script, args = []) {
    return this.request('POST', this.path('/execute/async'), { script, args });
  }
  async findCss(selector) {
    const value = await this.request('POST', this.path('/element'), { using: 'css selector', value: selector });
    return Object.values(value)[0];
  }
  click(element) {
    return this.request('POST', this.path(`/element/${element}/click`), {});
  }
  async screenshot() {
    return Buffer.from(await this.request('GET', this.path('/screenshot')), 'base64');
  }
  // Calls the page bridge; {ok} or {err} as the page saw it.
  invoke(cmd, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__TAVRIN_BRIDGE__.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (err) => done({ err: String(err) }));`,
      [cmd, args],
    );
  }

  async quit() {
    if (this.session) {
      try {
        await this.request('DELETE', this.path(''), undefined, 10000);
      } catch {}
      this.session = null;
    }
    await stop(this.proc);
  }
}
