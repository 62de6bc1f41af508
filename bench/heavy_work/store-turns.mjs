// The page's work for one turn, with the stored transcript empty and with 2.6 M
// characters in it (about 5,000 items, half in the folder's other sessions, half in
// the long session the turns go on with): the CPU time of the web process's main thread from the
// send to the turn's end, the median of 15 turns each, the same window and model
// server in the same sitting. Prints
//   goal turn-page-ms-at-2.6m-vs-empty: R (target 1.5) met|not met
// with R = the page's work per turn with the large store / with the empty one.
import { readFileSync } from 'node:fs';
import { answer, finish, loadAverage, median, openWindow, text, withDesktop } from './window.mjs';
import { commandOf, processTree, waitFor } from '../../tests/e2e/harness/processes.mjs';

const STORE_CHARS = 2_600_000;
const SESSIONS = 19;
const TURNS = 15;
const WARM = 3;
const TARGET = 1.5;

const reply = ['好的，这一轮的结论如下：', '', '1. 入口在 `src/main.rs`。', '2. 模块 **store** 负责持久化。', '', '需要的话我可以继续展开。'].join('\n');

// One earlier turn: a question, a tool card with its output and a reply.
function earlierTurn(s, t) {
	const id = `${s}-${t}`;
	return [
		{
			id: `u${id}`,
			type: 'message',
			role: 'user',
			content: `第 ${t} 个问题：请看看 src/module_${t}.rs 里的配置读取是怎么做的？`
		},
		{
			id: `t${id}`,
			type: 'tool',
			name: 'read_file',
			done: true,
			error: false,
			summary: '完成',
			detail: Array.from({ length: 14 }, (_, i) => `${String(i + 1).padStart(4)}  let value_${i} = settings.get("key_${i}"); // 读取\n`).join(''),
			expanded: false,
			startedAt: 1_760_000_000_000 + t
		},
		{
			id: `a${id}`,
			type: 'message',
			role: 'assistant',
			content: Array.from({ length: 9 }, (_, i) => `${i + 1}. 第 ${i + 1} 段说明：模块在启动时读取配置，出错时记录并继续，The loader keeps them.`).join('\n')
		}
	];
}

// Half of it in the folder's other sessions, half in the session the turns continue.
function largeStore(workDir) {
	const sessions = {};
	let chars = 0;
	for (let s = 0; s <= SESSIONS; s++) {
		const messages = [];
		const share = s < SESSIONS ? (STORE_CHARS * (s + 1)) / (2 * SESSIONS) : STORE_CHARS;
		for (let t = 0; chars < share; t++) {
			const turn = earlierTurn(s, t);
			messages.push(...turn);
			chars += JSON.stringify(turn).length;
		}
		const id = `sbench${String(s).padStart(4, '0')}`;
		const at = 1_760_000_000_000 + s;
		sessions[id] = { id, title: s < SESSIONS ? `较早的会话 ${s}` : '长会话', createdAt: at, updatedAt: at, messages, workDirPath: workDir };
	}
	return JSON.stringify({ current: `sbench${String(SESSIONS).padStart(4, '0')}`, sessions });
}

// Nanoseconds the thread has run, from the scheduler's account.
const threadCpuNs = (pid) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);

const figures = await withDesktop(async () => {
	const w = await openWindow({
		answers: [answer(text(reply), finish('stop'))],
		repeatLast: true
	});
	try {
		const web = await waitFor(() => processTree(w.program).find((pid) => commandOf(pid) === 'WebKitWebProces'), 30_000);
		if (!web) throw new Error('no web process under the program');
		console.log(`load average at the start: ${loadAverage()}`);
		let n = 0;
		const perTurn = async () => {
			for (let i = 0; i < WARM; i++) await w.turn(`预热 ${n++}`);
			const ms = [];
			for (let i = 0; i < TURNS; i++) {
				const before = threadCpuNs(web);
				await w.turn(`问题 ${n++}`);
				ms.push((threadCpuNs(web) - before) / 1e6);
			}
			return ms;
		};
		const empty = await perTurn();
		const stored = largeStore(w.profile.work);
		// The page stores its own state as it goes: the large one is put in after that.
		await w.query(
			"const stored = arguments[0]; window.__benchBefore = true; addEventListener('pagehide', () => localStorage.setItem('tavrin-sessions', stored)); location.reload(); return true;",
			[stored]
		);
		const reloaded = () => w.query('return window.__benchBefore === undefined;').catch(() => false);
		if (!(await waitFor(reloaded, 60_000))) throw new Error('the reload did not come');
		if (!(await waitFor(async () => (await w.exists('#chat-input')) && !(await w.exists('#app-loader')), 60_000)))
			throw new Error('the chat view did not come back');
		const loaded = await w.query("return (localStorage.getItem('tavrin-sessions') ?? '').length;");
		if (loaded < stored.length) throw new Error(`the large store was refused (${loaded} characters kept)`);
		const large = await perTurn();
		const kept = await w.query("return (localStorage.getItem('tavrin-sessions') ?? '').length;");
		console.log(`store: ${stored.length} characters written, ${kept} kept after the turns`);
		if (kept < stored.length) throw new Error('the large store was not kept: the measure would not be of it');
		console.log(`load average at the end: ${loadAverage()}`);
		const show = (name, ms) =>
			console.log(`${name}: page work per turn ${median(ms).toFixed(0)} ms (min ${Math.min(...ms).toFixed(0)}, max ${Math.max(...ms).toFixed(0)})`);
		show('empty store', empty);
		show(`store of ${(stored.length / 1e6).toFixed(1)} M characters`, large);
		return { ratio: median(large) / median(empty) };
	} finally {
		await w.close();
	}
});
console.log(`goal turn-page-ms-at-2.6m-vs-empty: ${figures.ratio.toFixed(2)} (target ${TARGET}) ${figures.ratio <= TARGET ? 'met' : 'not met'}`);
