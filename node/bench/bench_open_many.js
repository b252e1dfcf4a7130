'use strict';
// The Node.js package's open rate, against the C API's on one thread and
// node:crypto doing the same work.
//
//   node bench_open_many.js ENVELOPES CORE_RATE MODE...
//
// ENVELOPES holds one envelope per line; CORE_RATE is the C API's open rate
// on one thread over the same file (envelopes/s). Modes: openMany (one call
// over all), openMany10k (calls of 10,000, one after another), open (one
// call each), crypto (node:crypto: the fields cut out, the body from
// base64url, AES-128-CBC with createDecipheriv, the text from UTF-8). Each
// is the best of three passes. openMany runs on libuv's pool, whose size
// (UV_THREADPOOL_SIZE) the caller sets; its rate is also given per thread.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const hlqvr = require(process.env.HLQVR_NODE_PACKAGE || path.join(__dirname, '..'));

function cryptoOpen(envelope) {
  const ivStart = 6 + envelope.charCodeAt(4) - 48;
  const iv = Buffer.from(envelope.slice(ivStart, ivStart + 16), 'latin1').reverse();
  const key = Buffer.from(envelope.slice(-16), 'latin1');
  const body = Buffer.from(envelope.slice(ivStart + 16, -16), 'base64url');
  const d = crypto.createDecipheriv('aes-128-cbc', key, iv);
  return Buffer.concat([d.update(body), d.final()]).toString('utf8');
}

async function bestOf3(work) {
  let best = Infinity;
  for (let pass = 0; pass < 3; pass++) {
    const t0 = process.hrtime.bigint();
    await work();
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  return best;
}

async function main() {
  const [file, coreRate, ...modes] = process.argv.slice(2);
  const envelopes = fs.readFileSync(file, 'latin1').split('\n');
  envelopes.pop();
  const n = envelopes.length;
  const threads = Number(process.env.UV_THREADPOOL_SIZE) || 4;
  const check = (texts) => {
    if (texts.length !== n || texts[n - 1] !== hlqvr.open(envelopes[n - 1])) {
      throw new Error('wrong texts');
    }
  };
  const work = {
    openMany: async () => check(await hlqvr.openMany(envelopes)),
    openMany10k: async () => {
      for (let i = 0; i < n; i += 10000) {
        await hlqvr.openMany(envelopes.slice(i, i + 10000));
      }
    },
    open: () => {
      for (let i = 0; i < n; i++) {
        hlqvr.open(envelopes[i]);
      }
    },
    crypto: () => {
      for (let i = 0; i < n; i++) {
        cryptoOpen(envelopes[i]);
      }
    },
  };
  if (cryptoOpen(envelopes[0]) !== hlqvr.open(envelopes[0])) {
    throw new Error('node:crypto and hlqvr disagree');
  }
  for (const mode of modes) {
    const rate = n / (await bestOf3(work[mode]));
    const pool = mode.startsWith('openMany') ? `, ${threads} pool thread(s)` : '';
    const perThread = mode.startsWith('openMany')
      ? `, per thread ${(rate / threads / coreRate).toFixed(2)} of the core`
      : '';
    console.log(`${mode}${pool}: ${rate.toFixed(0)} envelopes/s, ` +
      `${(rate / coreRate).toFixed(2)} of the core${perThread}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
