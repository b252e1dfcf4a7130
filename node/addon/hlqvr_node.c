/* The hlqvr addon: libhlqvr's C API for Node.js, through Node-API (version 8,
 * which every Node.js from 18 has), so one build serves them all.
 *
 * seal, open and inspect work on the calling thread. many works one slice of
 * a batch: it copies the slice's items on the calling thread, works them on
 * the libuv pool, and back on the calling thread puts each result in its
 * place in the caller's array and calls the caller's callback with the
 * slice's first failure. openJoined does the same for a slice of strings
 * to open, joined into one string, whose texts it gives back as one string.
 * index.js runs a batch as slices, a few at a time, so the event loop turns
 * between them.
 *
 * A JS string is sealed as the app's VM would seal the same String: its
 * UTF-16 units, lone surrogates included, handed to hlqvr_seal_utf16, which
 * seals them in the VM's form (modified UTF-8). That is the form hlqvr_seal
 * itself makes from UTF-8, and it also carries what UTF-8 cannot. Opening gives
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

struct item {
  size_t offset; /* of its input in the slice's copy */
  size_t length;
  size_t out; /* of its result in the slice's results */
  size_t out_len;
  enum kind kind;
  hlqvr_status status;
};

/* A slice of a batch, from its copy to its callback. */
struct slice {
  napi_async_work work;
  napi_ref done; /* the caller's callback */
  enum op op;
  bool raw;
  bool return_errors;
  int64_t first;
  size_t limit; /* the longest string */
  size_t count;
  char* copy; /* the items' inputs */
  char* outs; /* their results, one after another */
  struct item items[];
};

static void free_slice(napi_env env, struct slice* sl) {
  if (sl->done != NULL) {
    napi_delete_reference(env, sl->done);
  }
  if (sl->work != NULL) {
    napi_delete_async_work(env, sl->work);
  }
  free(sl->copy);
  free(sl->outs);
  free(sl);
}

/* On the pool: every item through the C API, each result copied into the
   slice's results and released here, on the thread that made it. */
static void execute_slice(napi_env env, void* data) {
  (void)env;
  struct slice* sl = data;
  const unsigned flags = sl->raw ? HLQVR_RAW : 0;
  size_t used = 0;
  size_t size = 0;
  for (size_t i = 0; i < sl->count; ++i) {
    struct item* it = &sl->items[i];
    if (it->kind == KIND_WRONG || it->status != HLQVR_OK) {
      continue;
    }
    char* out = NULL;
    it->status = work_item(sl->op, it->kind, sl->copy + it->offset, it->length, flags, sl->limit,
                           &out, &it->out_len);
    if (it->status != HLQVR_OK) {
      continue;
    }
    if (sl->outs == NULL || used + it->out_len > size) {
      const size_t want = 2 * (used + it->out_len) + 4096;
      char* grown = realloc(sl->outs, want);
      if (grown == NULL) {
        hlqvr_free(out);
        it->status = HLQVR_OUT_OF_MEMORY;
        continue;
      }
      sl->outs = grown;
      size = want;
    }
    memcpy(sl->outs + used, out, it->out_len);
    hlqvr_free(out);
    it->out = used;
    used += it->out_len;
  }
}

/* A slice's result values in an array of its own (failures too, with
   return_errors), and its first failure in *failure. Once an item has failed
   without return_errors, the batch rejects with it, so no result after it
   is made. NULL with an exception pending where Node-API fails. */
static napi_value slice_results(napi_env env, struct slice* sl, napi_value* failure) {
  napi_value results = NULL;
  CHECK(env, napi_create_array_with_length(env, sl->count, &results));
  for (size_t i = 0; i < sl->count; ++i) {
    struct item* it = &sl->items[i];
    const int64_t index = sl->first + (int64_t)i;
    napi_value v = NULL;
    if (it->kind == KIND_WRONG) {
      v = type_error(env, wrong_type, index);
    } else if (it->status != HLQVR_OK) {
      v = status_error(env, it->status, index);
    } else if (*failure != NULL && !sl->return_errors) {
      continue;
    } else {
      v = result_value(env, sl->op, sl->raw, sl->outs + it->out, it->out_len);
    }
    bool failed = it->kind == KIND_WRONG || it->status != HLQVR_OK;
    if (v == NULL) { /* making the value failed: that exception is the item's */
      CHECK(env, napi_get_and_clear_last_exception(env, &v));
      failed = true;
    }
    if (failed && *failure == NULL) {
      *failure = v;
    }
    if (!failed || sl->return_errors) {
      CHECK(env, napi_set_element(env, results, (uint32_t)i, v));
    }
  }
  return results;
}

/* Back on the calling thread: done(first failure or undefined, results). */
static void complete_slice(napi_env env, napi_status status, void* data) {
  struct slice* sl = data;
  if (status != napi_ok) { /* the environment is going away */
    free_slice(env, sl);
    return;
  }
  napi_value done = NULL;
  napi_value undefined = NULL;
  napi_value failure = NULL;
  napi_value results = NULL;
  if (napi_get_reference_value(env, sl->done, &done) == napi_ok &&
      napi_get_undefined(env, &undefined) == napi_ok) {
    results = slice_results(env, sl, &failure);
    if (results == NULL) { /* Node-API failed: the batch fails with that */
      napi_get_and_clear_last_exception(env, &failure);
    }
    napi_value argv[2] = {failure != NULL ? failure : undefined,
                          results != NULL ? results : undefined};
    napi_value ignored = NULL;
    napi_call_function(env, undefined, done, 2, argv, &ignored);
  } else {
    throw_last_error(env);
  }
  free_slice(env, sl);
}

/* many(op, items, first, raw, returnErrors, done): copies a slice of items
   from index first, queues its work and gives the index after it; done is
   called with the slice's first failure (or undefined) and its results. */
static napi_value js_many(napi_env env, napi_callback_info info) {
  size_t argc = 6;
  napi_value argv[6];
  int32_t op = 0;
  int64_t first = 0;
  uint32_t n = 0;
  bool raw = false;
  bool return_errors = false;
  CHECK(env, napi_get_cb_info(env, info, &argc, argv, NULL, NULL));
  if (argc < 6) {
    napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE", "many: six arguments");
    return NULL;
  }
  CHECK(env, napi_get_value_int32(env, argv[0], &op));
  CHECK(env, napi_get_array_length(env, argv[1], &n));
  CHECK(env, napi_get_value_int64(env, argv[2], &first));
  CHECK(env, napi_get_value_bool(env, argv[3], &raw));
  CHECK(env, napi_get_value_bool(env, argv[4], &return_errors));
  if (first < 0 || first >= (int64_t)n) {
    napi_throw_range_error(env, "ERR_OUT_OF_RANGE", "many: first out of range");
    return NULL;
  }
  const size_t most =
      (size_t)n - (size_t)first < SLICE_ITEMS ? (size_t)n - (size_t)first : SLICE_ITEMS;
  struct slice* sl = malloc(sizeof *sl + most * sizeof(struct item));
  if (sl == NULL) {
    napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
    return NULL;
  }
  memset(sl, 0, sizeof *sl);
  sl->op = op == OP_OPEN ? OP_OPEN : OP_SEAL;
  sl->raw = raw;
  sl->return_errors = return_errors;
  sl->first = first;
  sl->limit = string_limit(env);
  /* Copied into one block: each input followed by a NUL, on an even offset
     for UTF-16 units. An item that does not fit ends the slice, unless it
     is the first, which gets a block of its size. */
  size_t total = 0;
  size_t capacity = SLICE_BYTES;
  bool ok = (sl->copy = malloc(capacity)) != NULL;
  if (!ok) {
    napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
  }
  while (ok && sl->count < most) {
    struct item* it = &sl->items[sl->count];
    napi_value v = NULL;
    size_t bound = 0;
    if (napi_get_element(env, argv[1], (uint32_t)(first + (int64_t)sl->count), &v) != napi_ok) {
      ok = (throw_last_error(env), false);
      break;
    }
    if (!measure(env, v, sl->op, &it->kind, &bound)) {
      ok = false;
      break;
    }
    /* A string whose envelope cannot fit is refused uncopied (as in
       single_input). */
    const bool refused =
        it->kind == KIND_UNITS && hlqvr_longest_envelope(bound / sizeof(uint16_t)) > sl->limit;
    bound = refused ? 0 : bound;
    const size_t need = (bound + 2) & ~(size_t)1;
    if (total + need > capacity) {
      if (sl->count > 0) {
        break;
      }
      char* grown = realloc(sl->copy, need);
      if (grown == NULL) {
        napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
        ok = false;
        break;
      }
      sl->copy = grown;
      capacity = need;
    }
    it->offset = total;
    it->length = 0;
    it->out = 0;
    it->out_len = 0;
    it->status = refused ? HLQVR_OUTSIDE_LIMITS : HLQVR_OK;
    if (it->kind != KIND_WRONG && !refused) {
      ok = copy_value(env, v, it->kind, bound, sl->copy + it->offset, &it->length);
    }
    total += (it->length + 2) & ~(size_t)1;
    sl->count++;
  }
  napi_value name = NULL;
  if (!ok || napi_create_reference(env, argv[5], 1, &sl->done) != napi_ok ||
      napi_create_string_utf8(env, "hlqvr.many", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_async_work(env, NULL, name, execute_slice, complete_slice, sl, &sl->work) !=
          napi_ok ||
      napi_queue_async_work(env, sl->work) != napi_ok) {
    throw_last_error(env);
    free_slice(env, sl);
    return NULL;
  }
  napi_value end = NULL;
  CHECK(env, napi_create_int64(env, first + (int64_t)sl->count, &end));
  return end;
}

/* A slice of strings to open, joined with '\n' in index.js: copied out as
   one block of UTF-8, split on the pool by the items' lengths in UTF-16
   units, and its texts given back as one string. The '\n' between items
   keeps a lone surrogate at an item's end from pairing with one at the next
   item's start, so each item's UTF-8 is what it would be on its own. */
struct joined {
  napi_async_work work;
  napi_ref done; /* the caller's callback */
  struct spares* spares;
  size_t limit; /* the longest string */
  size_t count;
  size_t units; /* of the joined string */
  char* in;     /* its UTF-8 */
  size_t in_len;
  size_t in_size;
  char* outs; /* the texts, one after another */
  size_t outs_len;
  size_t outs_size;
  bool ascii; /* every text is ASCII */
  /* count items' lengths in units; then the texts' offsets in the result
     string (count + 1) and the items' statuses (count), given back as is */
  uint32_t table[];
};

/* Blocks for the joined slices' copies and texts, kept for the next slices
   of the same environment (whose calling thread alone takes and gives them):
   a block fresh from malloc is fresh pages, and faulting those in cost the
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

/* Frees a joined slice, its blocks kept for the next where spares is not
   NULL. */
static void free_joined(napi_env env, struct joined* j, struct spares* spares) {
  if (j->done != NULL) {
    napi_delete_reference(env, j->done);
  }
  if (j->work != NULL) {
    napi_delete_async_work(env, j->work);
  }
  give_block(spares, j->in, j->in_size);
  give_block(spares, j->outs, j->outs_size);
  free(j);
}

/* The end of the piece of UTF-8 from start that holds units UTF-16 units:
   four bytes are two units (a pair), any other character one. */
static size_t piece_end(const char* s, size_t start, size_t length, uint32_t units) {
  size_t pos = start;
  for (uint32_t u = 0; u < units && pos < length;) {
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

/* On the pool: each item split out of the block and opened, its text copied
   into the slice's texts and released here, on the thread that made it. */
static void execute_joined(napi_env env, void* data) {
  (void)env;
  struct joined* j = data;
  uint32_t* offsets = j->table + j->count;
  uint32_t* statuses = offsets + j->count + 1;
  /* All ASCII (one byte a unit): each item's bytes are its units. */
  const bool ascii_in = j->in_len == j->units;
  size_t pos = 0;
  j->ascii = true;
  offsets[0] = 0;
  for (size_t i = 0; i < j->count; ++i) {
    const uint32_t units = j->table[i];
    if (pos > j->in_len) { /* only where the lengths do not add up */
      pos = j->in_len;
    }
    size_t end = ascii_in ? pos + units : piece_end(j->in, pos, j->in_len, units);
    if (end > j->in_len) {
      end = j->in_len;
    }
    char* out = NULL;
    size_t out_len = 0;
    hlqvr_status s = hlqvr_open(j->in + pos, end - pos, 0, &out, &out_len);
    if (s == HLQVR_OK && !result_fits(OP_OPEN, false, out, out_len, j->limit)) {
      s = HLQVR_OUTSIDE_LIMITS;
    }
    pos = end + 1;
    if (s == HLQVR_OK && j->outs_len + out_len > j->outs_size) {
      const size_t want = 2 * (j->outs_len + out_len) + 4096;
      char* grown = realloc(j->outs, want);
      if (grown == NULL) {
        s = HLQVR_OUT_OF_MEMORY;
      } else {
        j->outs = grown;
        j->outs_size = want;
      }
    }
    if (s == HLQVR_OK) {
      memcpy(j->outs + j->outs_len, out, out_len);
      j->outs_len += out_len;
      j->ascii = j->ascii && all_ascii(out, out_len);
    }
    hlqvr_free(out);
    statuses[i] = (uint32_t)s;
    offsets[i + 1] = (uint32_t)j->outs_len;
  }
  if (!j->ascii) { /* the offsets in UTF-16 units of the UTF-8 string */
    size_t from = 0;
    for (size_t i = 0; i < j->count; ++i) {
      const size_t to = offsets[i + 1];
      offsets[i + 1] = offsets[i] + (uint32_t)utf16_units(j->outs + from, to - from);
      from = to;
    }
  }
}

/* Back on the calling thread: done(undefined, texts, table), texts the
   slice's texts as one string and table an ArrayBuffer of the offsets and
   statuses; or done(error) where Node-API fails. */
static void complete_joined(napi_env env, napi_status status, void* data) {
  struct joined* j = data;
  if (status != napi_ok) { /* the environment is going away */
    free_joined(env, j, NULL);
    return;
  }
  napi_value done = NULL;
  napi_value undefined = NULL;
  if (napi_get_reference_value(env, j->done, &done) != napi_ok ||
      napi_get_undefined(env, &undefined) != napi_ok) {
    throw_last_error(env);
    free_joined(env, j, j->spares);
    return;
  }
  const char* outs = j->outs != NULL ? j->outs : "";
  const size_t bytes = (2 * j->count + 1) * sizeof(uint32_t);
  napi_value argv[3] = {undefined, NULL, NULL};
  void* table = NULL;
  if ((j->ascii ? napi_create_string_latin1(env, outs, j->outs_len, &argv[1])
                : napi_create_string_utf8(env, outs, j->outs_len, &argv[1])) != napi_ok ||
      napi_create_arraybuffer(env, bytes, &table, &argv[2]) != napi_ok) {
    throw_last_error(env);
    napi_get_and_clear_last_exception(env, &argv[0]);
    argv[1] = argv[2] = undefined;
  } else {
    memcpy(table, j->table + j->count, bytes);
  }
  napi_value ignored = NULL;
  napi_call_function(env, undefined, done, 3, argv, &ignored);
  free_joined(env, j, j->spares);
}

/* openJoined(joined, lengths, count, done): queues the opening of count
   strings joined with '\n', lengths (a Uint32Array) their lengths. */
static napi_value js_open_joined(napi_env env, napi_callback_info info) {
  size_t argc = 4;
  napi_value argv[4];
  uint32_t count = 0;
  size_t units = 0;
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* lengths = NULL;
  CHECK(env, napi_get_cb_info(env, info, &argc, argv, NULL, NULL));
  if (argc < 4) {
    napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE", "openJoined: four arguments");
    return NULL;
  }
  CHECK(env, napi_get_value_string_utf16(env, argv[0], NULL, 0, &units));
  CHECK(env, napi_get_typedarray_info(env, argv[1], &type, &length, &lengths, NULL, NULL));
  CHECK(env, napi_get_value_uint32(env, argv[2], &count));
  if (type != napi_uint32_array || count == 0 || count > length) {
    napi_throw_range_error(env, "ERR_OUT_OF_RANGE", "openJoined: bad lengths");
    return NULL;
  }
  struct joined* j = malloc(sizeof *j + (3 * (size_t)count + 1) * sizeof(uint32_t));
  if (j == NULL) {
    napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
    return NULL;
  }
  memset(j, 0, sizeof *j);
  struct addon* a = addon_of(env);
  j->spares = a != NULL ? &a->spares : NULL;
  j->limit = string_limit(env);
  j->count = count;
  j->units = units;
  memcpy(j->table, lengths, count * sizeof(uint32_t));
  /* At most three bytes of UTF-8 a unit, and Node-API's terminating NUL. */
  j->in = take_block(j->spares, 3 * units + 1, &j->in_size);
  if (j->in == NULL) {
    free_joined(env, j, j->spares);
    napi_throw(env, status_error(env, HLQVR_OUT_OF_MEMORY, -1));
    return NULL;
  }
  napi_value name = NULL;
  if (napi_get_value_string_utf8(env, argv[0], j->in, 3 * units + 1, &j->in_len) != napi_ok) {
    throw_last_error(env);
    free_joined(env, j, j->spares);
    return NULL;
  }
  /* A text is shorter than its envelope: the texts fit in the items' size,
     and grow the block on the pool only where they would not. */
  j->outs = take_block(j->spares, j->in_len + 1, &j->outs_size);
  if (j->outs == NULL) {
    j->outs_size = 0;
  }
  if (napi_create_reference(env, argv[3], 1, &j->done) != napi_ok ||
      napi_create_string_utf8(env, "hlqvr.openJoined", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_async_work(env, NULL, name, execute_joined, complete_joined, j, &j->work) !=
          napi_ok ||
      napi_queue_async_work(env, j->work) != napi_ok) {
    throw_last_error(env);
    free_joined(env, j, j->spares);
    return NULL;
  }
  return NULL;
}

/* error(status, index): the Error of a batch's item that failed. */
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
  return status_error(env, (hlqvr_status)status, index);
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
  } functions[] = {{"seal", js_seal},
                   {"open", js_open},
                   {"inspect", js_inspect},
                   {"many", js_many},
                   {"openJoined", js_open_joined},
                   {"error", js_error},
                   {"stringLimit", js_string_limit}};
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
