// The build's boot page: the chunks of the views a start may show first are preloaded
// with it, each once, its boot script is told the first-run views' chunks and the
// framework's global and entries, and nothing else changes.
import { describe, expect, test } from 'vitest';
import { viewChunks, withFirstRunViews, withKitEntries, withModulePreloads } from '../../scripts/first-view-preloads.mjs';

const MANIFEST = {
	'Wizard.svelte': { file: '_app/chunks/wizard.js', imports: ['_form.js', '_runtime.js'] },
	'Settings.svelte': { file: '_app/chunks/settings.js', imports: ['_form.js', '_tabs.js'] },
	'_form.js': { file: '_app/chunks/form.js', imports: ['_runtime.js'] },
	'_tabs.js': { file: '_app/chunks/tabs.js' },
	'_runtime.js': { file: '_app/chunks/runtime.js' },
	'Palette.svelte': { file: '_app/chunks/palette.js', imports: ['_runtime.js'] }
};

describe('preloads of the first views', () => {
	test('name each view and its static imports once, no other view', () => {
		expect(viewChunks(MANIFEST, ['Wizard.svelte', 'Settings.svelte'])).toEqual([
			'_app/chunks/wizard.js',
			'_app/chunks/form.js',
			'_app/chunks/runtime.js',
			'_app/chunks/settings.js',
			'_app/chunks/tabs.js'
		]);
		expect(() => viewChunks(MANIFEST, ['Gone.svelte'])).toThrow(/Gone\.svelte/);
	});

	test('follow the last module preload; files already named and the rest stay byte for byte', () => {
		const head = [
			'\t\t<link rel="stylesheet" href="./fonts/figtree.css" />',
			'\t\t<link href="./_app/entry/start.js" rel="modulepreload">',
			'\t\t<link href="./_app/chunks/runtime.js" rel="modulepreload">',
			'\t\t<link href="./_app/assets/0.css" rel="stylesheet">',
			'\t</head>'
		];
		const page = `<html><head>\n${head.join('\n')}\n<body><p>text</p></body></html>`;
		const added = ['\t\t<link href="./_app/chunks/wizard.js" rel="modulepreload">', '\t\t<link href="./_app/chunks/form.js" rel="modulepreload">'];
		const expected = [head[0], head[1], head[2], ...added, head[3], head[4]];
		expect(withModulePreloads(page, viewChunks(MANIFEST, ['Wizard.svelte']))).toBe(`<html><head>\n${expected.join('\n')}\n<body><p>text</p></body></html>`);
		expect(withModulePreloads(page, ['_app/chunks/runtime.js'])).toBe(page);
		expect(() => withModulePreloads('<html><head></head></html>', ['x.js'])).toThrow();
	});

	test.each([
		{ name: 'fills the empty list', page: '<script id="boot-start" data-first-run-views="">x</script>', ok: true },
		{ name: 'refuses a page without the list', page: '<script id="boot-start">x</script>', ok: false },
		{ name: 'refuses a list filled already', page: '<script data-first-run-views="./a.js">x</script>', ok: false },
		{ name: 'refuses two lists', page: '<i data-first-run-views=""></i><i data-first-run-views=""></i>', ok: false }
	])("the boot script's first-run list: $name", ({ page, ok }) => {
		const files = ['_app/chunks/wizard.js', '_app/chunks/settings.js'];
		if (ok)
			expect(withFirstRunViews(page, files)).toBe(
				'<script id="boot-start" data-first-run-views="./_app/chunks/wizard.js ./_app/chunks/settings.js">x</script>'
			);
		else expect(() => withFirstRunViews(page, files)).toThrow(/first-run views/);
	});

	// The framework's start script as the build writes it, and what it may become.
	const start = (global: string, imports: string[]) =>
		[
			'<div id="app-root"><script>',
			'{',
			`\t${global} = {`,
			'\t\tbase: new URL(".", location).pathname.slice(0, -1)',
			'\t};',
			'\tPromise.all([',
			imports.map((f) => `\t\timport("./_app/immutable/entry/${f}")`).join(',\n'),
			'\t]).then(([kit, app]) => { kit.start(app, element); });',
			'}',
			'</script></div>'
		].join('\n');
	const boot = '<script id="boot-start" data-kit-global="" data-entries="">x</script>';
	test.each([
		{ name: 'names the global and both entries', page: boot + start('__sveltekit_abc', ['start.A1.js', 'app.B-2.js']), ok: true },
		{
			name: 'refuses a global set to more than the base',
			page: boot + start('__sveltekit_abc', ['start.A1.js', 'app.B-2.js']).replace('\t};', '\t\tassets: "x"\n\t};'),
			ok: false
		},
		{ name: 'refuses a start script without the global', page: boot + start('kit', ['start.A1.js', 'app.B-2.js']), ok: false },
		{ name: 'refuses one entry', page: boot + start('__sveltekit_abc', ['start.A1.js']), ok: false },
		{ name: 'refuses a boot script without the lists', page: start('__sveltekit_abc', ['start.A1.js', 'app.B-2.js']), ok: false }
	])("the boot script's framework entries: $name", ({ page, ok }) => {
		if (ok)
			expect(withKitEntries(page)).toBe(
				page.replace(
					boot,
					'<script id="boot-start" data-kit-global="__sveltekit_abc" data-entries="./_app/immutable/entry/start.A1.js ./_app/immutable/entry/app.B-2.js">x</script>'
				)
			);
		else expect(() => withKitEntries(page)).toThrow(/boot page/);
	});
});
