import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
	contentSecurityPolicy,
	inlineScripts,
	resolveAsset,
	scriptHash,
	startStaticServer,
	STYLE_NONCE_PLACEHOLDER,
	type StaticServer
} from '../static-server';

const BOOT_PAGE = `<!doctype html><html><head>
<style nonce="${STYLE_NONCE_PLACEHOLDER}">body{margin:0}</style>
<script>theme()</script>
<script type="module" src="./_app/start.js"></script>
</head><body><div id="app-root"><script>
	start()
</script></div></body></html>`;

let top: string;
let root: string;

beforeAll(() => {
	top = mkdtempSync(join(tmpdir(), 'tavrin-static-'));
	root = join(top, 'build');
	const files: Record<string, string> = {
		'index.html': BOOT_PAGE,
		'_app/start.js': 'export {}',
		'fonts/figtree.css': '@font-face{}',
		'docs/index.html': '<p>docs</p>'
	};
	for (const [path, text] of Object.entries(files)) {
		mkdirSync(dirname(join(root, path)), { recursive: true });
		writeFileSync(join(root, path), text);
	}
	// Beside the served folder, never inside it.
	writeFileSync(join(top, 'secret.txt'), 'not for the page');
});

afterAll(() => rmSync(top, { recursive: true, force: true }));

describe('resolveAsset', () => {
	test.each([
		['/', 'index.html'],
		['/index.html', 'index.html'],
		['/_app/start.js', '_app/start.js'],
		['/_app/start.js?v=2#x', '_app/start.js'],
		['/fonts/figtree%2Ecss', 'fonts/figtree.css'],
		['/docs', 'docs/index.html'],
		['/docs/', 'docs/index.html'],
		['/settings', 'index.html'],
		['/settings/profiles', 'index.html'],
		['/_app', 'index.html'],
		['/../secret.txt', 'index.html'],
		['/%2e%2e/secret.txt', 'index.html'],
		['/..%2fsecret.txt', 'index.html'],
		['/_app/%2e%2e/%2e%2e/secret.txt', 'index.html'],
		['/%E0%A4%A', 'index.html']
	])('%s → %s', async (url, file) => {
		expect(await resolveAsset(root, url)).toBe(join(root, file));
	});
});

describe('content security policy', () => {
	test('allows exactly the inline scripts, by the hash of their text', () => {
		expect(inlineScripts(BOOT_PAGE)).toEqual(['theme()', '\n\tstart()\n']);
		// The hash of the empty text, as every CSP implementation computes it.
		expect(scriptHash('')).toBe("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
		const policy = contentSecurityPolicy(BOOT_PAGE, 'N0NCE');
		const scriptSrc = policy.split('; ').find((d) => d.startsWith('script-src '));
		expect(scriptSrc).toBe(`script-src 'self' ${scriptHash('theme()')} ${scriptHash('\n\tstart()\n')}`);
		expect(policy).toContain("style-src 'self' 'unsafe-inline' 'nonce-N0NCE'");
		expect(policy).toContain("connect-src 'none'");
	});
});

describe('the server', () => {
	let server: StaticServer;
	beforeAll(async () => {
		server = await startStaticServer(root);
	});
	afterAll(() => server.close());

	test('serves the boot page for an unknown address with a fresh nonce in place of the placeholder', async () => {
		const nonces: string[] = [];
		for (const path of ['/settings', '/']) {
			const res = await fetch(server.url + path);
			expect(res.status).toBe(200);
			expect(res.headers.get('content-type')).toBe('text/html');
			const body = await res.text();
			const nonce = /'nonce-([^']+)'/.exec(res.headers.get('content-security-policy') ?? '')?.[1];
			expect(nonce).toBeTruthy();
			expect(body).not.toContain(STYLE_NONCE_PLACEHOLDER);
			expect(body).toContain(`<style nonce="${nonce}">`);
			nonces.push(nonce!);
		}
		expect(nonces[0]).not.toBe(nonces[1]);
	});

	test('serves files with bare content types and no policy', async () => {
		const js = await fetch(server.url + '/_app/start.js');
		expect([js.status, js.headers.get('content-type'), await js.text()]).toEqual([200, 'text/javascript', 'export {}']);
		expect(js.headers.get('content-security-policy')).toBeNull();
		const css = await fetch(server.url + '/fonts/figtree.css');
		expect(css.headers.get('content-type')).toBe('text/css');
	});
});
