/* The hlqvr extension: libhlqvr's C API for Python, on the limited API of
 * CPython 3.10 (one abi3 build serves every later version).
 *
 * seal(text) and open(envelope) give str, or with raw=True take and give the
 * enveloped bytes unconverted (HLQVR_RAW); inspect(envelope) a dict with the
 * keys and values of the hlqvr tool's inspect --json. The batch forms
 * seal_many, open_many and open_lines (which drops a line end first, as the
 * tool does) take any iterable, do all the library's work with the GIL
 * released, and give a list. A failure raises the exception of
 * its status, a subclass of hlqvr.Error (and of ValueError, or MemoryError
 * for memory) whose status attribute is the C API's status and name
 * attribute its stable name (hlqvr_status_name, such as "not-an-envelope");
 * with return_exceptions=True the batch forms put the exception in the
 * failed item's place instead. A batch item's exception, TypeError for an
 * item that is neither str nor bytes among them, carries the item's index
 * (from 0) in its index attribute and at the start of its message; for
 * open_lines the message gives the line's number (from 1, as the tool
 * numbers lines), which is also its line attribute. A str or bytes where a
 * batch is expected is a TypeError, not a batch of characters.
 * The batch forms hand a chunk of items at a time to hlqvr_batch.
 * open_line_block, tool_plain_line, tool_open_message and tool_error_line
 * are the hlqvr tool's input and output rules, from the C API that the tool
 * follows too, for hlqvr.dask. */
#define PY_SSIZE_T_CLEAN
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030A0000
#endif
#include <Python.h>

#include "hlqvr/hlqvr.h"

/* Inputs past this many bytes are worked with the GIL released even one at a
   time; below it, releasing costs more than it frees. */
#define RELEASE_GIL_FROM 16384
/* The batch forms release the GIL for this many items at a time, or fewer
   whose inputs pass this many bytes: a signal waits no longer than that. */
#define CHUNK 256
#define CHUNK_BYTES ((size_t)1 << 20)

/* The module's state: its exception classes. */
struct state {
  PyObject* error_base;
  /* The exception class of each status, by its number. */
  PyObject* error_of[HLQVR_INVALID_ARGUMENT + 1];
};

static struct state* state_of(PyObject* module) { return (struct state*)PyModule_GetState(module); }

/* Sets e's attribute name to value and gives e, or NULL with an error set;
   takes both references (value may be NULL, its allocation having failed). */
static PyObject* with_attribute(PyObject* e, const char* name, PyObject* value) {
  if (value == NULL || PyObject_SetAttrString(e, name, value) < 0) {
    Py_CLEAR(e);
  }
  Py_XDECREF(value);
  return e;
}

/* Where a failing item is: nowhere (a single call's argument), an item of
   a batch, or a line of open_lines. */
struct place {
  Py_ssize_t index; /* the item's, from 0; -1 for a single call */
  int is_line;      /* open_lines: the item is line index + 1, as the tool counts */
};

static const struct place NO_PLACE = {-1, 0};

/* A new exception instance of cls with the message, or NULL with an error
   set. For an item of a batch the message begins with "item INDEX: ", or for
   a line "line NUMBER: " (from 1); the index attribute is the item's index,
   and a line's exception also has its number in the line attribute. Takes
   message. */
static PyObject* new_exception(PyObject* cls, PyObject* message, struct place at) {
  if (message == NULL) {
    return NULL;
  }
  if (at.index >= 0) {
    PyObject* prefixed = PyUnicode_FromFormat("%s %zd: %U", at.is_line ? "line" : "item",
                                              at.is_line ? at.index + 1 : at.index, message);
    Py_DECREF(message);
    if (prefixed == NULL) {
      return NULL;
    }
    message = prefixed;
  }
  PyObject* e = PyObject_CallFunctionObjArgs(cls, message, NULL);
  Py_DECREF(message);
  if (e == NULL || at.index < 0) {
    return e;
  }
  e = with_attribute(e, "index", PyLong_FromSsize_t(at.index));
  if (e != NULL && at.is_line) {
    e = with_attribute(e, "line", PyLong_FromSsize_t(at.index + 1));
  }
  return e;
}

/* A new exception instance for a status of an item or a single call, or
   NULL with an error set. */
static PyObject* exception_of(const struct state* st, hlqvr_status s, struct place at) {
  PyObject* cls = (s > HLQVR_OK && s <= HLQVR_INVALID_ARGUMENT) ? st->error_of[s] : st->error_base;
  PyObject* e = new_exception(cls, PyUnicode_FromString(hlqvr_status_text(s)), at);
  if (e != NULL) {
    e = with_attribute(e, "status", PyLong_FromLong((long)s));
  }
  if (e != NULL) {
    e = with_attribute(e, "name", PyUnicode_FromString(hlqvr_status_name(s)));
  }
  return e;
}

/* The TypeError of an argument or item of the wrong type: what was
   expected, and the type's name. */
static PyObject* type_error_of(PyObject* o, const char* expected, struct place at) {
  PyObject* name = PyObject_GetAttrString((PyObject*)Py_TYPE(o), "__name__");
  if (name == NULL) {
    return NULL;
  }
  PyObject* message = PyUnicode_FromFormat("expected %s, not %.100S", expected, name);
  Py_DECREF(name);
  return new_exception(PyExc_TypeError, message, at);
}

/* What an argument or item must be: bytes alone (raw sealing), or str or
   bytes. */
static const char* expected_of(int bytes_only) { return bytes_only ? "bytes" : "str or bytes"; }

/* Raises e, which it takes; NULL. */
static PyObject* raise_exception(PyObject* e) {
  if (e != NULL) {
    PyErr_SetObject((PyObject*)Py_TYPE(e), e);
    Py_DECREF(e);
  }
  return NULL;
}

/* What bytes_of found when it gives no bytes. */
enum refusal {
  FAILED,     /* an error is set, such as memory */
  NOT_UTF8,   /* a str that UTF-8 cannot hold (a lone surrogate) */
  WRONG_TYPE, /* neither str nor bytes; no error is set */
};

/* The bytes of a str (UTF-8) or bytes argument, or of bytes alone, or NULL
   and why. */
static const char* bytes_of(PyObject* o, int bytes_only, Py_ssize_t* len, enum refusal* why) {
  *why = FAILED;
  if (!bytes_only && PyUnicode_Check(o)) {
    const char* s = PyUnicode_AsUTF8AndSize(o, len);
    if (s == NULL && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      PyErr_Clear();
      *why = NOT_UTF8;
    }
    return s;
  }
  if (PyBytes_Check(o)) {
    char* s = NULL;
    return PyBytes_AsStringAndSize(o, &s, len) < 0 ? NULL : s;
  }
  *why = WRONG_TYPE;
  return NULL;
}

/* The bytes of a single call's argument, or NULL with its exception raised. */
static const char* argument_bytes(const struct state* st, PyObject* o, int bytes_only,
                                  Py_ssize_t* len) {
  enum refusal why;
  const char* in = bytes_of(o, bytes_only, len, &why);
  if (in == NULL) {
    if (why == NOT_UTF8) {
      raise_exception(exception_of(st, HLQVR_TEXT_NOT_WELL_FORMED, NO_PLACE));
    } else if (why == WRONG_TYPE) {
      raise_exception(type_error_of(o, expected_of(bytes_only), NO_PLACE));
    }
  }
  return in;
}

/* A result of the C API as Python gives it: bytes for raw, str otherwise
   (whatever the library gives without HLQVR_RAW is UTF-8). */
static PyObject* result_of(const char* out, size_t len, int raw) {
  return raw ? PyBytes_FromStringAndSize(out, (Py_ssize_t)len)
             : PyUnicode_DecodeUTF8(out, (Py_ssize_t)len, "strict");
}

typedef hlqvr_status (*api_call)(const char*, size_t, unsigned, char**, size_t*);

/* Sealing (hlqvr_seal) or opening (hlqvr_open). raw changes what sealing
   takes (bytes alone) and what opening gives (bytes); an envelope is ASCII,
   so raw sealing still gives it as str, and raw opening takes str too. */
enum direction { SEALING, OPENING };

/* The arguments of a single call, (name, *, raw=False), or of inspect,
   (name), from a vectorcall: one argument by position or by name, and raw
   (for has_raw) by name. A call's cost is mostly the library's, so its
   arguments are read here rather than through a tuple and dict that
   PyArg_ParseTupleAndKeywords would need made. 0, or -1 with TypeError. */
static int single_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            const char* name, int has_raw, PyObject** arg, int* raw) {
  *arg = nargs == 1 ? args[0] : NULL;
  *raw = 0;
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "takes at most 1 positional argument (%zd given)", nargs);
    return -1;
  }
  const Py_ssize_t keywords = kwnames == NULL ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* key = PyTuple_GetItem(kwnames, i);
    if (*arg == NULL && PyUnicode_CompareWithASCIIString(key, name) == 0) {
      *arg = args[nargs + i];
    } else if (has_raw && PyUnicode_CompareWithASCIIString(key, "raw") == 0) {
      *raw = PyObject_IsTrue(args[nargs + i]);
      if (*raw < 0) {
        return -1;
      }
    } else {
      PyErr_Format(PyExc_TypeError, "unexpected keyword argument or one given twice: '%U'", key);
      return -1;
    }
  }
  if (*arg == NULL) {
    PyErr_Format(PyExc_TypeError, "missing required argument '%s'", name);
    return -1;
  }
  return 0;
}

/* One call: the result, or NULL with the status's exception. */
static PyObject* one(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     const char* name, enum direction d) {
  PyObject* arg = NULL;
  int raw = 0;
  if (single_arguments(args, nargs, kwnames, name, 1, &arg, &raw) < 0) {
    return NULL;
  }
  const struct state* st = state_of(self);
  Py_ssize_t n = 0;
  const char* in = argument_bytes(st, arg, raw && d == SEALING, &n);
  if (in == NULL) {
    return NULL;
  }
  const api_call call = d == SEALING ? hlqvr_seal : hlqvr_open;
  const unsigned flags = raw ? HLQVR_RAW : 0U;
  char* out = NULL;
  size_t out_len = 0;
  hlqvr_status s;
  if (n >= RELEASE_GIL_FROM) {
    PyThreadState* const released = PyEval_SaveThread();
    s = call(in, (size_t)n, flags, &out, &out_len);
    PyEval_RestoreThread(released);
  } else {
    s = call(in, (size_t)n, flags, &out, &out_len);
  }
  if (s != HLQVR_OK) {
    return raise_exception(exception_of(st, s, NO_PLACE));
  }
  PyObject* r = result_of(out, out_len, raw && d == OPENING);
  hlqvr_free(out);
  return r;
}

static PyObject* py_seal(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return one(self, args, nargs, kwnames, "text", SEALING);
}

static PyObject* py_open(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return one(self, args, nargs, kwnames, "envelope", OPENING);
}

/* An item of a batch: its bytes, or NULL and why it was refused. */
struct item {
  const char* in;
  size_t len;
  enum refusal why;
};

/* What a batch does with its items, and how it answers. */
struct batch {
  const struct state* st;
  hlqvr_operation operation;
  unsigned flags;        /* HLQVR_RAW, HLQVR_LINES */
  int bytes_only;        /* raw sealing takes bytes alone */
  int raw_results;       /* raw opening gives bytes */
  int lines;             /* items are lines: an exception names the line */
  int return_exceptions; /* a failure goes in its item's place, not raised */
};

/* A chunk of items laid end to end, and what hlqvr_batch made of them. */
struct chunk {
  const char* joined;
  size_t lengths[CHUNK];
  size_t count;
  hlqvr_status answer; /* hlqvr_batch's: on a failure, every item's status */
  char* block;
  size_t offsets[CHUNK + 1];
  hlqvr_status statuses[CHUNK];
};

/* A chunk and its items: on the heap, for a thread's stack may be small. */
struct work {
  struct item items[CHUNK];
  struct chunk c;
};

/* Works a chunk whose items are set; the GIL is released around it. */
static void work_chunk(const struct batch* b, struct chunk* c) {
  c->answer = hlqvr_batch(b->operation, c->joined, c->lengths, c->count, b->flags, &c->block,
                          c->offsets, c->statuses);
}

/* Puts the chunk's results in result, item `first` of the batch at its
   head, and frees its block: in their places where the list was made at the
   batch's length, else at its end. refused: the chunk's items, for those refused
   before the batch (NULL where none can be), and seq the private tuple they
   came from. 0, or -1 with an error set: the chunk's first failure raised
   unless return_exceptions. */
static int add_results(const struct batch* b, struct chunk* c, Py_ssize_t first,
                       const struct item* refused, PyObject* seq, PyObject* result) {
  const int in_place = PyList_Size(result) > first;
  int answer = 0;
  for (size_t k = 0; k < c->count && answer == 0; ++k) {
    const Py_ssize_t i = first + (Py_ssize_t)k;
    const hlqvr_status s = c->answer == HLQVR_OK ? c->statuses[k] : c->answer;
    const int taken = refused == NULL || refused[k].in != NULL;
    PyObject* r;
    if (taken && s == HLQVR_OK) {
      r = result_of(c->block + c->offsets[k], c->offsets[k + 1] - c->offsets[k], b->raw_results);
    } else {
      const struct place at = {i, b->lines};
      if (taken) {
        r = exception_of(b->st, s, at);
      } else if (refused[k].why == NOT_UTF8) {
        r = exception_of(b->st, HLQVR_TEXT_NOT_WELL_FORMED, at);
      } else {
        r = type_error_of(PyTuple_GetItem(seq, i), expected_of(b->bytes_only), at);
      }
      if (r != NULL && !b->return_exceptions) {
        r = raise_exception(r);
      }
    }
    if (r == NULL) {
      answer = -1;
    } else if (in_place) {
      PyList_SetItem(result, i, r);
    } else {
      answer = PyList_Append(result, r);
      Py_DECREF(r);
    }
  }
  hlqvr_free(c->block);
  c->block = NULL;
  return answer;
}

/* Parses a batch form's arguments (the items, then raw and
   return_exceptions by keyword) into b; 0, or -1 with an error set. */
static int batch_arguments(PyObject* self, PyObject* args, PyObject* kwargs, char** keywords,
                           enum direction d, int lines, PyObject** items, struct batch* b) {
  int raw = 0;
  int return_exceptions = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$pp", keywords, items, &raw,
                                   &return_exceptions)) {
    return -1;
  }
  b->st = state_of(self);
  b->operation = d == SEALING ? HLQVR_SEAL_ITEMS : HLQVR_OPEN_ITEMS;
  b->flags = (raw ? HLQVR_RAW : 0U) | (lines ? HLQVR_LINES : 0U);
  b->bytes_only = raw && d == SEALING;
  b->raw_results = raw && d == OPENING;
  b->lines = lines;
  b->return_exceptions = return_exceptions;
  return 0;
}

/* Takes the bytes of items [first, last) of seq into items: 0, or -1 with
   an error set (such as memory). */
static int take_items(const struct batch* b, PyObject* seq, Py_ssize_t first, Py_ssize_t last,
                      struct item* items) {
  for (Py_ssize_t i = first; i < last; ++i) {
    struct item* it = &items[i - first];
    Py_ssize_t len = 0;
    it->in = bytes_of(PyTuple_GetItem(seq, i), b->bytes_only, &len, &it->why);
    /* Refused, len is not a length (-1 for a str UTF-8 cannot hold). */
    it->len = it->in != NULL ? (size_t)len : 0;
    if (it->in == NULL && it->why == FAILED) {
      return -1;
    }
  }
  return 0;
}

/* The batch forms: every item's bytes taken first (a str's UTF-8 is kept
   with it, so taking them again for its chunk is cheap), then hlqvr_batch a
   chunk at a time with the GIL released, each chunk's results made after
   it. The items' bytes are read from a private tuple of the items, which
   holds them while the GIL is released whatever other threads do to the
   caller's sequence; a chunk's items are copied end to end into one buffer
   for the call, unless they already lie so. Between chunks, a signal
   (Ctrl-C) raises its exception. Without return_exceptions, the first item
   that fails, in order, raises its exception and no later chunk is worked.
   For lines, each item's line end is left out (HLQVR_LINES). */
static PyObject* many(PyObject* self, PyObject* args, PyObject* kwargs, char** keywords,
                      enum direction d, int lines) {
  PyObject* iterable = NULL;
  struct batch b;
  if (batch_arguments(self, args, kwargs, keywords, d, lines, &iterable, &b) < 0) {
    return NULL;
  }
  /* A str or bytes is one item, not a batch: iterated, it would be worked
     as its characters or byte values. */
  if (PyUnicode_Check(iterable) || PyBytes_Check(iterable) || PyByteArray_Check(iterable)) {
    PyObject* name = PyObject_GetAttrString((PyObject*)Py_TYPE(iterable), "__name__");
    if (name != NULL) {
      PyErr_Format(PyExc_TypeError,
                   "%s must be an iterable of items, not a single %U (put one item in a list)",
                   keywords[0], name);
      Py_DECREF(name);
    }
    return NULL;
  }
  PyObject* seq = PySequence_Tuple(iterable);
  if (seq == NULL) {
    return NULL;
  }
  const Py_ssize_t n = PyTuple_Size(seq);
  struct work* w = PyMem_Malloc(sizeof *w);
  char* buffer = NULL;
  size_t room = 0;
  PyObject* result = NULL;
  if (w == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  struct item* const items = w->items;
  struct chunk* const c = &w->c;
  c->block = NULL;
  for (Py_ssize_t first = 0; first < n; first += CHUNK) {
    const Py_ssize_t last = n - first < CHUNK ? n : first + CHUNK;
    if (take_items(&b, seq, first, last, items) < 0) {
      goto done;
    }
  }
  result = PyList_New(n);
  if (result == NULL) {
    goto done;
  }
  for (Py_ssize_t first = 0, last = 0; first < n; first = last) {
    if (take_items(&b, seq, first, n - first < CHUNK ? n : first + CHUNK, items) < 0) {
      Py_CLEAR(result);
      goto done;
    }
    /* A refused item takes no bytes and leaves the others end to end. */
    const char* const head = items[0].in;
    size_t bytes = 0;
    int end_to_end = head != NULL;
    for (last = first; last < n && last - first < CHUNK && bytes < CHUNK_BYTES; ++last) {
      const struct item* it = &items[last - first];
      c->lengths[last - first] = it->len;
      end_to_end = end_to_end && (it->in == NULL || it->in == head + bytes);
      bytes += it->len;
    }
    c->count = (size_t)(last - first);
    if (!end_to_end && bytes > room) {
      char* grown = PyMem_Realloc(buffer, bytes);
      if (grown == NULL) {
        PyErr_NoMemory();
        Py_CLEAR(result);
        goto done;
      }
      buffer = grown;
      room = bytes;
    }
    c->joined = end_to_end ? head : buffer;
    PyThreadState* const released = PyEval_SaveThread();
    if (!end_to_end) {
      size_t at = 0;
      for (size_t k = 0; k < c->count; ++k) {
        if (items[k].len > 0) {
          memcpy(buffer + at, items[k].in, items[k].len);
          at += items[k].len;
        }
      }
    }
    work_chunk(&b, c);
    PyEval_RestoreThread(released);
    if (PyErr_CheckSignals() < 0 || add_results(&b, c, first, items, seq, result) < 0) {
      Py_CLEAR(result);
      goto done;
    }
  }
done:
  if (w != NULL) {
    hlqvr_free(w->c.block);
  }
  PyMem_Free(w);
  PyMem_Free(buffer);
  Py_DECREF(seq);
  return result;
}

static PyObject* py_seal_many(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"texts", "raw", "return_exceptions", NULL};
  return many(self, args, kwargs, keywords, SEALING, 0);
}

static PyObject* py_open_many(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"envelopes", "raw", "return_exceptions", NULL};
  return many(self, args, kwargs, keywords, OPENING, 0);
}

static PyObject* py_open_lines(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"lines", "raw", "return_exceptions", NULL};
  return many(self, args, kwargs, keywords, OPENING, 1);
}

/* open_lines of the lines of a block of bytes, as the C API splits them
   (hlqvr_split_lines, the block having ended: a last line needs no line
   feed), a chunk at a time with the GIL released, split and opened where
   they lie. */
static PyObject* py_open_line_block(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"block", "raw", "return_exceptions", NULL};
  PyObject* block = NULL;
  struct batch b;
  if (batch_arguments(self, args, kwargs, keywords, OPENING, 1, &block, &b) < 0) {
    return NULL;
  }
  Py_ssize_t size = 0;
  char* data = NULL;
  if (!PyBytes_Check(block)) {
    return raise_exception(type_error_of(block, "bytes", NO_PLACE));
  }
  if (PyBytes_AsStringAndSize(block, &data, &size) < 0) {
    return NULL;
  }
  struct chunk* c = PyMem_Malloc(sizeof *c);
  if (c == NULL) {
    return PyErr_NoMemory();
  }
  c->block = NULL;
  PyObject* result = PyList_New(0);
  for (size_t at = 0; result != NULL && at < (size_t)size;) {
    size_t bytes = 0;
    PyThreadState* const released = PyEval_SaveThread();
    c->joined = data + at;
    const size_t split =
        hlqvr_split_lines(c->joined, (size_t)size - at, 1, c->lengths, CHUNK, NULL);
    for (c->count = 0; c->count < split && bytes < CHUNK_BYTES; ++c->count) {
      bytes += c->lengths[c->count];
    }
    work_chunk(&b, c);
    PyEval_RestoreThread(released);
    if (PyErr_CheckSignals() < 0 ||
        add_results(&b, c, PyList_Size(result), NULL, NULL, result) < 0) {
      Py_CLEAR(result);
    }
    at += bytes;
  }
  hlqvr_free(c->block);
  PyMem_Free(c);
  return result;
}

/* An inspection's field as Python gives it: bool, int or str. */
static PyObject* field_value(const hlqvr_field* f) {
  if (f->kind == HLQVR_FIELD_BOOLEAN) {
    return PyBool_FromLong((long)f->integer);
  }
  if (f->kind == HLQVR_FIELD_INTEGER) {
    return PyLong_FromLongLong(f->integer);
  }
  return PyUnicode_FromString(f->text);
}

static PyObject* py_inspect(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  PyObject* envelope = NULL;
  int raw = 0;
  if (single_arguments(args, nargs, kwnames, "envelope", 0, &envelope, &raw) < 0) {
    return NULL;
  }
  const struct state* st = state_of(self);
  Py_ssize_t n = 0;
  const char* in = argument_bytes(st, envelope, 0, &n);
  if (in == NULL) {
    return NULL;
  }
  hlqvr_inspection r;
  const hlqvr_status s = hlqvr_inspect(in, (size_t)n, &r);
  if (s != HLQVR_OK) {
    return raise_exception(exception_of(st, s, NO_PLACE));
  }
  /* The keys, order and values of the tool's inspect --json, but its "ok". */
  PyObject* d = PyDict_New();
  hlqvr_field f;
  for (size_t i = 0; d != NULL && hlqvr_inspection_field(&r, i, &f) == HLQVR_OK; ++i) {
    PyObject* v = field_value(&f);
    if (v == NULL || PyDict_SetItemString(d, f.name, v) < 0) {
      Py_CLEAR(d);
    }
    Py_XDECREF(v);
  }
  return d;
}

/* The C API's text or name of a status given as a number. */
static PyObject* status_string(PyObject* arg, const char* (*of)(hlqvr_status)) {
  const long s = PyLong_AsLong(arg);
  if (s == -1 && PyErr_Occurred()) {
    return NULL;
  }
  return PyUnicode_FromString(of((hlqvr_status)s));
}

static PyObject* py_status_text(PyObject* self, PyObject* arg) {
  (void)self;
  return status_string(arg, hlqvr_status_text);
}

static PyObject* py_status_name(PyObject* self, PyObject* arg) {
  (void)self;
  return status_string(arg, hlqvr_status_name);
}

/* The hlqvr tool's rules, from the C API, for hlqvr.dask: an opened
   text's plain line as (bytes, None), or (None, why) where a line cannot
   carry it. */
static PyObject* py_tool_plain_line(PyObject* self, PyObject* text) {
  (void)self;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text, &n);
  if (s == NULL) {
    return NULL;
  }
  const char* why = hlqvr_plain_line_refusal(s, (size_t)n);
  if (why != NULL) {
    return Py_BuildValue("(Os)", Py_None, why);
  }
  return Py_BuildValue("(y#O)", s, n, Py_None);
}

/* The tool's message for an envelope that failed to open with a status. */
static PyObject* py_tool_open_message(PyObject* self, PyObject* arg) {
  (void)self;
  const long s = PyLong_AsLong(arg);
  if (s == -1 && PyErr_Occurred()) {
    return NULL;
  }
  return PyUnicode_FromFormat("%s%s", hlqvr_status_text((hlqvr_status)s),
                              hlqvr_open_failure_note((hlqvr_status)s));
}

/* A str as the tool writes it: UTF-8, with the bytes a file name held that
   did not decode (surrogateescape) as they were. A new bytes object, or NULL
   with an error set: the line is a C string, so a NUL is a ValueError. */
static PyObject* tool_bytes(PyObject* o) {
  PyObject* b = PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape");
  if (b != NULL && strlen(PyBytes_AsString(b)) != (size_t)PyBytes_Size(b)) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    Py_CLEAR(b);
  }
  return b;
}

/* The tool's line on standard error for an item that failed: source's line
   (an argument's, for None) and the message, as bytes. */
static PyObject* py_tool_error_line(PyObject* self, PyObject* args) {
  (void)self;
  PyObject* source = NULL;
  PyObject* number = NULL;
  PyObject* message = NULL;
  if (!PyArg_ParseTuple(args, "OOO:tool_error_line", &source, &number, &message)) {
    return NULL;
  }
  const size_t line = PyLong_AsSize_t(number);
  if (line == (size_t)-1 && PyErr_Occurred()) {
    return NULL;
  }
  PyObject* source_bytes = source == Py_None ? NULL : tool_bytes(source);
  PyObject* message_bytes = source_bytes == NULL && source != Py_None ? NULL : tool_bytes(message);
  PyObject* r = NULL;
  if (message_bytes != NULL) {
    const char* from = source_bytes == NULL ? NULL : PyBytes_AsString(source_bytes);
    const char* what = PyBytes_AsString(message_bytes);
    const size_t n = hlqvr_error_line(from, line, what, NULL, 0);
    char* out = PyMem_Malloc(n + 1);
    if (out == NULL) {
      PyErr_NoMemory();
    } else {
      hlqvr_error_line(from, line, what, out, n + 1);
      r = PyBytes_FromStringAndSize(out, (Py_ssize_t)n);
      PyMem_Free(out);
    }
  }
  Py_XDECREF(source_bytes);
  Py_XDECREF(message_bytes);
  return r;
}

/* Each docstring begins with the signature that inspect.signature reads. */
#define KEYWORDS(f) (PyCFunction)(void (*)(void))(f), METH_VARARGS | METH_KEYWORDS
#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL | METH_KEYWORDS

static PyMethodDef methods[] = {
    {"seal", FASTCALL(py_seal),
     "seal($module, /, text, *, raw=False)\n--\n\n"
     "The envelope of a non-empty text (str, or bytes of UTF-8), as str. With raw=True, text is\n"
     "bytes sealed as they stand, in the form a Java VM hands over (modified UTF-8)."},
    {"open", FASTCALL(py_open),
     "open($module, /, envelope, *, raw=False)\n--\n\n"
     "The text of an envelope (str or bytes), as str. With raw=True, the enveloped bytes as they\n"
     "stand, unconverted, as bytes: a text with a lone surrogate opens that way."},
    {"inspect", FASTCALL(py_inspect),
     "inspect($module, /, envelope)\n--\n\n"
     "The envelope field by field, as a dict with the keys and values of the hlqvr tool's\n"
     "inspect --json (but its \"ok\")."},
    {"seal_many", KEYWORDS(py_seal_many),
     "seal_many($module, /, texts, *, raw=False, return_exceptions=False)\n--\n\n"
     "seal of each item of an iterable, as a list, with the GIL released."},
    {"open_many", KEYWORDS(py_open_many),
     "open_many($module, /, envelopes, *, raw=False, return_exceptions=False)\n--\n\n"
     "open of each item of an iterable, as a list, with the GIL released."},
    {"open_lines", KEYWORDS(py_open_lines),
     "open_lines($module, /, lines, *, raw=False, return_exceptions=False)\n--\n\n"
     "open_many of lines (str or bytes), each without its line end: a \"\\n\", and a \"\\r\"\n"
     "before it or at the end, as the hlqvr tool reads lines."},
    {"open_line_block", KEYWORDS(py_open_line_block),
     "open_line_block($module, /, block, *, raw=False, return_exceptions=False)\n--\n\n"
     "open_lines of the lines of a block of bytes, each up to and with its \"\\n\", and after\n"
     "the last one the rest, as the hlqvr tool splits its input."},
    {"status_text", py_status_text, METH_O,
     "status_text($module, status, /)\n--\n\nThe C API's text of a status, for people."},
    {"status_name", py_status_name, METH_O,
     "status_name($module, status, /)\n--\n\n"
     "The C API's stable name of a status, such as 'not-an-envelope'."},
    {"tool_plain_line", py_tool_plain_line, METH_O,
     "tool_plain_line($module, text, /)\n--\n\n"
     "The hlqvr tool's plain line of an opened text as (bytes, None), or (None, why) where a\n"
     "line cannot carry it."},
    {"tool_open_message", py_tool_open_message, METH_O,
     "tool_open_message($module, status, /)\n--\n\n"
     "The hlqvr tool's message for an envelope that failed to open with the status."},
    {"tool_error_line", py_tool_error_line, METH_VARARGS,
     "tool_error_line($module, source, line, message, /)\n--\n\n"
     "The hlqvr tool's line on standard error for an item that failed: \"hlqvr: SOURCE:LINE:\n"
     "MESSAGE\" (\"hlqvr: argument LINE: MESSAGE\" for source None) and a line feed, as bytes."},
    {NULL, NULL, 0, NULL},
};

static int traverse(PyObject* m, visitproc visit, void* arg) {
  struct state* st = state_of(m);
  Py_VISIT(st->error_base);
  for (size_t s = 0; s < sizeof st->error_of / sizeof st->error_of[0]; ++s) {
    Py_VISIT(st->error_of[s]);
  }
  return 0;
}

static int clear(PyObject* m) {
  struct state* st = state_of(m);
  Py_CLEAR(st->error_base);
  for (size_t s = 0; s < sizeof st->error_of / sizeof st->error_of[0]; ++s) {
    Py_CLEAR(st->error_of[s]);
  }
  return 0;
}

static void free_module(void* m) { clear((PyObject*)m); }

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "hlqvr._hlqvr",
    "libhlqvr's C API.",
    sizeof(struct state),
    methods,
    NULL,
    traverse,
    clear,
    free_module,
};

/* A subclass of hlqvr.Error and of `also`, named hlqvr.NAME. */
static int add_error(PyObject* m, hlqvr_status s, const char* name, PyObject* also) {
  struct state* st = state_of(m);
  char qualified[64];
  snprintf(qualified, sizeof qualified, "hlqvr.%s", name);
  PyObject* bases = PyTuple_Pack(2, st->error_base, also);
  if (bases == NULL) {
    return -1;
  }
  st->error_of[s] = PyErr_NewException(qualified, bases, NULL);
  Py_DECREF(bases);
  if (st->error_of[s] == NULL) {
    return -1;
  }
  Py_INCREF(st->error_of[s]);
  return PyModule_AddObject(m, name, st->error_of[s]);
}

PyMODINIT_FUNC PyInit__hlqvr(void) {
  PyObject* m = PyModule_Create(&module);
  if (m == NULL) {
    return NULL;
  }
  struct state* st = state_of(m);
  st->error_base = PyErr_NewExceptionWithDoc(
      "hlqvr.Error", "A failure of the C API; status is its hlqvr_status, name the status's name.",
      NULL, NULL);
  if (st->error_base == NULL) {
    goto fail;
  }
  Py_INCREF(st->error_base);
  if (PyModule_AddObject(m, "Error", st->error_base) < 0 ||
      add_error(m, HLQVR_NOT_AN_ENVELOPE, "NotAnEnvelopeError", PyExc_ValueError) < 0 ||
      add_error(m, HLQVR_OUTSIDE_LIMITS, "OutsideLimitsError", PyExc_ValueError) < 0 ||
      add_error(m, HLQVR_TEXT_NOT_WELL_FORMED, "TextNotWellFormedError", PyExc_ValueError) < 0 ||
      add_error(m, HLQVR_LONE_SURROGATE, "LoneSurrogateError", PyExc_ValueError) < 0 ||
      add_error(m, HLQVR_EMPTY_TEXT, "EmptyTextError", PyExc_ValueError) < 0 ||
      add_error(m, HLQVR_INVALID_ARGUMENT, "InvalidArgumentError", PyExc_ValueError) < 0 ||
      add_error(m, HLQVR_OUT_OF_MEMORY, "OutOfMemoryError", PyExc_MemoryError) < 0 ||
      PyModule_AddStringConstant(m, "library_version", hlqvr_version()) < 0 ||
      PyModule_AddIntConstant(m, "MAX_TEXT_BYTES", (long)HLQVR_MAX_TEXT_BYTES) < 0) {
    goto fail;
  }
  return m;
fail:
  Py_DECREF(m);
  return NULL;
}
