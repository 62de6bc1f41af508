// The settings form's state and the parts its panes share: the status line, the
// filling of the form, the saves of each pane's record and the save that leaves for
// the chat. The panes' own actions join it in controller.svelte.ts. It mirrors the back end's masked settings snapshot; a typed secret is
// sent once and then cleared, stored ones are only known as "set".
import {
	saveConfig,
	testConnection,
	upsertLlmProfile,
	upsertMcpProfile,
	upsertMcpServer,
	type AccountProfileView,
	type AllowRule,
	type ConfigView,
	type LlmProfileInput,
	type LlmProfileView,
	type McpServerView,
	type TestConnectionArgs
} from '$lib/api';
import { errorText, mapModelError } from '$lib/error-texts';
import { providerLabelOf, providerPreset } from '$lib/providers';
import { STORAGE_KEYS, writeStored } from '$lib/storage';
import { config } from '$lib/stores/config';
import { ensureSession, repairSessions, resetSessions, setSessionLlm } from '$lib/stores/sessions.svelte';
import {
	bareSiteRoot,
	DEFAULT_ACCOUNT_LABEL,
	isCustomSiteBase,
	isSuccessStatus,
	migrateModelAlias,
	newProfileId,
	normalizeApiBase,
	parseServerEditorJson,
	serverToEditorJson,
	SITE_ROOT,
	uniqueLabelAmong
} from './form';
import type { SettingsTabKey } from './search';
import { SETTINGS_TEXTS as T } from './texts';

/** What the form needs of the view router. */
export interface SettingsNavigator {
	readonly view: string;
	readonly settingsFirstRun: boolean;
	readonly settingsFromChat: boolean;
	showChat(reason?: string): void;
}

/** What the form needs of the diagnostics log. */
export interface SettingsDiagnostics {
	log(text: string, level?: 'info' | 'error'): void;
	error(error: unknown, context: string): void;
	lastError(): string | null;
	clearLastError(): void;
}

const LOCAL_VISION_DEFAULTS = { enabled: true, api_base: 'http://127.0.0.1:11434/v1', model: 'qwen3-vl:8b' };
const DEFAULT_MAX_ITERATIONS = 25;
const SITE_HOST = bareSiteRoot().replace(/^https?:\/\//, '');

const nextMicrotask = () => new Promise<void>((resolve) => queueMicrotask(resolve));

export class SettingsForm {
	tab = $state<SettingsTabKey>('model');
	profiles = $state.raw<LlmProfileView[]>([]);
	selectedProfileId = $state('default');
	profileLabel = $state('');
	activeProfileId = $state<string | null>(null);
	provider = $state('deepseek');
	apiBase = $state('');
	apiKey = $state('');
	apiKeyStored = $state(false);
	apiKeyVisible = $state(false);
	model = $state('');
	maxIterations = $state(DEFAULT_MAX_ITERATIONS);
	localVisionEnabled = $state(LOCAL_VISION_DEFAULTS.enabled);
	localVisionApiBase = $state(LOCAL_VISION_DEFAULTS.api_base);
	localVisionModel = $state(LOCAL_VISION_DEFAULTS.model);
	allowRules = $state.raw<AllowRule[]>([]);
	allowRulesLoaded = $state(false);
	mcpProfiles = $state.raw<AccountProfileView[]>([]);
	selectedMcpId = $state('default');
	mcpLabel = $state(DEFAULT_ACCOUNT_LABEL);
	activeMcpId = $state<string | null>(null);
	promptApiBase = $state(SITE_ROOT);
	apiToken = $state('');
	apiTokenStored = $state(false);
	apiTokenMasked = $state('');
	sedimentVisibility = $state<'personal' | 'explore'>('explore');
	apiTokenVisible = $state(false);
	connectingAccount = $state(false);
	showMcpAdvanced = $state(false);
	mcpServers = $state.raw<McpServerView[]>([]);
	selectedServerId = $state('');
	serverEnabled = $state(true);
	serverJsonText = $state('');
	mcpImportJson = $state('');
	showMcpImport = $state(false);
	status = $state('');
	statusError = $state(false);
	lastTestOk = $state<boolean | null>(null);
	accountProbeOk = $state.raw<Record<string, boolean>>({});
	saving = $state(false);
	testing = $state(false);
	testingPrompt = $state(false);
	testingServer = $state(false);
	updateText = $state('');
	installMode = $state(false);
	/** An update was installed from this page: the button restarts the program. */
	updateInstalled = $state(false);
	modelQuickOpen = $state(false);
	hydratedFromConfig = $state(false);

	readonly models = $derived(providerPreset(this.provider)?.models ?? []);
	readonly isActiveProfile = $derived(this.activeProfileId !== null && this.activeProfileId === this.selectedProfileId);
	readonly isActiveMcp = $derived(this.activeMcpId !== null && this.activeMcpId === this.selectedMcpId);
	readonly apiKeyPlaceholder = $derived(this.apiKeyStored ? T.keyPlaceholderStored : T.keyPlaceholder);
	readonly apiTokenPlaceholder = $derived(this.apiTokenStored ? T.tokenPlaceholderStored : `在 ${SITE_HOST} 个人设置中创建`);
	readonly usingCustomMcpBase = $derived(isCustomSiteBase(this.promptApiBase));
	readonly showStatusCheck = $derived(isSuccessStatus(this.status, this.statusError));

	constructor(
		protected readonly nav: SettingsNavigator,
		protected readonly diag: SettingsDiagnostics
	) {}

	// --- status line

	setStatus(text: string): void {
		this.status = text;
		this.statusError = false;
	}

	fail(text: string): void {
		this.status = text;
		this.statusError = true;
	}

	clearStatus(): void {
		this.setStatus('');
	}

	// --- filling the form

	/** Puts a command's answer into `config` and the form. */
	publish(view: ConfigView): void {
		config.set(view);
		this.syncFromConfig(view);
	}

	#takeLists(view: ConfigView): void {
		this.profiles = view.llm_profiles ?? [];
		this.activeProfileId = view.active_profile_id ?? this.profiles[0]?.id ?? null;
		this.mcpProfiles = view.mcp_profiles ?? [];
		this.activeMcpId = view.active_mcp_id ?? this.mcpProfiles[0]?.id ?? null;
		this.mcpServers = view.mcp_servers ?? [];
		this.sedimentVisibility = view.sediment_visibility === 'personal' ? 'personal' : 'explore';
	}

	/** Fills the form from `view`, keeping the rows it holds when they are still there. */
	syncFromConfig(view: ConfigView): void {
		this.#takeLists(view);
		this.maxIterations = view.max_iterations || DEFAULT_MAX_ITERATIONS;
		const vision = view.local_vision ?? {};
		this.localVisionEnabled = vision.enabled ?? LOCAL_VISION_DEFAULTS.enabled;
		this.localVisionApiBase = vision.api_base ?? LOCAL_VISION_DEFAULTS.api_base;
		this.localVisionModel = vision.model ?? LOCAL_VISION_DEFAULTS.model;
		const pick = <R extends { id: string }>(rows: R[], ...ids: (string | null)[]) =>
			ids.map((id) => rows.find((r) => r.id === id)).find((r) => r !== undefined) ?? rows[0];
		this.applyProfileToForm(pick(this.profiles, this.selectedProfileId, this.activeProfileId), view);
		this.applyMcpToForm(pick(this.mcpProfiles, this.selectedMcpId, this.activeMcpId), view);
		this.applyServerToForm(pick(this.mcpServers, this.selectedServerId));
	}

	applyProfileToForm(profile: LlmProfileView | undefined, view: ConfigView | null = config.get()): void {
		if (profile) {
			this.selectedProfileId = profile.id;
			this.profileLabel = profile.label || profile.id;
			this.provider = profile.provider || 'deepseek';
			this.apiBase = profile.api_base || '';
			this.model = migrateModelAlias(profile.model || '');
			this.apiKeyStored = profile.api_key_set === true;
		} else if (view) {
			this.selectedProfileId = view.active_profile_id || 'default';
			this.profileLabel = 'DeepSeek';
			this.provider = view.llm_provider || 'deepseek';
			this.apiBase = view.llm_api_base || '';
			this.model = migrateModelAlias(view.llm_model || '');
			this.apiKeyStored = view.llm_api_key_set === true;
		}
		this.apiKey = '';
		this.lastTestOk = null;
	}

	applyMcpToForm(account: AccountProfileView | undefined, view: ConfigView | null = config.get()): void {
		if (account) {
			this.selectedMcpId = account.id;
			this.mcpLabel = account.label || DEFAULT_ACCOUNT_LABEL;
			this.promptApiBase = account.api_base || SITE_ROOT;
			this.apiTokenStored = account.api_token_set === true;
			this.apiTokenMasked = account.api_token_masked || '';
		} else if (view) {
			this.selectedMcpId = view.active_mcp_id || 'default';
			this.mcpLabel = DEFAULT_ACCOUNT_LABEL;
			this.promptApiBase = view.api_base || SITE_ROOT;
			this.apiTokenStored = view.api_token_set === true;
			this.apiTokenMasked = view.api_token_masked || '';
		}
		this.apiToken = '';
		this.showMcpAdvanced = isCustomSiteBase(this.promptApiBase);
	}

	applyServerToForm(server: McpServerView | undefined | null): void {
		if (!server) {
			this.selectedServerId = '';
			this.serverJsonText = '';
			this.serverEnabled = true;
			return;
		}
		this.selectedServerId = server.id;
		this.serverEnabled = server.enabled;
		this.serverJsonText = serverToEditorJson(server);
	}

	selectProfile(id: string): void {
		const row = this.profiles.find((p) => p.id === id);
		if (row) this.applyProfileToForm(row);
	}

	selectMcp(id: string): void {
		const row = this.mcpProfiles.find((p) => p.id === id);
		if (row) this.applyMcpToForm(row);
	}

	selectServer(id: string): void {
		const row = this.mcpServers.find((s) => s.id === id);
		if (row) this.applyServerToForm(row);
	}

	// --- small rules

	#keyTyped(): boolean {
		return this.apiKey.trim() !== '';
	}

	hasUsableApiKey(): boolean {
		if (this.#keyTyped() || this.apiKeyStored) return true;
		if (this.profiles.find((p) => p.id === this.selectedProfileId)?.api_key_set) return true;
		return config.get()?.llm_api_key_set === true;
	}

	/** Whether the model profile in the form differs from the stored one: a typed key,
	 *  another service, address or model, or a profile not stored yet. */
	modelEdited(): boolean {
		if (this.#keyTyped()) return true;
		const row = this.profiles.find((p) => p.id === this.selectedProfileId);
		if (!row) return true;
		return (
			(row.provider || 'deepseek') !== this.provider ||
			normalizeApiBase(row.api_base || '') !== normalizeApiBase(this.apiBase) ||
			migrateModelAlias(row.model || '') !== migrateModelAlias(this.model.trim())
		);
	}

	/** Whether the buttons that lead to the chat are shown. */
	canGoChat(view: ConfigView | null): boolean {
		if (this.lastTestOk === false) return false;
		if (this.#keyTyped()) return this.lastTestOk === true;
		if (this.apiKeyStored) return true;
		if ((view?.llm_profiles ?? this.profiles).some((p) => p.api_key_set)) return true;
		return view?.llm_api_key_set === true;
	}

	newProfileId(): string {
		return newProfileId();
	}

	uniqueLabel(label: string): string {
		return uniqueLabelAmong(label, this.profiles, this.selectedProfileId);
	}

	uniqueMcpLabel(label: string): string {
		return uniqueLabelAmong(label, this.mcpProfiles, this.selectedMcpId);
	}

	migrateModelAlias(name: string): string {
		return migrateModelAlias(name);
	}

	/** The editor's record, or null with the fault in the status line. */
	parseServerEditorJson(id: string, text: string, enabled: boolean) {
		const parsed = parseServerEditorJson(id, text, enabled);
		if (parsed.ok) return parsed.server;
		this.fail(parsed.error);
		this.tab = 'mcp';
		return null;
	}

	// --- edits

	forgetProbe(id: string): void {
		if (!(id in this.accountProbeOk)) return;
		const next = { ...this.accountProbeOk };
		delete next[id];
		this.accountProbeOk = next;
	}

	setProbe(id: string, ok: boolean): void {
		this.accountProbeOk = { ...this.accountProbeOk, [id]: ok };
	}

	// --- saving parts of the form (a failed command throws to the action)

	async persistModelProfile(): Promise<boolean> {
		const id = this.selectedProfileId.trim();
		const model = migrateModelAlias(this.model.trim());
		if (!model) {
			this.fail(T.needModel);
			this.tab = 'model';
			return false;
		}
		if (!id) {
			this.fail(T.invalid);
			return false;
		}
		const key = this.apiKey.trim();
		const args: LlmProfileInput = {
			id,
			label: this.profileLabel.trim() || providerLabelOf(this.provider),
			provider: this.provider,
			api_base: normalizeApiBase(this.apiBase),
			model
		};
		if (key) args.api_key = key;
		const view = await upsertLlmProfile(args);
		config.set(view);
		this.profiles = view.llm_profiles ?? [];
		this.activeProfileId = view.active_profile_id ?? this.profiles[0]?.id ?? null;
		const row = this.profiles.find((p) => p.id === id);
		this.apiKeyStored = row ? row.api_key_set === true : view.llm_api_key_set === true;
		this.apiBase = row?.api_base ?? args.api_base;
		this.profileLabel = row?.label || args.label!;
		this.model = model;
		if (key) this.apiKey = '';
		return true;
	}

	async persistMcpProfile(): Promise<boolean> {
		const id = this.selectedMcpId.trim();
		if (!id) {
			this.fail(T.invalid);
			return false;
		}
		const token = this.apiToken.trim();
		const view = await upsertMcpProfile({
			id,
			label: this.mcpLabel.trim() || DEFAULT_ACCOUNT_LABEL,
			api_base: this.promptApiBase.trim() || SITE_ROOT,
			...(token ? { api_token: token } : {})
		});
		config.set(view);
		this.mcpProfiles = view.mcp_profiles ?? [];
		this.activeMcpId = view.active_mcp_id ?? this.mcpProfiles[0]?.id ?? null;
		this.applyMcpToForm(
			this.mcpProfiles.find((p) => p.id === id),
			view
		);
		return true;
	}

	async persistMcpServer(): Promise<boolean> {
		const id = this.selectedServerId.trim();
		if (!id) {
			this.fail(T.invalid);
			this.tab = 'mcp';
			return false;
		}
		const server = this.parseServerEditorJson(id, this.serverJsonText, this.serverEnabled);
		if (!server) return false;
		const view = await upsertMcpServer(server);
		config.set(view);
		this.mcpServers = view.mcp_servers ?? [];
		const row = this.mcpServers.find((s) => s.id === id);
		if (row) this.applyServerToForm(row);
		return true;
	}

	/** Saves what the visible pane edits, then the scalar settings. */
	async persistConfig(): Promise<boolean> {
		if ((this.tab === 'model' || !this.hydratedFromConfig) && !(await this.persistModelProfile())) return false;
		if (this.tab === 'account' && !(await this.persistMcpProfile())) return false;
		if (this.tab === 'mcp' && !(await this.persistMcpServer())) return false;
		const view = await saveConfig({
			max_iterations: String(this.maxIterations),
			sediment_visibility: this.sedimentVisibility,
			local_vision_enabled: this.localVisionEnabled ? 'true' : 'false',
			local_vision_api_base: this.localVisionApiBase.trim(),
			local_vision_model: this.localVisionModel.trim()
		});
		config.set(view);
		this.#takeLists(view);
		const account = this.mcpProfiles.find((p) => p.id === this.selectedMcpId);
		if (account) this.applyMcpToForm(account, view);
		else {
			this.apiTokenStored = view.api_token_set === true;
			this.apiTokenMasked = view.api_token_masked || '';
		}
		const server = this.mcpServers.find((s) => s.id === this.selectedServerId);
		if (server) this.applyServerToForm(server);
		return true;
	}

	connectionOverrides(): TestConnectionArgs {
		const args: TestConnectionArgs = { profile_id: this.selectedProfileId.trim() };
		const key = this.apiKey.trim();
		const base = normalizeApiBase(this.apiBase);
		const model = migrateModelAlias(this.model.trim());
		if (key) args.llm_api_key = key;
		if (base) args.llm_api_base = base;
		if (model) args.llm_model = model;
		return args;
	}

	async verifyModelConnection(): Promise<boolean> {
		try {
			const ok = (await testConnection(this.connectionOverrides())) === true;
			this.lastTestOk = ok;
			if (ok) this.setStatus(T.connected);
			else this.fail(T.modelFailed);
			return ok;
		} catch (e) {
			this.lastTestOk = false;
			this.fail(mapModelError(e));
			return false;
		}
	}

	// --- actions

	/** Runs a list-changing command with `saving` set; a failure goes through `map`. */
	async withSaving(map: (e: unknown) => string, body: () => Promise<void>, onFail?: () => void): Promise<void> {
		this.saving = true;
		this.clearStatus();
		try {
			await body();
		} catch (e) {
			this.fail(map(e));
			onFail?.();
		} finally {
			this.saving = false;
		}
	}

	// --- leaving for the chat

	/** The form's submit: verify the model, save, and (with start) go to the chat. */
	async save(start: boolean): Promise<void> {
		this.saving = true;
		this.clearStatus();
		try {
			// Only a save of the model profile tests the model, and only when the profile
			// changed or the first run starts the chat.
			const savesModel = this.tab === 'model' || !this.hydratedFromConfig;
			if (start && !this.hasUsableApiKey()) {
				this.fail(T.needKey);
				this.tab = 'model';
				this.diag.log('save blocked: missing API key', 'error');
				return;
			}
			if (savesModel && (this.#keyTyped() || (start && (this.nav.settingsFirstRun || this.modelEdited())))) {
				this.setStatus(T.verifyingModel);
				if (!(await this.verifyModelConnection())) {
					this.tab = 'model';
					this.diag.log('save blocked: model test failed');
					return;
				}
			}
			if (!(await this.persistConfig())) return;
			this.setStatus(T.saved);
			if (start && this.canGoChat(config.get())) {
				if (this.nav.settingsFirstRun) writeStored(STORAGE_KEYS.workdirNudge, '1', 'session');
				await this.navigateToChat('save-and-start');
			}
		} catch (e) {
			this.fail(mapModelError(e));
			this.diag.error(e, 'save');
		} finally {
			this.saving = false;
		}
	}

	async goChat(event?: Event): Promise<void> {
		event?.preventDefault();
		event?.stopPropagation();
		if (!this.hasUsableApiKey()) {
			this.fail(T.goChatNoKey);
			this.tab = 'model';
			this.diag.log('goChat blocked: no API key');
			return;
		}
		if (this.lastTestOk === false) {
			this.fail(T.goChatTestFailed);
			this.diag.log('goChat blocked: last test failed');
			return;
		}
		if (this.#keyTyped() && this.lastTestOk !== true) {
			this.fail(T.goChatUntested);
			this.diag.log('goChat blocked: typed key not tested');
			return;
		}
		const target = event?.currentTarget as HTMLElement | null | undefined;
		await this.navigateToChat(target?.dataset?.testid || 'goChat');
	}

	async navigateToChat(reason: string): Promise<void> {
		this.setStatus(T.enteringChat);
		try {
			this.diag.clearLastError();
			repairSessions();
			ensureSession();
			const profileId = this.selectedProfileId.trim();
			const model = this.model.trim();
			if (profileId && model) setSessionLlm(profileId, migrateModelAlias(model));
			this.diag.log(`goChat click (${reason}) key=${this.hasUsableApiKey()} fromChat=${this.nav.settingsFromChat}`);
			this.nav.showChat(reason);
			this.clearStatus();
			// The chat view mounts in the flush queued by showChat; look after it.
			await nextMicrotask();
			if (this.nav.view !== 'chat') {
				const text = `导航失败：期望 chat，实际 ${this.nav.view}`;
				this.fail(text);
				this.diag.log(text, 'error');
				return;
			}
			const last = this.diag.lastError();
			if (last && /length|undefined/i.test(last)) {
				this.diag.log('goChat: chat mount error — resetting sessions', 'error');
				resetSessions();
				this.diag.clearLastError();
				this.nav.showChat(`${reason}-recovered`);
				this.setStatus(T.recovered);
			}
		} catch (e) {
			this.fail(errorText(e));
			this.diag.error(e, 'goChat');
		}
	}
}
