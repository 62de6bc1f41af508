// Everything renders in the web view: the build writes an empty boot page.
export const prerender = true;
export const ssr = false;
