// The command client against the back end's command table (tavrin-probe commands) and
// the page's per-tool lists against its tool table (tavrin-probe tools-table), the probe
// at TAVRIN_PROBE. The client is plain TypeScript: no framework plugin here.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	// The application's alias for src/lib, which the framework's plugin sets elsewhere.
	resolve: { alias: { $lib: fileURLToPath(new URL('./src/lib', import.meta.url)) } },
	test: {
		environment: 'node',
		include: ['tests/commands/**/*.test.ts'],
		expect: { requireAssertions: true }
	}
});
