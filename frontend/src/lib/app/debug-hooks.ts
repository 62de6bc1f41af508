// Properties of the window for outside inspection and driving (tests, the shell).
import { dropAgentMemory } from '$lib/api';
import { applyWorkDir, workDir } from '$lib/stores/work-dir';
import { router, type ShowSettingsOptions } from './router.svelte';

const HOOKS = {
	__tavrinShowChat: (reason?: string) => router.showChat(reason || 'hook'),
	__tavrinShowSettings: (options?: ShowSettingsOptions) => router.showSettings(options ?? {}),
	__tavrinView: () => router.view,
	__tavrinSetWorkDir: (path: string) => applyWorkDir(path, { bindSession: true }),
	__tavrinGetWorkDir: () => workDir.get(),
	__tavrinDropAgentMemory: (chatSessionId: string) => dropAgentMemory(chatSessionId)
};

export function installDebugHooks(): () => void {
	Object.assign(window, HOOKS);
	return () => {
		for (const name of Object.keys(HOOKS)) delete (window as unknown as Record<string, unknown>)[name];
	};
}
