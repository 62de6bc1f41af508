// Texts derived from a transcript: the session title, the history sent with a
// message, the save-as-prompt text and the relative time of the session lists.
import type { HistoryMessage } from '$lib/api';
import { matchSceneByText, quickStartCards, sceneSedimentText, SEDIMENT_CONTENT_MAX } from '$lib/scenes';
import { NEW_SESSION_TITLE, type ChatSession, type MessageItem, type SessionItem } from './session-types';

const TITLE_CODE_POINTS = 16;
const FENCED = /```[\s\S]*?```/g;
const INLINE_CODE = /`[^`]*`/g;
const RUN_PREFIX = /^(?:执行套件|执行智能体)[：:]\s*/;
const SENTENCE_END = /[。！？!?]/;
const POLITE_PREFIX = /^(?:请|帮我|帮忙)(?:把|将|对|关于)?\s*/;
const REVIEW_TITLE = '审查本次改动';

/** A short title for a session from its first message. */
export function summarizeSessionTitle(input: string | null | undefined): string {
	let t = (input ?? '').trim();
	if (!t) return NEW_SESSION_TITLE;
	const card = quickStartCards.find((c) => t === c.prompt.trim() || t.startsWith(c.prompt.trim()));
	if (card) return card.title;
	const scene = matchSceneByText(t);
	if (scene) return scene.title;
	t = t.replace(FENCED, ' ').replace(INLINE_CODE, ' ').replace(/\s+/g, ' ').trim();
	if (!t) return NEW_SESSION_TITLE;
	const unprefixed = t.replace(RUN_PREFIX, '');
	if (unprefixed) t = unprefixed;
	const end = t.search(SENTENCE_END);
	if (end > 4 && end < 48) t = t.slice(0, end);
	const plain = t.replace(POLITE_PREFIX, '');
	if (plain) t = plain;
	t = t.trim();
	if (t.startsWith(REVIEW_TITLE)) return REVIEW_TITLE;
	const points = [...t];
	return points.length <= TITLE_CODE_POINTS ? t : `${points.slice(0, TITLE_CODE_POINTS).join('')}…`;
}

// What a stopped reply's text ends with in the transcript.
const STOP_TAIL = /\n\n— 已停止生成\s*$/;

/** The transcript's messages as the next send_message carries them: no tool, plan or
 *  save-as-prompt items, no failed or stopped replies (nor the question a stopped
 *  reply answered), nothing empty. */
export function historyFromItems(items: readonly SessionItem[]): HistoryMessage[] {
	const messages = items.filter((i): i is MessageItem => i.type === 'message');
	const dropped = new Set<MessageItem>();
	messages.forEach((m, at) => {
		if (m.role !== 'user') return;
		for (let k = at + 1; k < messages.length && messages[k].role !== 'user'; k++) {
			if (messages[k].role === 'assistant') {
				if (messages[k].stopped) dropped.add(m);
				break;
			}
		}
	});
	const out: HistoryMessage[] = [];
	for (const m of messages) {
		if (dropped.has(m) || m.error || m.stopped) continue;
		const images = m.images && m.images.length > 0 ? m.images : undefined;
		if (!m.content.trim() && !images) continue;
		const content = m.content.replace(STOP_TAIL, '').trim();
		if (!content && !images) continue;
		out.push(images ? { role: m.role, content, images } : { role: m.role, content });
	}
	return out;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** "刚刚", "5分钟前", "3小时前", "昨天", "4天前", then a date: month/day this year, else
 *  year/month/day. */
export function formatRelativeTime(time: number, nowMs: number = Date.now()): string {
	if (typeof time !== 'number' || !Number.isFinite(time) || time <= 0) return '';
	const d = Math.max(0, nowMs - time);
	if (d < MINUTE) return '刚刚';
	if (d < HOUR) return `${Math.floor(d / MINUTE)}分钟前`;
	if (d < DAY) return `${Math.floor(d / HOUR)}小时前`;
	const days = Math.floor(d / DAY);
	if (days === 1) return '昨天';
	if (days < 7) return `${days}天前`;
	const date = new Date(time);
	const monthDay = `${date.getMonth() + 1}/${date.getDate()}`;
	return date.getFullYear() === new Date(nowMs).getFullYear() ? monthDay : `${date.getFullYear()}/${monthDay}`;
}

export interface SedimentPayload {
	title: string;
	content: string;
}

export interface SedimentOptions {
	assistantOverride?: string;
	/** Shortest answer worth a prompt (40 when absent); scene runs need 20. */
	minAssistant?: number;
}

export const SEDIMENT_MIN_ASSISTANT = 40;
export const SEDIMENT_MIN_SCENE = 20;
const TASK_SHOWN = 400;
const ANSWER_SHOWN = 800;
const TITLE_FROM_SESSION = 80;
const TITLE_FROM_TASK = 72;
const FALLBACK_TITLE = 'Tavrin 会话';

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();

// The first `n` characters of collapse(s), reading only as much of a long reply as that
// needs: collapsing a start of the text gives a start of the collapsed whole.
function collapsedStart(s: string, n: number): string {
	for (let read = n + 64; ; read *= 2) {
		const out = collapse(s.slice(0, read));
		if (out.length >= n || read >= s.length) return out.slice(0, n);
	}
}

/** The session's last finished exchange (task and answer), skipping failed and
 *  stopped replies; the answer may be given instead. */
export function lastExchange(session: ChatSession, assistantOverride = ''): { task: string; answer: string } {
	let answer = assistantOverride.trim();
	let task = '';
	for (let i = session.messages.length - 1; i >= 0; i--) {
		const m = session.messages[i];
		if (m.type !== 'message' || m.error || m.stopped || !m.content.trim()) continue;
		if (!answer) {
			if (m.role === 'assistant') answer = m.content.trim();
		} else if (m.role === 'user') {
			task = m.content.trim();
			break;
		}
	}
	return { task, answer };
}

/** The save-as-prompt text of the session's last exchange, or the run report when the
 *  task was a mature scene; null when there is nothing worth keeping. */
export function sedimentPayloadOf(session: ChatSession, options: SedimentOptions = {}): SedimentPayload | null {
	const { task, answer } = lastExchange(session, options.assistantOverride ?? '');
	if (!task || !answer) return null;
	const scene = matchSceneByText(task);
	if (scene) return answer.length < SEDIMENT_MIN_SCENE ? null : sceneSedimentText(scene, answer);
	if (answer.length < (options.minAssistant ?? SEDIMENT_MIN_ASSISTANT)) return null;
	const fromSession = session.title && session.title !== NEW_SESSION_TITLE ? collapse(session.title).slice(0, TITLE_FROM_SESSION) : '';
	const title = fromSession || collapse(task.replace(FENCED, ' ')).slice(0, TITLE_FROM_TASK) || FALLBACK_TITLE;
	const shownTask = task
		.replace(FENCED, '\n[代码块]\n')
		.replace(/[ \t]+\n/g, '\n')
		.trim()
		.slice(0, TASK_SHOWN);
	const content = ['## 任务', shownTask, '', '## 结果', collapsedStart(answer, ANSWER_SHOWN)].join('\n');
	return { title, content: content.slice(0, SEDIMENT_CONTENT_MAX) };
}
