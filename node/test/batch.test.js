'use strict';
// sealMany and openMany: order, the raw form, items that fail, and the
// event loop turning while a batch runs.

const assert = require('node:assert/strict');
const { createHook } = require('node:async_hooks');
const test = require('node:test');
const { hlqvr, cryptoOpen, vmForm } = require('./support.cjs');

// Enough items for several slices (4096 items each) and more slices than the
// pool runs at once.
const n = 50000;
const texts = Array.from({ length: n }, (_, i) => `text ${i} é😀`.repeat(1 + (i % 3)));

test('a batch keeps its items order, in both forms', async () => {
  const envelopes = await hlqvr.sealMany(texts);
  assert.equal(envelopes.length, n);
  assert.deepEqual(await hlqvr.openMany(envelopes), texts);
  for (const i of [0, 4095, 4096, n - 1]) {
    assert.deepEqual(cryptoOpen(envelopes[i]), vmForm(texts[i]));
  }
  const raw = await hlqvr.openMany(envelopes.map((e) => Buffer.from(e)), { raw: true });
  assert.deepEqual(raw[7], vmForm(texts[7]));
  assert.deepEqual(await hlqvr.openMany(envelopes, { raw: true }), raw); // Buffers from strings too
  const again = await hlqvr.sealMany(raw, { raw: true });
  assert.deepEqual(await hlqvr.openMany(again), texts);
  assert.deepEqual(await hlqvr.sealMany([]), []);
  // One item past a slice's 1 MiB of input starts a slice of its own.
  const big = ['a'.repeat(1 << 20), 'b'.repeat((1 << 20) + 1), 'c'];
  assert.deepEqual(await hlqvr.openMany(await hlqvr.sealMany(big)), big);
});

test('a failing item rejects the batch with the first failure; returnErrors keeps each in place', async () => {
  const envelopes = await hlqvr.sealMany(texts.slice(0, 20000));
  // Failures in a later slice first, then an earlier one, a wrong type last.
  envelopes[9000] = 'not one';
  envelopes[5000] = envelopes[5000].slice(0, -17) + envelopes[5000].slice(-16);
  envelopes[15000] = 7;
  await assert.rejects(hlqvr.openMany(envelopes), {
    code: 'outside-limits', status: 2, index: 5000, message: 'item 5000: outside the limits',
  });
  const results = await hlqvr.openMany(envelopes, { returnErrors: true });
  assert.equal(results[5000].code, 'outside-limits');
  assert.equal(results[9000].code, 'not-an-envelope');
  assert.ok(results[15000] instanceof TypeError);
  assert.equal(results[15000].index, 15000);
  assert.equal(results.filter((r) => r instanceof Error).length, 3);
  assert.equal(results[0], texts[0]);
  assert.equal(results[19999], texts[19999]);
  // A slice of one long envelope, which fails only once it is opened (its
  // text ends in a lone surrogate), and a short one behind it, which fails
  // at once: the batch rejects with the first item's error, not the error
  // of the first slice to finish.
  const late = [hlqvr.seal(`${'x'.repeat(8 << 20)}\ud800`), 'not one'];
  for (const batch of [late, late.map((e) => Buffer.from(e))]) {
    await assert.rejects(hlqvr.openMany(batch), { code: 'lone-surrogate', index: 0 });
  }

  // Once an item has failed, no later slice is started: of the 26 slices of
  // each batch, only those already in flight (two a pool thread) ran. The
  // failing item is a slice of its own (the long envelope after it, past a
  // slice's input, starts the next), done long before a slice of thousands.
  const started = {};
  const hook = createHook({ init: (id, type) => { started[type] = (started[type] || 0) + 1; } });
  const many = Array(100000).fill(envelopes[0]);
  many[0] = 'not one';
  many[1] = (await hlqvr.sealMany(['x'.repeat(1 << 20)]))[0];
  hook.enable();
  await assert.rejects(hlqvr.openMany(many), { index: 0 });
  await assert.rejects(hlqvr.openMany(many.map((e) => Buffer.from(e))), { index: 0 });
  hook.disable();
  const inFlight = 2 * (Number(process.env.UV_THREADPOOL_SIZE) || 4);
  const slices = started['hlqvr.batch'];
  assert.ok(slices > 0 && slices <= 2 * inFlight, `${slices} slices`);

  const sealed = await hlqvr.sealMany(['a', '', Buffer.from([0xff]), null], { returnErrors: true });
  assert.deepEqual(sealed.slice(1).map((r) => r.code), ['empty-text', 'text-not-well-formed', 'ERR_INVALID_ARG_TYPE']);
  await assert.rejects(hlqvr.sealMany(['a', 'b', '']), { code: 'empty-text', index: 2 });
});

test('bad arguments reject with a code, and never throw', async () => {
  const revoked = Proxy.revocable([], {});
  revoked.revoke();
  const badLength = new Proxy(['a'], { get: (t, k) => (k === 'length' ? -1 : t[k]) });
  const notArrays = ['text', undefined, null, new Set(['a']), 5, { length: 1, 0: 'a' },
    new Uint8Array(2), revoked.proxy, badLength];
  for (const call of [hlqvr.sealMany, hlqvr.openMany]) {
    for (const items of notArrays) {
      const p = call(items);
      assert.ok(p instanceof Promise);
      await assert.rejects(p, { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
    }
    await assert.rejects(call(['a'], 'raw'), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  }
  // A getter that throws while the batch is read rejects with its error.
  const items = ['a', 'b'];
  Object.defineProperty(items, 1, { get() { throw new Error('from the getter'); } });
  await assert.rejects(hlqvr.sealMany(items), { message: 'from the getter' });
});

test('a batch takes its items as they stand at the call', async () => {
  const texts = Array.from({ length: 20000 }, (_, i) => `text ${i}`);
  const envelopes = await hlqvr.sealMany(texts);
  const buffers = envelopes.map((e) => Buffer.from(e));
  // [what, change made to the batch once the call has returned]
  const changes = [
    ['shrunk', (a) => { a.length = 10; }],
    ['grown', (a) => a.push(...a)],
    ['emptied', (a) => a.splice(0)],
    ['items replaced', (a) => a.fill(7)],
  ];
  // Each batch: strings and Buffers, to seal and to open, plain and raw.
  const batches = [
    ['sealMany', texts], ['sealMany', texts.map((t) => Buffer.from(t))],
    ['openMany', envelopes], ['openMany', buffers],
  ];
  for (const [what, change] of changes) {
    for (const [op, items] of batches) {
      for (const raw of [false, true]) {
        const at = `${what}: ${op} of ${typeof items[0]}s, raw ${raw}`;
        const batch = items.slice();
        const p = hlqvr[op](batch, { raw });
        change(batch);
        const results = await p;
        assert.equal(results.length, texts.length, at);
        const last = op === 'sealMany' ? hlqvr.open(results.at(-1)) : String(results.at(-1));
        assert.equal(last, texts.at(-1), at);
      }
    }
  }
  // A Proxy of an array is read through its traps, once, at the call.
  const proxied = (array) => new Proxy(array, {});
  assert.deepEqual(await hlqvr.openMany(proxied(envelopes)), texts);
  assert.deepEqual((await hlqvr.openMany(proxied(buffers), { raw: true })).map(String), texts);
  assert.deepEqual(await hlqvr.openMany(await hlqvr.sealMany(proxied(buffers), { raw: true })), envelopes);
  assert.deepEqual(await hlqvr.openMany(await hlqvr.sealMany(proxied(texts))), texts);
});

test('the event loop turns while a batch runs', async () => {
  const envelopes = await hlqvr.sealMany(Array.from({ length: 300000 }, (_, i) => `${i}`.padEnd(64, '.')));
  let ticks = 0;
  const timer = setInterval(() => ticks++, 1);
  const opened = await hlqvr.openMany(envelopes);
  clearInterval(timer);
  assert.equal(opened[299999], '299999'.padEnd(64, '.'));
  assert.ok(ticks > 0, `the timer fired ${ticks} times`);
});

test('worker threads load the addon, and one ended mid-batch harms nothing', async () => {
  const { Worker } = require('node:worker_threads');
  const code = `
    const { parentPort, workerData } = require('node:worker_threads');
    const hlqvr = require(workerData);
    const texts = Array.from({ length: 100000 }, (_, i) => 'text ' + i);
    hlqvr.sealMany(texts).then((envelopes) => {
      parentPort.postMessage('sealed');
      return hlqvr.openMany(envelopes);
    }).then((opened) => parentPort.postMessage(opened[99999]));`;
  const workerData = require.resolve(process.env.HLQVR_NODE_PACKAGE || '..');
  const run = (end) => new Promise((resolve, reject) => {
    const w = new Worker(code, { eval: true, workerData });
    w.on('error', reject);
    w.on('message', (m) => (m === 'sealed' ? end && w.terminate() : resolve(m)));
    w.on('exit', () => resolve('ended'));
  });
  assert.equal(await run(true), 'ended');
  assert.equal(await run(true), 'ended');
  assert.equal(await run(false), 'text 99999');
});
