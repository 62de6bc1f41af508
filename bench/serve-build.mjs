// Serves frontend/build (or the build named by TAVRIN_FRONTEND_BUILD, to compare two
// builds) on a free loopback port for the page benchmarks, and gives them
// playwright-core from the front end's own packages.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const build = process.env.TAVRIN_FRONTEND_BUILD || join(root, 'frontend', 'build');

export const { chromium } = createRequire(join(root, 'frontend', 'package.json'))('playwright-core');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.json': 'application/json' };

/** The file at `pathname` in the build (or in the folder `dir`) as { type, body }, or
 *  null when there is none. */
export async function buildFile(pathname, dir = build) {
	const path = normalize(decodeURIComponent(pathname)).replace(/^(\.\.[/\\])+/, '');
	const file = join(dir, path.endsWith('/') ? `${path}index.html` : path);
	try {
		return { type: TYPES[extname(file)] ?? 'application/octet-stream', body: await readFile(file) };
	} catch {
		return null;
	}
}

/** The running server and the page's address. */
export async function serveBuild() {
	const server = createServer(async (req, res) => {
		const found = await buildFile(new URL(req.url, 'http://x').pathname);
		if (!found) return res.writeHead(404).end();
		res.writeHead(200, { 'content-type': found.type });
		res.end(found.body);
	});
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
	return { server, url: `http://127.0.0.1:${server.address().port}/` };
}
