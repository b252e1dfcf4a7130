'use strict';
// hlqvr: seals texts into envelopes and opens them, through libhlqvr's C API
// (the addon). See index.d.ts for the API; index.mjs gives the same bindings
// to ES modules.

const fs = require('node:fs');
const path = require('node:path');
const { constants } = require('node:buffer');

// An Error of the package: every one it throws or rejects with has a code.
function coded(error, code) {
  error.code = code;
  return error;
}

const invalidArgument = (message) => coded(new TypeError(message), 'ERR_INVALID_ARG_TYPE');

// The addon: build/Release/hlqvr.node where the package was built from source
// (the install script builds it where no prebuilt addon loads, and
// `npm install --build-from-source` asks for it), or else the prebuilt one
// for the platform, prebuilds/<platform>-<arch>/hlqvr.node.
function loadAddon() {
  const platform = `${process.platform}-${process.arch}`;
  const files = [
    path.join(__dirname, 'build', 'Release', 'hlqvr.node'),
    path.join(__dirname, 'prebuilds', platform, 'hlqvr.node'),
  ];
  const failures = [];
  for (const file of files) {
    if (fs.existsSync(file)) {
      try {
        return require(file);
      } catch (e) {
        failures.push(`${path.relative(__dirname, file)}: ${e.message}`);
      }
    }
  }
  const why =
    failures.length > 0
      ? `its addon does not load (${failures.join('; ')})`
      : `it holds no prebuilt addon for ${platform} (only for linux-x64 and linux-arm64 with ` +
        'glibc 2.25 or later) and none was built from source';
  throw coded(
    new Error(
      `hlqvr: ${why}. Build it from the package's sources, with a C++20 compiler (cc and c++, ` +
        'or CC and CXX): run `npm rebuild hlqvr` in your project, or where install scripts are ' +
        `blocked \`node ${path.join(__dirname, 'build.js')}\``,
    ),
    'ERR_HLQVR_NO_ADDON',
  );
}

const native = loadAddon();
// The longest string V8 makes: an envelope or a text longer than that is
// refused ("outside-limits") rather than made.
native.stringLimit(constants.MAX_STRING_LENGTH);

const SEAL = 0;
const OPEN = 1;

// The options object's flag, false where there are no options.
function flag(options, name) {
  if (options === undefined || options === null) {
    return false;
  }
  if (typeof options !== 'object') {
    throw invalidArgument(`options must be an object, not ${typeof options}`);
  }
  return Boolean(options[name]);
}

// The slices of a batch in flight at once: two for each thread of libuv's
// pool (UV_THREADPOOL_SIZE, 4 unless set), so that the pool always has the
// next slice while the main thread makes a finished slice's results.
const poolSize = Math.min(1024, Math.max(1, Number(process.env.UV_THREADPOOL_SIZE) || 4));
const inFlight = 2 * poolSize;

// A slice of a batch goes to the addon as one value: a run of strings
// joined with '\n' (which keeps a lone surrogate at an item's end from
// pairing with one at the next item's start) and their lengths, or a run of
// other values as an array, whose Uint8Arrays the addon copies one after
// another. All the slice's results come back as one value (a string, or
// from a raw open a Buffer) and a table of their offsets and statuses: a
// few calls a slice instead of several an item, which is what the main
// thread's time goes on. A slice holds at most SLICE_ITEMS items, or the
// first and those after it whose strings, and the value of their results,
// stay within SLICE_UNITS UTF-16 units: V8 makes a longer string in pages of
// its own, fresh from the system, and faulting those in cost more than the
// rest of the slice (the addon bounds a run of other values by their
// bytes). An envelope is counted as at most 4/3 of its text's units and
// ENVELOPE_UNITS more. Each result is cut from the slice's value without a
// copy, so a result kept alive keeps that value (at most about SLICE_UNITS
// units) alive with it.
const SLICE_ITEMS = 4096;
const SLICE_UNITS = 120000;
const ENVELOPE_UNITS = 48;

// A lone surrogate, which UTF-8 cannot carry: a slice to seal that holds
// one goes to the addon as UTF-16 units.
const loneSurrogate = /[\ud800-\udfff]/u;

// Queues the slice of items from first, done to be called with its
// results; gives the index after it.
function queueSlice(op, raw, items, first, done) {
  const end = Math.min(items.length, first + SLICE_ITEMS);
  if (typeof items[first] !== 'string') {
    let i = first + 1;
    while (i < end && typeof items[i] !== 'string') {
      i++;
    }
    return first + native.batch(op, raw, items.slice(first, i), null, false, done);
  }
  const lengths = new Uint32Array(end - first);
  const [scale, extra] = op === SEAL ? [4 / 3, ENVELOPE_UNITS] : [1, 1];
  let units = 0;
  let i = first;
  for (; i < end; i++) {
    const v = items[i];
    if (typeof v !== 'string') {
      break;
    }
    units += scale * v.length + extra;
    if (i > first && units > SLICE_UNITS) {
      break;
    }
    lengths[i - first] = v.length;
  }
  const joined = i === first + 1 ? items[first] : items.slice(first, i).join('\n');
  const asUnits = op === SEAL && loneSurrogate.test(joined);
  native.batch(op, raw, joined, lengths.subarray(0, i - first), asUnits, done);
  return i;
}

// A batch's items as they stand at the call, in an array of their own, so
// that what the caller does to its array while the batch runs changes
// nothing: an array, or a Proxy of one, read index by index (its getters
// and traps are called here, once each). Anything else is refused.
function snapshot(items) {
  let isArray = false;
  try {
    isArray = Array.isArray(items);
  } catch {
    // a revoked Proxy
  }
  if (!isArray) {
    throw invalidArgument(`expected an array, not ${items === null ? 'null' : typeof items}`);
  }
  const n = items.length;
  if (!Number.isSafeInteger(n) || n < 0 || n > 2 ** 32 - 1) {
    throw invalidArgument(`expected an array, not one of length ${typeof n === 'number' ? n : typeof n}`);
  }
  const copy = new Array(n);
  for (let i = 0; i < n; i++) {
    copy[i] = items[i];
  }
  return copy;
}

// A batch: the addon works it a slice at a time (see queueSlice) on
// libuv's pool, a few slices at once, and the event loop turns between
// slices. The results keep the items' order. Without returnErrors the batch
// rejects with the error of its first failing item (the lowest index; no
// slice is started once an item has failed); with it, each failing item's
// error stands in its place.
function many(op, batch, options) {
  return new Promise((resolve, reject) => {
    const items = snapshot(batch);
    const raw = flag(options, 'raw');
    const returnErrors = flag(options, 'returnErrors');
    const n = items.length;
    const results = new Array(n);
    let next = 0;
    let running = 0;
    let failure = null; // the first failing item's error so far
    let thrown = null; // an exception while copying or handing back a slice

    const start = () => {
      while (running < inFlight && next < n && thrown === null) {
        if (failure !== null && !returnErrors) {
          break;
        }
        const first = next;
        // The slice's results cut out of value at the table's offsets, and
        // an Error for each item that failed: kept in its place with
        // returnErrors, and otherwise the end of what is made.
        const done = (error, value, table) => {
          running--;
          if (error !== undefined) {
            thrown = thrown === null ? error : thrown;
          } else {
            const count = (table.byteLength - 8) / 12;
            const offsets = new Float64Array(table, 0, count + 1);
            const statuses = new Int32Array(table, 8 * (count + 1), count);
            const text = typeof value === 'string';
            for (let i = 0; i < count; i++) {
              if (statuses[i] === 0) {
                if (failure === null || returnErrors) {
                  results[first + i] = text
                    ? value.slice(offsets[i], offsets[i + 1])
                    : value.subarray(offsets[i], offsets[i + 1]);
                }
                continue;
              }
              const e = native.error(statuses[i], first + i);
              if (failure === null || first + i < failure.index) {
                failure = e;
              }
              if (!returnErrors) {
                break;
              }
              results[first + i] = e;
            }
          }
          start();
        };
        try {
          next = queueSlice(op, raw, items, first, done);
          running++;
        } catch (e) {
          thrown = e;
        }
      }
      if (running === 0) {
        if (thrown !== null) {
          reject(thrown);
        } else if (failure !== null && !returnErrors) {
          reject(failure);
        } else {
          resolve(results);
        }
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
