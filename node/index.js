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
// addon's many takes the slice from there).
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

// A batch: the addon works it a slice at a time (at most 4096 items or 1 MiB
// of input each; openMany's strings as above) on libuv's pool, a few slices
// at once, and the event loop turns between slices. The results keep the
// items' order. Without returnErrors the batch rejects with the error of its
// first failing item (the lowest index; no slice is started once an item has
// failed); with it, each failing item's error stands in its place.
function many(op, batch, options) {
  return new Promise((resolve, reject) => {
    const items = snapshot(batch);
    const raw = flag(options, 'raw');
    const returnErrors = flag(options, 'returnErrors');
    const n = items.length;
    const slices = []; // each slice's results, by its first index
    let next = 0;
    let running = 0;
    let failure = null; // the first failing item's error so far
    let thrown = null; // an exception while copying a slice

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
