/**
 * hlqvr: seals texts into envelopes and opens them, through libhlqvr's C API.
 *
 * An envelope obscures a text, it does not protect it: its key and IV travel
 * inside it and it carries no integrity check.
 *
 * Texts: a JS string is sealed as an Android app's VM would seal the same
 * String (its UTF-16 units in the VM's form, modified UTF-8), so an app's
 * `_free` gives back the very same string, lone surrogates included. A
 * `Uint8Array` (a `Buffer`) given to `seal` is UTF-8, or with `raw` the VM's
 * form as it stands. `open` gives a string, or with `raw` a `Buffer` of the
 * VM's form; a text holding a lone surrogate, which UTF-8 cannot carry, opens
 * to the error `"lone-surrogate"` unless `raw`.
 *
 * The declarations need no `@types/node`: where a program has Node.js's
 * types, what `open` gives with `raw` is their `Buffer`, and otherwise a
 * `Uint8Array` (which a `Buffer` is).
 */

/** Node.js's `Buffer` where the program has Node.js's types, else `Uint8Array`. */
export type NodeBuffer = typeof globalThis extends { Buffer: { alloc(...args: any[]): infer B } }
  ? B
  : Uint8Array;

/** The C API's status names (`hlqvr_status_name`), stable across versions. */
export type StatusName =
  | 'not-an-envelope'
  | 'outside-limits'
  | 'text-not-well-formed'
  | 'lone-surrogate'
  | 'empty-text'
  | 'out-of-memory'
  | 'invalid-argument';

/**
 * A failure of the C API: `message` is the status's text (after `"item N: "`
 * for a batch's item), `code` its name, `status` its number (`hlqvr_status`),
 * and `index` a batch item's index. `"outside-limits"` is also what a text
 * gets whose envelope would be longer than the longest string V8 makes
 * (`buffer.constants.MAX_STRING_LENGTH`), and an envelope whose text would.
 * A value that is neither a string nor a `Uint8Array`, and a batch that is
 * not an array, give a `TypeError` with `code` `"ERR_INVALID_ARG_TYPE"` (and
 * `index` for a batch's item) instead.
 */
export interface HlqvrError extends Error {
  code: StatusName;
  status: number;
  index?: number;
}

/**
 * Every other error the package throws or rejects with has a `code` too:
 * `"ERR_INVALID_ARG_TYPE"` (a `TypeError`, above), `"ERR_HLQVR_NO_ADDON"`
 * (loading the package: no addon loads; its message says how to build one)
 * and `"ERR_HLQVR_NODE_API"` (a Node-API call failed). An exception thrown
 * by the caller's own code while a batch's array is read (a getter, a
 * Proxy's trap) is passed on as it is.
 */
export type ErrorCode = StatusName | 'ERR_INVALID_ARG_TYPE' | 'ERR_HLQVR_NO_ADDON' | 'ERR_HLQVR_NODE_API';

export interface Options {
  /** Take and give the enveloped bytes (the VM's form) as they are. */
  raw?: boolean;
}

export interface BatchOptions extends Options {
  /**
   * Put each failing item's error (an `HlqvrError`, or a `TypeError` for an
   * item of the wrong type) in its place among the results and resolve.
   * Without it the batch rejects with the error of the first failing item
   * (the lowest index), and no more of the batch is started after one fails.
   */
  returnErrors?: boolean;
}

/** An envelope field by field: the keys, types and names of `hlqvr inspect --json`. */
export interface Inspection {
  /** Length, magic and version digit pass. */
  envelope: boolean;
  filler_count: number;
  /** The IV text, body and key text lie inside it. */
  fields_inside: boolean;
  /** The IV as the cipher uses it; bytes outside printable ASCII, and `\`, as `\xHH`. */
  iv_text: string;
  key_text: string;
  body_length: number;
  decrypt_length: number;
  /** Within the decoder's limits: it decrypts. */
  within_limits: boolean;
  /** The last decrypted byte, or -1. */
  last_byte: number;
  padding: 'not-reached' | 'cut-fill' | 'cut-block' | 'kept-block' | 'none';
  /** Bytes left after the padding rule, in the VM's form. */
  text_length: number;
  /** The first fault in the decrypted text, or `"ok"`. */
  text: 'ok' | 'text-not-well-formed' | 'lone-surrogate';
  /** What `open` without `raw` answers. */
  opens: 'ok' | StatusName;
}

/** Seals a non-empty text into a new envelope (fresh key and IV). */
export function seal(text: string | Uint8Array, options?: Options): string;

/** Opens an envelope (a string, or its bytes) into its text. */
export function open(envelope: string | Uint8Array, options?: { raw?: false }): string;
export function open(envelope: string | Uint8Array, options: { raw: true }): NodeBuffer;
export function open(envelope: string | Uint8Array, options?: Options): string | NodeBuffer;

/** Reports an envelope, damaged or not, field by field; throws only for memory. */
export function inspect(envelope: string | Uint8Array): Inspection;

/**
 * Seals every text off the main thread; the envelopes in the texts' order.
 * The batch's items are taken as they stand at the call (later changes to
 * the array change nothing); a `Uint8Array`'s bytes are read when its slice
 * starts, so leave them be until the Promise settles.
 */
export function sealMany(
  texts: ReadonlyArray<string | Uint8Array>,
  options?: Options & { returnErrors?: false },
): Promise<string[]>;
export function sealMany(
  texts: ReadonlyArray<string | Uint8Array>,
  options: BatchOptions,
): Promise<Array<string | Error>>;

/** Opens every envelope off the main thread, as `sealMany` seals; the texts in the envelopes' order. */
export function openMany(
  envelopes: ReadonlyArray<string | Uint8Array>,
  options?: { raw?: false; returnErrors?: false },
): Promise<string[]>;
export function openMany(
  envelopes: ReadonlyArray<string | Uint8Array>,
  options: { raw: true; returnErrors?: false },
): Promise<NodeBuffer[]>;
export function openMany(
  envelopes: ReadonlyArray<string | Uint8Array>,
  options: BatchOptions,
): Promise<Array<string | NodeBuffer | Error>>;

/** The C library's version, such as "1.0.0". */
export const libraryVersion: string;
/** The longest text that seals, in bytes of the VM's form. */
export const MAX_TEXT_BYTES: number;
