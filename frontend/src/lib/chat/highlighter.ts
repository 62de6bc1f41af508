// The code highlighter with its grammars, kept out of the start-up script: the
// Markdown pipeline loads it the first time a reply holds a code block.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import css from 'highlight.js/lib/languages/css';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import markdown from 'highlight.js/lib/languages/markdown';
import python from 'highlight.js/lib/languages/python';
import rust from 'highlight.js/lib/languages/rust';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import type { LanguageFn } from 'highlight.js';

// The grammars and the names they answer to; the grammars' own alias lists are dropped.
const GRAMMARS: [string, LanguageFn, string[]][] = [
	['javascript', javascript, ['js']],
	['typescript', typescript, ['ts']],
	['rust', rust, ['rs']],
	['python', python, ['py']],
	['bash', bash, ['sh', 'shell']],
	['json', json, []],
	['markdown', markdown, ['md']],
	['html', xml, ['xml']],
	['css', css, []],
	['yaml', yaml, ['yml']],
	['sql', sql, []]
];

for (const [name, grammar, aliases] of GRAMMARS) {
	hljs.registerLanguage(name, (h) => ({ ...grammar(h), aliases: [] }));
	if (aliases.length) hljs.registerAliases(aliases, { languageName: name });
}

/** Every name a code block's language class may use for highlighting. */
export const HIGHLIGHT_NAMES: readonly string[] = GRAMMARS.flatMap(([n, , a]) => [n, ...a]);

// The theme's `hljs` box class is left off: the code block already frames the code.
export function highlightBlock(code: Element): void {
	const text = code.textContent ?? '';
	const tagged = Array.from(code.classList).find((c) => c.startsWith('language-'));
	try {
		if (tagged) {
			const language = tagged.slice('language-'.length);
			if (!hljs.getLanguage(language)) return;
			code.innerHTML = hljs.highlight(text, { language, ignoreIllegals: true }).value;
			return;
		}
		const found = hljs.highlightAuto(text);
		if (!found.language) return;
		code.innerHTML = found.value;
		code.classList.add(`language-${found.language}`);
	} catch {
		code.textContent = text;
	}
}
