// The library panel's texts and its pure rules: the stored tab, the placeholder plan
// of a suite or agent run and which view the panel body shows.
import { MAX_PLAN_STEP_INDEX, STEP_PREFIX } from '$lib/chat/agent-reducer';
import { readStored, STORAGE_KEYS, writeStored } from '$lib/storage';

export type LibraryKind = 'scenes' | 'suites' | 'agents' | 'skills';

export const LIBRARY_KINDS: readonly LibraryKind[] = ['scenes', 'suites', 'agents', 'skills'];

export const LIBRARY_TEXTS = {
	tabsLabel: '场景类型',
	tabs: { scenes: '精选', suites: '套件', agents: '智能体', skills: 'Skill' } satisfies Record<LibraryKind, string>,
	matureHeading: '官方成熟场景',
	recommendedHeading: '推荐场景',
	loading: '加载中…',
	retry: '重试',
	connect: '连接账号',
	close: '关闭',
	skillsEmpty: '暂无官方 Skill。',
	skillsHint: '点选填入安装话术，发送后由 Agent 写入工作区 Skill 目录。',
	needTokenHeading: { suites: '账号套件', agents: '账号智能体' },
	needToken: '连接 Orbelwright 后，可在此运行网站上的套件与智能体。',
	openAccountSettings: '打开账号设置',
	suitesEmpty: '暂无套件。可在 Web 创建后在此运行。',
	agentsEmpty: '暂无智能体。可在 Web 创建后在此运行。',
	manualPlaceholder: { suites: '套件 ID', agents: '智能体 ID / 名称' },
	manualRun: '运行',
	runNeedsAccount: '连接 Orbelwright 账号后即可运行',
	runSuitePrefix: '执行套件：',
	runAgentPrefix: '执行智能体：',
	agentStep: '准备执行…'
} as const;

export const SCENE_RUN_RECORD = 'tavrin_scene_run';
export const SKILL_USE_RECORD = 'tavrin_skill_use';

/** The most placeholder steps a suite gets: as many as the plan card can number. */
export const MAX_PLACEHOLDER_STEPS = MAX_PLAN_STEP_INDEX + 1;

/** The stored tab; anything that is not one of the four kinds gives "scenes". */
export function parseLibraryKind(raw: unknown): LibraryKind {
	return LIBRARY_KINDS.find((k) => k === raw) ?? 'scenes';
}

export function readLibraryKind(): LibraryKind {
	return parseLibraryKind(readStored(STORAGE_KEYS.libraryKind));
}

export function storeLibraryKind(kind: LibraryKind): void {
	writeStored(STORAGE_KEYS.libraryKind, kind);
}

/** The user message a run leaves in the transcript. */
export function remoteRunMessage(title: string, isAgent: boolean): string {
	return (isAgent ? LIBRARY_TEXTS.runAgentPrefix : LIBRARY_TEXTS.runSuitePrefix) + title;
}

/** The steps of the plan card a run starts with, all pending: one "准备执行…" for an
 *  agent; for a suite "步骤 1" … "步骤 N", N the whole part of `stepCount`, at least one. */
export function placeholderSteps(isAgent: boolean, stepCount: unknown = 1): { description: string; status: 'pending' }[] {
	if (isAgent) return [{ description: LIBRARY_TEXTS.agentStep, status: 'pending' }];
	const whole = typeof stepCount === 'number' && Number.isFinite(stepCount) ? Math.floor(stepCount) : 1;
	const count = Math.min(MAX_PLACEHOLDER_STEPS, Math.max(1, whole));
	return Array.from({ length: count }, (_, i) => ({ description: `${STEP_PREFIX} ${i + 1}`, status: 'pending' }));
}

export type LibraryBody = 'scenes' | 'need-token' | 'loading' | 'error' | 'empty' | 'rows';

export interface LibraryBodyState {
	signedIn: boolean;
	loading: boolean;
	listError: string;
	/** Rows of the shown kind's list. */
	count: number;
}

/** Which view the panel body shows for the kind in this state. */
export function libraryBody(kind: LibraryKind, state: LibraryBodyState): LibraryBody {
	if (kind === 'scenes') return 'scenes';
	if (kind !== 'skills' && !state.signedIn) return 'need-token';
	if (state.loading) return 'loading';
	if (state.listError) return 'error';
	return state.count > 0 ? 'rows' : 'empty';
}
