// The Markdown pass of long replies, away from the page's thread: the same parser as
// the page's, so what it makes of a text is what the page would.
import { parseMarkdown } from './markdown-parser';

self.onmessage = (event: MessageEvent<{ id: number; source: string }>) => {
	const { id, source } = event.data;
	let markup: string | null = null;
	try {
		markup = parseMarkdown(source);
	} catch {
		// The page passes the text itself, where a failure is handled as everywhere.
	}
	self.postMessage({ id, markup });
};
