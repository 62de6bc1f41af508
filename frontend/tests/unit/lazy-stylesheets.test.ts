// The build's boot page: which style sheets it leaves to lazily loaded chunks, and the
// rewrite that drops their links and nothing else.
import { describe, expect, test } from 'vitest';
import { lazyOnlyStylesheets, withoutStylesheets } from '../../scripts/lazy-stylesheets.mjs';

// Entry → node → page chunk (static imports); the page chunk imports a dialog and a
// panel dynamically; the panel is also imported statically by the layout node.
const MANIFEST = {
	'entry.js': { file: '_app/entry/start.js', isEntry: true, imports: ['_runtime.js'] },
	'nodes/0.js': { file: '_app/nodes/0.js', isEntry: true, imports: ['_runtime.js', 'Panel.svelte'], css: ['_app/assets/0.css'] },
	'nodes/2.js': { file: '_app/nodes/2.js', isEntry: true, imports: ['_page.js'] },
	'_page.js': {
		file: '_app/chunks/page.js',
		isDynamicEntry: true,
		imports: ['_runtime.js'],
		css: ['_app/assets/2.css'],
		dynamicImports: ['Dialog.svelte', 'Panel.svelte']
	},
	'_runtime.js': { file: '_app/chunks/runtime.js' },
	'Dialog.svelte': { file: '_app/chunks/dialog.js', isDynamicEntry: true, imports: ['_runtime.js', '_shared.js'], css: ['_app/assets/Dialog.css'] },
	'_shared.js': { file: '_app/chunks/shared.js', css: ['_app/assets/shared.css'] },
	'Panel.svelte': { file: '_app/chunks/panel.js', isDynamicEntry: true, css: ['_app/assets/Panel.css'] }
};

describe('style sheets of lazily loaded chunks', () => {
	test('are those no entry reaches through static imports', () => {
		expect(lazyOnlyStylesheets(MANIFEST).sort()).toEqual(['_app/assets/Dialog.css', '_app/assets/shared.css']);
	});

	test('their links leave the boot page; other links and the rest stay byte for byte', () => {
		const head = [
			'\t\t<link rel="stylesheet" href="./fonts/figtree.css" />',
			'\t\t<link href="./_app/chunks/dialog.js" rel="modulepreload">',
			'\t\t<link href="./_app/assets/0.css" rel="stylesheet">',
			'\t\t<link href="./_app/assets/2.css" rel="stylesheet">',
			'\t\t<link href="./_app/assets/Dialog.css" rel="stylesheet">',
			'\t\t<link href="./_app/assets/shared.css" rel="stylesheet">',
			'\t</head>'
		];
		const page = `<html><head>\n${head.join('\n')}\n<body><p>text</p></body></html>`;
		const kept = [head[0], head[1], head[2], head[3], head[6]];
		expect(withoutStylesheets(page, lazyOnlyStylesheets(MANIFEST))).toBe(`<html><head>\n${kept.join('\n')}\n<body><p>text</p></body></html>`);
		expect(withoutStylesheets(page, [])).toBe(page);
	});
});
