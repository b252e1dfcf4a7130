'use strict';
// No memory grows over many calls, failures among them, one at a time and in
// batches. A file of its own, so that its process has not freed (and kept)
// the memory of other tests, which a leak would take up unseen.

const assert = require('node:assert/strict');
const test = require('node:test');
const v8 = require('node:v8');
const vm = require('node:vm');
const { hlqvr } = require('./support.cjs');

// Not under AddressSanitizer, whose quarantine holds freed memory back.
const sanitized = Boolean(process.env.HLQVR_SANITIZED);

test('no memory grows over many calls', { skip: sanitized && 'sanitized' }, async () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const text = 'x'.repeat(1000);
  const envelope = hlqvr.seal(text);
  const round = async (count) => {
    for (let i = 0; i < count; i++) {
      hlqvr.open(hlqvr.seal(text));
      hlqvr.open(envelope, { raw: true });
      hlqvr.inspect(envelope);
      try {
        hlqvr.open(envelope.slice(1));
      } catch {
        // not an envelope
      }
    }
    for (let i = 0; i < count / 5000; i++) {
      const batch = Array(5000).fill(envelope);
      batch[1] = 'bad';
      await hlqvr.openMany(await hlqvr.sealMany(batch.slice(2)));
      await hlqvr.openMany(batch, { returnErrors: true });
      await assert.rejects(hlqvr.openMany(batch));
    }
    // V8 hands the pages a collection frees back to the system from a
    // thread of its own: the RSS is read once that has had its turn.
    gc();
    await new Promise((resolve) => setTimeout(resolve, 100));
    gc();
    return process.memoryUsage().rss;
  };
  // Five calls an item, one in five failing: 200,000 calls a round. The
  // first two rounds grow V8's heap and the allocator's arenas to what the
  // calls need, which they keep; the growth over the next two is what the
  // calls leave behind, where a leaked envelope or text per call, or a
  // slice's block per slice, would be hundreds of MB.
  await round(40000);
  const before = await round(40000);
  const after = await round(40000).then(() => round(40000));
  assert.ok(after - before < 64 << 20, `RSS grew by ${((after - before) / 1048576).toFixed(1)} MiB`);
});
