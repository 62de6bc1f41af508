// 600 ordinary turns in the real window, each a question and a reply of a few
// Markdown paragraphs from the scripted model: the process tree's PSS after 20 turns
// of warming up (the parser, the highlighter and the fonts are in by then) and after
// 600 more, with the page's DOM nodes beside it. The reference is the same window at
// its warmed-up state. The goal counts the tree's anonymous and shared-memory pages:
// on a shared machine the share of the library pages moves with whatever else maps
// them. Target: at most 30 MiB of growth.
import { answer, finish, goal, loadAverage, openWindow, pssLine, settledPss, text, withDesktop } from './window.mjs';

const WARM = 20;
const TURNS = Number(process.argv[2] ?? 600);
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

const nodes = (w) => w.query("return document.getElementsByTagName('*').length;");

const figures = await withDesktop(async () => {
	const w = await openWindow({ answers: [answer(text(reply), finish('stop'))], repeatLast: true });
	try {
		console.log(`load average at the start: ${loadAverage()}`);
		for (let i = 0; i < WARM; i++) await w.turn(`第 ${i} 个问题`);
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
		console.log(`growth: PSS ${(after.total - base.total).toFixed(0)} MiB, anonymous ${(after.own - base.own).toFixed(0)} MiB`);
		return { growth: after.own - base.own };
	} finally {
		await w.close();
	}
});
goal(`turns-${TURNS}-pss-growth-mib`, figures.growth, GROWTH_TARGET_MIB);
