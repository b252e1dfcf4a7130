/* The hlqvr addon: libhlqvr's C API for Node.js, through Node-API (version 8,
 * which every Node.js from 18 has), so one build serves them all.
 *
 * seal, open and inspect work on the calling thread. batch works one slice
 * of a batch: it copies the slice's items on the calling thread as one
 * block (strings joined in index.js, or Uint8Arrays one after another), has
 * hlqvr_batch work them on the libuv pool, and back on the calling thread
 * gives all their results as a few values (strings, or from a raw open
 * Buffers): joined with line feeds for index.js to split where every item
 * gave a string without one, else with a table of offsets and statuses,
 * which index.js cuts into the items' results. index.js runs a batch as
 * slices, a few at a time, so the event loop turns between them.
 *
 * A JS string is sealed as the app's VM would seal the same String: its
 * UTF-16 units, lone surrogates included, handed to hlqvr_seal_utf16, which
 * seals them in the VM's form (modified UTF-8). That is the form hlqvr_seal
 * itself makes from UTF-8, and it also carries what UTF-8 cannot: so a
 * batch hands the C API its strings as UTF-8, but a slice of them that holds
 * a lone surrogate as units. Opening gives
 * UTF-8 from hlqvr_open, so a text holding a lone surrogate opens to
 * "lone-surrogate" (the raw form gives its bytes). A Buffer (any Uint8Array)
 * is UTF-8, or with raw the VM's form as it stands. */
#include <node_api.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hlqvr/hlqvr.h"

/* A slice of a batch holds at most this many items, or the first item and
   those after it that keep its copied inputs within this many bytes. */
#define SLICE_ITEMS 4096
#define SLICE_BYTES ((size_t)1 << 20)

enum op { OP_SEAL = 0, OP_OPEN = 1 };

/* What an item's copied input holds. */
enum kind {
  KIND_BYTES, /* bytes for the C API */
  KIND_UNITS, /* a string's UTF-16 units, to seal in the VM's form */
  KIND_WRONG, /* neither a string nor a Uint8Array */
};

/* Throws or gives nothing: every napi call in this file goes through it. */
#define CHECK(env, call)            \
  do {                              \
    if ((call) != napi_ok) {        \
      return throw_last_error(env); \
    }                               \
  } while (0)

/* Throws an Error (code "ERR_HLQVR_NODE_API") for a failed Node-API call,
   unless one is already pending (a getter's, say, which goes on as it is);
   gives NULL. The call's message is read first: the next call clears it. */
static napi_value throw_last_error(napi_env env) {
  char message[160] = "Node-API call failed";
  const napi_extended_error_info* info = NULL;
  if (napi_get_last_error_info(env, &info) == napi_ok && info != NULL &&
      info->error_message != NULL) {
    (void)snprintf(message, sizeof message, "Node-API call failed: %s", info->error_message);
  }
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && !pending) {
    napi_throw_error(env, "ERR_HLQVR_NODE_API", message);
  }
  return NULL;
}

/* The longest string V8 makes (buffer.constants.MAX_STRING_LENGTH), which
   index.js hands over; V8's of 64-bit builds until it has. An envelope or a
   text longer than that is refused with HLQVR_OUTSIDE_LIMITS, as the JNI
   binding refuses a text whose envelope would not fit a Java String. */
#define DEFAULT_STRING_LIMIT (((size_t)1 << 29) - 24)

/* A new Error for a status: message the C API's text (after "item N: " for
   a batch's item, index >= 0), code its name, status its number, and index. */
static napi_value status_error(napi_env env, hlqvr_status s, int64_t index) {
  char message[128];
  if (index >= 0) {
    (void)snprintf(message, sizeof message, "item %lld: %s", (long long)index,
                   hlqvr_status_text(s));
  } else {
    (void)snprintf(message, sizeof message, "%s", hlqvr_status_text(s));
  }
  napi_value code = NULL;
  napi_value text = NULL;
  napi_value error = NULL;
  napi_value number = NULL;
  CHECK(env, napi_create_string_utf8(env, hlqvr_status_name(s), NAPI_AUTO_LENGTH, &code));
  CHECK(env, napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text));
  CHECK(env, napi_create_error(env, code, text, &error));
  CHECK(env, napi_create_int32(env, (int32_t)s, &number));
  CHECK(env, napi_set_named_property(env, error, "status", number));
  if (index >= 0) {
    CHECK(env, napi_create_int64(env, index, &number));
    CHECK(env, napi_set_named_property(env, error, "index", number));
  }
  return error;
}

/* A new TypeError for a value that is neither a string nor a Uint8Array. */
static napi_value type_error(napi_env env, const char* what, int64_t index) {
  char message[128];
  if (index >= 0) {
    (void)snprintf(message, sizeof message, "item %lld: %s", (long long)index, what);
  } else {
    (void)snprintf(message, sizeof message, "%s", what);
  }
  napi_value code = NULL;
  napi_value text = NULL;
  napi_value error = NULL;
  CHECK(env, napi_create_string_utf8(env, "ERR_INVALID_ARG_TYPE", NAPI_AUTO_LENGTH, &code));
  CHECK(env, napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text));
  CHECK(env, napi_create_type_error(env, code, text, &error));
  if (index >= 0) {
    napi_value number = NULL;
    CHECK(env, napi_create_int64(env, index, &number));
    CHECK(env, napi_set_named_property(env, error, "index", number));
  }
  return error;
}

static const char* const wrong_type = "expected a string or a Uint8Array";

/* The bytes of a Uint8Array (a Buffer among them), or false if v is none. */
static bool bytes_of(napi_env env, napi_value v, const char** data, size_t* length) {
  bool is_typed = false;
  if (napi_is_typedarray(env, v, &is_typed) != napi_ok || !is_typed) {
    return false;
  }
  napi_typedarray_type type = napi_int8_array;
  void* p = NULL;
  if (napi_get_typedarray_info(env, v, &type, length, &p, NULL, NULL) != napi_ok ||
      (type != napi_uint8_array && type != napi_uint8_clamped_array)) {
    return false;
  }
  /* An empty array may have no memory; the C API takes no null pointer. */
  *data = p != NULL ? (const char*)p : "";
  return true;
}

/* The kind of a value and the most bytes its copy takes (the length of its
   bytes or of a string's UTF-16 copy, or three bytes a unit for a string's
   UTF-8). False with an exception pending where Node-API fails. */
static bool measure(napi_env env, napi_value v, enum op op, enum kind* kind, size_t* bytes) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, v, &type) != napi_ok) {
    return throw_last_error(env), false;
  }
  const char* data = NULL;
  if (type == napi_string) {
    size_t length = 0;
    if (op == OP_SEAL) {
      if (napi_get_value_string_utf16(env, v, NULL, 0, &length) != napi_ok) {
        return throw_last_error(env), false;
      }
      *kind = KIND_UNITS;
      *bytes = length * sizeof(uint16_t);
    } else {
      /* At most three bytes of UTF-8 a unit: a bound found without a pass
         over the string, which the copy then fills. */
      if (napi_get_value_string_utf16(env, v, NULL, 0, &length) != napi_ok) {
        return throw_last_error(env), false;
      }
      *kind = KIND_BYTES;
      *bytes = 3 * length;
    }
  } else if (bytes_of(env, v, &data, bytes)) {
    *kind = KIND_BYTES;
  } else {
    *kind = KIND_WRONG;
    *bytes = 0;
  }
  return true;
}

/* Copies a measured string or Uint8Array to out, which holds the bytes
   measured and one more (Node-API writes a terminating NUL); the bytes
   copied in *length. */
static bool copy_value(napi_env env, napi_value v, enum kind kind, size_t bytes, char* out,
                       size_t* length) {
  size_t written = 0;
  const char* data = NULL;
  if (kind == KIND_UNITS) {
    if (napi_get_value_string_utf16(env, v, (char16_t*)(void*)out, bytes / sizeof(uint16_t) + 1,
                                    &written) != napi_ok) {
      return throw_last_error(env), false;
    }
    *length = written * sizeof(uint16_t);
    return true;
  }
  if (bytes_of(env, v, &data, &written)) {
    *length = written < bytes ? written : bytes;
    memcpy(out, data, *length);
    out[*length] = '\0';
    return true;
  }
  if (napi_get_value_string_utf8(env, v, out, bytes + 1, &written) != napi_ok) {
    return throw_last_error(env), false;
  }
  *length = written;
  return true;
}

static size_t utf16_units(const char* s, size_t n);
static size_t string_limit(napi_env env);

/* Whether a result makes a JS value no longer than limit allows: an
   envelope (the longest of its text: its own length with seven filler
   characters), or a text as a string. A Buffer (raw) always does. */
static bool result_fits(enum op op, bool raw, const char* out, size_t out_len, size_t limit) {
  if (op == OP_SEAL) {
    return out_len - (size_t)(out[4] - '0') + 7 <= limit;
  }
  return raw || out_len <= limit || utf16_units(out, out_len) <= limit;
}

/* One call of the C API on an item's input, its result in *out, refused
   with HLQVR_OUTSIDE_LIMITS where it does not fit a JS value (limit): for a
   string's units, where the longest envelope of their VM form would not. */
static hlqvr_status work_item(enum op op, enum kind kind, const char* in, size_t in_len,
                              unsigned flags, size_t limit, char** out, size_t* out_len) {
  hlqvr_status s = HLQVR_OK;
  if (op == OP_OPEN) {
    s = hlqvr_open(in, in_len, flags, out, out_len);
  } else if (kind == KIND_BYTES) {
    s = hlqvr_seal(in, in_len, flags, out, out_len);
  } else {
    s = hlqvr_seal_utf16((const uint16_t*)(const void*)in, in_len / sizeof(uint16_t), out, out_len);
  }
  if (s == HLQVR_OK && !result_fits(op, (flags & HLQVR_RAW) != 0, *out, *out_len, limit)) {
    hlqvr_free(*out);
    *out = NULL;
    *out_len = 0;
    s = HLQVR_OUTSIDE_LIMITS;
  }
  return s;
}

static bool all_ascii(const char* s, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) {
    any |= (unsigned char)s[i];
  }
  return any < 0x80;
}

/* A JS value of a result: a string, or with raw from open a Buffer. An
   envelope, and many a text, is ASCII, whose string Latin-1 makes without
   decoding UTF-8. */
static napi_value result_value(napi_env env, enum op op, bool raw, const char* out,
                               size_t out_len) {
  napi_value v = NULL;
  if (op == OP_OPEN && raw) {
    CHECK(env, napi_create_buffer_copy(env, out_len, out, NULL, &v));
  } else if (all_ascii(out, out_len)) {
    CHECK(env, napi_create_string_latin1(env, out, out_len, &v));
  } else {
    CHECK(env, napi_create_string_utf8(env, out, out_len, &v));
  }
  return v;
}

/* The arguments of a single call: the value and the raw flag. */
static bool single_args(napi_env env, napi_callback_info info, napi_value* v, bool* raw) {
  size_t argc = 2;
  napi_value argv[2];
  if (napi_get_cb_info(env, info, &argc, argv, NULL, NULL) != napi_ok ||
      (argc == 2 && napi_get_value_bool(env, argv[1], raw) != napi_ok)) {
    return throw_last_error(env), false;
  }
  if (argc < 1) {
    napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE", wrong_type);
    return false;
  }
  *v = argv[0];
  return true;
}

/* A one-item call's input: a Uint8Array's bytes where they lie, anything
   else copied into *copy (the caller frees it), with a terminating NUL (two
   bytes for UTF-16 units). False with an exception pending. */
static bool single_input(napi_env env, napi_value v, enum op op, enum kind* kind, const char** in,
                         size_t* in_len, char** copy) {
  size_t bytes = 0;
  *copy = NULL;
  if (!measure(env, v, op, kind, &bytes)) {
    return false;
  }
  if (*kind == KIND_WRONG) {
    napi_throw(env, type_error(env, wrong_type, -1));
    return false;
  }
  /* A string's VM form has a byte or more a unit: one whose envelope cannot
     fit is refused before it is copied. */
  if (*kind == KIND_UNITS && hlqvr_longest_envelope(bytes / sizeof(uint16_t)) > string_limit(env)) {
    napi_throw(env, status_error(env, HLQVR_OUTSIDE_LIMITS, -1));
    return false;
  }
  *in_len = bytes;
  if (bytes_of(env, v, in, in_len)) {
    return true;
  }
  *copy = malloc(bytes + 2);
  if (*copy == NULL) {
    napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
    return false;
  }
  if (!copy_value(env, v, *kind, bytes, *copy, in_len)) {
    free(*copy);
    *copy = NULL;
    return false;
  }
  *in = *copy;
  return true;
}

/* seal(value, raw) and open(value, raw) on the calling thread. */
static napi_value single(napi_env env, napi_callback_info info, enum op op) {
  napi_value v = NULL;
  bool raw = false;
  if (!single_args(env, info, &v, &raw)) {
    return NULL;
  }
  enum kind kind = KIND_WRONG;
  const char* in = NULL;
  size_t in_len = 0;
  char* copy = NULL;
  if (!single_input(env, v, op, &kind, &in, &in_len, &copy)) {
    return NULL;
  }
  const unsigned flags = raw ? HLQVR_RAW : 0;
  char* out = NULL;
  size_t out_len = 0;
  const hlqvr_status s = work_item(op, kind, in, in_len, flags, string_limit(env), &out, &out_len);
  free(copy);
  if (s != HLQVR_OK) {
    napi_throw(env, status_error(env, s, -1));
    return NULL;
  }
  napi_value r = result_value(env, op, raw, out, out_len);
  hlqvr_free(out);
  return r;
}

static napi_value js_seal(napi_env env, napi_callback_info info) {
  return single(env, info, OP_SEAL);
}

static napi_value js_open(napi_env env, napi_callback_info info) {
  return single(env, info, OP_OPEN);
}

/* inspect(value): the fields of hlqvr_inspection under the names and in the
   forms of `hlqvr inspect --json` (hlqvr_inspection_field). */
static napi_value js_inspect(napi_env env, napi_callback_info info) {
  napi_value v = NULL;
  bool raw = false;
  if (!single_args(env, info, &v, &raw)) {
    return NULL;
  }
  enum kind kind = KIND_WRONG;
  const char* in = NULL;
  size_t in_len = 0;
  char* copy = NULL;
  if (!single_input(env, v, OP_OPEN, &kind, &in, &in_len, &copy)) {
    return NULL;
  }
  hlqvr_inspection r;
  const hlqvr_status s = hlqvr_inspect(in, in_len, &r);
  free(copy);
  if (s != HLQVR_OK) {
    napi_throw(env, status_error(env, s, -1));
    return NULL;
  }
  napi_value o = NULL;
  CHECK(env, napi_create_object(env, &o));
  hlqvr_field f;
  for (size_t i = 0; hlqvr_inspection_field(&r, i, &f) == HLQVR_OK; ++i) {
    napi_value v = NULL;
    if (f.kind == HLQVR_FIELD_BOOLEAN) {
      CHECK(env, napi_get_boolean(env, f.integer != 0, &v));
    } else if (f.kind == HLQVR_FIELD_INTEGER) {
      CHECK(env, napi_create_int64(env, f.integer, &v));
    } else {
      CHECK(env, napi_create_string_utf8(env, f.text, NAPI_AUTO_LENGTH, &v));
    }
    CHECK(env, napi_set_named_property(env, o, f.name, v));
  }
  return o;
}

/* Blocks for the slices' copied inputs, kept for the next slices of the
   same environment (whose calling thread alone takes and gives them): a
   block fresh from malloc is fresh pages, and faulting those in cost the
   main thread more than the copy itself. At most SPARE_BLOCKS are kept, of
   at most SPARE_BYTES each, in sizes of powers of two. */
#define SPARE_BLOCKS 16
#define SPARE_BYTES ((size_t)4 << 20)

struct spares {
  size_t n;
  char* block[SPARE_BLOCKS];
  size_t size[SPARE_BLOCKS];
};

/* What the addon keeps for each environment (its instance data). */
struct addon {
  size_t string_limit;
  struct spares spares;
};

/* The environment's instance data, or NULL where it could not be made. */
static struct addon* addon_of(napi_env env) {
  void* data = NULL;
  return napi_get_instance_data(env, &data) == napi_ok ? data : NULL;
}

static size_t string_limit(napi_env env) {
  const struct addon* a = addon_of(env);
  return a != NULL ? a->string_limit : DEFAULT_STRING_LIMIT;
}

static char* take_block(struct spares* sp, size_t want, size_t* size) {
  size_t rounded = 1 << 16;
  while (rounded < want && rounded < SPARE_BYTES) {
    rounded *= 2;
  }
  rounded = rounded < want ? want : rounded;
  for (size_t i = 0; sp != NULL && i < sp->n; ++i) {
    if (sp->size[i] >= want) {
      char* b = sp->block[i];
      *size = sp->size[i];
      sp->n--;
      sp->block[i] = sp->block[sp->n];
      sp->size[i] = sp->size[sp->n];
      return b;
    }
  }
  *size = rounded;
  return malloc(rounded);
}

static void give_block(struct spares* sp, char* b, size_t size) {
  if (sp != NULL && b != NULL && sp->n < SPARE_BLOCKS && size <= SPARE_BYTES) {
    sp->block[sp->n] = b;
    sp->size[sp->n] = size;
    sp->n++;
  } else {
    free(b);
  }
}

static void free_addon(napi_env env, void* data, void* hint) {
  (void)env;
  (void)hint;
  struct addon* a = data;
  for (size_t i = 0; i < a->spares.n; ++i) {
    free(a->spares.block[i]);
  }
  free(a);
}

/* The end of the piece of UTF-8 from start that holds units UTF-16 units:
   four bytes are two units (a pair), any other character one. */
static size_t piece_end(const char* s, size_t start, size_t length, size_t units) {
  size_t pos = start;
  for (size_t u = 0; u < units && pos < length;) {
    const unsigned char b = (unsigned char)s[pos];
    const size_t step = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    u += step == 4 ? 2 : 1;
    pos += step;
  }
  return pos < length ? pos : length;
}

/* The UTF-16 units of well-formed UTF-8, as hlqvr_open gives its texts. */
static size_t utf16_units(const char* s, size_t n) {
  size_t units = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = (unsigned char)s[i];
    units += (b & 0xc0) != 0x80 ? 1U : 0U;
    units += b >= 0xf0 ? 1U : 0U;
  }
  return units;
}

/* How a slice's items reach the addon. */
enum input {
  INPUT_JOINED, /* strings joined with '\n' into one, copied out as UTF-8 */
  INPUT_UNITS,  /* the same, copied out as UTF-16 units: texts to seal that
                   hold a lone surrogate, which UTF-8 cannot carry */
  INPUT_VALUES, /* an array of other values: each Uint8Array's bytes copied
                   one after another, any other value refused */
};

/* The status of an item that is neither a string nor a Uint8Array, in a
   slice's table: index.js makes a TypeError of it. */
#define STATUS_WRONG_TYPE (-1)

/* A slice of a batch: its items' inputs end to end in one block, worked on
   the pool by one hlqvr_batch, and handed back as one value of all their
   results (a string, or with raw from open a Buffer) and a table of where
   each lies and its status. */
struct slice {
  napi_async_work work;
  napi_ref done; /* the caller's callback */
  struct spares* spares;
  enum op op;
  bool raw;
  enum input input;
  size_t limit; /* the longest string */
  size_t count;
  char* in; /* the items' inputs: joined, or end to end */
  size_t in_len;
  size_t in_size;
  size_t units; /* of the joined strings */
  /* each item's length: UTF-16 units until the pool has made them bytes */
  size_t* lengths;
  int32_t* refused; /* a status for each item given without working it */
  char* results;    /* from hlqvr_batch, or gathered for INPUT_UNITS */
  size_t* offsets;  /* count + 1 */
  hlqvr_status* statuses;
  size_t pieces;
  /* each piece's results are ASCII: its string is made from Latin-1 */
  bool* ascii;
  /* Every item gave a string and none holds a line feed: each piece is
     its results with a line feed between each two, in lined (offsets then
     the items' starts there, the last one past the end), which index.js
     splits into the results, and no table goes back. */
  bool split;
  char* lined;
  /* handed back: count and pieces, the items' offsets (count + 1, in UTF-16
     units of the strings, or bytes of the Buffers), the first item of each
     piece (pieces + 1, room for count + 1), then the statuses as int32 */
  double* table;
};

/* The most bytes a piece of a slice's results takes as a value (two a unit
   once not ASCII), unless a single result is longer: V8 makes a longer
   string in pages of its own, fresh from the system, and faulting those in
   cost more than the rest of the slice. */
#define PIECE_BYTES 120000

static size_t table_bytes(size_t count) {
  return (2 * count + 4) * sizeof(double) + count * sizeof(int32_t);
}

static void free_slice(napi_env env, struct slice* sl) {
  if (sl->done != NULL) {
    napi_delete_reference(env, sl->done);
  }
  if (sl->work != NULL) {
    napi_delete_async_work(env, sl->work);
  }
  give_block(sl->spares, sl->in, sl->in_size);
  hlqvr_free(sl->results);
  free(sl->lined);
  free(sl->lengths);
  free(sl->refused);
  free(sl->offsets);
  free(sl->statuses);
  free(sl->table);
  free(sl->ascii);
  free(sl);
}

/* The byte lengths of the items of a joined slice, their separators taken
   out so that the items lie end to end. All ASCII (as many bytes as units),
   each item's bytes are its units. */
static void unjoin(struct slice* sl) {
  const bool ascii_in = sl->in_len == sl->units;
  size_t pos = 0;
  size_t at = 0;
  for (size_t i = 0; i < sl->count; ++i) {
    const size_t start = pos < sl->in_len ? pos : sl->in_len;
    size_t end =
        ascii_in ? start + sl->lengths[i] : piece_end(sl->in, start, sl->in_len, sl->lengths[i]);
    end = end < sl->in_len ? end : sl->in_len;
    const size_t length = end - start;
    if (at != start) {
      memmove(sl->in + at, sl->in + start, length);
    }
    sl->lengths[i] = length;
    at += length;
    pos = end + 1;
  }
  sl->in_len = at;
}

/* Texts to seal as UTF-16 units, one hlqvr_seal_utf16 each (the C API's
   batches take bytes): the envelopes gathered end to end, as hlqvr_batch
   lays them. */
static void seal_units(struct slice* sl) {
  size_t pos = 0;
  size_t used = 0;
  size_t size = 0;
  for (size_t i = 0; i < sl->count; ++i) {
    const size_t units = sl->lengths[i];
    const char* in = sl->in + pos * sizeof(uint16_t);
    pos += units + 1;
    sl->offsets[i] = used;
    char* out = NULL;
    size_t out_len = 0;
    hlqvr_status s = HLQVR_OK;
    if (sl->refused[i] == 0) {
      s = work_item(OP_SEAL, KIND_UNITS, in, units * sizeof(uint16_t), 0, sl->limit, &out,
                    &out_len);
    }
    if (s == HLQVR_OK && sl->refused[i] == 0 && used + out_len + 1 > size) {
      const size_t want = 2 * (used + out_len) + 4096;
      char* grown = realloc(sl->results, want);
      if (grown == NULL) {
        s = HLQVR_OUT_OF_MEMORY;
      } else {
        sl->results = grown;
        size = want;
      }
    }
    if (s == HLQVR_OK && sl->refused[i] == 0) {
      memcpy(sl->results + used, out, out_len);
      used += out_len;
    }
    hlqvr_free(out);
    sl->statuses[i] = s;
  }
  sl->offsets[sl->count] = used;
}

/* Lays a slice's strings out for splitting (see struct slice) where every
   item gave one and none holds a line feed: String.prototype.split makes
   all of a piece's strings in one call, where cutting them out one by one
   costs the main thread a call and a table entry each. */
static void line_pieces(struct slice* sl, const char* results, bool failed) {
  const size_t total = sl->offsets[sl->count];
  sl->split = false;
  if ((sl->op == OP_OPEN && sl->raw) || failed || sl->count == 0 ||
      memchr(results, '\n', total) != NULL) {
    return;
  }
  sl->lined = malloc(total + sl->count);
  if (sl->lined == NULL) {
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < sl->count; ++i) {
    const size_t length = sl->offsets[i + 1] - sl->offsets[i];
    memcpy(sl->lined + at, results + sl->offsets[i], length);
    sl->offsets[i] = at;
    at += length;
    sl->lined[at++] = '\n';
  }
  sl->offsets[sl->count] = at;
  sl->split = true;
}

/* On the pool: the items split out of their block and worked by one
   hlqvr_batch (texts with a lone surrogate by seal_units), each result
   checked against what a JS value holds, and the table made. */
static void execute_slice(napi_env env, void* data) {
  (void)env;
  struct slice* sl = data;
  if (sl->input == INPUT_UNITS) {
    seal_units(sl);
  } else {
    if (sl->input == INPUT_JOINED) {
      unjoin(sl);
    }
    /* A string to seal is UTF-8 for the C API to convert, raw or not; any
       other input is worked as the caller asked. */
    const bool raw = sl->raw && !(sl->op == OP_SEAL && sl->input == INPUT_JOINED);
    const hlqvr_status s = hlqvr_batch(
        sl->op == OP_OPEN ? HLQVR_OPEN_ITEMS : HLQVR_SEAL_ITEMS, sl->in_len > 0 ? sl->in : "",
        sl->lengths, sl->count, raw ? HLQVR_RAW : 0, &sl->results, sl->offsets, sl->statuses);
    (void)s; /* the statuses say it for each item */
  }
  const bool buffer = sl->op == OP_OPEN && sl->raw;
  double* const offsets = sl->table + 2;
  double* const firsts = offsets + sl->count + 1;
  int32_t* const statuses = (int32_t*)(void*)(firsts + sl->count + 1);
  char* const results = sl->results != NULL ? sl->results : (char*)"";
  /* Each result checked, and those that stay moved together (one refused
     here leaves its bytes behind); the results cut into pieces of at most
     PIECE_BYTES; the offsets in the values handed back: bytes of a Buffer
     or of a Latin-1 string, else UTF-16 units of a UTF-8 string. */
  size_t at = 0;
  size_t weight = 0;
  bool failed = false;
  sl->pieces = 0;
  offsets[0] = 0;
  for (size_t i = 0; i < sl->count; ++i) {
    const char* out = results + sl->offsets[i];
    size_t out_len = sl->offsets[i + 1] - sl->offsets[i];
    int32_t s = sl->refused[i] != 0 ? sl->refused[i] : (int32_t)sl->statuses[i];
    if (s == HLQVR_OK && !result_fits(sl->op, buffer, out, out_len, sl->limit)) {
      s = HLQVR_OUTSIDE_LIMITS;
    }
    statuses[i] = s;
    failed = failed || s != HLQVR_OK;
    out_len = s == HLQVR_OK ? out_len : 0;
    if (out != results + at) {
      memmove(results + at, out, out_len);
    }
    sl->offsets[i] = at;
    at += out_len;
    const bool ascii = buffer || all_ascii(results + sl->offsets[i], out_len);
    const size_t bytes = ascii ? out_len : 2 * out_len;
    if (i == 0 || (weight + bytes > PIECE_BYTES && weight > 0)) {
      firsts[sl->pieces] = (double)i;
      sl->ascii[sl->pieces++] = true;
      weight = 0;
    }
    weight += bytes;
    sl->ascii[sl->pieces - 1] = sl->ascii[sl->pieces - 1] && ascii;
    offsets[i + 1] =
        offsets[i] + (double)(ascii ? out_len : utf16_units(results + sl->offsets[i], out_len));
  }
  sl->offsets[sl->count] = at;
  firsts[sl->pieces] = (double)sl->count;
  sl->table[0] = (double)sl->count;
  sl->table[1] = (double)sl->pieces;
  line_pieces(sl, results, failed);
}

/* A piece of a slice's results as a value: a string, or from a raw open a
   Buffer. */
static napi_status piece_value(napi_env env, const struct slice* sl, size_t piece, napi_value* v) {
  const double* firsts = sl->table + 2 + sl->count + 1;
  const size_t from = sl->offsets[(size_t)firsts[piece]];
  const size_t length = sl->offsets[(size_t)firsts[piece + 1]] - from;
  const char* bytes = sl->results != NULL ? sl->results + from : "";
  if (sl->split) { /* each result followed by a line feed, the last one's dropped */
    return sl->ascii[piece] ? napi_create_string_latin1(env, sl->lined + from, length - 1, v)
                            : napi_create_string_utf8(env, sl->lined + from, length - 1, v);
  }
  if (sl->op == OP_OPEN && sl->raw) {
    return napi_create_buffer_copy(env, length, bytes, NULL, v);
  }
  return sl->ascii[piece] ? napi_create_string_latin1(env, bytes, length, v)
                          : napi_create_string_utf8(env, bytes, length, v);
}

/* Back on the calling thread: done(undefined, table, values), table an
   ArrayBuffer of the offsets, pieces and statuses and values an array of
   the pieces' values; or done(error) where Node-API fails. */
static void complete_slice(napi_env env, napi_status status, void* data) {
  struct slice* sl = data;
  if (status != napi_ok) { /* the environment is going away */
    free_slice(env, sl);
    return;
  }
  napi_value done = NULL;
  napi_value undefined = NULL;
  if (napi_get_reference_value(env, sl->done, &done) != napi_ok ||
      napi_get_undefined(env, &undefined) != napi_ok) {
    throw_last_error(env);
    free_slice(env, sl);
    return;
  }
  napi_value argv[3] = {undefined, NULL, NULL};
  void* table = NULL;
  bool made = napi_create_array_with_length(env, sl->pieces, &argv[2]) == napi_ok &&
              (sl->split ? napi_get_null(env, &argv[1])
                         : napi_create_arraybuffer(env, table_bytes(sl->count), &table,
                                                   &argv[1])) == napi_ok;
  for (size_t p = 0; made && p < sl->pieces; ++p) {
    napi_value v = NULL;
    made = piece_value(env, sl, p, &v) == napi_ok &&
           napi_set_element(env, argv[2], (uint32_t)p, v) == napi_ok;
  }
  if (!made) {
    throw_last_error(env);
    napi_get_and_clear_last_exception(env, &argv[0]);
    argv[1] = argv[2] = undefined;
  } else if (table != NULL) {
    memcpy(table, sl->table, table_bytes(sl->count));
  }
  napi_value ignored = NULL;
  napi_call_function(env, undefined, done, 3, argv, &ignored);
  free_slice(env, sl);
}

/* A new slice of count items (at most), for the calling thread's batch. */
static struct slice* new_slice(napi_env env, enum op op, bool raw, enum input input, size_t count) {
  struct slice* sl = calloc(1, sizeof *sl);
  if (sl == NULL) {
    return NULL;
  }
  struct addon* a = addon_of(env);
  sl->spares = a != NULL ? &a->spares : NULL;
  sl->op = op;
  sl->raw = raw;
  sl->input = input;
  sl->limit = string_limit(env);
  sl->lengths = malloc((count + 1) * sizeof *sl->lengths);
  sl->refused = calloc(count + 1, sizeof *sl->refused);
  sl->offsets = malloc((count + 1) * sizeof *sl->offsets);
  sl->statuses = malloc((count + 1) * sizeof *sl->statuses);
  sl->table = malloc(table_bytes(count));
  sl->ascii = malloc(count * sizeof *sl->ascii);
  if (sl->lengths == NULL || sl->refused == NULL || sl->offsets == NULL || sl->statuses == NULL ||
      sl->table == NULL || sl->ascii == NULL) {
    free_slice(env, sl);
    return NULL;
  }
  return sl;
}

/* Copies a slice's strings, given as chunks of them joined with '\n', as
   UTF-8 (or as UTF-16 units for INPUT_UNITS), the chunks joined with '\n'
   too; units holds the strings' lengths. A string to seal whose envelope
   cannot fit is refused (as in single_input), and a slice of that string
   alone is not copied. False with an exception pending. */
static bool copy_joined(napi_env env, struct slice* sl, napi_value chunks, const uint32_t* units) {
  uint32_t n = 0;
  for (size_t i = 0; i < sl->count; ++i) {
    sl->lengths[i] = units[i];
    if (sl->op == OP_SEAL && hlqvr_longest_envelope(units[i]) > sl->limit) {
      sl->refused[i] = HLQVR_OUTSIDE_LIMITS;
    }
  }
  if (napi_get_array_length(env, chunks, &n) != napi_ok) {
    return throw_last_error(env), false;
  }
  sl->units = n > 0 ? n - 1 : 0; /* the '\n' between chunks */
  for (uint32_t c = 0; c < n; ++c) {
    napi_value chunk = NULL;
    size_t length = 0;
    if (napi_get_element(env, chunks, c, &chunk) != napi_ok ||
        napi_get_value_string_utf16(env, chunk, NULL, 0, &length) != napi_ok) {
      return throw_last_error(env), false;
    }
    sl->units += length;
  }
  if (sl->count == 1 && sl->refused[0] != 0) {
    sl->units = 0;
    return true;
  }
  /* At most three bytes of UTF-8 a unit, and Node-API's terminating NUL. */
  const bool as_units = sl->input == INPUT_UNITS;
  const size_t unit = as_units ? sizeof(uint16_t) : 3;
  const size_t want = (sl->units + 1) * unit;
  sl->in = take_block(sl->spares, want, &sl->in_size);
  if (sl->in == NULL) {
    napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
    return false;
  }
  for (uint32_t c = 0; c < n; ++c) {
    napi_value chunk = NULL;
    size_t written = 0;
    if (c > 0) { /* the '\n' after the chunk before */
      if (as_units) {
        const uint16_t nl = '\n';
        memcpy(sl->in + sl->in_len * sizeof nl, &nl, sizeof nl);
      } else {
        sl->in[sl->in_len] = '\n';
      }
      sl->in_len++;
    }
    char* at = sl->in + sl->in_len * (as_units ? sizeof(uint16_t) : 1);
    const size_t room = want - (size_t)(at - sl->in);
    if (napi_get_element(env, chunks, c, &chunk) != napi_ok ||
        (as_units ? napi_get_value_string_utf16(env, chunk, (char16_t*)(void*)at,
                                                room / sizeof(uint16_t), &written)
                  : napi_get_value_string_utf8(env, chunk, at, room, &written)) != napi_ok) {
      return throw_last_error(env), false;
    }
    sl->in_len += written;
  }
  return true;
}

/* Copies the Uint8Arrays of values from the first, one after another, as
   long as they stay within SLICE_BYTES (the first always); any other value
   is refused. Sets the slice's count. False with an exception pending. */
static bool copy_values(napi_env env, struct slice* sl, napi_value values, size_t most) {
  sl->in = take_block(sl->spares, SLICE_BYTES, &sl->in_size);
  if (sl->in == NULL) {
    napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
    return false;
  }
  sl->count = 0;
  while (sl->count < most) {
    napi_value v = NULL;
    const char* data = NULL;
    size_t length = 0;
    if (napi_get_element(env, values, (uint32_t)sl->count, &v) != napi_ok) {
      return throw_last_error(env), false;
    }
    if (!bytes_of(env, v, &data, &length)) {
      sl->refused[sl->count] = STATUS_WRONG_TYPE;
      length = 0;
    }
    if (sl->in_len + length > SLICE_BYTES && sl->count > 0) {
      break;
    }
    if (sl->in_len + length > sl->in_size) { /* the first item, past SLICE_BYTES */
      char* grown = realloc(sl->in, length + 1);
      if (grown == NULL) {
        napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
        return false;
      }
      sl->in = grown;
      sl->in_size = length + 1;
    }
    if (length > 0) {
      memcpy(sl->in + sl->in_len, data, length);
    }
    sl->in_len += length;
    sl->lengths[sl->count++] = length;
  }
  return true;
}

/* batch(op, raw, input, lengths, units, done): queues a slice of a batch
   and gives how many items it took. input is an array of chunks of the
   slice's strings, each chunk its strings joined with '\n', lengths (a
   Uint32Array) the strings' lengths in UTF-16 units, and units true to copy
   them as units; or an array of other values (lengths null), of which it
   takes those within SLICE_BYTES. done is called with what complete_slice
   gives. */
static napi_value js_batch(napi_env env, napi_callback_info info) {
  size_t argc = 6;
  napi_value argv[6];
  int32_t op = 0;
  bool raw = false;
  bool units = false;
  napi_valuetype type = napi_undefined;
  CHECK(env, napi_get_cb_info(env, info, &argc, argv, NULL, NULL));
  if (argc < 6) {
    napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE", "batch: six arguments");
    return NULL;
  }
  CHECK(env, napi_get_value_int32(env, argv[0], &op));
  CHECK(env, napi_get_value_bool(env, argv[1], &raw));
  CHECK(env, napi_typeof(env, argv[3], &type));
  CHECK(env, napi_get_value_bool(env, argv[4], &units));
  const enum op o = op == OP_OPEN ? OP_OPEN : OP_SEAL;
  const bool joined = type == napi_object; /* the lengths of strings */
  size_t most = 0;
  void* lengths = NULL;
  if (joined) {
    napi_typedarray_type lengths_type = napi_int8_array;
    CHECK(env, napi_get_typedarray_info(env, argv[3], &lengths_type, &most, &lengths, NULL, NULL));
    if (lengths_type != napi_uint32_array) {
      most = 0;
    }
  } else {
    uint32_t n = 0;
    CHECK(env, napi_get_array_length(env, argv[2], &n));
    most = n < SLICE_ITEMS ? n : SLICE_ITEMS;
  }
  if (most == 0) {
    napi_throw_range_error(env, "ERR_OUT_OF_RANGE", "batch: no items");
    return NULL;
  }
  const enum input input = !joined ? INPUT_VALUES : units ? INPUT_UNITS : INPUT_JOINED;
  struct slice* sl = new_slice(env, o, raw, input, most);
  if (sl == NULL) {
    napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
    return NULL;
  }
  sl->count = most;
  const bool copied =
      joined ? copy_joined(env, sl, argv[2], lengths) : copy_values(env, sl, argv[2], most);
  napi_value name = NULL;
  if (!copied) {
    free_slice(env, sl);
    return NULL;
  }
  if (napi_create_reference(env, argv[5], 1, &sl->done) != napi_ok ||
      napi_create_string_utf8(env, "hlqvr.batch", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_async_work(env, NULL, name, execute_slice, complete_slice, sl, &sl->work) !=
          napi_ok ||
      napi_queue_async_work(env, sl->work) != napi_ok) {
    throw_last_error(env);
    free_slice(env, sl);
    return NULL;
  }
  napi_value taken = NULL;
  CHECK(env, napi_create_uint32(env, (uint32_t)sl->count, &taken));
  return taken;
}

/* error(status, index): the Error of a batch's item that failed (a
   TypeError for STATUS_WRONG_TYPE). */
static napi_value js_error(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  int32_t status = 0;
  int64_t index = 0;
  CHECK(env, napi_get_cb_info(env, info, &argc, argv, NULL, NULL));
  if (argc < 2) {
    napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE", "error: two arguments");
    return NULL;
  }
  CHECK(env, napi_get_value_int32(env, argv[0], &status));
  CHECK(env, napi_get_value_int64(env, argv[1], &index));
  return status == STATUS_WRONG_TYPE ? type_error(env, wrong_type, index)
                                     : status_error(env, (hlqvr_status)status, index);
}

/* stringLimit(length): the longest string V8 makes, for the checks of
   result_fits. */
static napi_value js_string_limit(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  double limit = 0;
  CHECK(env, napi_get_cb_info(env, info, &argc, argv, NULL, NULL));
  struct addon* a = addon_of(env);
  if (argc < 1 || napi_get_value_double(env, argv[0], &limit) != napi_ok || !(limit >= 1) ||
      a == NULL) {
    napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE", "stringLimit: a length");
    return NULL;
  }
  a->string_limit = limit < (double)SIZE_MAX ? (size_t)limit : SIZE_MAX;
  return NULL;
}

/* The exports: the functions, the library's version and the longest text. */
NAPI_MODULE_INIT() {
  static const struct {
    const char* name;
    napi_callback cb;
  } functions[] = {{"seal", js_seal},   {"open", js_open},   {"inspect", js_inspect},
                   {"batch", js_batch}, {"error", js_error}, {"stringLimit", js_string_limit}};
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
    napi_value f = NULL;
    CHECK(env, napi_create_function(env, functions[i].name, NAPI_AUTO_LENGTH, functions[i].cb, NULL,
                                    &f));
    CHECK(env, napi_set_named_property(env, exports, functions[i].name, f));
  }
  struct addon* a = calloc(1, sizeof *a);
  if (a != NULL) {
    a->string_limit = DEFAULT_STRING_LIMIT;
    if (napi_set_instance_data(env, a, free_addon, NULL) != napi_ok) {
      free(a);
    }
  }
  napi_value v = NULL;
  CHECK(env, napi_create_string_utf8(env, hlqvr_version(), NAPI_AUTO_LENGTH, &v));
  CHECK(env, napi_set_named_property(env, exports, "libraryVersion", v));
  CHECK(env, napi_create_uint32(env, HLQVR_MAX_TEXT_BYTES, &v));
  CHECK(env, napi_set_named_property(env, exports, "MAX_TEXT_BYTES", v));
  return exports;
}
