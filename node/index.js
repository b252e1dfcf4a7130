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

// A slice of a batch goes to the addon as one array: of chunks of strings,
// each its strings joined with '\n' (which keeps a lone surrogate at an
// item's end from pairing with one at the next item's start), and the
// strings' lengths; or of other values, whose Uint8Arrays the addon copies
// one after another. All the slice's results come back in a few values
// (strings, or from a raw open Buffers): where every item gave a string
// and none holds a line feed, each value is its results joined with line
// feeds, which split() cuts apart in one call; otherwise with a table of
// their offsets and statuses. A few calls a slice instead of several an
// item, which is what the main thread's time goes on. A slice holds at most SLICE_ITEMS items,
// or the first and those after it within SLICE_UNITS UTF-16 units (the
// addon bounds a run of other values by their bytes alike), in chunks of
// at most CHUNK_UNITS: V8 makes a longer string in pages of its own, fresh
// from the system, and faulting those in cost more than the rest of the
// slice (the addon cuts the results into pieces alike). Each result is cut
// from its piece without a copy, so a result kept alive keeps that piece
// (at most about 120,000 bytes) alive with it.
const SLICE_ITEMS = 4096;
const SLICE_UNITS = 1 << 20;
const CHUNK_UNITS = 120000;

// A lone surrogate, which UTF-8 cannot carry: a slice to seal that holds
// one goes to the addon as UTF-16 units.
const loneSurrogate = /[\ud800-\udfff]/u;

// Queues the slice of items from first, done to be called with its
// results; gives the index after it.
function queueSlice(op, raw, items, first, most, done) {
  const end = Math.min(items.length, first + most);
  if (typeof items[first] !== 'string') {
    let i = first + 1;
    while (i < end && typeof items[i] !== 'string') {
      i++;
    }
    return first + native.batch(op, raw, items.slice(first, i), null, false, done);
  }
  const lengths = new Uint32Array(end - first);
  const chunks = [];
  let asUnits = false;
  let total = 0;
  let i = first;
  while (i < end && typeof items[i] === 'string' && (i === first || total + items[i].length < SLICE_UNITS)) {
    const start = i;
    let units = 0;
    for (; i < end; i++) {
      const v = items[i];
      if (typeof v !== 'string') {
        break;
      }
      units += v.length + 1;
      if (i > start && units > CHUNK_UNITS) {
        break;
      }
      lengths[i - first] = v.length;
    }
    const chunk = i === start + 1 ? items[start] : items.slice(start, i).join('\n');
    asUnits = asUnits || (op === SEAL && loneSurrogate.test(chunk));
    chunks.push(chunk);
    total += chunk.length + 1;
  }
  native.batch(op, raw, chunks, lengths.subarray(0, i - first), asUnits, done);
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
    // Each slice's results in an array of their own, in the slices' order,
    // put together once every slice is done.
    const parts = [];
    // Slices small enough that a batch of a few thousand items still keeps
    // every thread of the pool busy and the main thread making one slice
    // while the pool works the others: two a pool thread. Each slice costs
    // the main thread a wake-up of a pool thread and a callback, which
    // smaller slices would pay more often.
    const sliceItems = Math.min(SLICE_ITEMS, Math.max(256, Math.ceil(n / inFlight)));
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
        const slice = parts.length;
        parts.push(null);
        // The slice's results: split out of its pieces where the addon
        // laid them out for it (no table), else cut out of them at the
        // table's offsets, with an Error for each item that failed: kept in
        // its place with returnErrors, and otherwise the end of what is made.
        const done = (error, table, values) => {
          running--;
          if (error !== undefined) {
            thrown = thrown === null ? error : thrown;
          } else if (table === null) {
            parts[slice] = joinParts(values.map((value) => value.split('\n')));
          } else {
            const head = new Float64Array(table, 0, 2);
            const count = head[0];
            const offsets = new Float64Array(table, 16, count + 1);
            const firsts = new Float64Array(table, 8 * (count + 3), head[1] + 1);
            const statuses = new Int32Array(table, 8 * (2 * count + 4), count);
            const text = typeof values[0] === 'string';
            const part = new Array(count);
            let piece = 0;
            let value = values[0];
            let base = 0;
            for (let i = 0; i < count; i++) {
              if (i === firsts[piece + 1]) {
                piece++;
                value = values[piece];
                base = offsets[i];
              }
              if (statuses[i] === 0) {
                if (failure === null || returnErrors) {
                  part[i] = text
                    ? value.slice(offsets[i] - base, offsets[i + 1] - base)
                    : value.subarray(offsets[i] - base, offsets[i + 1] - base);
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
              part[i] = e;
            }
            parts[slice] = part;
          }
          start();
        };
        try {
          next = queueSlice(op, raw, items, first, sliceItems, done);
          running++;
        } catch (e) {
          parts.pop();
          thrown = e;
        }
      }
      if (running === 0) {
        if (thrown !== null) {
          reject(thrown);
        } else if (failure !== null && !returnErrors) {
          reject(failure);
        } else {
          resolve(joinParts(parts));
        }
      }
    };
    start();
  });
}

// Arrays one after another, in one array: the slices' results, or a slice's
// pieces split.
function joinParts(parts) {
  if (parts.length === 1) {
    return parts[0];
  }
  let results = [];
  for (let p = 0; p < parts.length; p += 1024) {
    results = results.concat(...parts.slice(p, p + 1024));
  }
  return results;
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
