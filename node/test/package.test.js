'use strict';
// The package's face: the names it exports are the ones index.d.ts declares,
// and its versions (HLQVR_VERSION, where the test step gives the project's).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { pathToFileURL } = require('node:url');
const { hlqvr } = require('./support.cjs');

const folder = path.dirname(require.resolve(process.env.HLQVR_NODE_PACKAGE || path.join(__dirname, '..')));

test('the exports are what index.d.ts declares', () => {
  const types = fs.readFileSync(path.join(folder, 'index.d.ts'), 'utf8');
  const declared = new Set();
  for (const m of types.matchAll(/^export (?:function|const) (\w+)/gm)) {
    declared.add(m[1]);
  }
  assert.deepEqual(Object.keys(hlqvr).sort(), [...declared].sort());
  for (const name of ['seal', 'open', 'inspect', 'sealMany', 'openMany']) {
    assert.equal(typeof hlqvr[name], 'function', name);
  }
  assert.equal(hlqvr.MAX_TEXT_BYTES, 1610612687);
});

test('ES modules get the same bindings by name, and the whole as the default', async () => {
  const esm = await import(pathToFileURL(path.join(folder, 'index.mjs')));
  const { default: whole, ...named } = esm;
  assert.equal(whole, hlqvr);
  assert.deepEqual(named, { ...hlqvr });
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
  for (const [condition, files] of Object.entries(manifest.exports['.'])) {
    for (const file of Object.values(files)) {
      assert.ok(fs.existsSync(path.join(folder, file)), `${condition}: ${file}`);
    }
  }
});

test('the versions', { skip: !process.env.HLQVR_VERSION && 'HLQVR_VERSION is not set' }, () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
  assert.equal(hlqvr.libraryVersion, process.env.HLQVR_VERSION);
  if (manifest.version !== '0.0.0-dev') {
    assert.equal(manifest.version, process.env.HLQVR_VERSION);
  }
});
