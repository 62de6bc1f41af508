// The page's per-tool lists against the back end's tool table, as tavrin-probe prints
// it: every name they hold is a built-in tool, and every tool is decided wherever a
// list must decide for it.
import { execFileSync } from 'node:child_process';
import { beforeAll, describe, expect, test } from 'vitest';
import { DESKTOP_TOOLS } from '$lib/compact/compact-text';
import { KINDS, READ_TOOLS, confirmKind } from '$lib/confirm/confirm-presentation';
import { groupableTools } from '$lib/tools/tool-card';
import { TOOL_LABELS } from '$lib/tools/tool-format';

interface Row {
	name: string;
	work_dir: 'none' | 'carried';
	consent: 'never' | 'unless_covered' | 'always' | 'outside_read';
	allow_rule: 'nothing' | 'command' | 'path' | 'target';
	asks: boolean;
}

/** Tools the page shows by their own name on purpose. */
const UNLABELLED = ['save_skill'];

let rows: Row[];
let table: Map<string, Row>;

beforeAll(() => {
	const probe = process.env.TAVRIN_PROBE;
	if (!probe) throw new Error('TAVRIN_PROBE must name the tavrin-probe executable');
	const out = execFileSync(probe, ['tools-table'], { encoding: 'utf8', timeout: 15_000 });
	rows = out
		.split('\n')
		.filter((l) => l.trim() !== '')
		.map((l) => JSON.parse(l) as Row);
	table = new Map(rows.map((r) => [r.name, r]));
	expect(table.size).toBe(rows.length);
});

const sorted = (names: Iterable<string>) => [...names].sort();
const notInTable = (names: Iterable<string>) => sorted([...names].filter((n) => !table.has(n)));
const namesWhere = (keep: (row: Row) => boolean) => sorted(rows.filter(keep).map((r) => r.name));
/** What a list lacks of the tools it must hold exactly, and what it holds beyond them. */
const against = (list: ReadonlySet<string>, wanted: string[]) => ({
	missing: wanted.filter((n) => !list.has(n)),
	extra: sorted([...list].filter((n) => !wanted.includes(n)))
});
const none = { missing: [], extra: [] };

describe.each([
	['TOOL_LABELS (tools/tool-format.ts)', () => Object.keys(TOOL_LABELS)],
	['DESKTOP_TOOLS (compact/compact-text.ts)', () => DESKTOP_TOOLS],
	['groupableTools (tools/tool-card.ts)', () => groupableTools],
	['KINDS (confirm/confirm-presentation.ts)', () => Object.keys(KINDS)],
	['READ_TOOLS (confirm/confirm-presentation.ts)', () => READ_TOOLS],
	['UNLABELLED (this test)', () => UNLABELLED]
])('%s', (list, names) => {
	test('names only tools of the table', () => {
		expect(notInTable(names()), `${list} names tools the table does not have`).toEqual([]);
	});
});

test('every tool has a label but those shown by name on purpose', () => {
	const unlabelled = namesWhere((r) => !Object.hasOwn(TOOL_LABELS, r.name) && !UNLABELLED.includes(r.name));
	expect(unlabelled, 'tools missing from TOOL_LABELS (or, if on purpose, from UNLABELLED in this test)').toEqual([]);
	const labelledAnyway = UNLABELLED.filter((n) => Object.hasOwn(TOOL_LABELS, n));
	expect(labelledAnyway, 'tools in UNLABELLED that TOOL_LABELS labels').toEqual([]);
});

test('the compact bar follows exactly the desktop tools', () => {
	// The desktop tools are the ones named desktop_*, as save_skill and the prompt read them.
	const desktop = namesWhere((r) => r.name.startsWith('desktop_'));
	expect(against(DESKTOP_TOOLS, desktop), "DESKTOP_TOOLS against the table's desktop_* tools").toEqual(none);
});

test('the read tools of the card are exactly those that ask about an outside read', () => {
	const outsideRead = namesWhere((r) => r.consent === 'outside_read');
	expect(against(READ_TOOLS, outsideRead), 'READ_TOOLS against the tools whose consent is outside_read').toEqual(none);
});

test('a card kind of its own for every tool an allow rule can cover, on the question that tool asks', () => {
	const undecided = namesWhere((r) => r.allow_rule !== 'nothing' && confirmKind(r.name) === 'other');
	expect(undecided, 'tools an allow rule can name whose card kind is "other" (KINDS/READ_TOOLS)').toEqual([]);
	// A kind other than the outside read reads the tool's own question.
	const noQuestion = sorted(Object.keys(KINDS).filter((k) => k !== 'read_file' && table.get(k)?.asks !== true));
	expect(noQuestion, 'KINDS entries for tools that ask no question of their own').toEqual([]);
});
