// The shapes of a chat transcript as the page keeps it, shared by the store, the
// pure steps over stored state and the texts derived from a transcript.

export const NEW_SESSION_TITLE = '新会话';

export type PlanPhase = 'proposed' | 'approved' | 'rejected';
export type PlanStepStatus = 'pending' | 'in_progress' | 'done' | 'skipped' | 'failed';
export type SedimentStatus = 'idle' | 'saving' | 'saved' | 'error';

// Items keep whatever other keys the views wrote on them.
interface ItemBase {
	id: string;
	[key: string]: unknown;
}

export interface MessageItem extends ItemBase {
	type: 'message';
	role: 'user' | 'assistant';
	content: string;
	error?: boolean;
	stopped?: boolean;
	images?: string[];
	imagesStripped?: boolean;
	hitCap?: boolean;
}

export interface ToolItem extends ItemBase {
	type: 'tool';
	name: string;
	done: boolean;
	error: boolean;
	summary: string;
	detail: string;
	expanded?: boolean;
	startedAt?: number;
	metrics?: Record<string, unknown>;
	groupExpanded?: boolean;
}

export interface PlanStepItem {
	description: string;
	status: PlanStepStatus;
}

export interface PlanItem extends ItemBase {
	type: 'plan';
	planId?: string;
	title: string;
	phase: PlanPhase;
	steps: PlanStepItem[];
}

export interface SedimentItem extends ItemBase {
	type: 'sediment';
	title: string;
	content: string;
	status: SedimentStatus;
	errorText?: string;
	promptId?: string;
}

export type SessionItem = MessageItem | ToolItem | PlanItem | SedimentItem;

export interface SedimentCandidate {
	title: string;
	content: string;
	updatedAt: number;
}

export interface ChatSession {
	id: string;
	title: string;
	createdAt: number;
	updatedAt: number;
	messages: SessionItem[];
	llmProfileId?: string;
	llmModel?: string;
	workDirPath?: string;
	sedimentCandidate?: SedimentCandidate;
	[key: string]: unknown;
}

export interface SessionsState {
	current: string | null;
	sessions: Record<string, ChatSession>;
}
