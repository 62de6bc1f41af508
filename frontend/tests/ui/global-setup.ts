// Starts what every browser test shares: one chromium (Debian's, never a
// downloaded build), one static server over the built interface and one over the
// fixture pages, built here.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import type { TestProject } from 'vitest/node';
import { startStaticServer } from '../static-server';
import { buildFixtures } from './fixtures/build';

declare module 'vitest' {
	export interface ProvidedContext {
		baseUrl: string;
		/** The fixture pages (tests/ui/fixtures), at "/<name>.html". */
		fixtureUrl: string;
		wsEndpoint: string;
		artefactDir: string;
	}
}

const CHROMIUM = process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium';
const LAUNCH_TIMEOUT_MS = 30_000;

export default async function setup(project: TestProject) {
	const root = fileURLToPath(new URL('../..', import.meta.url)).replace(/\/$/, '');
	const build = join(root, 'build');
	if (!existsSync(join(build, 'index.html'))) {
		throw new Error(`${build}/index.html is missing: run "npm run build" in ${root} first`);
	}
	if (!existsSync(CHROMIUM)) {
		throw new Error(`chromium not found at ${CHROMIUM}: scripts/install-deps installs it (or set TAVRIN_CHROMIUM)`);
	}
	const fixtures = mkdtempSync(join(tmpdir(), 'tavrin-ui-fixtures-'));
	try {
		await buildFixtures(fixtures);
	} catch (e) {
		rmSync(fixtures, { recursive: true, force: true });
		throw e;
	}
	const browser = await chromium.launchServer({
		executablePath: CHROMIUM,
		headless: true,
		timeout: LAUNCH_TIMEOUT_MS,
		args: ['--disable-gpu', '--disable-dev-shm-usage', '--no-first-run']
	});
	const server = await startStaticServer(build);
	const fixtureServer = await startStaticServer(fixtures);
	project.provide('baseUrl', server.url);
	project.provide('fixtureUrl', fixtureServer.url);
	project.provide('wsEndpoint', browser.wsEndpoint());
	project.provide('artefactDir', process.env.TAVRIN_UI_ARTEFACTS || join(root, 'test-results'));
	return async () => {
		await server.close();
		await fixtureServer.close();
		await browser.close();
		rmSync(fixtures, { recursive: true, force: true });
	};
}
