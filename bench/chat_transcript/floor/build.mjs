// Builds the floor page with the interface's own toolchain (its Vite, its Svelte
// plugin, its Svelte and Markdown library): the sources are copied beside a link to
// the interface's packages and built from there; returns the built folder.
import { cpSync, mkdtempSync, readFileSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const packages = fileURLToPath(new URL('../../../frontend/node_modules/', import.meta.url));
const SOURCES = ['index.html', 'main.js', 'Floor.svelte'];

// Both packages are modules only: their entry is the `import` of their exports.
function load(name) {
	const dir = join(packages, name);
	let entry = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).exports['.'].import;
	if (typeof entry !== 'string') entry = entry.default;
	return import(pathToFileURL(join(dir, entry)).href);
}

export async function buildFloor() {
	const { build } = await load('vite');
	const { svelte } = await load('@sveltejs/vite-plugin-svelte');
	const work = mkdtempSync(join(tmpdir(), 'tavrin-floor-'));
	const root = join(work, 'src');
	for (const name of SOURCES) cpSync(join(here, name), join(root, name));
	symlinkSync(packages, join(root, 'node_modules'));
	const outDir = join(work, 'build');
	await build({ root, base: './', configFile: false, logLevel: 'warn', plugins: [svelte()], build: { outDir, emptyOutDir: true } });
	return { dir: outDir, work };
}
