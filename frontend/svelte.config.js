import { readFileSync } from 'node:fs';
import adapter from '@sveltejs/adapter-static';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

/** @type {import('@sveltejs/kit').Config} */
const config = {
	kit: {
		// The shell serves build/ from embedded assets under its own scheme, so every
		// reference in the boot page stays relative to the page.
		adapter: adapter({ pages: 'build', assets: 'build', strict: true }),
		paths: { relative: true },
		// A fixed name instead of the build time, so the same sources build the same bytes
		// and an unchanged front end repacks and relinks nothing.
		version: { name: pkg.version }
	}
};

export default config;
