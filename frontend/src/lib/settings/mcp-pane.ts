// The MCP pane's actions: the server list, the import and the built-in preset.
import { addOrbelwrightMcpPreset, deleteMcpServer, importMcpServers, setMcpServerEnabled, testMcpServer, type McpServerView } from '$lib/api';
import { mapAccountError } from '$lib/error-texts';
import type { SettingsForm } from './form-state.svelte';
import { mcpServerTemplate, newProfileId, serverToEditorJson } from './form';
import { SETTINGS_TEXTS as T } from './texts';

const PRESET_SERVER_ID = 'orbelwright';

export const mcpPaneActions = {
	serverToEditorJson(this: SettingsForm, server: McpServerView): string {
		return serverToEditorJson(server);
	},

	onAddMcpServer(this: SettingsForm): void {
		this.selectedServerId = newProfileId();
		this.serverEnabled = true;
		this.serverJsonText = mcpServerTemplate;
		this.showMcpImport = false;
		this.clearStatus();
		this.tab = 'mcp';
	},

	async onImportMcpJson(this: SettingsForm): Promise<void> {
		const text = this.mcpImportJson.trim();
		if (!text) {
			this.fail(T.pasteImport);
			return;
		}
		await this.withSaving(
			mapAccountError,
			async () => {
				this.publish(await importMcpServers(text, false));
				this.showMcpImport = false;
				this.mcpImportJson = '';
				this.tab = 'mcp';
				this.setStatus(`已导入，当前共 ${this.mcpServers.length} 个服务`);
			},
			() => (this.tab = 'mcp')
		);
	},

	async onAddOrbelwrightMcp(this: SettingsForm): Promise<void> {
		await this.withSaving(
			mapAccountError,
			async () => {
				const listed = this.mcpServers.some((s) => s.id === PRESET_SERVER_ID);
				this.publish(await addOrbelwrightMcpPreset());
				this.selectServer(PRESET_SERVER_ID);
				this.tab = 'mcp';
				this.setStatus(listed ? T.presetListed : T.presetAdded);
			},
			() => (this.tab = 'mcp')
		);
	},

	async onDeleteMcpServer(this: SettingsForm): Promise<void> {
		const id = this.selectedServerId;
		if (!id) return;
		if (!this.mcpServers.some((s) => s.id === id)) {
			this.applyServerToForm(this.mcpServers[0]);
			return;
		}
		await this.withSaving(mapAccountError, async () => {
			this.publish(await deleteMcpServer(id));
			this.setStatus(T.deleted);
		});
	},

	async onToggleServerEnabled(this: SettingsForm): Promise<void> {
		const id = this.selectedServerId;
		if (!this.mcpServers.some((s) => s.id === id)) {
			this.fail(T.saveServerFirst);
			return;
		}
		const enabled = !this.serverEnabled;
		await this.withSaving(mapAccountError, async () => {
			this.publish(await setMcpServerEnabled(id, enabled));
			this.setStatus(enabled ? T.enabled : T.disabled);
		});
	},

	async onTestMcpServer(this: SettingsForm): Promise<void> {
		this.testingServer = true;
		this.setStatus(T.testingServer);
		try {
			if (!(await this.persistMcpServer())) return;
			const answer = String(await testMcpServer(this.selectedServerId));
			this.setStatus(answer.includes('成功') ? T.serverConnected : answer);
		} catch (e) {
			this.fail(mapAccountError(e));
		} finally {
			this.testingServer = false;
		}
	}
};
