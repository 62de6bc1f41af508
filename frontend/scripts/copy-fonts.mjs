// Copies the four Figtree faces the interface uses from @fontsource/figtree into
// static/fonts/ and writes their style sheet, so the build ships them beside the
// boot page. Files are rewritten only when their bytes change, which keeps the dev
// server from reloading for nothing.
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const weights = [400, 500, 600, 700];
const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'static', 'fonts');
const require = createRequire(import.meta.url);
const pkg = dirname(require.resolve('@fontsource/figtree/package.json'));
const ranges = JSON.parse(readFileSync(join(pkg, 'unicode.json'), 'utf8'));

function writeIfChanged(path, bytes) {
	if (existsSync(path) && Buffer.compare(readFileSync(path), Buffer.from(bytes)) === 0) return;
	writeFileSync(path, bytes);
}

mkdirSync(out, { recursive: true });
const faces = [];
for (const weight of weights) {
	const file = `figtree-${weight}.woff2`;
	writeIfChanged(join(out, file), readFileSync(join(pkg, 'files', `figtree-latin-${weight}-normal.woff2`)));
	faces.push(
		`@font-face {\n` +
			`  font-family: 'Figtree';\n` +
			`  font-style: normal;\n` +
			`  font-weight: ${weight};\n` +
			`  font-display: swap;\n` +
			`  src: url(./${file}) format('woff2');\n` +
			`  unicode-range: ${ranges.latin};\n` +
			`}\n`
	);
}
writeIfChanged(join(out, 'figtree.css'), faces.join('\n'));
// The typeface's licence travels with the font files.
writeIfChanged(join(out, 'LICENSE-figtree.txt'), readFileSync(join(pkg, 'LICENSE')));
