'use strict';
// Item for item, what the package gives agrees with the C API through the
// hlqvr tool (HLQVR_TOOL names it) on every fixture, damaged ones included:
// open's texts and failures (status name and text), openMany's in place, and
// inspect's fields.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');
const { hlqvr, fixtures, fixtureLines } = require('./support.cjs');

const tool = process.env.HLQVR_TOOL;

// The tool's JSON lines for a fixture (it exits 1 where an item fails).
function toolLines(command, name) {
  let out;
  try {
    out = execFileSync(tool, [command, '--json', '-f', path.join(fixtures, name)], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch (e) {
    out = e.stdout;
  }
  return out.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

test('open, openMany and inspect agree with the tool', { skip: !tool && 'HLQVR_TOOL is not set' }, async () => {
  for (const name of ['tool.txt', 'device.txt', 'hotspot.txt', 'damaged.txt']) {
    const lines = fixtureLines(name);
    const opened = toolLines('open', name);
    const inspected = toolLines('inspect', name);
    assert.equal(opened.length, lines.length, name);
    assert.equal(inspected.length, lines.length, name);
    const many = await hlqvr.openMany(lines, { returnErrors: true });
    lines.forEach((line, i) => {
      const at = `${name}:${i + 1}`;
      const want = opened[i];
      let got;
      try {
        got = { ok: true, text: hlqvr.open(line) };
      } catch (e) {
        got = { ok: false, error: e.message, status: e.code };
      }
      if (want.ok) {
        assert.deepEqual(got, want, at);
        assert.equal(many[i], want.text, at);
      } else {
        assert.deepEqual(got, { ok: false, error: want.error, status: want.status }, at);
        assert.equal(many[i].code, want.status, at);
        assert.equal(many[i].message, `item ${i}: ${want.error}`, at);
      }
      const { ok, ...fields } = inspected[i];
      assert.ok(ok, at);
      assert.deepEqual(hlqvr.inspect(line), fields, at);
    });
  }
});
