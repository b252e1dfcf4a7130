// The declarations of index.mjs: those of index.d.ts, whose bindings it
// exports under their names, and the whole as the default export.
import hlqvr from './index.js';

export * from './index.js';
export default hlqvr;
