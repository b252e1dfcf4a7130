'use strict';
// hlqvr: seals texts into envelopes and opens them, through libhlqvr's C API
// (the addon, build/Release/hlqvr.node). See index.d.ts for the API.

const native = require('./build/Release/hlqvr.node');

const SEAL = 0;
const OPEN = 1;

// The options object's flag, false where there are no options.
function flag(options, name) {
  if (options === undefined || options === null) {
    return false;
  }
  if (typeof options !== 'object') {
    const e = new TypeError(`options must be an object, not ${typeof options}`);
    e.code = 'ERR_INVALID_ARG_TYPE';
    throw e;
  }
  return Boolean(options[name]);
}

// The slices of a batch in flight at once: two for each thread of libuv's
// pool (UV_THREADPOOL_SIZE, 4 unless set), so that the pool always has the
// next slice while the main thread makes a finished slice's results.
const poolSize = Math.min(1024, Math.max(1, Number(process.env.UV_THREADPOOL_SIZE) || 4));
const inFlight = 2 * poolSize;

// A batch: the addon works it a slice at a time (at most 4096 items or 1 MiB
// of input each) on libuv's pool, a few slices at once, and the event loop
// turns between slices. The results keep the items' order. Without
// returnErrors the batch rejects with the error of its first failing item
// (the lowest index; no slice is started once an item has failed); with it,
// each failing item's error stands in its place.
function many(op, items, options) {
  return new Promise((resolve, reject) => {
    if (!Array.isArray(items)) {
      const e = new TypeError(`expected an array, not ${typeof items}`);
      e.code = 'ERR_INVALID_ARG_TYPE';
      throw e;
    }
    const raw = flag(options, 'raw');
    const returnErrors = flag(options, 'returnErrors');
    const n = items.length;
    const slices = []; // each slice's results, by its first index
    let next = 0;
    let running = 0;
    let failure = null; // the first failing item's error so far
    let thrown = null; // an exception while copying a slice (a getter's)

    const finish = () => {
      if (thrown !== null) {
        reject(thrown);
      } else if (failure !== null && !returnErrors) {
        reject(failure);
      } else {
        const results = [];
        for (const first of Object.keys(slices)) {
          for (const r of slices[first]) {
            results.push(r);
          }
        }
        resolve(results);
      }
    };
    const start = () => {
      while (running < inFlight && next < n && thrown === null) {
        if (failure !== null && !returnErrors) {
          break;
        }
        const first = next;
        const done = (error, results) => {
          running--;
          if (error !== undefined && (failure === null || !(failure.index < error.index))) {
            failure = error;
          }
          slices[first] = results;
          start();
        };
        try {
          next = native.many(op, items, first, raw, returnErrors, done);
          running++;
        } catch (e) {
          thrown = e;
        }
      }
      if (running === 0) {
        finish();
      }
    };
    start();
  });
}

module.exports = {
  seal: (text, options) => native.seal(text, flag(options, 'raw')),
  open: (envelope, options) => native.open(envelope, flag(options, 'raw')),
  inspect: (envelope) => native.inspect(envelope),
  sealMany: (texts, options) => many(SEAL, texts, options),
  openMany: (envelopes, options) => many(OPEN, envelopes, options),
  libraryVersion: native.libraryVersion,
  MAX_TEXT_BYTES: native.MAX_TEXT_BYTES,
};
