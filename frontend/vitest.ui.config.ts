// Browser tests: the built interface in Debian's chromium, driven by playwright-core.
import { defineConfig } from 'vitest/config';

export default defineConfig({
	test: {
		environment: 'node',
		include: ['tests/ui/**/*.ui.ts'],
		globalSetup: ['tests/ui/global-setup.ts'],
		expect: { requireAssertions: true },
		testTimeout: 30_000,
		hookTimeout: 60_000,
		teardownTimeout: 15_000,
		maxWorkers: 4,
		minWorkers: 1
	}
});
