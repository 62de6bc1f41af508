// The system pane's actions: the update button and the remembered allow rules.
import { checkUpdate, clearAllowRules as clearAllowRulesCommand, getAllowRules, installUpdate, removeAllowRule as removeAllowRuleCommand } from '$lib/api';
import { restartApp } from '$lib/api/window';
import { errorText, mapModelError } from '$lib/error-texts';
import type { SettingsForm } from './form-state.svelte';
import { checkUpdateFailureText, installUpdateFailureText } from './form';
import { SETTINGS_TEXTS as T } from './texts';

export const systemPaneActions = {
	async onUpdateClick(this: SettingsForm): Promise<void> {
		if (this.updateInstalled) {
			try {
				await restartApp();
			} catch (e) {
				this.fail(errorText(e));
			}
			return;
		}
		if (this.installMode) {
			this.setStatus(T.installing);
			try {
				await installUpdate();
			} catch (e) {
				this.fail(installUpdateFailureText(errorText(e)));
				return;
			}
			this.installMode = false;
			this.updateInstalled = true;
			this.updateText = T.installed;
			this.setStatus(T.installed);
			return;
		}
		this.setStatus(T.checking);
		try {
			const check = await checkUpdate();
			let text = `当前 ${check.current_version}`;
			if (check.available && check.latest_version) {
				text += ` · 可更新至 ${check.latest_version}`;
				this.installMode = true;
				this.setStatus(T.updateFound);
			} else {
				this.setStatus(T.upToDate);
			}
			this.updateText = text;
		} catch (e) {
			this.fail(checkUpdateFailureText(errorText(e)));
			this.installMode = false;
		}
	},

	async loadAllowRules(this: SettingsForm): Promise<void> {
		// Marked first, so a page effect running again does not fetch twice.
		this.allowRulesLoaded = true;
		try {
			this.allowRules = await getAllowRules();
		} catch (e) {
			this.fail(mapModelError(e));
		}
	},

	async removeAllowRule(this: SettingsForm, index: number): Promise<void> {
		const rule = this.allowRules[index];
		if (!rule) return;
		try {
			this.allowRules = await removeAllowRuleCommand(rule.tool, rule.scope, rule.value);
			this.setStatus(T.deleted);
		} catch (e) {
			this.fail(mapModelError(e));
		}
	},

	async clearAllowRules(this: SettingsForm): Promise<void> {
		try {
			this.allowRules = await clearAllowRulesCommand();
			this.setStatus(T.cleared);
		} catch (e) {
			this.fail(mapModelError(e));
		}
	}
};
