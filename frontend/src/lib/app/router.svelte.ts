// Which main view the root shows, and in which form the settings view opens.
import { diagLog } from '$lib/stores/diag.svelte';
import { Writable } from '$lib/stores/rune.svelte';

export type AppView = 'chat' | 'settings';
export type SettingsTab = 'model' | 'account' | 'mcp' | 'system';

export type InitState = { phase: 'loading' } | { phase: 'ready' } | { phase: 'error'; message: string };

export const initState = new Writable<InitState>({ phase: 'loading' });

export interface ShowSettingsOptions {
	firstRun?: boolean;
	fromChat?: boolean;
	tab?: SettingsTab;
}

/** Marks the view on the document for styles and outside inspection. */
export function syncDom(view: AppView): void {
	try {
		document.documentElement.setAttribute('data-app-view', view);
		(window as unknown as { __TAVRIN_VIEW__?: string }).__TAVRIN_VIEW__ = view;
	} catch {
		// No document.
	}
}

export class ViewRouter {
	view = $state<AppView>('settings');
	firstRunWizard = $state(false);
	settingsFirstRun = $state(true);
	settingsFromChat = $state(false);
	settingsTab = $state<SettingsTab>('model');

	showSettings(options: ShowSettingsOptions = {}): void {
		const fromChat = options.fromChat === true;
		this.settingsFirstRun = options.firstRun === true && !fromChat;
		this.settingsFromChat = fromChat;
		this.settingsTab = options.tab ?? 'model';
		this.view = 'settings';
		syncDom('settings');
		diagLog(`navigate → settings (firstRun=${this.settingsFirstRun}, fromChat=${fromChat}, tab=${this.settingsTab})`);
	}

	showFirstRun(): void {
		this.firstRunWizard = true;
		syncDom('settings');
		diagLog('navigate → first-run wizard');
	}

	dismissFirstRun(): void {
		this.firstRunWizard = false;
	}

	showChat(reason = 'showChat'): void {
		this.firstRunWizard = false;
		this.view = 'chat';
		this.settingsFirstRun = false;
		this.settingsFromChat = false;
		this.settingsTab = 'model';
		syncDom('chat');
		diagLog(`navigate → chat (${reason})`);
	}
}

export const router = new ViewRouter();
