// The boot page starts fetching the lazily loaded views that the boot may choose as the
// first screen (the first-run wizard over the settings view), so that when the boot
// has chosen one its chunks are there, instead of being fetched only then; and it is
// told their chunks, which it loads itself once the settings show a first run, and the
// framework's entries and global, so that it loads those from its head too instead of
// leaving them to the start script at the end of the page.
import { readFileSync, writeFileSync } from 'node:fs';

/** @typedef {{ file: string; imports?: string[] }} Chunk */

/** The chunk files of the views `keys` and of everything they import statically.
 *  @param {Record<string, Chunk>} manifest
 *  @param {string[]} keys
 *  @returns {string[]} */
export function viewChunks(manifest, keys) {
	/** @type {string[]} */
	const files = [];
	/** @type {Set<string>} */
	const seen = new Set();
	/** @param {string} key */
	const walk = (key) => {
		if (seen.has(key)) return;
		seen.add(key);
		const chunk = manifest[key];
		if (!chunk) throw new Error(`${key} is not in the client manifest`);
		files.push(chunk.file);
		for (const next of chunk.imports ?? []) walk(next);
	};
	for (const key of keys) walk(key);
	return files;
}

/** `html` with a module preload of each of `files` it does not name yet, after its
 *  last module preload.
 *  @param {string} html
 *  @param {string[]} files */
export function withModulePreloads(html, files) {
	const links = [...html.matchAll(/^([ \t]*)<link href="\.\/([^"]*)" rel="modulepreload">\n/gm)];
	if (links.length === 0) throw new Error('the boot page has no module preload to follow');
	const named = new Set(links.map((m) => m[2]));
	const last = links[links.length - 1];
	const added = [...new Set(files)].filter((f) => !named.has(f)).map((f) => `${last[1]}<link href="./${f}" rel="modulepreload">\n`);
	const at = last.index + last[0].length;
	return html.slice(0, at) + added.join('') + html.slice(at);
}

/** `html` with its one empty attribute `name` set to `value`; `what` names it in the
 *  error when the page has none or more than one.
 *  @param {string} html
 *  @param {string} name
 *  @param {string} value
 *  @param {string} what */
function withAttribute(html, name, value, what) {
	const empty = `${name}=""`;
	const at = html.indexOf(empty);
	if (at < 0 || html.indexOf(empty, at + 1) >= 0) throw new Error(`the boot page has no single empty ${what}`);
	return html.slice(0, at) + `${name}="${value}"` + html.slice(at + empty.length);
}

/** `html` with the boot script's list of first-run chunks set to `files`.
 *  @param {string} html
 *  @param {string[]} files */
export function withFirstRunViews(html, files) {
	return withAttribute(html, 'data-first-run-views', files.map((f) => `./${f}`).join(' '), 'list of first-run views');
}

// The framework's start script: it sets its global, then imports its two entries.
const KIT_GLOBAL = /^\s*(__sveltekit_\w+) = \{\s*base: new URL\("\.", location\)\.pathname\.slice\(0, -1\)\s*\};$/gm;
const KIT_ENTRY = /import\("\.\/(_app\/immutable\/entry\/(?:start|app)\.[\w-]+\.js)"\)/g;

/** `html` with the boot script told the framework's global and entries as its start
 *  script names them; an error when the start script sets the global otherwise, since
 *  the boot script sets it as written there.
 *  @param {string} html */
export function withKitEntries(html) {
	const globals = [...html.matchAll(KIT_GLOBAL)];
	if (globals.length !== 1) throw new Error("the boot page's start script does not set the framework's global as the boot script does");
	const entries = [...html.matchAll(KIT_ENTRY)].map((m) => `./${m[1]}`);
	if (entries.length !== 2) throw new Error(`the boot page's start script imports ${entries.length} framework entries, not two`);
	return withAttribute(
		withAttribute(html, 'data-kit-global', globals[0][1], 'name of the framework global'),
		'data-entries',
		entries.join(' '),
		'list of framework entries'
	);
}

/** Rewrites the boot page `page` for the client manifest at `manifestPath`.
 *  @param {string} page
 *  @param {string} manifestPath
 *  @param {string[]} views */
export function preloadFirstViews(page, manifestPath, views) {
	const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
	const before = readFileSync(page, 'utf8');
	const entries = views.map((key) => viewChunks(manifest, [key])[0]);
	const after = withKitEntries(withFirstRunViews(withModulePreloads(before, viewChunks(manifest, views)), entries));
	if (after !== before) writeFileSync(page, after);
}
