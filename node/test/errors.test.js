'use strict';
// Every status a caller can meet, as an Error with the C API's name, number
// and text; and the values that are neither strings nor Uint8Arrays.

const assert = require('node:assert/strict');
const test = require('node:test');
const { hlqvr, cryptoSeal } = require('./support.cjs');

const good = hlqvr.seal('hello');
const bytes = (...b) => Buffer.from(b);

// [what, call, code, status, message]
const failures = [
  ['open: not QVR$', () => hlqvr.open('hello'), 'not-an-envelope', 1, 'not an envelope'],
  ['open: empty', () => hlqvr.open(''), 'not-an-envelope', 1, 'not an envelope'],
  ['open: a NUL inside', () => hlqvr.open(good.slice(0, 20) + '\0' + good.slice(21)), 'not-an-envelope', 1, 'not an envelope'],
  ['open: body cut short', () => hlqvr.open(good.slice(0, -17) + good.slice(-16)), 'outside-limits', 2, 'outside the limits'],
  ['open: not a byte of the VM form', () => hlqvr.open(cryptoSeal(bytes(0xff))), 'text-not-well-formed', 3, 'text not well-formed'],
  ['open: a lone surrogate', () => hlqvr.open(cryptoSeal(bytes(0x61, 0xed, 0xa0, 0x80))), 'lone-surrogate', 4, 'text holds a lone surrogate'],
  ['seal: empty string', () => hlqvr.seal(''), 'empty-text', 5, 'empty text'],
  ['seal: empty Buffer, raw', () => hlqvr.seal(Buffer.alloc(0), { raw: true }), 'empty-text', 5, 'empty text'],
  ['seal: bytes that are not UTF-8', () => hlqvr.seal(bytes(0x61, 0xff)), 'text-not-well-formed', 3, 'text not well-formed'],
  ['seal: UTF-8 of a surrogate', () => hlqvr.seal(bytes(0xed, 0xa0, 0x80)), 'text-not-well-formed', 3, 'text not well-formed'],
  ['seal: raw, a NUL byte', () => hlqvr.seal(bytes(0x61, 0), { raw: true }), 'text-not-well-formed', 3, 'text not well-formed'],
];

test('each status is an Error with its name, number and text', () => {
  for (const [what, call, code, status, message] of failures) {
    assert.throws(call, (e) => {
      assert.ok(e instanceof Error, what);
      assert.deepEqual({ code: e.code, status: e.status, message: e.message, index: e.index },
        { code, status, message, index: undefined }, what);
      return true;
    }, what);
  }
});

test('inspect reports a damaged envelope rather than failing', () => {
  assert.equal(hlqvr.inspect('hello').opens, 'not-an-envelope');
  // Key bytes outside printable ASCII, and a backslash, as the tool shows them.
  const key = hlqvr.inspect(good.slice(0, -2) + '\\\x7f').key_text;
  assert.equal(key, good.slice(-16, -2) + '\\x5c\\x7f');
  assert.equal(hlqvr.inspect(cryptoSeal(bytes(0x61, 0xed, 0xa0, 0x80))).text, 'lone-surrogate');
});

test('values that are neither strings nor Uint8Arrays are TypeErrors', () => {
  const wrong = [undefined, null, 42, {}, [], new Uint16Array(2), new ArrayBuffer(2), Symbol('x')];
  for (const call of [hlqvr.seal, hlqvr.open, hlqvr.inspect]) {
    for (const value of wrong) {
      assert.throws(() => call(value), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
    }
  }
  assert.throws(() => hlqvr.seal('x', 'raw'), { name: 'TypeError' });
  assert.throws(() => hlqvr.open(good, 1), { name: 'TypeError' });
});
