// The latest masked settings snapshot.
import { getConfig, setMcpServerEnabled, type ConfigView } from '$lib/api';
import { observable } from './observable';

export const config = observable<ConfigView | null>(null);

/** Reads the settings into `config`, or takes `read`, one already under way; null (and
 *  `config` unchanged) when that fails. */
export async function loadConfig(read?: Promise<ConfigView> | null): Promise<ConfigView | null> {
	try {
		const view = await (read ?? getConfig());
		config.set(view);
		return view;
	} catch (e) {
		console.error('get_config failed:', e);
		return null;
	}
}

/** Switches an MCP server on or off; `config` takes the answer. A failure is thrown
 *  and leaves `config` as it was. */
export async function setServerEnabled(id: string, enabled: boolean): Promise<void> {
	config.set(await setMcpServerEnabled(id, enabled));
}
