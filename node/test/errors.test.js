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

test('a text whose envelope would pass the longest string V8 makes is refused', async () => {
  // A rope: the check comes before the string is ever copied.
  const huge = 'x'.repeat(420e6);
  assert.throws(() => hlqvr.seal(huge), { code: 'outside-limits', status: 2 });
  await assert.rejects(hlqvr.sealMany(['a', huge]), { code: 'outside-limits', status: 2, index: 1 });
});

test('results that would pass the longest string are refused at the boundary', async () => {
  // In a worker, whose addon is told a limit of 109 units: the longest
  // envelope of a text of 47 bytes (45 characters and 64 of body), whatever
  // its filler (4 to 7 characters, drawn for each envelope); 48 bytes take
  // 86 of body. Each case, run 32 times, gives 'ok' or its error's code.
  const { Worker } = require('node:worker_threads');
  const code = `
    const { parentPort, workerData } = require('node:worker_threads');
    const hlqvr = require(workerData);
    const wide = hlqvr.seal('y'.repeat(110));
    const fits = hlqvr.seal('y'.repeat(109));
    const addon = Object.keys(require.cache).find((file) => file.endsWith('.node'));
    const limit = (n, f) => () => { require(addon).stringLimit(n); return f(); };
    const outcome = (f) => Promise.resolve().then(f).then(() => 'ok', (e) => e.code);
    const cases = {
      'seal 47, limit 108': limit(108, () => hlqvr.seal('x'.repeat(47))),
      'seal 47, a Buffer, limit 108': limit(108, () => hlqvr.seal(Buffer.from('x'.repeat(47)))),
      'seal 47': limit(109, () => hlqvr.seal('x'.repeat(47))),
      'seal 48': () => hlqvr.seal('x'.repeat(48)),
      'seal 48, a Buffer': () => hlqvr.seal(Buffer.from('x'.repeat(48))),
      'seal 48, raw': () => hlqvr.seal(Buffer.from('x'.repeat(48)), { raw: true }),
      'sealMany 48': () => hlqvr.sealMany(['x', 'x'.repeat(48)]),
      'sealMany 48, a Buffer': () => hlqvr.sealMany([Buffer.from('x'.repeat(48))]),
      'open 109': () => hlqvr.open(fits),
      'open 110': () => hlqvr.open(wide),
      'open 110, raw': () => hlqvr.open(wide, { raw: true }),
      'openMany 110': () => hlqvr.openMany([fits, wide]),
      'openMany 110, a Buffer': () => hlqvr.openMany([Buffer.from(wide)]),
    };
    (async () => {
      const codes = {};
      for (const [what, f] of Object.entries(cases)) {
        const each = new Set();
        for (let i = 0; i < 32; i++) {
          each.add(await outcome(f));
        }
        codes[what] = [...each].join();
      }
      parentPort.postMessage(codes);
    })();`;
  const workerData = require.resolve(process.env.HLQVR_NODE_PACKAGE || '..');
  const codes = await new Promise((resolve, reject) => {
    const w = new Worker(code, { eval: true, workerData });
    w.on('message', resolve);
    w.on('error', reject);
  });
  const refused = 'outside-limits';
  assert.deepEqual(codes, {
    'seal 47, limit 108': refused, 'seal 47, a Buffer, limit 108': refused, 'seal 47': 'ok', 'seal 48': refused, 'seal 48, a Buffer': refused, 'seal 48, raw': refused,
    'sealMany 48': refused, 'sealMany 48, a Buffer': refused,
    'open 109': 'ok', 'open 110': refused, 'open 110, raw': 'ok',
    'openMany 110': refused, 'openMany 110, a Buffer': refused,
  });
});
