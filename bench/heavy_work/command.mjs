// A command that prints 100 MB in 1.5 M lines (cat of a file, allowed by a remembered
// rule), run by the agent in the real window: the longest frame the page saw while
// the turn ran and the process tree's PSS once the turn is over; beside it, in the
// same window, a command of 1,000 lines. Then the same call through the probe: its
// peak resident memory, beside `cat FILE | cat` as the floor of any reader.
// Targets: longest frame 200 ms, tree 400 MiB, probe 150 MiB.
import { execFileSync } from 'node:child_process';
import { createWriteStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PROBE, answer, finish, goal, loadAverage, openWindow, pssLine, settledPss, text, toolCall, treePss, withDesktop } from './window.mjs';

const LINES = 1_500_000;
const FRAME_TARGET_MS = 200;
const TREE_TARGET_MIB = 400;
const PROBE_TARGET_MIB = 150;

const files = mkdtempSync(join(tmpdir(), 'tavrin-bench-heavy-'));
const big = join(files, 'big.txt');
const small = join(files, 'small.txt');

async function write(path, lines) {
	const out = createWriteStream(path);
	const filler = 'the quick brown fox jumps over the lazy dog 0123456789'; // 66 bytes a line
	for (let i = 0; i < lines; i++) {
		if (!out.write(`${String(i).padStart(10, '0')} ${filler}\n`)) await new Promise((r) => out.once('drain', r));
	}
	await new Promise((r) => out.end(r));
}

try {
	await write(big, LINES);
	await write(small, 1000);
	console.log(`load average at the start: ${loadAverage()}`);
	console.log(`the file: ${(statSync(big).size / 1e6).toFixed(1)} MB in ${LINES} lines`);

	// The probe first, outside the window: peak resident memory (MiB) and wall time (s)
	// of the whole call.
	const time = (program, args) => {
		const r = execFileSync('sh', ['-c', `/usr/bin/time -f '%M %e' "$@" 2>&1 >/dev/null | tail -1`, 'sh', program, ...args], {
			encoding: 'utf8',
			maxBuffer: 1 << 20
		});
		const [kib, secs] = r.trim().split(/\s+/).map(Number);
		return { mib: kib / 1024, secs };
	};
	const floor = time('sh', ['-c', `cat '${big}' | cat`]);
	const probe = time(PROBE, ['tool', 'run_command', JSON.stringify({ command: `cat '${big}'` }), '--work-dir', files]);
	const answerBytes = execFileSync(PROBE, ['tool', 'run_command', JSON.stringify({ command: `cat '${big}'` }), '--work-dir', files], {
		maxBuffer: 1 << 28
	}).length;
	console.log(`cat FILE | cat: peak ${floor.mib.toFixed(0)} MiB, ${floor.secs.toFixed(2)} s`);
	console.log(`probe tool run_command (cat FILE): peak ${probe.mib.toFixed(0)} MiB, ${probe.secs.toFixed(2)} s, answer ${answerBytes} bytes`);

	const figures = await withDesktop(async () => {
		const w = await openWindow({
			answers: [
				answer(toolCall('c1', 'run_command', { command: `cat ${small}` }), finish('tool_calls')),
				answer(text('小文件看完了。'), finish('stop')),
				answer(toolCall('c2', 'run_command', { command: `cat ${big}` }), finish('tool_calls')),
				answer(text('大文件看完了。'), finish('stop'))
			],
			rules: [{ tool: 'run_command', scope: 'command', value: 'cat' }]
		});
		try {
			const before = await settledPss(w.program);
			console.log(`window at rest: PSS ${pssLine(before)}`);
			const one = async (message) => {
				await w.startFrames();
				const begun = performance.now();
				await w.turn(message, 600_000);
				const secs = (performance.now() - begun) / 1000;
				const longest = await w.stopFrames();
				const pss = await settledPss(w.program);
				return { secs, longest, pss };
			};
			const ref = await one('看小文件');
			console.log(`1,000 lines: turn ${ref.secs.toFixed(1)} s, longest frame ${ref.longest.toFixed(0)} ms, then PSS ${pssLine(ref.pss)}`);
			const heavy = await one('看大文件');
			const peak = treePss(w.program);
			console.log(
				`1.5 M lines: turn ${heavy.secs.toFixed(1)} s, longest frame ${heavy.longest.toFixed(0)} ms, then PSS ${pssLine(heavy.pss)} (now ${peak.total.toFixed(0)} MiB)`
			);
			const shown = await w.query("const c = [...document.querySelectorAll('[data-testid=tool-status]')].pop(); return c ? c.textContent.length : -1;");
			console.log(`the last card holds ${shown} characters of text`);
			return { heavy };
		} finally {
			await w.close();
		}
	});
	console.log(`load average at the end: ${loadAverage()}`);
	goal('command-100mb-window-longest-frame-ms', figures.heavy.longest, FRAME_TARGET_MS);
	goal('command-100mb-tree-pss-mib', figures.heavy.pss.total, TREE_TARGET_MIB);
	goal('command-100mb-probe-peak-mib', probe.mib, PROBE_TARGET_MIB);
} finally {
	rmSync(files, { recursive: true, force: true });
}
