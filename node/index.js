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

// A slice of strings to open goes to the addon as one string, the items
// joined with '\n', and their lengths; its texts come back as one string and
// a table of their offsets and statuses. That is a few calls a slice instead
// of several an item, which is what the main thread's time goes on. A slice
// holds at most SLICE_ITEMS items, or the first and those after it within
// SLICE_UNITS UTF-16 units. Each text is a slice of the slice's string
// (cut from it without a copy), so a text kept alive keeps that string (at
// most about SLICE_UNITS units) alive with it.
const SLICE_ITEMS = 4096;
const SLICE_UNITS = 120000;

// The slice of strings from items[first]: the index after it, having
// queued the slice; or first where items[first] is not a string (the
// addon's many takes the slice from there). The item that ends a slice is
// read again by the next one (a getter on its index is called twice).
function openJoined(items, first, done) {
  const end = Math.min(items.length, first + SLICE_ITEMS);
  const lengths = new Uint32Array(end - first);
  const strings = [];
  let units = 0;
  let i = first;
  for (; i < end; i++) {
    const v = items[i];
    if (typeof v !== 'string' || (i > first && units + v.length > SLICE_UNITS)) {
      break;
    }
    lengths[i - first] = v.length;
    units += v.length + 1;
    strings.push(v);
  }
  if (i === first) {
    return first;
  }
  native.openJoined(strings.join('\n'), lengths, i - first, done);
  return i;
}

// A batch: the addon works it a slice at a time (at most 4096 items or 1 MiB
// of input each; openMany's strings as above) on libuv's pool, a few slices
// at once, and the event loop turns between slices. The results keep the
// items' order. Without returnErrors the batch rejects with the error of its
// first failing item (the lowest index; no slice is started once an item has
// failed); with it, each failing item's error stands in its place.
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
          results.push(...slices[first]); // at most SLICE_ITEMS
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
        // The texts of a joined slice, as the addon's many gives them: an
        // item that failed is its Error with returnErrors, and otherwise
        // ends the slice's results.
        const joinedDone = (error, texts, table) => {
          if (error !== undefined) {
            running--;
            thrown = thrown === null ? error : thrown;
            slices[first] = [];
            start();
            return;
          }
          const count = (table.byteLength / 4 - 1) / 2;
          const offsets = new Uint32Array(table, 0, count + 1);
          const statuses = new Int32Array(table, 4 * (count + 1), count);
          const results = new Array(count);
          let sliceFailure;
          for (let i = 0; i < count; i++) {
            if (statuses[i] === 0) {
              results[i] = texts.slice(offsets[i], offsets[i + 1]);
            } else {
              const e = native.error(statuses[i], first + i);
              if (sliceFailure === undefined) {
                sliceFailure = e;
              }
              if (!returnErrors) {
                break;
              }
              results[i] = e;
            }
          }
          done(sliceFailure, results);
        };
        try {
          next = op === OPEN && !raw ? openJoined(items, first, joinedDone) : first;
          if (next === first) {
            next = native.many(op, items, first, raw, returnErrors, done);
          }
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
