// The account pane's actions: the hosted-platform accounts, their tokens, the web
// sign-in and the probe marks on the chips.
import { clearMcpProfileToken, deleteMcpProfile, setActiveMcpProfile, startAccountConnect, testOrbelwright, type AccountProfileView } from '$lib/api';
import { mapAccountError } from '$lib/error-texts';
import type { SettingsForm } from './form-state.svelte';
import { DEFAULT_ACCOUNT_LABEL, newProfileId, SITE_ROOT } from './form';
import { SETTINGS_TEXTS as T } from './texts';

export const accountPaneActions = {
	mcpChipMeta(this: SettingsForm, account: AccountProfileView): string {
		if (!account.api_token_set) return '未设置';
		const probe = this.accountProbeOk[account.id];
		if (probe === false) return '已失效';
		if (probe === true) return '可用';
		return '已保存';
	},

	markTokenDirty(this: SettingsForm): void {
		this.forgetProbe(this.selectedMcpId);
	},

	onAddMcpProfile(this: SettingsForm): void {
		this.selectedMcpId = newProfileId();
		this.mcpLabel = this.uniqueMcpLabel(DEFAULT_ACCOUNT_LABEL);
		this.promptApiBase = SITE_ROOT;
		this.apiToken = '';
		this.apiTokenStored = false;
		this.apiTokenMasked = '';
		this.showMcpAdvanced = false;
		this.clearStatus();
		this.tab = 'account';
	},

	toggleApiTokenVisible(this: SettingsForm, event?: Event): void {
		event?.preventDefault();
		event?.stopPropagation();
		this.apiTokenVisible = !this.apiTokenVisible;
	},

	async onDeleteMcpProfile(this: SettingsForm): Promise<void> {
		if (this.mcpProfiles.length <= 1) {
			this.fail(T.keepOneAccount);
			return;
		}
		const id = this.selectedMcpId;
		await this.withSaving(mapAccountError, async () => {
			this.publish(await deleteMcpProfile(id));
			this.forgetProbe(id);
			this.setStatus(T.deleted);
		});
	},

	async onSetDefaultMcp(this: SettingsForm): Promise<void> {
		await this.withSaving(mapAccountError, async () => {
			if (!(await this.persistMcpProfile())) return;
			this.publish(await setActiveMcpProfile(this.selectedMcpId));
			this.setStatus(T.madeDefault);
		});
	},

	async clearApiToken(this: SettingsForm): Promise<void> {
		const id = this.selectedMcpId.trim() || this.activeMcpId || 'default';
		await this.withSaving(mapAccountError, async () => {
			this.publish(await clearMcpProfileToken(id));
			this.forgetProbe(id);
			this.setStatus(T.tokenCleared);
		});
	},

	async onConnectAccountWeb(this: SettingsForm): Promise<void> {
		this.connectingAccount = true;
		this.setStatus(T.connectingAccount);
		try {
			const view = await startAccountConnect();
			this.publish(view);
			this.setProbe(this.selectedMcpId || view.active_mcp_id || 'default', true);
			this.setStatus(T.accountConnected);
		} catch (e) {
			this.fail(mapAccountError(e));
		} finally {
			this.connectingAccount = false;
		}
	},

	async onTestOrbelwright(this: SettingsForm): Promise<void> {
		this.testingPrompt = true;
		this.setStatus(T.testingAccount);
		try {
			if (!(await this.persistConfig())) return;
			const token = this.apiToken.trim();
			const base = this.promptApiBase.trim();
			const answer = await testOrbelwright({
				profile_id: this.selectedMcpId,
				...(token ? { api_token: token } : {}),
				...(base ? { api_base: base } : {})
			});
			this.setProbe(this.selectedMcpId, true);
			this.setStatus(String(answer).includes('成功') ? T.accountUsable : String(answer));
		} catch (e) {
			this.fail(mapAccountError(e));
			if (this.apiTokenStored || this.apiToken.trim()) this.setProbe(this.selectedMcpId, false);
		} finally {
			this.testingPrompt = false;
		}
	}
};
