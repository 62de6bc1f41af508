import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig, type Plugin } from 'vite';

// The framework's root component gives its route announcer a style attribute. The
// shell serves the page with a style nonce, under which the browser refuses style
// attributes written in markup, so the announcer's rule lives in the application
// style sheet and the attribute is dropped here. The browser tests fail on any
// refused style, so a change in the framework's markup shows up there.
function announcerWithoutStyleAttribute(): Plugin {
	return {
		name: 'tavrin-announcer-style',
		enforce: 'pre',
		transform(code, id) {
			if (!id.split('?')[0].endsWith('/.svelte-kit/generated/root.svelte')) return null;
			return { code: code.replace(/(<div id="svelte-announcer"[^>]*?)\s+style="[^"]*"/, '$1'), map: null };
		}
	};
}

export default defineConfig({
	plugins: [announcerWithoutStyleAttribute(), tailwindcss(), sveltekit()]
});
