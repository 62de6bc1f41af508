// The module graph of the front end's sources, read from the files themselves, and
// the circles in it. Type-only imports count: a circle of types still ties two
// modules together, and the next value import along it becomes a load-order bug.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import ts from 'typescript';

export type ImportGraph = Map<string, string[]>;

const SOURCE = /\.(ts|js|svelte)$/;
const CANDIDATE_SUFFIXES = ['', '.ts', '.js', '.svelte', '/index.ts', '/index.js'];
const SCRIPT_BLOCK = /<script\b[^>]*>([\s\S]*?)<\/script>/g;

export function sourceFiles(dir: string): string[] {
	const out: string[] = [];
	for (const name of readdirSync(dir)) {
		const path = join(dir, name);
		if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
		else if (SOURCE.test(name) && !name.endsWith('.d.ts')) out.push(path);
	}
	return out;
}

export function scriptText(path: string): string {
	const text = readFileSync(path, 'utf8');
	if (!path.endsWith('.svelte')) return text;
	return [...text.matchAll(SCRIPT_BLOCK)].map((m) => m[1]).join('\n');
}

/** Static imports, re-exports and `import('…')` types alike. */
export function specifiersOf(text: string): string[] {
	return ts.preProcessFile(text, true, true).importedFiles.map((f) => f.fileName);
}

// A specifier inside the tree, as a file path; null for packages, the framework's
// `$app`/`$env` modules and generated `./$types`.
function resolveSpecifier(from: string, specifier: string, lib: string): string | null {
	let base: string;
	if (specifier === '$lib' || specifier.startsWith('$lib/')) base = join(lib, specifier.slice('$lib'.length));
	else if (specifier.startsWith('./') || specifier.startsWith('../')) base = resolve(dirname(from), specifier);
	else return null;
	for (const suffix of CANDIDATE_SUFFIXES) {
		const path = base + suffix;
		if (existsSync(path) && statSync(path).isFile()) return path;
	}
	return null;
}

/** Every source file under `root` (paths relative to it) with the files it imports.
 *  `$lib` names `root/lib`. Unresolvable relative imports are reported, since a
 *  graph that silently drops edges would hide circles. */
export function importGraph(root: string): { graph: ImportGraph; unresolved: string[] } {
	const lib = join(root, 'lib');
	const graph: ImportGraph = new Map();
	const unresolved: string[] = [];
	for (const file of sourceFiles(root)) {
		const targets = new Set<string>();
		for (const specifier of specifiersOf(scriptText(file))) {
			const target = resolveSpecifier(file, specifier, lib);
			if (target) targets.add(relative(root, target));
			else if ((specifier.startsWith('.') || specifier.startsWith('$lib')) && !specifier.endsWith('/$types')) {
				unresolved.push(`${relative(root, file)} → ${specifier}`);
			}
		}
		graph.set(relative(root, file), [...targets].sort());
	}
	return { graph, unresolved };
}

/** One circle per strongly connected group of modules, written as the path that
 *  walks it (`a → b → a`); empty when the graph has none. */
export function findCircles(graph: ImportGraph): string[] {
	let counter = 0;
	const index = new Map<string, number>();
	const low = new Map<string, number>();
	const stack: string[] = [];
	const onStack = new Set<string>();
	const groups: string[][] = [];

	// Tarjan's algorithm, iterative so a deep chain cannot exhaust the call stack.
	for (const start of graph.keys()) {
		if (index.has(start)) continue;
		const work: { node: string; next: number }[] = [{ node: start, next: 0 }];
		index.set(start, counter);
		low.set(start, counter++);
		stack.push(start);
		onStack.add(start);
		while (work.length > 0) {
			const frame = work[work.length - 1];
			const edges = graph.get(frame.node) ?? [];
			if (frame.next < edges.length) {
				const to = edges[frame.next++];
				if (!index.has(to)) {
					index.set(to, counter);
					low.set(to, counter++);
					stack.push(to);
					onStack.add(to);
					work.push({ node: to, next: 0 });
				} else if (onStack.has(to)) {
					low.set(frame.node, Math.min(low.get(frame.node)!, index.get(to)!));
				}
				continue;
			}
			work.pop();
			if (work.length > 0) {
				const parent = work[work.length - 1].node;
				low.set(parent, Math.min(low.get(parent)!, low.get(frame.node)!));
			}
			if (low.get(frame.node) === index.get(frame.node)) {
				const group: string[] = [];
				let member: string;
				do {
					member = stack.pop()!;
					onStack.delete(member);
					group.push(member);
				} while (member !== frame.node);
				const selfLoop = (graph.get(frame.node) ?? []).includes(frame.node);
				if (group.length > 1 || selfLoop) groups.push(group);
			}
		}
	}
	return groups.map((group) => walkOf(graph, new Set(group)));
}

// A shortest way round the group from its first member (by name) back to itself.
function walkOf(graph: ImportGraph, group: Set<string>): string {
	const first = [...group].sort()[0];
	const cameFrom = new Map<string, string>();
	const queue = [first];
	while (queue.length > 0) {
		const node = queue.shift()!;
		for (const to of graph.get(node) ?? []) {
			if (!group.has(to)) continue;
			if (to === first) {
				const path = [first];
				for (let at = node; at !== first; at = cameFrom.get(at)!) path.splice(1, 0, at);
				return [...path, first].join(' → ');
			}
			if (!cameFrom.has(to)) {
				cameFrom.set(to, node);
				queue.push(to);
			}
		}
	}
	return [...group].join(' → ');
}
