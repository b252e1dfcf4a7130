// With Node.js's types, what open gives raw is their Buffer.
import { open, openMany, seal } from 'hlqvr';

const hex: string = open(seal('hi'), { raw: true }).toString('hex');
const buffers: Buffer[] = await openMany([seal('hi')], { raw: true });
if (hex !== '6869' || !Buffer.isBuffer(buffers[0])) {
  throw new Error('hlqvr with Node.js types: not a Buffer');
}
