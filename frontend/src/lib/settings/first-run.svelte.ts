// The first-run wizard's state: a model service with its key and model, then the
// work directory. Rebuilt each time the wizard is shown.
import { setActiveLlmProfile, testConnection, upsertLlmProfile } from '$lib/api';
import { errorText } from '$lib/error-texts';
import { providerPreset, type ProviderPreset } from '$lib/providers';
import { normalizeApiBase } from './form';
import { config } from '$lib/stores/config';
import { ensureSession, ensureSessionLlm } from '$lib/stores/sessions.svelte';

export const FIRST_RUN_TEXTS = {
	testOk: '连接成功，密钥有效',
	testFailed: '连接失败，请检查密钥与模型名',
	needBase: '请填写接口地址'
} as const;

/** What the wizard needs besides the commands: where it goes when done. */
export interface FirstRunHost {
	showChat(reason: string): void;
	/** A settings snapshot the wizard made; the settings form may take it too. */
	published?(view: import('$lib/api').ConfigView): void;
}

export class FirstRunState {
	step = $state<1 | 2>(1);
	provider = $state('deepseek');
	key = $state('');
	model = $state('');
	/** The address typed for the custom provider; the presets bring their own. */
	apiBase = $state('');
	/** Said under the address field when the custom provider has none. */
	baseError = $state('');
	testing = $state(false);
	testOk = $state(false);
	testMessage = $state('');
	saving = $state(false);
	saveError = $state('');

	readonly preset: ProviderPreset = $derived(providerPreset(this.provider) ?? providerPreset('custom')!);
	readonly ready = $derived(this.key.trim() !== '' && this.model.trim() !== '');
	readonly needsBase = $derived(this.preset.apiBase === '');
	/** What the test and the finish send: the preset's base, or the typed one cleaned up. */
	readonly base = $derived(this.needsBase ? normalizeApiBase(this.apiBase) : this.preset.apiBase);

	constructor(private readonly host: FirstRunHost) {}

	/** False, with the reason under the field, when the custom provider has no address. */
	#checkBase(): boolean {
		this.baseError = this.base === '' ? FIRST_RUN_TEXTS.needBase : '';
		return this.baseError === '';
	}

	editBase(text: string): void {
		this.apiBase = text;
		this.baseError = '';
	}

	/** The field's text cleaned up the way the settings page does it. */
	tidyBase(): void {
		const next = normalizeApiBase(this.apiBase);
		if (next !== this.apiBase) this.apiBase = next;
	}

	next(): void {
		if (this.ready && this.#checkBase()) this.step = 2;
	}

	async test(): Promise<void> {
		if (!this.#checkBase()) {
			this.testOk = false;
			this.testMessage = '';
			return;
		}
		this.testing = true;
		this.testOk = false;
		this.testMessage = '';
		try {
			const ok =
				(await testConnection({
					llm_api_base: this.base,
					llm_model: this.model.trim(),
					llm_api_key: this.key.trim()
				})) === true;
			this.testOk = ok;
			this.testMessage = ok ? FIRST_RUN_TEXTS.testOk : FIRST_RUN_TEXTS.testFailed;
		} catch {
			this.testOk = false;
			this.testMessage = FIRST_RUN_TEXTS.testFailed;
		} finally {
			this.testing = false;
		}
	}

	/** Stores the profile under the provider's key, makes it the active one and goes to the chat. */
	async finish(): Promise<void> {
		if (!this.#checkBase()) {
			this.step = 1;
			return;
		}
		this.saving = true;
		this.saveError = '';
		try {
			await upsertLlmProfile({
				id: this.provider,
				provider: this.provider,
				api_base: this.base,
				api_key: this.key.trim(),
				model: this.model.trim()
			});
			// A fresh configuration already has an active profile; the chat and the next
			// start read the active one, so the new profile must become it.
			const view = await setActiveLlmProfile(this.provider);
			config.set(view);
			this.host.published?.(view);
			ensureSession();
			ensureSessionLlm();
			this.host.showChat('first-run-done');
		} catch (e) {
			this.saveError = errorText(e);
			this.saving = false;
		}
	}
}
