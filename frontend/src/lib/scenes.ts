// The built-in scenes: the quick-start cards of the welcome panel and the mature
// scenes of the library, with the lookups and the run report built from them. The
// prompts are sent to the model as they stand here.

export interface QuickStartCard {
	id: string;
	title: string;
	summary: string;
	prompt: string;
}

export interface MatureScene {
	id: string;
	title: string;
	summary: string;
	/** File names the scene's run writes into the work directory. */
	deliverables: string[];
	/** Conclusion words its report may carry, in the order they are looked for. */
	verdicts: string[];
	prompt: string;
}

export const quickStartCards: readonly QuickStartCard[] = [
	{
		id: 'structure',
		title: '了解项目结构',
		summary: '顶层结构与入口，三句话说明',
		prompt: '先列出当前工作目录的顶层结构，用三句话说明这是什么项目、主要入口在哪。'
	},
	{
		id: 'explain',
		title: '解释关键代码',
		summary: '找核心入口，说明启动与模块',
		prompt: '找出本仓库最核心的入口文件，简要说明它如何启动、关键模块各做什么。'
	},
	{
		id: 'fix',
		title: '修检查警告',
		summary: '修编译或静态检查警告',
		prompt: '在工作目录内检查并修复明显的编译或静态检查警告；改动前先说明计划，危险操作先确认。'
	},
	{
		id: 'review',
		title: '快速代码审查',
		summary: '风险、可读性、可测性按严重度列',
		prompt: '对最近改动或我指定的文件做一次快速审查：风险、可读性、可测性，按严重程度列出。'
	},
	{
		id: 'breakdown',
		title: '拆解一个改动',
		summary: '把改动拆成可执行步骤',
		prompt: '把下面要做的改动拆成可执行步骤（先计划再动手）。改动目标：'
	}
];

export const matureScenes: readonly MatureScene[] = [
	{
		id: 'debug-recover-auto',
		title: '改崩后停线复原',
		summary: '复现失败、最小修复、写出复原报告',
		deliverables: ['tavrin-debug-recover-report.md'],
		verdicts: [],
		prompt: [
			'按「改崩后停线复原」跑完，少问我。约束：',
			'1) 先停线：不新增功能；三句话写清症状与范围。',
			'2) 在当前工作目录复现失败（编译/测试/静态检查，选最贴症状的一条）；摘录关键错误。',
			'3) 给 1～3 条假设并选最可能的一条做最小修复；危险命令先确认；不顺手重构无关文件。',
			'4) 用同一命令再验证。',
			'5) 在工作目录写入 tavrin-debug-recover-report.md：症状、复现命令、根因、改动文件列表、验证结果、若仍失败则停止建议。',
			'若无法复现：写明已检查什么，仍输出报告后结束。'
		].join('\n')
	},
	{
		id: 'checkpoint-resume',
		title: '长任务检查点续跑',
		summary: '读写检查点，从安全点接着做并写报告',
		deliverables: ['tavrin-checkpoint.json', 'tavrin-checkpoint-report.md'],
		verdicts: [],
		prompt: [
			'按「长任务检查点续跑」执行。约束：',
			'1) 在工作目录读写 tavrin-checkpoint.json（没有则按我的目标拆 3～6 步并初始化；有则续跑，跳过 status=done）。',
			'2) 预算 max_steps 默认 8；每完成或失败一步立刻回写 JSON；used_steps 每步 +1。',
			'3) 一次会话尽量推进，但触达预算或某步 failed 就停，不要死循环重试超过 2 次。',
			'4) 结束时写 tavrin-checkpoint-report.md：任务、已完成步、失败步、产物路径、用户再说「继续检查点任务」时应发生什么。',
			'5) 危险命令先确认；不改工作目录外文件。',
			'我的目标：（在此写清要完成的事）'
		].join('\n')
	},
	{
		id: 'merge-ready-auto',
		title: '合并前审查自动',
		summary: '四轴审查、轻量检查、写出能否合并结论',
		deliverables: ['tavrin-merge-ready-report.md'],
		verdicts: ['MERGE_OK', 'MERGE_BLOCK'],
		prompt: [
			'按「合并前审查自动」跑完，少问我。约束：',
			'1) 只审当前工作目录；先列审查范围（文件/目录），不改目录外文件。',
			'2) 跑一条最贴合的轻量检查（测试/静态检查/仓库脚本）；摘录关键结果；没有则写明未执行原因。',
			'3) 按四轴写发现：正确性、安全/密钥、可测性、破坏性/回滚；标严重度。',
			'4) 默认不改业务代码；若发现硬编码密钥或明显会坏的逻辑，结论必须 MERGE_BLOCK。',
			'5) 在工作目录写入 tavrin-merge-ready-report.md，须含：范围、检查命令与结果、四轴发现、结论（仅 MERGE_OK 或 MERGE_BLOCK）、合并前必做 1～3 条。'
		].join('\n')
	},
	{
		id: 'scope-lock-audit',
		title: '工作区硬边界巡检',
		summary: '查越界路径与危险命令，写出 PASS/FAIL 报告',
		deliverables: ['tavrin-scope-lock-report.md'],
		verdicts: ['SCOPE_PASS', 'SCOPE_FAIL'],
		prompt: [
			'按「工作区硬边界巡检」跑完，少问我。约束：',
			'1) 以当前工作目录为唯一允许范围；先写出绝对路径，并声明不得读写目录外。',
			'2) 检查近期改动、脚本、配置中的路径：是否出现 ..、盘符绝对路径、家目录、云盘/文档等越界迹象。',
			'3) 若发现对目录外的删除或全盘遍历倾向，标严重度；默认不改业务代码。',
			'4) 在工作目录写入 tavrin-scope-lock-report.md，须含：边界路径、发现列表、结论（仅 SCOPE_PASS 或 SCOPE_FAIL）、建议 1～3 条。',
			'5) 文案无 emoji；结论词只用 SCOPE_PASS / SCOPE_FAIL。'
		].join('\n')
	}
];

/** The run-again line of a scene report as it reads now. */
export const RUN_AGAIN_LINE = '2. 在「场景」→「精选」打开本项，核对目标后发送。';

const CURRENT_RUN_AGAIN = '在「场景」→「精选」打开本项，核对目标后发送。';
const OLDER_RUN_AGAIN = ['在入口打开本场景，核对目标后发送。', '在「场景」打开本项，核对目标后发送。', '在入口打开本项，核对目标后发送。'];

/** Reports shorter than this (after white space is collapsed) get no digest section. */
const DIGEST_MIN = 40;
const DIGEST_CUT = 280;
const DIGEST_SHOWN = 160;
export const SEDIMENT_CONTENT_MAX = 5000;

/** The first mature scene the text names: by its title (bare or in corner brackets)
 *  or by one of its deliverable files. */
export function matchSceneByText(text: string | null | undefined): MatureScene | null {
	const t = (text ?? '').trim();
	if (!t) return null;
	return matureScenes.find((s) => t.includes(`「${s.title}」`) || t.includes(s.title) || s.deliverables.some((f) => t.includes(f))) ?? null;
}

export function findSceneByTitle(text: string | null | undefined): MatureScene | null {
	const t = (text ?? '').trim();
	if (!t) return null;
	return matureScenes.find((s) => s.title === t) ?? null;
}

/** Brings texts saved with an older wording of the run-again line to the current one. */
export function migrateSedimentWording(text: string): string {
	let out = text;
	for (const old of OLDER_RUN_AGAIN) out = out.split(old).join(CURRENT_RUN_AGAIN);
	return out;
}

/** The first of the scene's verdict words, in its order, that the text contains. */
export function sceneVerdict(scene: MatureScene, text: string): string {
	return scene.verdicts.find((v) => text.includes(v)) ?? '';
}

/** The run report of a scene: what it delivers, how to run it again, and this run's
 *  verdict or, without one, a digest of the answer. */
export function sceneSedimentText(scene: MatureScene, answer: string): { title: string; content: string } {
	const verdict = sceneVerdict(scene, answer);
	const digest = answer.replace(/\s+/g, ' ').trim().slice(0, DIGEST_CUT);
	const lines = [
		`# ${scene.title}`,
		scene.summary,
		'',
		'## 交付物',
		...scene.deliverables.map((f) => `- ${f}`),
		'',
		'## 下次怎么跑',
		'1. 选好工作目录。',
		RUN_AGAIN_LINE,
		'3. 按工作区报告结论处理。'
	];
	if (verdict) lines.push('', '## 本次结论', verdict);
	else if (digest.length >= DIGEST_MIN) lines.push('', '## 本次摘要', digest.slice(0, DIGEST_SHOWN));
	return { title: scene.title, content: lines.join('\n').slice(0, SEDIMENT_CONTENT_MAX) };
}
