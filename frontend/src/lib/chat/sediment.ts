// Saving a save-as-prompt card to the account's prompt library.
import { createPrompt, submitExplore, trackUsage } from '$lib/api';
import { migrateSedimentWording, SEDIMENT_CONTENT_MAX } from '$lib/scenes';
import { clearSedimentCandidate } from '$lib/stores/session-history';
import type { SedimentItem } from '$lib/stores/session-types';
import { patchItem } from '$lib/stores/sessions.svelte';

export const SEDIMENT_DESCRIPTION = '来自 Tavrin 会话';
export const SEDIMENT_TAGS = ['tavrin'];
const TITLE_MAX = 255;

export function sedimentSaveLabel(saving: boolean, explore: boolean): string {
	if (saving) return '保存中…';
	return explore ? '保存并提交公开' : '保存到个人库';
}

export function sedimentSavedLabel(submitted: boolean): string {
	return submitted ? '已保存并提交公开审核' : '已保存到个人库';
}

/** Creates the prompt, then offers it to the explore gallery when `explore` is on.
 *  Resolves with whether it was submitted; a failure lands on the item as its error. */
export async function saveSediment(sessionId: string, item: Pick<SedimentItem, 'id' | 'title' | 'content'>, explore: boolean): Promise<boolean> {
	patchItem(item.id, { status: 'saving', errorText: '' }, sessionId);
	try {
		const created = await createPrompt({
			title: item.title.slice(0, TITLE_MAX),
			content: migrateSedimentWording(item.content).slice(0, SEDIMENT_CONTENT_MAX),
			description: SEDIMENT_DESCRIPTION,
			tags: [...SEDIMENT_TAGS]
		});
		const promptId = typeof created?.id === 'string' ? created.id : '';
		if (explore) await submitExplore(promptId);
		patchItem(item.id, { status: 'saved', promptId, errorText: '' }, sessionId);
		clearSedimentCandidate(sessionId);
		void trackUsage('tavrin_sediment_save', { kind: 'ok', explore: explore ? '1' : '0' });
		return explore;
	} catch (e) {
		patchItem(item.id, { status: 'error', errorText: typeof e === 'string' ? e : e instanceof Error ? e.message : String(e) }, sessionId);
		void trackUsage('tavrin_sediment_save', { kind: 'fail' });
		return false;
	}
}
