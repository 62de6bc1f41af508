// Pure steps over the chat transcript, chiefly between it and what local storage
// holds: repair and migration when it is read, the stripped copy when it is written.
import { folderKey } from '$lib/paths';
import { matchSceneByText, migrateSedimentWording, quickStartCards, SEDIMENT_CONTENT_MAX } from '$lib/scenes';
import { newItemId, newSessionId, now } from './clock';
import { summarizeSessionTitle } from './session-text';
import {
	NEW_SESSION_TITLE,
	type ChatSession,
	type MessageItem,
	type PlanStepStatus,
	type SedimentCandidate,
	type SedimentItem,
	type SessionItem,
	type SessionsState,
	type ToolItem
} from './session-types';

export const DEFAULT_PLAN_TITLE = '执行计划';
export const DEFAULT_SEDIMENT_TITLE = '会话沉淀';
export const DEFAULT_STEP_DESCRIPTION = '步骤';
export const TOOL_RUNNING_SUMMARY = '运行中…';
export const TOOL_STOPPED_SUMMARY = '已停止';
export const SEDIMENT_TITLE_MAX = 255;
/** Tool output kept in storage; the page keeps all of it until a reload. */
export const STORED_DETAIL_MAX = 4096;
const STORED_SUMMARY_MAX = 120;

export const emptySessionsState = (): SessionsState => ({ current: null, sessions: {} });

type Raw = Record<string, unknown>;

const isObject = (v: unknown): v is Raw => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const trimmedOrAbsent = (v: unknown): string | undefined => (typeof v === 'string' && v.trim() ? v.trim() : undefined);

/** The folder a session belongs to, as an identity; "" for an unbound session. */
export function sessionFolderKey(session: { workDirPath?: string }): string {
	return session.workDirPath ? folderKey(session.workDirPath) : '';
}

export function isEmptyShellSession(session: ChatSession | null | undefined): boolean {
	if (!session) return false;
	return session.messages.length === 0 && (!session.title || session.title === NEW_SESSION_TITLE);
}

export function normalizeStepStatus(status: unknown): PlanStepStatus {
	return status === 'in_progress' || status === 'done' || status === 'skipped' || status === 'failed' ? status : 'pending';
}

// A message or tool item from a freshly parsed store is repaired in place: the walk
// owns it, and a copy of each of thousands of items is the bulk of a long session's load.
function normalizeMessage(raw: Raw, owned: boolean): MessageItem {
	const item = (owned ? raw : { ...raw }) as MessageItem;
	item.id = '';
	item.type = 'message';
	item.role = raw.role === 'assistant' ? 'assistant' : 'user';
	item.content = text(raw.content);
	if (Array.isArray(raw.images)) item.images = raw.images.filter((i): i is string => typeof i === 'string');
	else delete item.images;
	return item;
}

function normalizeTool(raw: Raw, owned: boolean): ToolItem {
	const item = (owned ? raw : { ...raw }) as ToolItem;
	item.id = '';
	item.type = 'tool';
	item.name = typeof raw.name === 'string' ? raw.name : 'tool';
	item.done = Boolean(raw.done);
	item.error = Boolean(raw.error);
	item.summary = text(raw.summary);
	// A card whose summary is its whole output holds that text once, as it did live.
	const detail = text(raw.detail);
	item.detail = detail === item.summary ? item.summary : detail;
	return item;
}

function normalizeItem(raw: Raw, owned: boolean): SessionItem | null {
	switch (raw.type) {
		case 'message':
			return normalizeMessage(raw, owned);
		case 'tool':
			return normalizeTool(raw, owned);
		case 'plan':
			return {
				...raw,
				id: '',
				type: 'plan',
				steps: Array.isArray(raw.steps)
					? raw.steps.filter(isObject).map((s) => ({
							description: text(s.description) || DEFAULT_STEP_DESCRIPTION,
							status: normalizeStepStatus(s.status)
						}))
					: [],
				phase: raw.phase === 'approved' || raw.phase === 'rejected' ? raw.phase : 'proposed',
				title: typeof raw.title === 'string' && raw.title.trim() ? raw.title : DEFAULT_PLAN_TITLE
			};
		case 'sediment': {
			const item: SedimentItem = {
				...raw,
				id: '',
				type: 'sediment',
				title: text(raw.title) || DEFAULT_SEDIMENT_TITLE,
				content: typeof raw.content === 'string' ? migrateSedimentWording(raw.content) : '',
				status: raw.status === 'saving' || raw.status === 'saved' || raw.status === 'error' ? raw.status : 'idle'
			};
			if (typeof raw.errorText === 'string') item.errorText = raw.errorText;
			else delete item.errorText;
			return item;
		}
		default:
			return null;
	}
}

function normalizeItems(raw: unknown, owned: boolean): SessionItem[] {
	if (!Array.isArray(raw)) return [];
	const used = new Set<string>();
	const items: SessionItem[] = [];
	for (const element of raw) {
		if (!isObject(element)) continue;
		// Read before the repair, which may be in place.
		const stored = element.id;
		const item = normalizeItem(element, owned);
		if (!item) continue;
		let id = typeof stored === 'string' && stored ? stored : newItemId();
		if (used.has(id)) id = `${id}-${newItemId()}`;
		used.add(id);
		item.id = id;
		items.push(item);
	}
	return regroupByTurn(items);
}

const isUser = (i: SessionItem) => i.type === 'message' && i.role === 'user';

// Within each turn: plans, tools, good replies, failed or stopped replies, sediment.
function turnRank(item: SessionItem): number {
	switch (item.type) {
		case 'plan':
			return 0;
		case 'tool':
			return 1;
		case 'message':
			return item.role === 'assistant' && !item.error && !item.stopped ? 2 : 3;
		case 'sediment':
			return 4;
	}
}

/** Orders every turn's items after its user message; items before the first user
 *  message stay where they are. */
export function regroupByTurn(items: SessionItem[]): SessionItem[] {
	const out: SessionItem[] = [];
	let i = 0;
	while (i < items.length && !isUser(items[i])) out.push(items[i++]);
	while (i < items.length) {
		out.push(items[i++]);
		const start = i;
		let ordered = true;
		for (let rank = 0; i < items.length && !isUser(items[i]); i++) {
			const next = turnRank(items[i]);
			if (next < rank) ordered = false;
			rank = next;
		}
		// Most turns are in order already and go over as they are; a stable sort keeps
		// each group's inner order.
		if (ordered) for (let k = start; k < i; k++) out.push(items[k]);
		else for (const item of items.slice(start, i).sort((a, b) => turnRank(a) - turnRank(b))) out.push(item);
	}
	return out;
}

const storedTime = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : fallback);

function normalizeCandidate(raw: unknown, at: number): SedimentCandidate | undefined {
	if (!isObject(raw)) return undefined;
	const title = text(raw.title).trim();
	const content = text(raw.content).trim();
	if (!title || !content) return undefined;
	return {
		title: title.slice(0, SEDIMENT_TITLE_MAX),
		content: content.slice(0, SEDIMENT_CONTENT_MAX),
		updatedAt: typeof raw.updatedAt === 'number' && Number.isFinite(raw.updatedAt) ? raw.updatedAt : at
	};
}

// A first message that is a quick-start or scene prompt gives the session that
// card's or scene's title back, even after a rename.
function repairedTitle(session: ChatSession): string {
	const first = session.messages.find(isUser) as MessageItem | undefined;
	if (!first) return session.title;
	const summarized = summarizeSessionTitle(first.content);
	const scene = matchSceneByText(first.content);
	const known = quickStartCards.some((c) => c.title === summarized) || (scene !== null && scene.title === summarized);
	return known && summarized !== session.title ? summarized : session.title;
}

/** Thrown when the stored value has a shape the walk cannot follow. */
export class UnwalkableState extends Error {}

/** Repairs a parsed stored state (or the live one): unique ids, known item types and
 *  statuses, each turn regrouped, titles repaired, a current session that exists.
 *  `owned`: `raw` was parsed for this call alone, so its items may be repaired in place. */
export function normalizeSessionsState(raw: unknown, owned = false): SessionsState {
	if (!isObject(raw)) throw new UnwalkableState('the stored sessions are no object');
	const stored = raw.sessions ?? {};
	if (!isObject(stored)) throw new UnwalkableState('the stored session map is no object');
	const at = now();
	const sessions: Record<string, ChatSession> = {};
	for (const [key, value] of Object.entries(stored)) {
		if (!isObject(value)) continue;
		const id = key || (typeof value.id === 'string' && value.id ? value.id : '') || newSessionId();
		if (Object.hasOwn(sessions, id)) continue;
		const session: ChatSession = {
			...value,
			id,
			title: text(value.title) || NEW_SESSION_TITLE,
			createdAt: storedTime(value.createdAt, at),
			updatedAt: storedTime(value.updatedAt, at),
			messages: normalizeItems(value.messages, owned)
		};
		for (const field of ['llmProfileId', 'llmModel', 'workDirPath'] as const) {
			const v = trimmedOrAbsent(value[field]);
			if (v === undefined) delete session[field];
			else session[field] = v;
		}
		const candidate = normalizeCandidate(value.sedimentCandidate, at);
		if (candidate) session.sedimentCandidate = candidate;
		else delete session.sedimentCandidate;
		session.title = repairedTitle(session);
		sessions[id] = session;
	}
	const current = typeof raw.current === 'string' && Object.hasOwn(sessions, raw.current) ? raw.current : (Object.keys(sessions)[0] ?? null);
	return { current, sessions };
}

/** What a load found: the state, whether storage held a readable value (only then
 *  may the start-up clean-up delete back-end sessions), and the text of an
 *  unreadable value, which is kept aside before it is overwritten. */
export interface LoadedSessions {
	state: SessionsState;
	loaded: boolean;
	unreadable: string | null;
}

/** No turn runs at load: a card stored while it ran was cut off with its page, so it
 *  shows as stopped instead of spinning for ever. */
function stopRunningTools(state: SessionsState): SessionsState {
	for (const session of Object.values(state.sessions)) {
		const items = session.messages;
		for (let i = 0; i < items.length; i++) {
			const item = items[i];
			if (item.type === 'tool' && !item.done) items[i] = { ...item, done: true, error: false, summary: TOOL_STOPPED_SUMMARY, expanded: false };
		}
	}
	return state;
}

export function loadSessionsText(stored: string | null): LoadedSessions {
	if (stored === null) return { state: emptySessionsState(), loaded: false, unreadable: null };
	try {
		return { state: stopRunningTools(normalizeSessionsState(JSON.parse(stored), true)), loaded: true, unreadable: null };
	} catch {
		return { state: emptySessionsState(), loaded: false, unreadable: stored };
	}
}

/** The copy that goes to storage: no images (only the flag that there were some),
 *  tool output cut to 4096 characters, or dropped entirely with `withoutDetails`. */
export function storedCopy(state: SessionsState, withoutDetails = false): SessionsState {
	const sessions: Record<string, ChatSession> = {};
	for (const [id, session] of Object.entries(state.sessions)) {
		sessions[id] = { ...session, messages: session.messages.map((item) => storedItem(item, withoutDetails)) };
	}
	return { current: state.current, sessions };
}

function storedItem(item: SessionItem, withoutDetails: boolean): SessionItem {
	if (item.type === 'message' && item.images && item.images.length > 0) {
		const { images: _images, ...rest } = item;
		return { ...rest, imagesStripped: true };
	}
	if (item.type === 'tool') {
		if (withoutDetails) {
			const cut = storedTool(item);
			return { ...cut, detail: '' };
		}
		return storedTool(item);
	}
	return item;
}

function storedTool(item: ToolItem): ToolItem {
	const detail = item.detail ?? '';
	if (detail.length <= STORED_DETAIL_MAX) return item;
	const cut: ToolItem = { ...item, detail: `${detail.slice(0, STORED_DETAIL_MAX)}\n…` };
	if (!(item.summary ?? '').trim()) cut.summary = detail.slice(0, STORED_SUMMARY_MAX).replace(/\s+/g, ' ');
	return cut;
}

// The stored JSON of each item and of each session that stays as it was, kept for as
// long as its record lives: records are replaced, never edited, on every change, so a
// save serialises only the items that changed since the last one. A session's pieces
// are kept from its second save on (the session in use changes between most saves),
// as the list of its items' kept texts, not one more copy of them. A tool card whose
// summary is its whole output, as the back end sends it, keeps that output's JSON once,
// between the texts around its two places. The retry without tool output keeps
// nothing: its texts would be one more copy of every output, in a store that is past
// its room because of them.
let itemJson = new WeakMap<SessionItem, string | string[]>();
let sessionJson = new WeakMap<ChatSession, string[] | null>();

// Stands for the output while the rest of a tool card is serialised; a card whose other
// texts serialise to it too is kept as one text.
const OUTPUT_MARK = '\u0000\u0001';
const OUTPUT_MARK_JSON = JSON.stringify(OUTPUT_MARK);
// Shorter output is kept as it is, twice: the pieces would cost more than they spare.
const SHARED_OUTPUT_MIN = 256;

function storedItemJson(item: SessionItem): string | string[] {
	let json = itemJson.get(item);
	if (json === undefined) {
		json = itemText(storedItem(item, false));
		itemJson.set(item, json);
		itemSize.set(item, typeof json === 'string' ? sizeOf(json) : sizeOfPieces(json));
	}
	return json;
}

function itemText(stored: SessionItem): string | string[] {
	if (stored.type === 'tool' && stored.summary === stored.detail && stored.detail.length >= SHARED_OUTPUT_MIN) {
		const around = JSON.stringify({ ...stored, summary: OUTPUT_MARK, detail: OUTPUT_MARK }).split(OUTPUT_MARK_JSON);
		if (around.length === 3) {
			const output = JSON.stringify(stored.detail);
			return [around[0], output, around[1], output, around[2]];
		}
	}
	return JSON.stringify(stored);
}

// A character past Latin-1 makes the engine hold a whole text at two bytes a character.
const WIDE = /[\u0100-\uffff]/;
// The length of an item's whole stored JSON, doubled, plus one when it is wide: what
// a store too large for its room keeps of its items instead of their texts.
const itemSize = new WeakMap<SessionItem, number>();
const sizeOf = (json: string) => 2 * json.length + (WIDE.test(json) ? 1 : 0);
const sizeOfPieces = (pieces: string[]) => pieces.reduce((n, p) => n + 2 * p.length, 0) + (pieces.some((p) => WIDE.test(p)) ? 1 : 0);

/** Drops the kept texts of the whole store (with tool output): while storage has no
 *  room for it, they would be one more copy of every tool's output. */
export function forgetWholeTexts(): void {
	itemJson = new WeakMap();
	sessionJson = new WeakMap();
}

/** The least room storedText(state) takes in storage (a byte a character, two when
 *  one is wide), from the kept sizes: the text itself is not built. */
export function storedLeastBytes(state: SessionsState): number {
	let length = 0;
	let wide = false;
	const add = (text: string) => {
		length += text.length;
		if (!wide && WIDE.test(text)) wide = true;
	};
	add('{');
	const current = JSON.stringify(state.current);
	if (current !== undefined) add(`"current":${current},`);
	add('"sessions":{');
	let first = true;
	for (const [id, session] of Object.entries(state.sessions)) {
		add(`${first ? '' : ','}${JSON.stringify(id)}:{`);
		first = false;
		let firstMember = true;
		for (const [key, value] of Object.entries(session)) {
			if (key === 'messages' && Array.isArray(value)) {
				add(`${firstMember ? '' : ','}${JSON.stringify(key)}:[`);
				for (let i = 0; i < value.length; i++) {
					const item = value[i] as SessionItem;
					let size = itemSize.get(item);
					if (size === undefined) {
						const json = itemText(storedItem(item, false));
						size = typeof json === 'string' ? sizeOf(json) : sizeOfPieces(json);
						itemSize.set(item, size);
					}
					length += (size >> 1) + (i > 0 ? 1 : 0);
					if (size & 1) wide = true;
				}
				add(']');
			} else {
				const member = JSON.stringify(value);
				if (member === undefined) continue;
				add(`${firstMember ? '' : ','}${JSON.stringify(key)}:${member}`);
			}
			firstMember = false;
		}
		add('}');
	}
	add('}}');
	return wide ? 2 * length : length;
}

// As JSON.stringify writes an object: its own keys in order, members whose value has
// no JSON left out; the transcript from the items' kept texts. The pieces go to `out`,
// so that a save joins its whole text once: every step between would be one more
// copy of the transcript, and a copy made while a collection runs outlives the save.
function pushSessionJson(out: string[], session: ChatSession, withoutDetails: boolean): void {
	const known = withoutDetails ? undefined : sessionJson.get(session);
	if (known) {
		for (const piece of known) out.push(piece);
		return;
	}
	const own: string[] = known === undefined ? out : [];
	own.push('{');
	let first = true;
	for (const [key, value] of Object.entries(session)) {
		if (key === 'messages' && Array.isArray(value)) {
			own.push(first ? '' : ',', JSON.stringify(key), ':[');
			for (let i = 0; i < value.length; i++) {
				if (i > 0) own.push(',');
				const json = withoutDetails ? JSON.stringify(storedItem(value[i] as SessionItem, true)) : storedItemJson(value[i] as SessionItem);
				if (typeof json === 'string') own.push(json);
				else for (const piece of json) own.push(piece);
			}
			own.push(']');
		} else {
			const member = JSON.stringify(value);
			if (member === undefined) continue;
			own.push(first ? '' : ',', JSON.stringify(key), ':', member);
		}
		first = false;
	}
	own.push('}');
	if (known === undefined) {
		if (!withoutDetails) sessionJson.set(session, null);
		return;
	}
	sessionJson.set(session, own);
	for (const piece of own) out.push(piece);
}

/** The text a save writes: JSON.stringify(storedCopy(state, withoutDetails)), the whole
 *  store built from the kept texts of what did not change; without tool output, from
 *  texts of each item that are not kept. Either is joined once, at its own length: one
 *  JSON.stringify of the whole copy takes about twice its text's room in the buffers it
 *  grows the text in, which the engine gives back only seconds later. */
export function storedText(state: SessionsState, withoutDetails = false): string {
	const out: string[] = ['{'];
	const current = JSON.stringify(state.current);
	if (current !== undefined) out.push('"current":', current, ',');
	out.push('"sessions":{');
	let first = true;
	for (const [id, session] of Object.entries(state.sessions)) {
		out.push(first ? '' : ',', JSON.stringify(id), ':');
		pushSessionJson(out, session, withoutDetails);
		first = false;
	}
	out.push('}}');
	return out.join('');
}
