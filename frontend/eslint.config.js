// Lint rules for the front end: the recommended sets of JavaScript, TypeScript and
// Svelte, with formatting left to prettier.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

export default ts.config(
	{ ignores: ['build/', '.svelte-kit/', 'node_modules/', 'static/', 'test-results/'] },
	js.configs.recommended,
	...ts.configs.recommended,
	...svelte.configs.recommended,
	prettier,
	...svelte.configs.prettier,
	{ languageOptions: { globals: { ...globals.browser, ...globals.node } } },
	{
		files: ['**/*.svelte', '**/*.svelte.ts', '**/*.svelte.js'],
		languageOptions: { parserOptions: { projectService: true, extraFileExtensions: ['.svelte'], parser: ts.parser, svelteConfig } }
	},
	{
		rules: {
			// A binding named with a leading underscore is left out on purpose.
			'@typescript-eslint/no-unused-vars': ['error', { varsIgnorePattern: '^_', argsIgnorePattern: '^_', ignoreRestSiblings: true }],
			// State lives in $state fields; a Set or Map built inside a function is a
			// working value that nothing renders from.
			'svelte/prefer-svelte-reactivity': 'off',
			// One page without routes: links leave the app through the shell.
			'svelte/no-navigation-without-resolve': 'off'
		}
	},
	{
		// Props in components are declared with let, which the Svelte rules know.
		files: ['**/*.ts', '**/*.js'],
		rules: { 'prefer-const': ['error', { destructuring: 'all' }] }
	},
	{
		// The browser suites reach the page's own globals, which have no types here.
		files: ['tests/**', 'src/**/*.test.ts', 'src/**/*.ui.ts'],
		rules: { '@typescript-eslint/no-explicit-any': 'off' }
	}
);
