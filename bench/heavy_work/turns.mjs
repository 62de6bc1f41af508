// 600 ordinary turns in the real window, twice: each a question and a reply of a few
// Markdown paragraphs from the scripted model, then each a read_file call through the
// real back end and an answer. The process tree's PSS after 20 turns of warming up
// (the parser, the highlighter and the fonts are in by then) and after 600 more, each
// read once the tree has stopped shrinking after the turn, with the page's DOM nodes
// beside it. The reference is the same window at its warmed-up
// state. Both goals count the anonymous and shared-memory pages of the whole tree (the
// UI process with its web and network processes): on a shared machine the share of
// the library pages moves with whatever else maps them, by tens of MiB either way.
// Target: at most 30 MiB of growth each.
//   parts/turns [TURNS] [plain|tools]     (both kinds by default)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answer, finish, goal, loadAverage, openWindow, pssLine, settledPss, text, toolCall, withDesktop } from './window.mjs';

const WARM = 20;
const TURNS = Number(process.argv[2] ?? 600);
const KINDS = process.argv[3] ? [process.argv[3]] : ['plain', 'tools'];
const GROWTH_TARGET_MIB = 30;

const reply = [
	'好的，这一轮的结论如下：',
	'',
	'1. 入口在 `src/main.rs`，它读取配置后启动服务。',
	'2. 模块 **store** 负责持久化，**net** 负责连接。',
	'',
	'```rust\nfn main() {\n    println!("hello");\n}\n```',
	'',
	'需要的话我可以继续展开。'
].join('\n');

// The file each tool turn reads: a source file of a usual size.
const source = Array.from({ length: 60 }, (_, i) => `    let value_${i} = compute(${i}); // 第 ${i} 步：读取并检查\n`).join('');

// A file of its own for each turn: the agent refuses a call it has just made, and asks
// the model again, which would take the next turn's answer.
const sourcePath = (i) => `src/part_${i}.rs`;

const nodes = (w) => w.query("return document.getElementsByTagName('*').length;");

async function run(kind) {
	const tools = kind === 'tools';
	const answers = tools
		? // Twice as many as the turns take: the back end's condensing of a long
			// context asks the model too, and takes an answer each time.
			Array.from({ length: 2 * (WARM + TURNS) }, (_, i) => [
				answer(toolCall(`c${i}`, 'read_file', { path: sourcePath(i) }), finish('tool_calls')),
				answer(text(reply), finish('stop'))
			]).flat()
		: [answer(text(reply), finish('stop'))];
	const prepare = (work) => {
		mkdirSync(join(work, 'src'), { recursive: true });
		for (let i = 0; i < (tools ? 2 * (WARM + TURNS) : 0); i++) writeFileSync(join(work, sourcePath(i)), `fn main() {\n${source}}\n`);
	};
	return withDesktop(async () => {
		const w = await openWindow({ answers, repeatLast: !tools, prepare });
		try {
			console.log(`${kind} turns; load average at the start: ${loadAverage()}`);
			for (let i = 0; i < WARM; i++) await w.turn(`第 ${i} 个问题`);
			if (tools && !(await w.exists('[data-testid=tool-headline]'))) throw new Error('the tool turns show no tool card');
			const base = await settledPss(w.program);
			const baseNodes = await nodes(w);
			console.log(`after ${WARM} turns: PSS ${pssLine(base)}, ${baseNodes} DOM nodes`);
			const begun = performance.now();
			for (let i = 0; i < TURNS; i++) {
				await w.turn(`问题 ${i}`);
				if ((i + 1) % 100 === 0) console.log(`  ${i + 1} turns (${((performance.now() - begun) / 1000).toFixed(0)} s)`);
			}
			const after = await settledPss(w.program);
			const afterNodes = await nodes(w);
			console.log(`after ${WARM + TURNS} turns: PSS ${pssLine(after)}, ${afterNodes} DOM nodes`);
			console.log(`load average at the end: ${loadAverage()}`);
			if (tools) {
				// The turns went as scripted: no error reply, and tool cards in most turns.
				// A condensing of the context takes the next answer in line: before a
				// turn, its first request takes a reply and the turn calls no tool; between a
				// tool call and its answer, the turn calls a tool twice. How many fall
				// either way follows the back end's timing (551 to 680 cards in 640 turns
				// were seen). Read after the figures: the store parsed here is garbage of
				// the check, not of a turn.
				const [cards, errors] = await w.query(
					"const s = JSON.parse(localStorage.getItem('tavrin-sessions')); const m = s.sessions[s.current].messages; return [m.filter((i) => i.type === 'tool').length, m.filter((i) => i.error === true).length];"
				);
				console.log(`${cards} tool cards in ${WARM + TURNS} turns, ${errors} error replies`);
				if (cards < 0.75 * (WARM + TURNS) || errors > 0) throw new Error('the tool turns went off the script');
			}
			console.log(`growth: PSS ${(after.total - base.total).toFixed(0)} MiB, anonymous ${(after.own - base.own).toFixed(0)} MiB`);
			return after.own - base.own;
		} finally {
			await w.close();
		}
	});
}

const growth = {};
for (const kind of KINDS) growth[kind] = await run(kind);
if ('plain' in growth) goal(`turns-${TURNS}-pss-growth-mib`, growth.plain, GROWTH_TARGET_MIB);
if ('tools' in growth) goal(`tool-turns-${TURNS}-pss-growth-mib`, growth.tools, GROWTH_TARGET_MIB);
