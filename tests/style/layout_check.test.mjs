// The layout check against a small tree of its own: each kind of break once, with the
// message that names where it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const check = path.join(path.dirname(fileURLToPath(import.meta.url)), 'layout_check.mjs');

// files: {relative path: text}; modules: [name, dir, links, sources]
function fixture({ files = {}, modules }) {
  const root = mkdtempSync(path.join(tmpdir(), 'layout-'));
  const source = path.join(root, 'src');
  const build = path.join(root, 'build');
  const all = {
    '.gitignore': '/out/\n',
    'README.md': '# Fixture\n\nThe core is in `core/base/base.cpp`.\n',
    'docs/guide.md': '# Guide\n\nThe build writes `out/`.\n',
    'core/base/base.hpp': '#pragma once\n',
    'core/base/base.cpp': '#include "base/base.hpp"\n',
    'core/tools/tools.cpp': '#include "base/base.hpp"\n',
    'desktop/app/app.cpp': '#include "base/base.hpp"\n',
    'desktop/app/app.hpp': '#pragma once\n',
    ...files,
  };
  for (const [file, text] of Object.entries(all)) {
    mkdirSync(path.dirname(path.join(source, file)), { recursive: true });
    writeFileSync(path.join(source, file), text);
  }
  spawnSync('git', ['init', '-q'], { cwd: source });
  mkdirSync(build);
  const lines = modules.map(([name, dir, links, sources]) =>
    [name, 'STATIC_LIBRARY', path.join(source, dir), links.join(';'), '', sources.join(';')].join('\t'),
  );
  writeFileSync(path.join(build, 'module-graph.txt'), lines.join('\n') + '\n');
  const run = spawnSync(process.execPath, [check, source, build], { encoding: 'utf8' });
  rmSync(root, { recursive: true, force: true });
  return run;
}

const plain = [
  ['base', 'core/base', [], ['base.cpp']],
  ['tools', 'core/tools', ['base'], ['tools.cpp']],
  ['app', 'desktop/app', ['base', 'tools'], ['app.cpp']],
];

test('a tree that keeps the layout passes', () => {
  const run = fixture({ modules: plain });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.match(run.stdout, /all hold/);
});

test('each break is named with its file and line', async (t) => {
  const cases = [
    {
      name: 'an angle include of a module not linked',
      files: { 'core/base/base.cpp': '#include "base/base.hpp"\n#include <tools/tools.hpp>\n', 'core/tools/tools.hpp': '' },
      modules: plain,
      fault: 'core/base/base.cpp:2: includes tools/tools.hpp of tools, which base does not link',
    },
    {
      name: 'a core module that links and includes desktop/app',
      files: { 'core/tools/tools.cpp': '#include "base/base.hpp"\n#include "app/app.hpp"\n' },
      modules: [
        ['base', 'core/base', [], ['base.cpp']],
        ['tools', 'core/tools', ['base', 'app'], ['tools.cpp']],
        ['app', 'desktop/app', ['base'], ['app.cpp']],
      ],
      faults: [
        'module tools (core) links app of desktop/app, a layer above it',
        'core/tools/tools.cpp:2: includes app/app.hpp of app, in desktop/app, a layer above core',
      ],
    },
    {
      name: 'a doc path inside a git-ignored folder that is not there',
      files: { 'docs/guide.md': '# Guide\n\nThe build writes `out/`,\nthen `out/report.txt`.\n' },
      modules: plain,
      fault: 'docs/guide.md:4: names `out/report.txt`, which is not in the tree',
    },
  ];
  for (const c of cases)
    await t.test(c.name, () => {
      const run = fixture(c);
      assert.equal(run.status, 1, run.stdout + run.stderr);
      const lines = run.stdout.split('\n');
      for (const fault of c.faults ?? [c.fault]) assert.ok(lines.includes(fault), `${fault}\nnot in:\n${run.stdout}`);
    });
});
