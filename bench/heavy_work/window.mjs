// The program's real window on a desktop of its own (Xvfb), driven through
// WebKitWebDriver, talking to the scripted model server; and what the parts read from
// it: the longest frame the page saw and the proportional memory (PSS) of the
// program's process tree (the UI process with its web and network processes).
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop } from '../../tests/e2e/harness/desktop.mjs';
import { makeProfile } from '../../tests/e2e/harness/app.mjs';
import { startModelServer } from '../../tests/e2e/harness/model-server.mjs';
import { commandOf, processTree, sleep, stop, waitFor } from '../../tests/e2e/harness/processes.mjs';
import { startDriver } from '../../tests/e2e/harness/webdriver.mjs';

export const PROBE = process.env.TAVRIN_PROBE;

export const text = (content) => ({ content });
export const finish = (finish_reason) => ({ finish_reason });
export const toolCall = (id, name, args) => ({
	tool_calls: [{ index: 0, id, name, arguments: JSON.stringify(args) }]
});
export const answer = (...events) => ({ sse: events });

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The machine may be shared: the load beside the figures says how far to trust them.
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
export const goal = (name, value, target) => console.log(`goal ${name}: ${value.toFixed(0)} (target ${target}) ${value <= target ? 'met' : 'not met'}`);

const below = processTree;
const comm = commandOf;

// PSS in MiB of `root` and everything below it, and of each process by its name;
// `own` counts only its anonymous and shared-memory pages (Pss_Anon + Pss_Shmem),
// whose share does not move with the other programs that map the same libraries.
export function treePss(root) {
	let total = 0;
	let own = 0;
	const parts = {};
	const ownParts = {};
	for (const pid of below(root)) {
		try {
			const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
			const kib = (field) => Number(rollup.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
			const pss = kib('Pss');
			if (!pss) continue;
			total += pss / 1024;
			const anon = (kib('Pss_Anon') + kib('Pss_Shmem')) / 1024;
			own += anon;
			const name = comm(pid);
			parts[name] = (parts[name] ?? 0) + pss / 1024;
			ownParts[name] = (ownParts[name] ?? 0) + anon;
		} catch {}
	}
	return { total, own, parts, ownParts };
}

const byProcess = (parts) =>
	Object.entries(parts)
		.filter(([, v]) => v >= 1)
		.map(([k, v]) => `${k} ${v.toFixed(0)}`)
		.join(', ');

export const pssLine = ({ total, own, parts, ownParts, settled, settledS }) =>
	`${total.toFixed(0)} MiB (${byProcess(parts)}), ${own.toFixed(0)} MiB of it anonymous (${byProcess(ownParts)})` +
	(settledS === undefined ? '' : settled ? `, settled in ${settledS.toFixed(0)} s` : `, still moving after ${settledS.toFixed(0)} s`);

// Settled: this many readings a second apart whose anonymous share lies within
// SETTLE_BAND_MIB, counted from SETTLE_FROM_MS after the call on; at most SETTLE_MAX_MS
// of waiting (the reading then says so).
const SETTLE_READINGS = 5;
const SETTLE_BAND_MIB = 0.5;
const SETTLE_FROM_MS = 16_000;
const SETTLE_MAX_MS = 80_000;

/** The tree's PSS once it has settled: the median of the last readings, once they stop
 *  falling. For some seconds after a turn the engine is still giving back what the
 *  turn's garbage took: the tree holds still for about ten seconds, then the web
 *  process gives back 4 to 5 MiB at once and stays there. Readings calm before that
 *  step are not what the turns leave behind. `settledS` says how long it took;
 *  `settled` is false when the tree was still moving at the limit. */
export async function settledPss(root) {
	const readings = [];
	const begun = performance.now();
	for (;;) {
		await sleep(1000);
		const waited = performance.now() - begun;
		if (waited < SETTLE_FROM_MS) continue;
		readings.push(treePss(root));
		const last = readings.slice(-SETTLE_READINGS);
		const own = last.map((r) => r.own);
		const calm = last.length === SETTLE_READINGS && Math.max(...own) - Math.min(...own) <= SETTLE_BAND_MIB;
		if (calm || waited >= SETTLE_MAX_MS) {
			const median = [...last].sort((a, b) => a.own - b.own)[Math.floor(last.length / 2)];
			return { ...median, settled: calm, settledS: waited / 1000 };
		}
	}
}

export async function withDesktop(run) {
	const desktop = await startDesktop();
	process.env.DISPLAY = desktop.display;
	try {
		return await run();
	} finally {
		await desktop.stop();
	}
}

/** The window over a model server that plays `answers`, with the work folder filled
 *  by `files` ({name: text}) and `rules` remembered. */
export async function openWindow({ answers, repeatLast = false, rules = [], prepare = () => {} }) {
	const profile = makeProfile({ workDir: undefined });
	prepare(profile.work);
	const fake = await startModelServer(profile, { answers, repeat_last: repeatLast }, { key: 'sk-bench-not-real' });
	writeFileSync(join(profile.config, 'allow_rules.json'), JSON.stringify({ rules }));
	const driver = await startDriver(profile);
	await driver.newSession();
	const query = (s, args = []) => driver.execute(s, args);
	const exists = (selector) => query('return document.querySelector(arguments[0]) !== null;', [selector]);
	const ready = async () => {
		if (!(await waitFor(() => exists('[data-testid=chat-view]'), 60_000))) throw new Error('the chat view did not come');
		if (!(await waitFor(async () => !(await exists('#app-loader')), 60_000))) throw new Error('the start-up cover stayed');
	};
	await ready();
	// One model call per turn: no planning question first.
	await query("localStorage.setItem('tavrin-plan-mode', 'off'); location.reload(); return true;");
	await ready();
	const program = await waitFor(() => below(driver.proc.pid).find((pid) => comm(pid) === 'tavrin'), 30_000);
	if (!program) throw new Error('no tavrin process under the driver');

	// The row of the last reply drawn: a long transcript draws only the rows in view.
	const replies = () =>
		query(
			"const r = [...document.querySelectorAll('[data-block-key]')].filter((e) => e.querySelector('[data-testid=msg-assistant]')).pop(); return r ? r.dataset.blockKey : null;"
		);
	// Sends `message` and waits until its turn has ended (a new last reply, the send button back).
	async function turn(message, timeoutMs = 120_000) {
		if (!(await waitFor(async () => (await exists('#chat-input')) && !(await exists('[data-testid=chat-send].is-stop')), 30_000)))
			throw new Error('the composer is not ready');
		const before = await replies();
		await query(
			`const input = document.getElementById('chat-input');
       const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
       set.call(input, arguments[0]);
       input.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
			[message]
		);
		if (!(await waitFor(() => exists('[data-testid=chat-send]:not(.is-stop):not([disabled])'), 30_000))) throw new Error('send stays disabled');
		await query("document.querySelector('[data-testid=chat-send]').click(); return true;");
		const ended = await waitFor(
			async () => {
				try {
					return (await replies()) !== before && !(await exists('[data-testid=chat-send].is-stop'));
				} catch {
					return false; // a page too busy to answer the driver in time
				}
			},
			timeoutMs,
			100
		);
		if (!ended) throw new Error(`the turn "${message}" did not end`);
	}

	// The longest gap between two of the page's frames from now until `stopFrames`.
	const startFrames = () =>
		query(`window.__benchFrames = { longest: 0, last: performance.now(), on: true };
      const tick = (t) => {
        const f = window.__benchFrames;
        if (!f.on) return;
        f.longest = Math.max(f.longest, t - f.last);
        f.last = t;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return true;`);
	const stopFrames = () => query('window.__benchFrames.on = false; return window.__benchFrames.longest;');

	async function close() {
		await driver.quit();
		await stop(fake);
		profile.remove();
	}
	return {
		driver,
		profile,
		program,
		query,
		exists,
		turn,
		startFrames,
		stopFrames,
		close
	};
}
