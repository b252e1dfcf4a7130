'use strict';
// Round trips of every kind of text, each envelope checked against
// node:crypto in both directions, and the fixtures sealed by a device, by
// HotSpot's _rand and by the tool.

const assert = require('node:assert/strict');
const test = require('node:test');
const { hlqvr, fixtureLines, cryptoSeal, cryptoOpen, vmForm } = require('./support.cjs');

const texts = [
  ['ASCII', 'hello, world'],
  ['one character', 'x'],
  ['two-byte UTF-8', 'héllo wörld ß'],
  ['three-byte UTF-8', '€5 and 中文字 \uffff'],
  ['four-byte UTF-8 (a surrogate pair)', 'grinning 😀, clef 𝄞, last \u{10ffff}'],
  ['U+0000 inside and at the ends', '\0a\0b\0'],
  ['control characters and line breaks', 'tab\there\r\nline\u0085\u2028'],
  ['a whole block of ASCII', 'sixteen bytes...'],
  ['1 MiB', 'é😀x'.repeat(1 << 18)],
];

test('seal and open round trip every kind of text', () => {
  for (const [name, text] of texts) {
    const envelope = hlqvr.seal(text);
    assert.match(envelope, /^QVR\$[4-7]1[0-9A-Za-z_-]+$/, name);
    assert.equal(hlqvr.open(envelope), text, name);
    assert.equal(hlqvr.open(Buffer.from(envelope)), text, name);
    // As _rand seals the same String: the VM's form, which node:crypto finds.
    assert.deepEqual(cryptoOpen(envelope), vmForm(text), name);
    assert.deepEqual(hlqvr.open(envelope, { raw: true }), vmForm(text), name);
    // UTF-8 bytes seal to the same text; the VM's form with raw.
    assert.equal(hlqvr.open(hlqvr.seal(Buffer.from(text))), text, name);
    assert.equal(hlqvr.open(hlqvr.seal(vmForm(text), { raw: true })), text, name);
    // node:crypto's envelopes open, in the VM's form and as Android seals
    // (four-byte sequences; U+0000 still C0 80) alike.
    assert.equal(hlqvr.open(cryptoSeal(vmForm(text))), text, name);
    const android = Buffer.from(text).toString('latin1').replaceAll('\0', '\xc0\x80');
    assert.equal(hlqvr.open(cryptoSeal(Buffer.from(android, 'latin1'))), text, name);
  }
});

test('fresh key and IV for every envelope', () => {
  const seen = new Set();
  for (let i = 0; i < 1000; i++) {
    seen.add(hlqvr.seal('same text').slice(-16));
  }
  assert.equal(seen.size, 1000);
});

test('a lone surrogate seals as _rand seals it; open refuses it, raw gives its bytes', () => {
  for (const text of ['\ud800', 'a\udc00b', 'x\ud83d', '\ude00\ud83d', 'pair 😀 then \udbff.']) {
    const envelope = hlqvr.seal(text);
    assert.deepEqual(cryptoOpen(envelope), vmForm(text));
    assert.deepEqual(hlqvr.open(envelope, { raw: true }), vmForm(text));
    assert.throws(() => hlqvr.open(envelope), { code: 'lone-surrogate', status: 4 });
  }
});

test('the fixtures open to their texts', () => {
  const want = fixtureLines('texts.txt');
  for (const name of ['device.txt', 'hotspot.txt', 'tool.txt']) {
    const lines = fixtureLines(name);
    assert.equal(lines.length, want.length, name);
    lines.forEach((envelope, i) => assert.equal(hlqvr.open(envelope), want[i], `${name}:${i + 1}`));
  }
});

test('the raw form passes bytes as they stand', () => {
  // Four-byte sequences, which a VM never hands over, seal raw and come back.
  const bytes = Buffer.from('😀', 'utf8');
  const envelope = hlqvr.seal(bytes, { raw: true });
  assert.deepEqual(cryptoOpen(envelope), bytes);
  assert.deepEqual(hlqvr.open(envelope, { raw: true }), bytes);
  assert.ok(Buffer.isBuffer(hlqvr.open(envelope, { raw: true })));
  // A Uint8Array that is not a Buffer is taken too.
  assert.equal(hlqvr.open(hlqvr.seal(new Uint8Array([104, 105]))), 'hi');
});
