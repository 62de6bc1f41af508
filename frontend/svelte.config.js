import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import adapter from '@sveltejs/adapter-static';
import { preloadFirstViews } from './scripts/first-view-preloads.mjs';
import { dropLazyStylesheets } from './scripts/lazy-stylesheets.mjs';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

const staticSite = adapter({ pages: 'build', assets: 'build', strict: true });

/** @type {import('@sveltejs/kit').Config} */
const config = {
	kit: {
		// A static site, whose boot page then leaves the style sheets of lazily loaded
		// views to their chunks and starts fetching the views a start may show first.
		adapter: {
			name: 'tavrin-static',
			async adapt(builder) {
				await staticSite.adapt(builder);
				const manifest = join(builder.config.kit.outDir, 'output', 'client', '.vite', 'manifest.json');
				dropLazyStylesheets('build/index.html', manifest);
				preloadFirstViews('build/index.html', manifest, ['src/lib/settings/FirstRunWizard.svelte', 'src/lib/settings/SettingsPage.svelte']);
			}
		},
		// The shell serves build/ from embedded assets under its own scheme, so every
		// reference in the boot page stays relative to the page.
		paths: { relative: true },
		// A fixed name instead of the build time, so the same sources build the same bytes
		// and an unchanged front end repacks and relinks nothing.
		version: { name: pkg.version }
	}
};

export default config;
