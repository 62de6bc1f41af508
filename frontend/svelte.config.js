import adapter from '@sveltejs/adapter-static';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	kit: {
		// The shell serves build/ from embedded assets under its own scheme, so every
		// reference in the boot page stays relative to the page.
		adapter: adapter({ pages: 'build', assets: 'build', strict: true }),
		paths: { relative: true }
	}
};

export default config;
