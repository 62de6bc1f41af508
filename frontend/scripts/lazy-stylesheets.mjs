// The boot page's style sheets that only lazily loaded chunks use. The framework links
// the style sheets of every view the page may import later, so that none shows
// unstyled; but a linked sheet holds the start script until it has loaded, and the
// bundler's loader fetches a chunk's style sheets before its import resolves anyway.
import { readFileSync, writeFileSync } from 'node:fs';

/** @typedef {{ file: string; isEntry?: boolean; imports?: string[]; css?: string[] }} Chunk */

/** The style sheet files of `manifest` (the bundler's client manifest) that no entry
 *  reaches through static imports.
 *  @param {Record<string, Chunk>} manifest
 *  @returns {string[]} */
export function lazyOnlyStylesheets(manifest) {
	/** @type {Set<string>} */
	const needed = new Set();
	/** @type {Set<string>} */
	const seen = new Set();
	/** @param {string} key */
	const walk = (key) => {
		if (seen.has(key) || !manifest[key]) return;
		seen.add(key);
		for (const css of manifest[key].css ?? []) needed.add(css);
		for (const next of manifest[key].imports ?? []) walk(next);
	};
	for (const [key, chunk] of Object.entries(manifest)) if (chunk.isEntry) walk(key);
	const all = new Set(Object.values(manifest).flatMap((chunk) => chunk.css ?? []));
	return [...all].filter((css) => !needed.has(css));
}

/** `html` without the stylesheet links to `files` (paths as the manifest names them).
 *  @param {string} html
 *  @param {string[]} files */
export function withoutStylesheets(html, files) {
	const drop = new Set(files.map((f) => f.split('/').pop()));
	return html.replace(/[ \t]*<link\b[^>]*>\n?/g, (link) => {
		if (!/\brel="stylesheet"/.test(link)) return link;
		const href = /\bhref="([^"]*)"/.exec(link)?.[1] ?? '';
		return drop.has(href.split('/').pop()) ? '' : link;
	});
}

/** Rewrites the boot page `page` for the client manifest at `manifestPath`.
 *  @param {string} page
 *  @param {string} manifestPath */
export function dropLazyStylesheets(page, manifestPath) {
	const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
	const before = readFileSync(page, 'utf8');
	const after = withoutStylesheets(before, lazyOnlyStylesheets(manifest));
	if (after !== before) writeFileSync(page, after);
}
