// What the streaming status rail and the top bar's usage meter show.
import type { PlanMode } from '$lib/api';
import { formatElapsed, formatTokens } from '$lib/number-format';
import type { SessionItem } from '$lib/stores/session-types';
import type { UsageState } from '$lib/stores/usage.svelte';

export interface StreamStatus {
	phase: string;
	summary: string;
	format: string;
	elapsedLabel: string;
	tokensLabel: string;
	contextLabel: string;
	iterLabel: string;
	progressPct: number | null;
	progressLabel: string;
	indeterminate: boolean;
}

export interface StreamStatusInput {
	items: readonly SessionItem[];
	usage: UsageState;
	planMode: PlanMode | string;
	now: number;
	streamStartedAt: number | null;
	streamingBubbleId: string | null;
	streamingContent: string;
	confirmation?: { open: boolean; tool?: string | null };
}

export const contextLabel = (u: UsageState) => `Ctx ${formatTokens(u.contextTokens)}/${formatTokens(u.contextLimit)}`;

/** The reply gauge: log-scaled in the received characters, never past 90 %. */
export function replyPercent(chars: number): number {
	return Math.round(Math.min(90, Math.log10(chars + 10) * 28));
}

/** The running turn's items: those after the last user message. Earlier turns' plans
 *  and cards say nothing about what runs now. */
export function runningTurnItems(items: readonly SessionItem[]): readonly SessionItem[] {
	const at = items.findLastIndex((i) => i.type === 'message' && i.role === 'user');
	return at < 0 ? items : items.slice(at + 1);
}

export function streamStatus(input: StreamStatusInput): StreamStatus {
	const { usage } = input;
	const items = runningTurnItems(input.items);
	const turnTokens = usage.inputTokens + usage.outputTokens;
	const base: StreamStatus = {
		phase: '',
		summary: '',
		format: '文本',
		elapsedLabel: formatElapsed(input.streamStartedAt === null ? 0 : (input.now - input.streamStartedAt) / 1000),
		tokensLabel: turnTokens > 0 ? `${formatTokens(turnTokens)} tok` : '估算中',
		contextLabel: contextLabel(usage),
		iterLabel: usage.iterations > 0 ? `第 ${usage.iterations} 轮` : '准备中',
		progressPct: null,
		progressLabel: '',
		indeterminate: false
	};
	const set = (rest: Partial<StreamStatus>): StreamStatus => ({ ...base, ...rest });
	if (input.confirmation?.open) {
		const tool = input.confirmation.tool?.trim();
		return set({ phase: '确认', summary: tool ? `等待确认 · ${tool}` : '等待确认', format: '确认请求', indeterminate: true });
	}
	for (let k = items.length - 1; k >= 0; k--) {
		const item = items[k];
		if (item.type === 'tool' && !item.done) {
			return set({ phase: '工具', summary: `正在调用 ${item.name}`, format: '工具输出', indeterminate: true, progressLabel: '执行中' });
		}
		if (item.type !== 'plan') continue;
		const n = item.steps.length;
		if (item.phase === 'proposed') {
			return set({ phase: '计划', summary: '计划已提出，等待批准', format: '计划', progressPct: 0, progressLabel: `0/${n} 步` });
		}
		const doneCount = item.steps.filter((s) => s.status === 'done').length;
		const progress = { progressPct: n ? Math.round((doneCount * 100) / n) : 0, progressLabel: `${doneCount}/${n} 步` };
		const active = item.steps.findIndex((s) => s.status === 'in_progress');
		if (active >= 0) {
			const summary = `第 ${active + 1}/${n} 步 · ${item.steps[active].description}`;
			return set({ phase: '执行', summary, format: '计划步骤', ...progress });
		}
		if (item.phase === 'approved') return set({ phase: '执行', summary: '按计划执行中', format: '计划步骤', ...progress });
	}
	if (input.streamingBubbleId) {
		const chars = input.streamingContent.length;
		if (chars === 0) {
			return set({ phase: '思考', summary: '正在思考…', format: '流式', indeterminate: true, progressLabel: '等待首 token' });
		}
		return set({
			phase: '回复',
			summary: '正在生成回复…',
			format: 'Markdown',
			progressPct: replyPercent(chars),
			progressLabel: `已接收 ${chars} 字`
		});
	}
	// A plan is being made only in the forced plan mode before the turn's first model
	// call; the automatic mode decides on the back end and may not plan at all.
	const mode = input.planMode;
	const planning = mode === 'on' && usage.iterations === 0 && !items.some((i) => i.type === 'plan');
	return set({
		phase: '处理',
		summary: planning ? '正在生成计划…' : '处理中…',
		format: mode === 'on' ? '计划' : mode === 'auto' ? '自动' : '流式',
		indeterminate: true
	});
}

// ---- Usage meter -------------------------------------------------------------------

export interface MeterSegment {
	layer: 'hot' | 'warm' | 'cold';
	pct: number;
}

export interface UsageMeter {
	/** Three layer segments, or null for the single context bar. */
	segments: MeterSegment[] | null;
	barPct: number;
	title: string;
	context: string;
	turn: string | null;
	iterations: string | null;
	compacted: boolean;
}

export const SINGLE_BAR_TITLE = 'Context 占用与本轮 tokens（估算）';

export function usageMeter(u: UsageState, contextPct: number): UsageMeter {
	const layers = u.layers;
	const turnTokens = u.inputTokens + u.outputTokens;
	const meter: UsageMeter = {
		segments: null,
		barPct: contextPct,
		title: SINGLE_BAR_TITLE,
		context: contextLabel(u),
		turn: turnTokens > 0 ? formatTokens(turnTokens) : null,
		iterations: u.iterations > 0 ? `${u.iterations} 次` : null,
		compacted: u.compacted
	};
	if (layers && layers.warm_entries + layers.cold_entries > 0) {
		const total = Math.max(layers.total_tokens, 1);
		const fill = Math.min(100, (total * 100) / Math.max(layers.limit, 1));
		const pct = (tokens: number) => (tokens / total) * fill;
		meter.segments = [
			{ layer: 'hot', pct: pct(layers.hot_tokens) },
			{ layer: 'warm', pct: pct(layers.warm_tokens) },
			{ layer: 'cold', pct: pct(layers.cold_tokens) }
		];
		meter.title =
			`热 ${formatTokens(layers.hot_tokens)} · 温 ${formatTokens(layers.warm_tokens)} · 冷 ${formatTokens(layers.cold_tokens)}` +
			` · 归档 ${layers.warm_entries + layers.cold_entries} 条`;
	}
	return meter;
}

// ---- Plan-mode switch ----------------------------------------------------------------

const NEXT_MODE: Record<PlanMode, PlanMode> = { auto: 'on', on: 'off', off: 'auto' };

export const PLAN_MODE_LABELS: Record<PlanMode, string> = {
	auto: '计划模式：自动（复杂任务先规划）',
	on: '计划模式：强制（先规划再执行）',
	off: '计划模式：关闭'
};

export const nextPlanMode = (mode: PlanMode): PlanMode => NEXT_MODE[mode] ?? 'auto';
