// Every client function against the dispatcher's table: the command it sends must be
// one the back end has, and its argument keys exactly those the command decodes.
import { execFileSync } from 'node:child_process';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import * as api from '$lib/api';
import { stubBridge } from '../bridge-stub';

interface Declared {
	name: string;
	kind: 'sync' | 'async';
	args: string[];
}

/** One call of each function; optional parameters left out where the client allows it. */
const CALLS: Record<string, () => Promise<unknown>> = {
	getConfig: () => api.getConfig(),
	saveConfig: () => api.saveConfig({ max_iterations: '40' }),
	testConnection: () => api.testConnection(),
	upsertLlmProfile: () => api.upsertLlmProfile({ id: 'p', provider: 'openai', api_base: 'https://api.openai.com/v1', model: 'gpt-4o' }),
	deleteLlmProfile: () => api.deleteLlmProfile('p'),
	setActiveLlmProfile: () => api.setActiveLlmProfile('p'),
	upsertMcpProfile: () => api.upsertMcpProfile({ id: 'default', api_base: '' }),
	deleteMcpProfile: () => api.deleteMcpProfile('default'),
	setActiveMcpProfile: () => api.setActiveMcpProfile('default'),
	clearMcpProfileToken: () => api.clearMcpProfileToken('default'),
	upsertMcpServer: () => api.upsertMcpServer({ id: 'fs', transport: 'stdio', command: 'node' }),
	importMcpServers: () => api.importMcpServers('{"mcpServers":{}}'),
	addOrbelwrightMcpPreset: () => api.addOrbelwrightMcpPreset(),
	deleteMcpServer: () => api.deleteMcpServer('fs'),
	setMcpServerEnabled: () => api.setMcpServerEnabled('fs', false),
	testMcpServer: () => api.testMcpServer('fs'),
	listSkills: () => api.listSkills(),
	listLocalSkills: () => api.listLocalSkills(),
	exportSkill: () => api.exportSkill('review'),
	testOrbelwright: () => api.testOrbelwright({ profile_id: 'default' }),
	sendMessage: () => api.sendMessage('hi'),
	getAllowRules: () => api.getAllowRules(),
	removeAllowRule: () => api.removeAllowRule('run_command', 'command', 'ls'),
	clearAllowRules: () => api.clearAllowRules(),
	clearAgentSession: () => api.clearAgentSession('s'),
	dropAgentMemory: () => api.dropAgentMemory('s'),
	listSessionCheckpoints: () => api.listSessionCheckpoints('s'),
	diffSessionCheckpoints: () => api.diffSessionCheckpoints('s', 1, 2),
	rollbackSessionEpoch: () => api.rollbackSessionEpoch('s', 1),
	gcOrphanAgentSessions: () => api.gcOrphanAgentSessions('/w', ['s']),
	latestWorkspaceCheckpoint: () => api.latestWorkspaceCheckpoint('/w'),
	cancelGeneration: () => api.cancelGeneration(),
	respondConfirmation: () => api.respondConfirmation('c', true),
	respondPlan: () => api.respondPlan('plan', true),
	listSuites: () => api.listSuites(),
	listAgents: () => api.listAgents(),
	createPrompt: () => api.createPrompt({ title: 't', content: 'c' }),
	submitExplore: () => api.submitExplore('p'),
	trackUsage: () => api.trackUsage('tavrin_sediment_copy'),
	runSuite: () => api.runSuite('suite'),
	runAgent: () => api.runAgent('agent'),
	getWorkDir: () => api.getWorkDir(),
	setWorkDir: () => api.setWorkDir('/w'),
	browseWorkDir: () => api.browseWorkDir(),
	openFolderPath: () => api.openFolderPath('/w'),
	setTitlebarTheme: () => api.setTitlebarTheme(true),
	finishStartup: () => api.finishStartup(false),
	clearTaskbarProgress: () => api.clearTaskbarProgress(),
	setWindowTitle: () => api.setWindowTitle('chat'),
	fetchAnnounce: () => api.fetchAnnounce(),
	checkUpdate: () => api.checkUpdate(),
	installUpdate: () => api.installUpdate(),
	startAccountConnect: () => api.startAccountConnect(),
	openExternalUrl: () => api.openExternalUrl('https://example.com'),
	setCompactMode: () => api.setCompactMode(true),
	saveWindowState: () => api.saveWindowState(false),
	snapCompactWindow: () => api.snapCompactWindow()
};

/** Keys a command reads that the client leaves out on purpose: runs take the
 *  active model settings. */
const LEFT_OUT: Record<string, string[]> = {
	run_agent: ['profileId', 'model'],
	run_suite: ['profileId', 'model']
};

/** Sent by the diagnostics log, not by the client. */
const NOT_IN_CLIENT = ['frontend_log'];

let table: Map<string, Declared>;

beforeAll(() => {
	const probe = process.env.TAVRIN_PROBE;
	if (!probe) throw new Error('TAVRIN_PROBE must name the tavrin-probe executable');
	const out = execFileSync(probe, ['commands'], { encoding: 'utf8', timeout: 15_000 });
	const rows = out
		.split('\n')
		.filter((l) => l.trim() !== '')
		.map((l) => JSON.parse(l) as Declared);
	table = new Map(rows.map((r) => [r.name, r]));
	expect(table.size).toBe(rows.length);
});

afterEach(() => {
	vi.unstubAllGlobals();
});

async function record(call: () => Promise<unknown>) {
	const answers = Object.fromEntries([...table.keys()].map((name) => [name, { ok: null }]));
	const mock = stubBridge(answers);
	await call();
	return mock.invokes();
}

describe.each(Object.entries(CALLS))('%s', (_fn, call) => {
	test('sends one command of the table with the keys it decodes', async () => {
		const invokes = await record(call);
		expect(invokes).toHaveLength(1);
		const [{ cmd, args }] = invokes;
		const declared = table.get(cmd);
		expect(declared, `"${cmd}" is not in the command table`).toBeDefined();
		expect(args !== null && typeof args === 'object' && !Array.isArray(args), 'the arguments are one object').toBe(true);
		const sent = Object.keys(args as object).sort();
		const unknown = sent.filter((k) => !declared!.args.includes(k));
		const missing = declared!.args.filter((k) => !sent.includes(k) && !(LEFT_OUT[cmd] ?? []).includes(k));
		expect({ unknown, missing }).toEqual({ unknown: [], missing: [] });
	});
});

test('the client covers every function it exports and every command but the log', async () => {
	const exported = Object.entries(api)
		// The event listener and the boot page's early settings read send no command of their own.
		.filter(([name, value]) => typeof value === 'function' && name !== 'listenAgentEvents' && name !== 'takeBootConfig')
		.map(([name]) => name)
		.sort();
	expect(exported).toEqual(Object.keys(CALLS).sort());

	const sentBy = new Map<string, string>();
	for (const [fn, call] of Object.entries(CALLS)) {
		const [{ cmd }] = await record(call);
		expect(sentBy.get(cmd), `${fn} and ${sentBy.get(cmd)} both send ${cmd}`).toBeUndefined();
		sentBy.set(cmd, fn);
	}
	const unsent = [...table.keys()].filter((name) => !sentBy.has(name)).sort();
	expect(unsent).toEqual(NOT_IN_CLIENT);
	expect(sentBy.size).toBe(57);
});
