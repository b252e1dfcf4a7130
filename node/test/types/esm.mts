// An ES module consumer: named imports and the default, type-checked with
// no Node.js types against the package's declarations, then run.
import hlqvr, { inspect, libraryVersion, open, openMany, seal, sealMany } from 'hlqvr';
import type { HlqvrError, Inspection } from 'hlqvr';

const text = 'héllo wörld 😀';
const envelopes: string[] = await sealMany([text, text]);
const texts: string[] = await openMany(envelopes);
const bytes: Uint8Array = open(seal(text), { raw: true });
const report: Inspection = inspect(envelopes[0]);
const failed = (await openMany(['not one'], { returnErrors: true }))[0] as HlqvrError;
if (
  texts.join() !== [text, text].join() ||
  hlqvr.open(hlqvr.seal(text)) !== text ||
  bytes.length !== 20 ||
  !report.envelope ||
  failed.code !== 'not-an-envelope' ||
  libraryVersion !== hlqvr.libraryVersion
) {
  throw new Error('hlqvr from an ES module: not as declared');
}
