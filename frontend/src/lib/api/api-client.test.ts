import { afterEach, describe, expect, test, vi } from 'vitest';
import * as api from '$lib/api';
import { NO_BRIDGE } from '$lib/api/bridge';
import { stubBridge } from '../../../tests/bridge-stub';

afterEach(() => {
	vi.unstubAllGlobals();
});

/** The argument object of the one command `call` sends. */
async function sent(call: () => Promise<unknown>, cmd: string): Promise<unknown> {
	const mock = stubBridge({ [cmd]: { ok: null } });
	await call();
	const invokes = mock.invokes();
	expect(invokes.map((i) => i.cmd)).toEqual([cmd]);
	return invokes[0].args;
}

const SEND_DEFAULTS = {
	message: 'hi',
	images: null,
	history: [],
	planMode: 'auto',
	profileId: null,
	model: null,
	chatSessionId: null,
	resume: false,
	rewindToUser: null,
	rewindDrop: false,
	recording: null
};

describe('sendMessage', () => {
	test.each<{ name: string; call: () => Promise<unknown>; args: Record<string, unknown> }>([
		{ name: 'a message alone', call: () => api.sendMessage('hi'), args: SEND_DEFAULTS },
		{ name: 'an empty image list', call: () => api.sendMessage('hi', [], 'auto', { images: [] }), args: SEND_DEFAULTS },
		{
			name: 'every option given',
			call: () =>
				api.sendMessage('hi', [{ role: 'user', content: 'before' }], 'on', {
					images: ['data:image/png;base64,AAAA'],
					profileId: 'p1',
					model: 'gpt-4o',
					chatSessionId: 's1',
					resume: true,
					rewindToUser: 'u3',
					rewindDrop: true
				}),
			args: {
				message: 'hi',
				images: ['data:image/png;base64,AAAA'],
				history: [{ role: 'user', content: 'before' }],
				planMode: 'on',
				profileId: 'p1',
				model: 'gpt-4o',
				chatSessionId: 's1',
				resume: true,
				rewindToUser: 'u3',
				rewindDrop: true,
				recording: null
			}
		}
	])('$name', async ({ call, args }) => {
		expect(await sent(call, 'send_message')).toStrictEqual(args);
	});
});

describe('trackUsage', () => {
	test.each<{ name: string; context: api.UsageContext | undefined; sent: Record<string, string> }>([
		{
			name: 'null and undefined entries are left out, others become text',
			context: { a: 1, b: null, c: undefined },
			sent: { client: 'tavrin-desktop', a: '1' }
		},
		{ name: 'a client entry replaces the default', context: { client: 'palette', on: true }, sent: { client: 'palette', on: 'true' } },
		{ name: 'no context', context: undefined, sent: { client: 'tavrin-desktop' } }
	])('$name', async ({ context, sent: context2 }) => {
		expect(await sent(() => api.trackUsage('tavrin_chat_done', context), 'track_usage')).toStrictEqual({
			action: 'tavrin_chat_done',
			context: context2
		});
	});

	test('resolves when the back end rejects, throws, or is missing', async () => {
		stubBridge({ track_usage: { err: 'not authenticated' } });
		await expect(api.trackUsage('tavrin_skill_use', { from: 'library' })).resolves.toBeUndefined();
		vi.stubGlobal('__TAVRIN_BRIDGE__', {
			invoke: () => {
				throw new Error('bridge broke');
			}
		});
		await expect(api.trackUsage('tavrin_skill_use')).resolves.toBeUndefined();
		vi.stubGlobal('__TAVRIN_BRIDGE__', undefined);
		await expect(api.trackUsage('tavrin_skill_use')).resolves.toBeUndefined();
	});
});

describe('optional arguments go as null or their default', () => {
	test.each<{ call: () => Promise<unknown>; cmd: string; args: unknown }>([
		{ call: () => api.importMcpServers('{"mcpServers":{}}'), cmd: 'import_mcp_servers', args: { args: { json: '{"mcpServers":{}}', replace: false } } },
		{ call: () => api.importMcpServers('{}', true), cmd: 'import_mcp_servers', args: { args: { json: '{}', replace: true } } },
		{ call: () => api.latestWorkspaceCheckpoint('/w'), cmd: 'latest_workspace_checkpoint', args: { workDir: '/w', excludeSessionId: null } },
		{ call: () => api.testConnection(), cmd: 'test_connection', args: { args: null } },
		{ call: () => api.testOrbelwright(), cmd: 'test_orbelwright', args: { args: null } },
		{ call: () => api.respondConfirmation('c1', false), cmd: 'respond_confirmation', args: { id: 'c1', approved: false, remember: null } },
		{ call: () => api.getConfig(), cmd: 'get_config', args: {} },
		{ call: () => api.runAgent('a1'), cmd: 'run_agent', args: { id: 'a1' } },
		{ call: () => api.submitExplore('p9'), cmd: 'submit_explore', args: { args: { prompt_id: 'p9' } } }
	])('$cmd', async ({ call, cmd, args }) => {
		expect(await sent(call, cmd)).toStrictEqual(args);
	});
});

describe('answers reach the caller unchanged', () => {
	test('a result resolves as the back end sent it', async () => {
		stubBridge({ get_work_dir: { ok: '/home/u/project' }, browse_work_dir: { ok: null } });
		await expect(api.getWorkDir()).resolves.toBe('/home/u/project');
		await expect(api.browseWorkDir()).resolves.toBeNull();
	});

	test("a rejection is the back end's string itself", async () => {
		stubBridge({ get_config: { err: '配置文件读取失败: permission denied' } });
		const reason = await api.getConfig().catch((e: unknown) => e);
		expect(reason).toBe('配置文件读取失败: permission denied');
	});

	test('a bridge that throws, or none at all, rejects instead of throwing', async () => {
		vi.stubGlobal('__TAVRIN_BRIDGE__', {
			invoke: () => {
				throw 'refused';
			},
			listen: () => {
				throw 'refused';
			}
		});
		await expect(api.cancelGeneration()).rejects.toBe('refused');
		await expect(api.listenAgentEvents(() => {})).rejects.toBe('refused');
		vi.stubGlobal('__TAVRIN_BRIDGE__', undefined);
		await expect(api.cancelGeneration()).rejects.toBe(NO_BRIDGE);
		await expect(api.listenAgentEvents(() => {})).rejects.toBe(NO_BRIDGE);
	});

	test('the bridge is looked up at call time', async () => {
		vi.stubGlobal('__TAVRIN_BRIDGE__', undefined);
		await expect(api.getWorkDir()).rejects.toBe(NO_BRIDGE);
		stubBridge({ get_work_dir: { ok: '/late' } });
		await expect(api.getWorkDir()).resolves.toBe('/late');
	});
});

test('listenAgentEvents hands over payloads in order until unsubscribed', async () => {
	const mock = stubBridge();
	const seen: api.AgentEvent[] = [];
	const unlisten = await api.listenAgentEvents((e) => seen.push(e));
	expect(mock.listeners(api.AGENT_EVENT_CHANNEL)).toBe(1);
	mock.emit('agent-event', { type: 'token', text: 'a' });
	mock.emit('window-focus', { focused: true });
	mock.emit('agent-event', { type: 'done', response: 'ab' });
	unlisten();
	mock.emit('agent-event', { type: 'token', text: 'late' });
	expect(seen).toEqual([
		{ type: 'token', text: 'a' },
		{ type: 'done', response: 'ab' }
	]);
	expect(mock.listeners(api.AGENT_EVENT_CHANNEL)).toBe(0);
});
