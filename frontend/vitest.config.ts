// Unit tests: plain TypeScript logic in node, no browser.
import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	test: {
		environment: 'node',
		include: ['src/**/*.test.ts', 'tests/unit/**/*.test.ts'],
		expect: { requireAssertions: true },
		// Tests that load the stores afresh transform them first; under a full parallel
		// test run on a busy machine that alone can take many seconds. Only a hang
		// reaches these ceilings.
		testTimeout: 120_000,
		hookTimeout: 120_000
	}
});
