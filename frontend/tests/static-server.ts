// A small static server for the built interface, answering the way the shell's
// asset handler does: the path itself, else the path with "/index.html", else the
// boot page. HTML goes out with a Content-Security-Policy like the shell's, the
// inline scripts allowed by their hashes and a fresh style nonce in place of the
// placeholder, so a style attribute or an unhashed script fails here as it would
// in the application.
import { createHash, randomBytes } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, resolve, sep } from 'node:path';

export const STYLE_NONCE_PLACEHOLDER = '__TAVRIN_STYLE_NONCE__';

const CONTENT_TYPES: Record<string, string> = {
	'.html': 'text/html',
	'.js': 'text/javascript',
	'.css': 'text/css',
	'.json': 'application/json',
	'.woff2': 'font/woff2',
	'.png': 'image/png',
	'.svg': 'image/svg+xml',
	'.txt': 'text/plain'
};

export function contentType(path: string): string {
	return CONTENT_TYPES[extname(path).toLowerCase()] ?? 'application/octet-stream';
}

async function isFile(path: string): Promise<boolean> {
	try {
		return (await stat(path)).isFile();
	} catch {
		return false;
	}
}

/** The file under `root` that answers `urlPath`. A path that leaves the root,
 *  or cannot be decoded, names no asset and falls back to the boot page. */
export async function resolveAsset(root: string, urlPath: string): Promise<string> {
	const base = resolve(root);
	const index = join(base, 'index.html');
	let decoded: string;
	try {
		decoded = decodeURIComponent(urlPath.split(/[?#]/, 1)[0]);
	} catch {
		return index;
	}
	if (decoded.includes('\0')) return index;
	const target = resolve(base, '.' + (decoded.startsWith('/') ? decoded : '/' + decoded));
	if (target !== base && !target.startsWith(base + sep)) return index;
	for (const candidate of [target, join(target, 'index.html')]) {
		if (await isFile(candidate)) return candidate;
	}
	return index;
}

/** The texts of the document's inline scripts (those without a src), in order. */
export function inlineScripts(html: string): string[] {
	const scripts: string[] = [];
	for (const m of html.matchAll(/<script(\s[^>]*)?>([\s\S]*?)<\/script\s*>/gi)) {
		if (/\ssrc\s*=/i.test(m[1] ?? '')) continue;
		scripts.push(m[2]);
	}
	return scripts;
}

export function scriptHash(text: string): string {
	return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

export function contentSecurityPolicy(html: string, nonce: string): string {
	const hashes = inlineScripts(html).map(scriptHash).join(' ');
	return [
		"default-src 'none'",
		`script-src 'self' ${hashes}`.trimEnd(),
		`style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
		"font-src 'self'",
		"img-src 'self' data:",
		"connect-src 'none'",
		"object-src 'none'",
		"base-uri 'self'",
		"form-action 'none'",
		"frame-ancestors 'none'"
	].join('; ');
}

export interface StaticServer {
	url: string;
	close(): Promise<void>;
}

export async function startStaticServer(root: string): Promise<StaticServer> {
	const server: Server = createServer(async (req, res) => {
		try {
			const file = await resolveAsset(root, req.url ?? '/');
			let body: Buffer = await readFile(file);
			const headers: Record<string, string> = {
				'Content-Type': contentType(file),
				'Cache-Control': 'no-store'
			};
			if (file.endsWith('.html')) {
				const nonce = randomBytes(16).toString('base64');
				const html = body.toString('utf8').replaceAll(STYLE_NONCE_PLACEHOLDER, nonce);
				headers['Content-Security-Policy'] = contentSecurityPolicy(html, nonce);
				body = Buffer.from(html, 'utf8');
			}
			res.writeHead(200, headers);
			res.end(req.method === 'HEAD' ? undefined : body);
		} catch (e) {
			res.writeHead(500, { 'Content-Type': 'text/plain' });
			res.end(String(e));
		}
	});
	await new Promise<void>((done, fail) => {
		server.once('error', fail);
		server.listen(0, '127.0.0.1', () => done());
	});
	const { port } = server.address() as AddressInfo;
	return {
		url: `http://127.0.0.1:${port}`,
		close: () =>
			new Promise<void>((done) => {
				server.closeAllConnections();
				server.close(() => done());
			})
	};
}
