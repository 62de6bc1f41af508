// Browser tests: the built interface in Debian's chromium, driven by playwright-core.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	// The application's alias for src/lib, which the framework's plugin sets elsewhere.
	resolve: { alias: { $lib: fileURLToPath(new URL('./src/lib', import.meta.url)) } },
	test: {
		environment: 'node',
		include: ['src/**/*.ui.ts'],
		globalSetup: ['tests/ui/global-setup.ts'],
		// expect.poll waits up to its ceiling for the state it checks, never a second.
		expect: { requireAssertions: true, poll: { timeout: 60_000 } },
		// Ceilings that only a hang reaches: on a busy machine a page can take many seconds.
		testTimeout: 300_000,
		hookTimeout: 300_000,
		teardownTimeout: 15_000,
		maxWorkers: 4,
		minWorkers: 1
	}
});
