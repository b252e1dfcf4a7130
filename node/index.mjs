// hlqvr for ES modules: the bindings of the CommonJS package (index.js) under
// their names, and the whole of it as the default export.
import hlqvr from './index.js';

export const { seal, open, inspect, sealMany, openMany, libraryVersion, MAX_TEXT_BYTES } = hlqvr;
export default hlqvr;
