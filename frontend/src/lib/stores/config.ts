// The latest masked settings snapshot.
import { getConfig, type ConfigView } from '$lib/api';
import { observable } from './observable';

export const config = observable<ConfigView | null>(null);

/** Reads the settings into `config`; null (and `config` unchanged) when that fails. */
export async function loadConfig(): Promise<ConfigView | null> {
	try {
		const view = await getConfig();
		config.set(view);
		return view;
	} catch (e) {
		console.error('get_config failed:', e);
		return null;
	}
}
