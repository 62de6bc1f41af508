// The model pane's actions: provider and new profiles, the connection test, the
// profile list and the default profile.
import { deleteLlmProfile, setActiveLlmProfile } from '$lib/api';
import { mapModelError } from '$lib/error-texts';
import { providerLabelOf, providerPreset, providerTable } from '$lib/providers';
import type { SettingsForm } from './form-state.svelte';
import { newProfileId } from './form';
import { SETTINGS_TEXTS as T } from './texts';

export const modelPaneActions = {
	markKeyDirty(this: SettingsForm): void {
		if (this.lastTestOk === true) this.lastTestOk = null;
	},

	onProviderChange(this: SettingsForm): void {
		this.lastTestOk = null;
		const preset = providerPreset(this.provider);
		if (!preset) return;
		if (preset.apiBase) this.apiBase = preset.apiBase;
		if (preset.models.length > 0 && !preset.models.includes(this.model)) this.model = preset.models[0];
		const label = this.profileLabel.trim();
		if (label === '' || providerTable.some((p) => p.label === label)) this.profileLabel = this.uniqueLabel(preset.label);
	},

	onAddProfile(this: SettingsForm): void {
		this.selectedProfileId = newProfileId();
		this.provider = 'custom';
		this.profileLabel = this.uniqueLabel(providerLabelOf('custom'));
		this.apiBase = '';
		this.model = '';
		this.apiKey = '';
		this.apiKeyStored = false;
		this.lastTestOk = null;
		this.clearStatus();
		this.tab = 'model';
	},

	toggleApiKeyVisible(this: SettingsForm, event?: Event): void {
		event?.preventDefault();
		event?.stopPropagation();
		this.apiKeyVisible = !this.apiKeyVisible;
	},

	async onDeleteProfile(this: SettingsForm): Promise<void> {
		if (this.profiles.length <= 1) {
			this.fail(T.keepOneProfile);
			return;
		}
		await this.withSaving(mapModelError, async () => {
			this.publish(await deleteLlmProfile(this.selectedProfileId));
			this.setStatus(T.deleted);
		});
	},

	async onSetDefaultProfile(this: SettingsForm): Promise<void> {
		await this.withSaving(mapModelError, async () => {
			if (!(await this.persistModelProfile())) return;
			this.publish(await setActiveLlmProfile(this.selectedProfileId));
			this.setStatus(T.madeDefault);
		});
	},

	async onTest(this: SettingsForm): Promise<void> {
		this.testing = true;
		this.setStatus(T.testingModel);
		try {
			if (!this.hasUsableApiKey()) {
				this.fail(T.needKey);
				this.lastTestOk = false;
				return;
			}
			if (await this.verifyModelConnection()) await this.persistConfig();
		} catch (e) {
			this.lastTestOk = false;
			this.fail(mapModelError(e));
		} finally {
			this.testing = false;
		}
	}
};
