// No module of the front end imports itself back through others: a circle makes one
// side see the other half-loaded, and it ties stores that should stay apart.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, test } from 'vitest';
import { findCircles, importGraph } from './import-graph';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '../../src');

let scratch: string | null = null;

afterEach(() => {
	if (scratch) rmSync(scratch, { recursive: true, force: true });
	scratch = null;
});

function tree(files: Record<string, string>): string {
	scratch = mkdtempSync(join(tmpdir(), 'tavrin-imports-'));
	for (const [path, text] of Object.entries(files)) {
		mkdirSync(dirname(join(scratch, path)), { recursive: true });
		writeFileSync(join(scratch, path), text);
	}
	return scratch;
}

describe('the circle finder', () => {
	test.each<{ name: string; files: Record<string, string>; circles: string[] }>([
		{
			name: 'a type-only import back is a circle',
			files: {
				'lib/a.ts': "import { b } from './b';\nexport type A = { n: number };\nexport const a = b;",
				'lib/b.ts': "import type { A } from './a';\nexport const b = 1; export type B = A;"
			},
			circles: ['lib/a.ts → lib/b.ts → lib/a.ts']
		},
		{
			name: 'through $lib, a folder index and a re-export',
			files: {
				'lib/stores/index.ts': "export * from './one.svelte';",
				'lib/stores/one.svelte.ts': "import { two } from '../two';\nexport const one = two;",
				'lib/two.ts': "import type { X } from '$lib/stores';\nexport const two = 2;"
			},
			circles: ['lib/stores/index.ts → lib/stores/one.svelte.ts → lib/two.ts → lib/stores/index.ts']
		},
		{
			name: "through a component's script and an import() type",
			files: {
				'lib/View.svelte': '<script lang="ts">\n\timport { load } from \'./load\';\n</script>\n<p>{load}</p>',
				'lib/load.ts': "export let view: import('./View.svelte').default | null = null;\nexport const load = 1;"
			},
			circles: ['lib/View.svelte → lib/load.ts → lib/View.svelte']
		},
		{
			name: 'a diamond and packages are no circle',
			files: {
				'lib/top.ts': "import { l } from './left';\nimport { r } from './right';\nimport { tick } from 'svelte';",
				'lib/left.ts': "import { base } from './base';\nexport const l = base;",
				'lib/right.ts': "import { base } from './base';\nexport const r = base;",
				'lib/base.ts': "import { page } from '$app/state';\nexport const base = 0;"
			},
			circles: []
		}
	])('$name', ({ files, circles }) => {
		const { graph, unresolved } = importGraph(tree(files));
		expect(unresolved).toEqual([]);
		expect(findCircles(graph)).toEqual(circles);
	});

	test('an import that names no file is reported, not dropped', () => {
		const { unresolved } = importGraph(tree({ 'lib/a.ts': "import { gone } from './gone';\nimport type { T } from '$lib/none';" }));
		expect(unresolved).toEqual(['lib/a.ts → ./gone', 'lib/a.ts → $lib/none']);
	});
});

test('the front end has no import circle', () => {
	const { graph, unresolved } = importGraph(SRC);
	expect(graph.has('lib/stores/sessions.svelte.ts')).toBe(true);
	expect(unresolved).toEqual([]);
	expect(findCircles(graph)).toEqual([]);
});
