// The mock bridge as the page's global for tests in node: what the client sends
// crosses it as JSON, as it would cross the shell's bridge.
import { vi } from 'vitest';
import { installMockBridge, type AnswerTable, type MockControl } from './mock-bridge';

export function stubBridge(table: AnswerTable = {}): MockControl {
	const win: Record<string, unknown> = {};
	installMockBridge(win, table);
	vi.stubGlobal('__TAVRIN_BRIDGE__', win.__TAVRIN_BRIDGE__);
	return win.__TAVRIN_MOCK__ as MockControl;
}
