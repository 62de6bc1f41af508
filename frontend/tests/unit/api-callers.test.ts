// Who calls the command client (docs/architecture.md, front end): the stores and the
// modules that own their state as a store does; a component only for the one-shot
// commands whose answer no other view keeps; any other module not at all. Types from
// the client are free everywhere.
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, test } from 'vitest';
import { scriptText, sourceFiles } from './import-graph';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '../../src');

const OWNERS = [
	/^lib\/api\//,
	/^lib\/stores\//,
	/^lib\/chat\/sediment\.ts$/,
	/^lib\/chat\/expanded-blocks\.svelte\.ts$/,
	/^lib\/confirm\/confirm\.svelte\.ts$/,
	/^lib\/tools\/terminal\.svelte\.ts$/,
	/^lib\/compact\/compact\.svelte\.ts$/,
	/^lib\/app\/(startup|window-hooks|debug-hooks)\.ts$/,
	/^lib\/settings\//,
	/^lib\/library\/panel\.svelte\.ts$/,
	/^lib\/sidebar\//
];

const ONE_SHOT = new Set([
	'openExternalUrl',
	'startWindowDrag',
	'setWindowTitle',
	'trackUsage',
	'respondPlan',
	'listSessionCheckpoints',
	'diffSessionCheckpoints',
	'listLocalSkills',
	'exportSkill'
]);

/** The values a module takes from `$lib/api` (or a module under it); `*` for a
 *  namespace import, `default` for a default one. */
function apiValueImports(text: string): string[] {
	const file = ts.createSourceFile('module.ts', text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
	const out: string[] = [];
	for (const statement of file.statements) {
		if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
		const from = statement.moduleSpecifier.text;
		if (from !== '$lib/api' && !from.startsWith('$lib/api/')) continue;
		const clause = statement.importClause;
		if (!clause || clause.isTypeOnly) continue;
		if (clause.name) out.push('default');
		const bindings = clause.namedBindings;
		if (bindings && ts.isNamespaceImport(bindings)) out.push('*');
		else if (bindings) for (const e of bindings.elements) if (!e.isTypeOnly) out.push((e.propertyName ?? e.name).text);
	}
	return out;
}

describe('the import reader', () => {
	test.each<[string, string, string[]]>([
		['named values from the client and a module under it', "import { a, b as c } from '$lib/api';\nimport { d } from '$lib/api/window';", ['a', 'b', 'd']],
		['type-only imports, whole or per name', "import type { T } from '$lib/api';\nimport { type U, v } from '$lib/api/types';", ['v']],
		['namespace and default imports', "import * as api from '$lib/api';\nimport client from '$lib/api/bridge';", ['*', 'default']],
		['other modules and look-alikes', "import { a } from '$lib/stores';\nimport { b } from '$lib/apis';", []]
	])('%s', (_name, text, names) => {
		expect(apiValueImports(text)).toEqual(names);
	});
});

test('only the stores, the modules that own their state and one-shot components call the client', () => {
	const wrong: string[] = [];
	let components = 0;
	for (const path of sourceFiles(SRC)) {
		const name = relative(SRC, path);
		if (OWNERS.some((owner) => owner.test(name))) continue;
		const component = name.endsWith('.svelte');
		const names = apiValueImports(scriptText(path));
		if (component && names.length > 0) components++;
		for (const value of names) if (!component || !ONE_SHOT.has(value)) wrong.push(`${name}: ${value}`);
	}
	expect(wrong).toEqual([]);
	// The reader still sees the components' one-shot calls.
	expect(components).toBeGreaterThan(0);
});
