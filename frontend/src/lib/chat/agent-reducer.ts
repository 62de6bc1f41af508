// Folds the back end's "agent-event" payloads into the transcript of the session the
// running turn began in. Everything it touches comes in through `AgentEventStores`,
// so it runs the same over the page's stores and over a test's; it knows no DOM.
import type { AgentEvent } from '$lib/api/types';
import { isDesktopTool } from '$lib/compact/compact-text';
import type { ChatSession, MessageItem, PlanItem, PlanStepItem, SessionItem, ToolItem } from '$lib/stores/session-types';
import type { ConfirmParts } from '$lib/confirm/confirm-presentation';

export const STOP_TAIL_MARK = '— 已停止生成';
export const STOP_TAIL = `\n\n${STOP_TAIL_MARK}`;
export const DEFAULT_ERROR_TEXT = '发生错误';
export const TOOL_DONE_SUMMARY = '完成';
export const TOOL_FAILED_SUMMARY = '失败';
export const BACKGROUND_SESSION = '后台会话';
export const BACKGROUND_ERROR_PREFIX = '后台会话出错：';
export const BACKGROUND_ERROR_CHARS = 80;
export const STEP_PREFIX = '步骤';
export const CHAT_DONE_RECORD = 'tavrin_chat_done';
export const DONE_TOOLS_LISTED = 12;
/** A step index past this is no plan's; padding up to it would only eat memory. */
export const MAX_PLAN_STEP_INDEX = 999;

const CANCEL_WORDS = ['cancelled', 'canceled', '已停止'];

export const backgroundDoneToast = (title: string) => `「${title}」已完成回复`;

/** The running turn as the reducer sees and changes it. */
export interface TurnStream {
	readonly isStreaming: boolean;
	readonly streamingContent: string;
	streamingBubbleId: string | null;
	readonly streamSessionId: string | null;
	appendToken(text: string): void;
	beginTurn(sessionId: string): void;
	endTurn(): void;
}

/** The compact-mode controller as the reducer drives it. */
export interface CompactRunHooks {
	readonly mode: boolean;
	readonly pinned: boolean;
	tool: string | null;
	beginRun(): void;
	clearRun(): void;
	scheduleExit(): void;
	exit(): void;
}

/** The stores the reducer acts on; a null session id means the current session. */
export interface AgentEventStores {
	stream: TurnStream;
	currentSessionId(): string | null;
	getSession(id?: string | null): ChatSession | null;
	appendItem(item: SessionItem, sessionId?: string | null): void;
	insertItemBefore(beforeItemId: string, item: SessionItem, sessionId?: string | null): void;
	patchItem(itemId: string, patch: Record<string, unknown>, sessionId?: string | null): void;
	moveItemToEnd(itemId: string, sessionId?: string | null): void;
	removeItem(itemId: string, sessionId?: string | null): void;
	appendToolDetail(itemId: string, text: string, sessionId?: string | null): void;
	markUndoneToolsStopped(sessionId: string): void;
	markActivePlanInterrupted(sessionId: string): void;
	findLatestPlanId(sessionId?: string | null): string | null;
	flushSessionPersist(): void;
	prefillSedimentCandidate(sessionId?: string | null, assistantText?: string | null): unknown;
	newMessage(role: 'user' | 'assistant', content: string, error?: boolean, options?: { stopped?: boolean }): MessageItem;
	newTool(name: string): ToolItem;
	newPlan(plan: { title?: string; steps?: { description: string; status?: string }[] }, planId?: string | null): PlanItem;
	applyUsageEvent(event: object): void;
	applyDoneUsage(event: object): void;
	trackUsage(action: string, context: Record<string, string>): unknown;
	getTurnOrigin(): string;
	setTurnOrigin(origin: 'chat'): void;
	showToast(text: string, kind: 'info' | 'error'): unknown;
	/** Runs `run` before the next paint; returns a handle for cancelFrame. */
	requestFrame(run: () => void): number;
	cancelFrame(handle: number): void;
	/** The automatic continue after a reply that hit the iteration cap. */
	afterCappedDone(sessionId: string): void;
	/** Shows a confirm_request on the confirmation card. */
	openConfirmation?(id: string, tool: string, message: string, parts?: ConfirmParts): void;
	compact?: CompactRunHooks;
}

type Payload = Record<string, unknown>;

/** Events that show a turn at work. One arriving while no turn runs here belongs to a
 *  turn this page did not start: the page was loaded again while it ran. The back end
 *  runs one turn at a time and a session switch stops it, so it is the current
 *  session's. A confirmation alone starts nothing: its card asks without taking the
 *  composer. */
const WORKING_EVENTS = new Set(['token', 'tool_start', 'tool_output', 'plan_proposed', 'plan_step_start']);

/** An "agent-event" payload as it arrives: one of the union's tags with that event's
 *  fields, each value still to be checked, since the bridge does not check them. */
export type AgentEventInput = AgentEvent extends infer E
	? E extends { type: infer T }
		? { readonly type: T } & { readonly [K in Exclude<keyof E, 'type'>]?: unknown }
		: never
	: never;

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const optionalStr = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** The parts of a confirm_request apart from its question, those it carries. */
function confirmParts(p: Payload): ConfirmParts {
	const parts: ConfirmParts = {};
	const place = optionalStr(p.place);
	const mcpTool = optionalStr(p.mcp_tool);
	const mcpServer = optionalStr(p.mcp_server);
	if (place !== undefined) parts.place = place;
	if (mcpTool !== undefined) parts.mcpTool = mcpTool;
	if (mcpServer !== undefined) parts.mcpServer = mcpServer;
	return parts;
}

/** The text without a stop tail (and what follows it) at its end, trimmed. */
export function withoutStopTail(text: string): string {
	const at = text.lastIndexOf(STOP_TAIL);
	const cut = at >= 0 && text.slice(at + STOP_TAIL.length).trim() === '' ? text.slice(0, at) : text;
	return cut.trim();
}

export function isCancelLike(message: string): boolean {
	const lower = message.toLowerCase();
	return CANCEL_WORDS.some((w) => lower.includes(w));
}

/** Steps with the entry at `index` (padded with numbered pending steps up to it)
 *  set by `mark`. */
export function stepsWithIndex(steps: readonly PlanStepItem[], index: number, description: string, mark: 'start' | 'done'): PlanStepItem[] {
	const out = steps.map((s) => ({ ...s }));
	while (out.length <= index) out.push({ description: `${STEP_PREFIX} ${out.length + 1}`, status: 'pending' });
	if (mark === 'start') {
		for (let i = 0; i < out.length; i++) if (i !== index && out[i].status === 'in_progress') out[i].status = 'pending';
	}
	out[index] = { description: description || out[index].description, status: mark === 'start' ? 'in_progress' : 'done' };
	return out;
}

/** The tool names a finished turn reports: distinct, in order of first appearance. */
export function doneToolFigures(items: readonly SessionItem[]): { tools: string; tool_count: string } {
	const named = items.filter((i): i is ToolItem => i.type === 'tool' && typeof i.name === 'string' && i.name !== '');
	const distinct = [...new Set(named.map((t) => t.name))];
	return { tools: distinct.slice(0, DONE_TOOLS_LISTED).join(','), tool_count: String(named.length) };
}

// A stamped line of a streamed command's result: "[  1.500s] " and, for standard
// error, "[stderr] " before the line as it was streamed.
const STAMP = /^\[\s*\d+\.\d{3}s\] (?:\[stderr\] )?/;

const filledLines = (text: string) =>
	text
		.split('\n')
		.map((l) => l.trimEnd())
		.filter((l) => l.trim() !== '');

/** Whether every line of the live output is also a line of the result (as often as
 *  it was streamed), so the result already shows all of it. */
export function resultHoldsOutput(output: string, summary: string): boolean {
	const live = filledLines(output);
	if (live.length === 0) return true;
	const counts = new Map<string, number>();
	for (const line of filledLines(summary)) {
		const plain = line.replace(STAMP, '');
		counts.set(plain, (counts.get(plain) ?? 0) + 1);
	}
	for (const line of live) {
		const left = counts.get(line) ?? 0;
		if (left === 0) return false;
		counts.set(line, left - 1);
	}
	return true;
}

/** A finished tool's detail: the live output followed directly by the result, except
 *  where the result already holds that output, which is then shown once. */
export function doneDetail(output: string, summary: string): string {
	if (summary === '') return output;
	return output !== '' && !resultHoldsOutput(output, summary) ? output + summary : summary;
}

interface CallEntry {
	itemId: string;
	sessionId: string | null;
}

export interface AgentEventHandler {
	handle(payload: AgentEventInput): void;
	/** Ends the running turn as a "cancelled" event does: the streamed text stays,
	 *  marked stopped, and no tool is left running. */
	forceStop(): void;
	/** The page is going away: the running turn is stored as a stopped one (its text
	 *  so far, no card left running) and the store is saved at once. */
	saveForClose(): void;
}

/** The cards the page stored of the session's last turn, by the id the back end gave
 *  them (call ids and plan ids), oldest first: a turn taken up is given again from its
 *  start, and its cards are these. */
function storedTurnCards(session: ChatSession | null): { tools: Map<string, string[]>; plans: Map<string, string[]> } {
	const tools = new Map<string, string[]>();
	const plans = new Map<string, string[]>();
	const items = session?.messages ?? [];
	let from = items.length;
	while (from > 0 && !(items[from - 1].type === 'message' && (items[from - 1] as MessageItem).role === 'user')) from--;
	const add = (map: Map<string, string[]>, key: unknown, id: string) => {
		if (typeof key !== 'string' || key === '') return;
		map.set(key, [...(map.get(key) ?? []), id]);
	};
	for (const item of items.slice(from)) {
		if (item.type === 'tool') add(tools, item.callId, item.id);
		else if (item.type === 'plan') add(plans, item.planId, item.id);
	}
	return { tools, plans };
}

/** The oldest id left under `key`, taken out. */
function takeCard(map: Map<string, string[]>, key: string): string | null {
	const ids = map.get(key);
	const id = ids?.shift() ?? null;
	if (ids && ids.length === 0) map.delete(key);
	return id;
}

/** The empty reply of the session's last turn: the bubble the page had stored for a
 *  turn that was running when the page went. */
function storedEmptyReply(session: ChatSession | null): string | null {
	const items = session?.messages ?? [];
	for (let k = items.length - 1; k >= 0; k--) {
		const item = items[k];
		if (item.type !== 'message') continue;
		if (item.role === 'user') return null;
		if (!item.error && !item.stopped && item.content.trim() === '') return item.id;
	}
	return null;
}

/** The reducer over `stores`, with its own call map and output buffer. */
export function createAgentEventHandler(stores: AgentEventStores): AgentEventHandler {
	// Call key → the tool item (and its session) the key's events go to.
	const calls = new Map<string, CallEntry>();
	// Tool item id → output received and not yet appended.
	const buffered = new Map<string, { sessionId: string | null; text: string }>();
	let frame: number | null = null;
	const { stream } = stores;
	// Only a page that has seen no turn of its own yet takes one up: after a turn here,
	// an event that comes late (a command's last output) belongs to that turn.
	let adoptable = true;
	// A turn taken up: the cards stored of it, which its events take up again in turn.
	let storedCards: ReturnType<typeof storedTurnCards> | null = null;

	const callKey = (p: Payload) => str(p.call_id) || str(p.name);

	const appendBuffered = (itemId: string) => {
		const entry = buffered.get(itemId);
		buffered.delete(itemId);
		if (entry && entry.text) stores.appendToolDetail(itemId, entry.text, entry.sessionId);
	};

	const flushOutput = () => {
		frame = null;
		for (const itemId of [...buffered.keys()]) appendBuffered(itemId);
	};

	const scheduleOutput = () => {
		if (frame === null) frame = stores.requestFrame(flushOutput);
	};

	const findItem = (sessionId: string | null, itemId: string) => stores.getSession(sessionId)?.messages.find((i) => i.id === itemId) ?? null;

	const flushBubble = (s: string | null) => {
		const bubble = stream.streamingBubbleId;
		if (bubble) stores.patchItem(bubble, { content: stream.streamingContent }, s);
	};

	const markStopped = (s: string | null) => {
		const bubble = stream.streamingBubbleId;
		if (bubble) {
			const text = withoutStopTail(stream.streamingContent);
			stores.patchItem(bubble, { content: text ? text + STOP_TAIL : STOP_TAIL_MARK, stopped: true }, s);
		} else if (s) {
			stores.appendItem(stores.newMessage('assistant', STOP_TAIL_MARK, false, { stopped: true }), s);
		}
	};

	const finishTurn = () => {
		adoptable = false;
		storedCards = null;
		stream.endTurn();
		calls.clear();
		stores.flushSessionPersist();
	};

	const isBackground = (s: string | null) => s !== null && s !== stores.currentSessionId();

	const patchLatestPlan = (s: string | null, change: (plan: PlanItem) => Record<string, unknown>) => {
		const planId = stores.findLatestPlanId(s);
		if (!planId) return;
		const plan = findItem(s, planId);
		if (plan && plan.type === 'plan') stores.patchItem(planId, change(plan), s);
	};

	const onStep = (s: string | null, p: Payload, mark: 'start' | 'done') => {
		if (s === null) return;
		const index = p.index;
		if (typeof index !== 'number' || !Number.isInteger(index) || index < 0 || index > MAX_PLAN_STEP_INDEX) return;
		patchLatestPlan(s, (plan) => ({ steps: stepsWithIndex(plan.steps, index, str(p.description), mark) }));
	};

	const onCancelled = (s: string | null) => {
		flushBubble(s);
		if (s) {
			stores.markUndoneToolsStopped(s);
			stores.markActivePlanInterrupted(s);
		}
		markStopped(s);
		finishTurn();
		const compact = stores.compact;
		if (compact) {
			compact.clearRun();
			if (!compact.pinned) compact.exit();
		}
	};

	const onDone = (s: string | null, p: Payload) => {
		flushBubble(s);
		const response = str(p.response).trim();
		const bubble = stream.streamingBubbleId;
		if (bubble) {
			if (response) stores.patchItem(bubble, { content: response, hitCap: p.hit_iteration_cap === true }, s);
			stores.moveItemToEnd(bubble, s);
		}
		stores.prefillSedimentCandidate(s, response);
		stores.applyDoneUsage(p);
		try {
			const items = stores.getSession(s)?.messages ?? [];
			stores.trackUsage(CHAT_DONE_RECORD, { from: stores.getTurnOrigin() || 'chat', ...doneToolFigures(items) });
			stores.setTurnOrigin('chat');
		} catch {
			// A usage record is never worth a broken turn end.
		}
		finishTurn();
		stores.compact?.clearRun();
		stores.compact?.scheduleExit();
		if (isBackground(s)) {
			const title = stores.getSession(s)?.title?.trim() || BACKGROUND_SESSION;
			stores.showToast(backgroundDoneToast(title), 'info');
		}
		if (p.hit_iteration_cap === true && s) stores.afterCappedDone(s);
	};

	const onError = (s: string | null, p: Payload) => {
		const message = str(p.message);
		if (isCancelLike(message)) {
			onCancelled(s);
			return;
		}
		if (s) stores.markActivePlanInterrupted(s);
		// The partial answer goes; the error reply takes its place.
		const bubble = stream.streamingBubbleId;
		if (bubble) stores.removeItem(bubble, s);
		stores.appendItem(stores.newMessage('assistant', message || DEFAULT_ERROR_TEXT, true), s);
		finishTurn();
		stores.compact?.clearRun();
		if (isBackground(s)) {
			stores.showToast(BACKGROUND_ERROR_PREFIX + (message || DEFAULT_ERROR_TEXT).slice(0, BACKGROUND_ERROR_CHARS), 'error');
		}
	};

	const handle = (payload: AgentEventInput) => {
		if (typeof payload !== 'object' || payload === null) return;
		const p = payload;
		if (stream.isStreaming) adoptable = false;
		else if (adoptable && WORKING_EVENTS.has(p.type)) {
			const current = stores.currentSessionId();
			if (current) {
				stream.beginTurn(current);
				stream.streamingBubbleId = storedEmptyReply(stores.getSession(current));
				storedCards = storedTurnCards(stores.getSession(current));
			}
		}
		const s = stream.streamSessionId;
		switch (p.type) {
			case 'token': {
				const text = str(p.text);
				stream.appendToken(text);
				if (!stream.streamingBubbleId) {
					const bubble = stores.newMessage('assistant', '');
					stores.appendItem(bubble, s);
					stream.streamingBubbleId = bubble.id;
				}
				break;
			}
			case 'tool_start': {
				const tool = stores.newTool(str(p.name));
				if (str(p.call_id)) tool.callId = str(p.call_id);
				const stored = storedCards && str(p.call_id) ? takeCard(storedCards.tools, str(p.call_id)) : null;
				if (stored) {
					// Its output and end come again too: it starts over as a running card.
					const { id: _id, ...fresh } = tool;
					stores.patchItem(stored, fresh, s);
					tool.id = stored;
				} else {
					const bubble = stream.streamingBubbleId;
					if (bubble) stores.insertItemBefore(bubble, tool, s);
					else stores.appendItem(tool, s);
				}
				calls.set(callKey(p), { itemId: tool.id, sessionId: s });
				const compact = stores.compact;
				if (compact?.mode && isDesktopTool(tool.name)) {
					compact.beginRun();
					compact.tool = tool.name;
				}
				break;
			}
			case 'tool_output': {
				const call = calls.get(callKey(p));
				if (!call) break;
				const entry = buffered.get(call.itemId) ?? { sessionId: call.sessionId, text: '' };
				entry.text += str(p.text);
				buffered.set(call.itemId, entry);
				scheduleOutput();
				break;
			}
			case 'tool_done': {
				const compact = stores.compact;
				const name = str(p.name);
				if (compact && isDesktopTool(name) && compact.tool === name) compact.tool = null;
				const key = callKey(p);
				const call = calls.get(key);
				if (!call) break;
				if (frame !== null) {
					stores.cancelFrame(frame);
					frame = null;
				}
				appendBuffered(call.itemId);
				if (buffered.size > 0) scheduleOutput();
				const item = findItem(call.sessionId, call.itemId);
				const success = p.success === true;
				const summary = str(p.summary);
				const oldDetail = item && item.type === 'tool' ? (item.detail ?? '') : '';
				stores.patchItem(
					call.itemId,
					{
						done: true,
						error: !success,
						summary: summary || (success ? TOOL_DONE_SUMMARY : TOOL_FAILED_SUMMARY),
						detail: doneDetail(oldDetail, summary),
						expanded: !success,
						metrics: p.metrics
					},
					call.sessionId
				);
				calls.delete(key);
				break;
			}
			case 'confirm_request':
				stores.openConfirmation?.(str(p.id), str(p.tool), str(p.message), confirmParts(p));
				break;
			case 'usage':
				stores.applyUsageEvent(p);
				break;
			case 'notice':
				if (str(p.message)) stores.showToast(str(p.message), 'info');
				break;
			case 'done':
				onDone(s, p);
				break;
			case 'cancelled':
				onCancelled(s);
				break;
			case 'error':
				onError(s, p);
				break;
			case 'plan_proposed': {
				const plan = (typeof p.plan === 'object' && p.plan !== null ? p.plan : {}) as Payload;
				const steps = (Array.isArray(plan.steps) ? plan.steps : [])
					.filter((step): step is Payload => typeof step === 'object' && step !== null)
					.map((step, i) => ({ description: str(step.description) || `${STEP_PREFIX} ${i + 1}`, status: str(step.status) }));
				const item = stores.newPlan({ title: str(plan.title), steps }, str(p.id) || null);
				const stored = storedCards && str(p.id) ? takeCard(storedCards.plans, str(p.id)) : null;
				if (stored) {
					const { id: _id, ...fresh } = item;
					stores.patchItem(stored, fresh, s);
				} else stores.appendItem(item, s);
				break;
			}
			case 'plan_approved':
				patchLatestPlan(s, () => ({ phase: 'approved' }));
				break;
			case 'plan_rejected':
				patchLatestPlan(s, () => ({ phase: 'rejected' }));
				finishTurn();
				break;
			case 'plan_step_start':
				onStep(s, p, 'start');
				break;
			case 'plan_step_done':
				onStep(s, p, 'done');
				break;
			default:
				break;
		}
	};

	const saveForClose = () => {
		const s = stream.streamSessionId;
		if (s !== null) {
			flushBubble(s);
			stores.markUndoneToolsStopped(s);
			stores.markActivePlanInterrupted(s);
			markStopped(s);
			finishTurn();
		} else {
			stores.flushSessionPersist();
		}
	};

	return { handle, forceStop: () => onCancelled(stream.streamSessionId), saveForClose };
}
