'use strict';
// What the tests share: the package under test (HLQVR_NODE_PACKAGE, a folder
// holding an installed hlqvr; this checkout's node/ by default), the
// fixtures, and envelopes made and opened with node:crypto, a second
// implementation of the format.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const hlqvr = require(process.env.HLQVR_NODE_PACKAGE || path.join(__dirname, '..'));
const fixtures = path.join(__dirname, '..', '..', 'tests', 'fixtures');

function fixtureLines(name) {
  const lines = fs.readFileSync(path.join(fixtures, name), 'utf8').split('\n');
  lines.pop(); // after the last line's newline
  return lines;
}

const alnum = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const randomText = (n) => Array.from(crypto.randomBytes(n), (b) => alnum[b % 62]).join('');

// An envelope of the bytes, made with node:crypto: QVR$, the filler count,
// 1, the filler, the IV text reversed, the body (unpadded base64url of the
// AES-128-CBC ciphertext with PKCS#7 padding) and the key text.
function cryptoSeal(bytes) {
  const key = randomText(16);
  const iv = randomText(16);
  const fill = 4 + crypto.randomInt(4);
  const c = crypto.createCipheriv('aes-128-cbc', Buffer.from(key), Buffer.from(iv));
  const body = Buffer.concat([c.update(bytes), c.final()]).toString('base64url');
  return `QVR$${fill}1${randomText(fill)}${[...iv].reverse().join('')}${body}${key}`;
}

// The bytes an envelope (made by seal) holds, through node:crypto.
function cryptoOpen(envelope) {
  const fill = envelope.charCodeAt(4) - 48;
  const ivStart = 6 + fill;
  const iv = [...envelope.slice(ivStart, ivStart + 16)].reverse().join('');
  const key = envelope.slice(-16);
  const body = Buffer.from(envelope.slice(ivStart + 16, -16), 'base64url');
  const d = crypto.createDecipheriv('aes-128-cbc', Buffer.from(key), Buffer.from(iv));
  return Buffer.concat([d.update(body), d.final()]);
}

// Java's modified UTF-8 of a string, unit by unit (DataOutputStream's rule
// without its length prefix): what an app's VM hands _rand.
function vmForm(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) {
    const u = text.charCodeAt(i);
    if (u >= 1 && u <= 0x7f) {
      out.push(u);
    } else if (u <= 0x7ff) {
      out.push(0xc0 | (u >> 6), 0x80 | (u & 0x3f));
    } else {
      out.push(0xe0 | (u >> 12), 0x80 | ((u >> 6) & 0x3f), 0x80 | (u & 0x3f));
    }
  }
  return Buffer.from(out);
}

module.exports = { hlqvr, fixtures, fixtureLines, cryptoSeal, cryptoOpen, vmForm };
