// A CommonJS consumer: named imports (compiled to require) and the whole
// module, type-checked with no Node.js types, then run.
import { MAX_TEXT_BYTES, open, openMany, seal, sealMany } from 'hlqvr';
import hlqvr = require('hlqvr');

const text = 'héllo wörld 😀';
sealMany([text, text], { raw: false })
  .then((envelopes: string[]) => openMany(envelopes))
  .then((texts: string[]) => {
    const bytes: Uint8Array = hlqvr.open(seal(text), { raw: true });
    if (texts.join() !== [text, text].join() || open(hlqvr.seal(text)) !== text ||
        bytes.length !== 20 || MAX_TEXT_BYTES !== hlqvr.MAX_TEXT_BYTES) {
      throw new Error('hlqvr from CommonJS: not as declared');
    }
  });
