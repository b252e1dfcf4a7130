'use strict';
// A batch's strings go to the addon joined into one string a slice, its
// Uint8Arrays one after another, and their results come back as one value a
// slice: every item must still seal or open, or fail, exactly as seal and
// open give it on their own, wherever it falls in a slice.

const assert = require('node:assert/strict');
const test = require('node:test');
const { hlqvr, cryptoSeal } = require('./support.cjs');

const ascii = hlqvr.seal('plain ASCII text');
const wide = hlqvr.seal('héllo 中文 😀');
const crypto = cryptoSeal(Buffer.from('sealed by node:crypto'));

// Items that could put the split of a joined slice out of step: line breaks
// (the joiner), a surrogate pair cut in two across items, lone surrogates,
// U+0000, non-ASCII that is no envelope, an empty string, and one item
// longer than a slice's units on its own.
const items = [
  ascii,
  `${ascii}\n`,
  `\n${ascii}`,
  'a\nb',
  '\n',
  '',
  wide,
  `${ascii}\ud83d`,
  `\ude00${ascii}`,
  '\ud83d',
  '\ude00',
  `é${ascii}`,
  '😀',
  `${ascii.slice(0, 20)}\0${ascii.slice(21)}`,
  'not one',
  crypto,
  hlqvr.seal('x'.repeat(200000)),
  hlqvr.seal('中'.repeat(50000)),
  ascii,
];

// What open gives for an item, as a batch gives it at index.
function expected(item, index) {
  try {
    return hlqvr.open(item);
  } catch (e) {
    return { code: e.code, status: e.status, index, message: `item ${index}: ${e.message}` };
  }
}

function actual(result) {
  return result instanceof Error
    ? { code: result.code, status: result.status, index: result.index, message: result.message }
    : result;
}

test('openMany gives each item what open gives it, across slices', async () => {
  // Copies starting at each place in the table, which cross slices by units,
  // and a run of plain envelopes among them, which crosses them by items.
  const many = [];
  for (let copy = 0; copy < 2 * items.length; copy++) {
    many.push(...items.slice(copy % items.length), ...items.slice(0, copy % items.length));
    if (copy === items.length) {
      many.push(...Array(5000).fill(ascii));
    }
  }
  const results = await hlqvr.openMany(many, { returnErrors: true });
  assert.equal(results.length, many.length);
  for (let i = 0; i < many.length; i++) {
    assert.deepEqual(actual(results[i]), expected(many[i], i), `item ${i}`);
  }
  const good = many.filter((item) => !(expected(item, 0) instanceof Object));
  assert.deepEqual(await hlqvr.openMany(good), good.map((item) => hlqvr.open(item)));
});

test('strings mixed with Buffers and other values, and the first failure', async () => {
  const mixed = [ascii, Buffer.from(wide), wide, 7, ascii, 'not one', Buffer.from('no'), wide];
  const results = await hlqvr.openMany(mixed, { returnErrors: true });
  assert.deepEqual(results.slice(0, 3), [hlqvr.open(ascii), hlqvr.open(wide), hlqvr.open(wide)]);
  assert.ok(results[3] instanceof TypeError);
  assert.equal(results[3].index, 3);
  assert.equal(results[4], hlqvr.open(ascii));
  assert.deepEqual([results[5].code, results[5].index], ['not-an-envelope', 5]);
  assert.deepEqual([results[6].code, results[6].index], ['not-an-envelope', 6]);
  assert.equal(results[7], hlqvr.open(wide));
  await assert.rejects(hlqvr.openMany(mixed), { name: 'TypeError', index: 3 });
  await assert.rejects(hlqvr.openMany(mixed.slice(4)), {
    code: 'not-an-envelope', status: 1, index: 1, message: 'item 1: not an envelope',
  });
  // The first failure by index, not by which slice ended first.
  const late = Array(10000).fill(ascii);
  late[9999] = 'not one';
  late[2] = '';
  late[3] = 'not one';
  await assert.rejects(hlqvr.openMany(late), { index: 2 });
});

// What seal gives a text, as bytes: the VM's form it holds (envelopes
// differ from one sealing to the next).
const sealedForm = (envelope) => hlqvr.open(envelope, { raw: true });

test('sealMany seals each text as seal does, whatever its form and neighbours', async () => {
  // Texts whose UTF-8 and VM forms differ (U+0000, a supplementary
  // character), line breaks (the joiner among them), Buffers between
  // strings; and lone surrogates at items' ends, which must not pair with
  // their neighbours, in a batch of their own and in one with the others.
  const texts = ['x\0y', 'héllo 中文 😀', 'a\nb\r', '\n', Buffer.from('bytes é'), 'plain', '😀'];
  // Enough of them that their envelopes outgrow the first block they are
  // gathered in.
  const lone = ['a\ud83d', '\ude00b', '\ud800', 'ok', ...Array(100).fill(`${'x'.repeat(60)}\udc00`)];
  for (const batch of [texts, lone, [...lone, ...texts]]) {
    for (const raw of [false, true]) {
      const sealed = await hlqvr.sealMany(batch, { raw });
      assert.equal(sealed.length, batch.length);
      for (let i = 0; i < batch.length; i++) {
        assert.deepEqual(sealedForm(sealed[i]), sealedForm(hlqvr.seal(batch[i], { raw })), `item ${i}, raw ${raw}`);
      }
    }
  }
  const whole = texts.filter((t) => typeof t === 'string');
  assert.deepEqual(await hlqvr.openMany(await hlqvr.sealMany(whole, { raw: true })), whole);
});

test('a raw openMany gives each text as a Buffer of its own bytes', async () => {
  const texts = ['first', 'é', 'x\0y', '😀', 'last'];
  const envelopes = await hlqvr.sealMany(texts);
  for (const batch of [envelopes, envelopes.map((e) => Buffer.from(e)), [envelopes[0], Buffer.from(envelopes[1]), ...envelopes.slice(2)]]) {
    const opened = await hlqvr.openMany(batch, { raw: true });
    assert.deepEqual(opened, envelopes.map((e) => hlqvr.open(e, { raw: true })));
    assert.ok(opened.every((b) => Buffer.isBuffer(b)));
    opened[0].fill(0); // its neighbours keep their bytes
    assert.equal(String(opened[1]), 'é');
  }
});
