// The boot page starts fetching the lazily loaded views that the boot may choose as the
// first screen (the first-run wizard over the settings view), so that when the boot
// has chosen one its chunks are there, instead of being fetched only then; and it is
// told their chunks, which it loads itself once the settings show a first run.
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

const FIRST_RUN_VIEWS = 'data-first-run-views=""';

/** `html` with the boot script's list of first-run chunks set to `files`.
 *  @param {string} html
 *  @param {string[]} files */
export function withFirstRunViews(html, files) {
	const at = html.indexOf(FIRST_RUN_VIEWS);
	if (at < 0 || html.indexOf(FIRST_RUN_VIEWS, at + 1) >= 0) throw new Error('the boot page has no single empty list of first-run views');
	const list = files.map((f) => `./${f}`).join(' ');
	return html.slice(0, at) + `data-first-run-views="${list}"` + html.slice(at + FIRST_RUN_VIEWS.length);
}

/** Rewrites the boot page `page` for the client manifest at `manifestPath`.
 *  @param {string} page
 *  @param {string} manifestPath
 *  @param {string[]} views */
export function preloadFirstViews(page, manifestPath, views) {
	const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
	const before = readFileSync(page, 'utf8');
	const entries = views.map((key) => viewChunks(manifest, [key])[0]);
	const after = withFirstRunViews(withModulePreloads(before, viewChunks(manifest, views)), entries);
	if (after !== before) writeFileSync(page, after);
}
