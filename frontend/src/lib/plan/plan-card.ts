// What the plan card shows of a plan item: its counters, the head's meta text, the
// phase label and which rows are listed.
import { DEFAULT_PLAN_TITLE, normalizeStepStatus } from '$lib/stores/session-model';
import type { PlanPhase, PlanStepStatus } from '$lib/stores/session-types';

export const PLAN_ROWS_FOLDED = 5;
export const PLAN_COLLAPSE_TEXT = '收起步骤';

export const PHASE_LABELS: Record<PlanPhase, string> = {
	approved: '已批准',
	rejected: '已拒绝',
	proposed: '待批准'
};

export interface PlanCounters {
	finished: number;
	failed: number;
	percent: number;
	/** Index of the first running step, -1 when none runs. */
	active: number;
}

export function planCounters(steps: readonly { status: unknown }[]): PlanCounters {
	const statuses = steps.map((s) => normalizeStepStatus(s.status));
	const finished = statuses.filter((s) => s === 'done' || s === 'skipped' || s === 'failed').length;
	const failed = statuses.filter((s) => s === 'failed').length;
	const percent = statuses.length ? Math.round((finished / statuses.length) * 100) : 0;
	return { finished, failed, percent, active: statuses.indexOf('in_progress') };
}

/** "2/4 步 · 1 失败", "1/4 步 · 进行中第 2 步", "0/3 步"; empty unless the plan is
 *  approved and has steps. */
export function planHeadMeta(phase: PlanPhase, steps: readonly { status: unknown }[]): string {
	if (phase !== 'approved' || steps.length === 0) return '';
	const c = planCounters(steps);
	const head = `${c.finished}/${steps.length} 步`;
	if (c.failed > 0) return `${head} · ${c.failed} 失败`;
	if (c.active >= 0) return `${head} · 进行中第 ${c.active + 1} 步`;
	return head;
}

export const planTitle = (title: string | undefined) => title?.trim() || DEFAULT_PLAN_TITLE;

export const showAllText = (count: number) => `显示全部 ${count} 步`;

export type StepMark = 'check' | 'spinner' | 'cross' | 'dash' | 'dot';

const MARKS: Record<PlanStepStatus, StepMark> = {
	done: 'check',
	in_progress: 'spinner',
	failed: 'cross',
	skipped: 'dash',
	pending: 'dot'
};

export const stepMark = (status: unknown): StepMark => MARKS[normalizeStepStatus(status)];

/** The row's state class: active, done (also skipped) or failed; none for pending. */
export function stepRowState(status: unknown): 'active' | 'done' | 'failed' | null {
	const s = normalizeStepStatus(status);
	if (s === 'in_progress') return 'active';
	if (s === 'done' || s === 'skipped') return 'done';
	return s === 'failed' ? 'failed' : null;
}
