// The command client against the back end's command table (tavrin-probe commands,
// at TAVRIN_PROBE). The client is plain TypeScript: no framework plugin here.
import { defineConfig } from 'vitest/config';

export default defineConfig({
	test: {
		environment: 'node',
		include: ['tests/commands/**/*.test.ts'],
		expect: { requireAssertions: true }
	}
});
