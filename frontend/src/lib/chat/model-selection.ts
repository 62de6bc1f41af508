// Which profile and model the chat view sends with, the chip that shows them and the
// entries of the model menu, from the current session and the settings snapshot.
import type { ConfigView, LlmProfileView } from '$lib/api';
import { modelSupportsVision, providerPreset } from '$lib/providers';
import type { ChatSession } from '$lib/stores/session-types';
import { defaultSessionLlm } from '$lib/stores/sessions.svelte';

export const MODEL_CHIP_FALLBACK = '模型';
/** More entries than this bring the search field. */
export const MODEL_SEARCH_FROM = 6;

export interface ModelMenuEntry {
	profileId: string;
	label: string;
	model: string;
}

type Session = Pick<ChatSession, 'llmProfileId' | 'llmModel'> | null | undefined;
type Config = ConfigView | null | undefined;

export function selectedProfileId(session: Session, config: Config): string {
	return session?.llmProfileId || config?.active_profile_id || config?.llm_profiles?.[0]?.id || '';
}

export function selectedModel(session: Session, config: Config): string {
	return session?.llmModel || config?.llm_model || '';
}

export function selectedProfile(session: Session, config: Config): LlmProfileView | null {
	const profiles = config?.llm_profiles ?? [];
	const id = selectedProfileId(session, config);
	return profiles.find((p) => p.id === id) ?? profiles.find((p) => p.id === config?.active_profile_id) ?? profiles[0] ?? null;
}

export function modelChipText(session: Session, config: Config): string {
	const model = selectedModel(session, config) || MODEL_CHIP_FALLBACK;
	const label = selectedProfile(session, config)?.label?.trim() ?? '';
	return label && label !== model ? `${label} · ${model}` : model;
}

export function imagesAllowed(session: Session, config: Config): boolean {
	const model = selectedModel(session, config) || selectedProfile(session, config)?.model || '';
	return modelSupportsVision(model) || config?.local_vision?.enabled === true;
}

export function modelMenuEntries(session: Session, config: Config): ModelMenuEntry[] {
	if (!config) return [];
	const profiles = config.llm_profiles ?? [];
	const candidates: ModelMenuEntry[] = [];
	if (profiles.length === 0) {
		const fallback = defaultSessionLlm(config);
		if (fallback.llmProfileId && fallback.llmModel) {
			candidates.push({ profileId: fallback.llmProfileId, label: config.llm_provider || MODEL_CHIP_FALLBACK, model: fallback.llmModel });
		}
	} else {
		const selectedId = selectedProfile(session, config)?.id;
		const chosenModel = selectedModel(session, config);
		for (const profile of profiles) {
			const models = [...(providerPreset(profile.provider) ?? providerPreset('custom'))!.models];
			if (profile.model && !models.includes(profile.model)) models.unshift(profile.model);
			if (profile.id === selectedId && chosenModel && !models.includes(chosenModel)) models.unshift(chosenModel);
			for (const model of models) candidates.push({ profileId: profile.id, label: profile.label || profile.id, model });
		}
	}
	const seen = new Set<string>();
	const out: ModelMenuEntry[] = [];
	for (const entry of candidates) {
		const model = entry.model.trim();
		if (!entry.profileId || !model) continue;
		const key = JSON.stringify([entry.profileId, model]);
		if (seen.has(key)) continue;
		seen.add(key);
		out.push({ ...entry, model });
	}
	return out;
}

export function filterModelEntries(entries: readonly ModelMenuEntry[], search: string): ModelMenuEntry[] {
	const wanted = search.trim().toLowerCase();
	if (!wanted) return [...entries];
	return entries.filter((e) => `${e.label} ${e.model}`.toLowerCase().includes(wanted));
}
