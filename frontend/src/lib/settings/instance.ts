// The one settings form of the page, bound to the view router and the diagnostics log.
import { router } from '$lib/app/router.svelte';
import { clearDiagError, diagError, diagLastError, diagLog } from '$lib/stores/diag.svelte';
import { SettingsController } from './controller.svelte';

export const settings = new SettingsController(router, {
	log: (text, level) => diagLog(text, level),
	error: diagError,
	lastError: () => diagLastError.get(),
	clearLastError: clearDiagError
});
