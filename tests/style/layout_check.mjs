// The layout the docs describe, checked against the tree:
//   - the declared module graph (build/…/module-graph.txt, written by the configure step)
//     has no cycle, and no module links one of a higher layer (core, then desktop/app,
//     then the shell and the process set-up);
//   - every #include, "…" or <…>, in core/ and desktop/ that reaches another module's
//     file follows the declared links (a module sees its own files, its direct links'
//     files and what those pass on publicly) and never reaches a higher layer;
//   - every source path and folder the README and docs/ name in backticks exists; under
//     a git-ignored folder (what a build writes) only the ignored folder itself may be
//     named without being on disk.
// Usage: node tests/style/layout_check.mjs SOURCE_DIR BUILD_DIR
// Prints one line per fault and exits 1 when there is any.
import { readFileSync, readdirSync, existsSync, statSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';

const [sourceDir, buildDir] = process.argv.slice(2).map((p) => path.resolve(p));
if (!sourceDir || !buildDir) {
  console.error('usage: layout_check.mjs SOURCE_DIR BUILD_DIR');
  process.exit(2);
}

const faults = [];
const rel = (p) => path.relative(sourceDir, p);

// --- The declared graph --------------------------------------------------------------

const graphFile = path.join(buildDir, 'module-graph.txt');
if (!existsSync(graphFile)) {
  console.error(`${graphFile} is missing: configure the build first`);
  process.exit(2);
}
const splitList = (text) => (text ? text.split(';').filter(Boolean) : []);
const modules = new Map();
for (const line of readFileSync(graphFile, 'utf8').split('\n')) {
  if (!line) continue;
  const [name, type, dir, links, publicLinks, sources] = line.split('\t');
  modules.set(name, {
    name,
    type,
    dir,
    links: splitList(links),
    publicLinks: splitList(publicLinks),
    sources: splitList(sources).map((s) => path.resolve(dir, s)),
  });
}
const ours = (name) => modules.has(name);

// The layers, lowest first: a module may use its own layer and those below it.
const layers = [
  ['core', /^core(\/|$)/],
  ['desktop/app', /^desktop\/app(\/|$)/],
  ['the shell', /^desktop\/(shell|process_setup|page|programs)(\/|$)/],
];
function layerOf(module) {
  const where = path.relative(sourceDir, module.dir);
  const index = layers.findIndex(([, pattern]) => pattern.test(where));
  return index < 0 ? null : index;
}
const layerName = (index) => layers[index][0];
for (const module of modules.values()) {
  const mine = layerOf(module);
  if (mine === null) continue;
  for (const link of module.links.filter(ours)) {
    const theirs = layerOf(modules.get(link));
    if (theirs !== null && theirs > mine)
      faults.push(
        `module ${module.name} (${layerName(mine)}) links ${link} of ${layerName(theirs)}, a layer above it`,
      );
  }
}

// A cycle in the declared links, found by a depth-first walk.
{
  const state = new Map(); // name -> 'open' | 'done'
  const stack = [];
  const visit = (name) => {
    state.set(name, 'open');
    stack.push(name);
    for (const next of modules.get(name).links.filter(ours)) {
      if (state.get(next) === 'open') {
        const cycle = stack.slice(stack.indexOf(next)).concat(next);
        faults.push(`module cycle: ${cycle.join(' -> ')}`);
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    stack.pop();
    state.set(name, 'done');
  };
  for (const name of modules.keys()) if (!state.has(name)) visit(name);
}

// What a module may include: itself, its links, and what they pass on publicly.
const visible = new Map();
for (const module of modules.values()) {
  const seen = new Set([module.name]);
  const queue = module.links.filter(ours);
  while (queue.length > 0) {
    const next = queue.shift();
    if (seen.has(next)) continue;
    seen.add(next);
    queue.push(...modules.get(next).publicLinks.filter(ours));
  }
  visible.set(module.name, seen);
}

// --- Which module owns a file ------------------------------------------------------

// A folder that holds a module's sources is that module's; any other file belongs to
// the module with the deepest source folder above it.
const folderOwner = new Map();
for (const module of modules.values())
  for (const source of module.sources)
    if (source.startsWith(sourceDir + path.sep)) {
      const folder = path.dirname(source);
      const owners = folderOwner.get(folder) ?? new Set();
      owners.add(module.name);
      folderOwner.set(folder, owners);
    }
const withSources = [...modules.values()].filter((m) => m.sources.length > 0);
function owners(file) {
  const direct = folderOwner.get(path.dirname(file));
  if (direct) return direct;
  let best = null;
  for (const module of withSources)
    if (file.startsWith(module.dir + path.sep) && (!best || module.dir.length > best.dir.length)) best = module;
  return best ? new Set([best.name]) : new Set();
}

// --- Includes ------------------------------------------------------------------------

const includeRoots = ['core', 'desktop'].map((d) => path.join(sourceDir, d));
function* sourceFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* sourceFiles(full);
    else if (/\.(cpp|hpp|h|c)$/.test(entry.name)) yield full;
  }
}
// "…" looks beside the including file first; <…> only on the include path.
function resolveInclude(from, target, quoted) {
  for (const base of quoted ? [path.dirname(from), ...includeRoots] : includeRoots) {
    const candidate = path.join(base, target);
    if (existsSync(candidate)) return candidate;
  }
  return null; // a system or generated header
}
let includesChecked = 0;
for (const root of includeRoots)
  for (const file of sourceFiles(root)) {
    const mine = owners(file);
    if (mine.size === 0) continue;
    const lines = readFileSync(file, 'utf8').split('\n');
    lines.forEach((line, index) => {
      const m = /^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)/.exec(line);
      if (!m) return;
      const name = m[1] ?? m[2];
      const target = resolveInclude(file, name, m[1] !== undefined);
      if (!target) return;
      const theirs = owners(target);
      if (theirs.size === 0) return;
      includesChecked += 1;
      const where = `${rel(file)}:${index + 1}`;
      const allowed = [...mine].some((me) => [...theirs].some((them) => visible.get(me).has(them)));
      if (!allowed)
        faults.push(
          `${where}: includes ${name} of ${[...theirs].join('/')}, which ${[...mine].join('/')} does not link`,
        );
      const myLayer = Math.min(...[...mine].map((me) => layerOf(modules.get(me)) ?? Infinity));
      const theirLayer = Math.max(...[...theirs].map((them) => layerOf(modules.get(them)) ?? -Infinity));
      if (Number.isFinite(myLayer) && Number.isFinite(theirLayer) && theirLayer > myLayer)
        faults.push(
          `${where}: includes ${name} of ${[...theirs].join('/')}, in ${layerName(theirLayer)}, ` +
            `a layer above ${layerName(myLayer)}`,
        );
    });
  }

// --- Paths the docs name -------------------------------------------------------------

function* trackedPaths(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (['.git', 'node_modules', 'build', '.cache', '.svelte-kit', 'test-results'].includes(entry.name)) continue;
    const full = path.join(dir, entry.name);
    yield { path: rel(full), dir: entry.isDirectory() };
    if (entry.isDirectory()) yield* trackedPaths(full);
  }
}
const tree = [...trackedPaths(sourceDir)];
const sourceName = /\.(cpp|hpp|h|c|ts|mjs|js|svelte|cmake|sh)$/;
// Text that is not a path of the tree: placeholders, patterns, generated or user folders.
const notATreePath = /^[$~/.]|^build\/|^https?:|[<>*…{}=?:, ]|^\.\.?$/;
// A name counts when a path of the tree is it or ends with it (docs name a front-end file
// from src/lib, say). What a build or an install writes is git-ignored and may be absent:
// the ignored folder itself counts, a path inside it only when it is on disk.
const ignored = (candidate) =>
  spawnSync('git', ['check-ignore', '-q', '--no-index', candidate], { cwd: sourceDir }).status === 0;
function named(token) {
  const bare = token.replace(/\/$/, '');
  const folderOnly = token.endsWith('/');
  if (tree.some((t) => (t.dir || !folderOnly) && (t.path === bare || t.path.endsWith('/' + bare)))) return true;
  if (!ignored(bare) && !ignored(bare + '/')) return false;
  const parts = bare.split('/');
  const parentIgnored = parts
    .slice(0, -1)
    .some((_, i) => ignored(parts.slice(0, i + 1).join('/') + '/'));
  return !parentIgnored || existsSync(path.join(sourceDir, bare));
}
const docs = ['README.md', ...readdirSync(path.join(sourceDir, 'docs')).map((f) => path.join('docs', f))].filter((f) =>
  f.endsWith('.md'),
);
let pathsChecked = 0;
for (const doc of docs) {
  const lines = readFileSync(path.join(sourceDir, doc), 'utf8').split('\n');
  lines.forEach((line, index) => {
    for (const m of line.matchAll(/`([^`\s]+)`/g)) {
      const token = m[1];
      if (notATreePath.test(token)) continue;
      const looksLikePath = token.includes('/') ? /^[\w.@-]+(\/[\w.@-]+)*\/?$/.test(token) : sourceName.test(token);
      if (!looksLikePath) continue;
      pathsChecked += 1;
      if (!named(token)) faults.push(`${doc}:${index + 1}: names \`${token}\`, which is not in the tree`);
    }
  });
}

for (const fault of faults) console.log(fault);
console.log(
  `${modules.size} modules, ${includesChecked} includes across folders checked, ${pathsChecked} paths named ` +
    `in the docs checked: ${faults.length === 0 ? 'all hold' : `${faults.length} faults`}`,
);
process.exit(faults.length === 0 ? 0 : 1);
