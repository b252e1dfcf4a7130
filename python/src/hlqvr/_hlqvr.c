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
 * tool_plain_line and tool_open_message are the hlqvr tool's output rules,
 * from the C API that the tool follows too, for hlqvr.dask. */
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

/* The length of a line without its end: a line feed, and a carriage return
   before it or at the end, as the hlqvr tool reads its input lines. */
static size_t without_line_end(const char* s, size_t len) {
  if (len > 0 && s[len - 1] == '\n') {
    --len;
  }
  if (len > 0 && s[len - 1] == '\r') {
    --len;
  }
  return len;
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

struct item {
  const char* in; /* NULL: refused, for why */
  size_t in_len;
  enum refusal why;
  char* out;
  size_t out_len;
  hlqvr_status status;
};

/* The batch forms: every item's bytes taken first, then the calls a chunk at
   a time with the GIL released, each chunk's results made after it. The
   items' bytes are read from a private tuple of the items, which holds them
   while the GIL is released whatever other threads do to the caller's
   sequence. Between chunks, a signal (Ctrl-C) raises its exception. Without
   return_exceptions, the first item that fails, in order, raises its
   exception and no later chunk is worked. For lines, each item's line end
   is left out. */
static PyObject* many(PyObject* self, PyObject* args, PyObject* kwargs, char** keywords,
                      enum direction d, int lines) {
  PyObject* iterable = NULL;
  int raw = 0;
  int return_exceptions = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$pp", keywords, &iterable, &raw,
                                   &return_exceptions)) {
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
  const struct state* st = state_of(self);
  const api_call call = d == SEALING ? hlqvr_seal : hlqvr_open;
  const int bytes_only = raw && d == SEALING;
  const unsigned flags = raw ? HLQVR_RAW : 0U;
  PyObject* seq = PySequence_Tuple(iterable);
  if (seq == NULL) {
    return NULL;
  }
  const Py_ssize_t n = PyTuple_Size(seq);
  struct item* items = PyMem_Calloc((size_t)(n > 0 ? n : 1), sizeof *items);
  PyObject* result = NULL;
  if (items == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_ssize_t len = 0;
    items[i].in = bytes_of(PyTuple_GetItem(seq, i), bytes_only, &len, &items[i].why);
    if (items[i].in == NULL) {
      if (items[i].why == FAILED) {
        goto done;
      }
      continue; /* refused: len is not a length (-1 for a str UTF-8 cannot hold) */
    }
    items[i].in_len = lines ? without_line_end(items[i].in, (size_t)len) : (size_t)len;
  }
  result = PyList_New(n);
  if (result == NULL) {
    goto done;
  }
  /* A chunk at a time: its calls without the GIL, then its results made and
     its blocks freed while they are still in the cache. */
  for (Py_ssize_t first = 0, last = 0; first < n; first = last) {
    size_t bytes = 0;
    for (last = first; last < n && last - first < CHUNK && bytes < CHUNK_BYTES; ++last) {
      bytes += items[last].in_len;
    }
    PyThreadState* const released = PyEval_SaveThread();
    for (Py_ssize_t i = first; i < last; ++i) {
      if (items[i].in != NULL) {
        items[i].status =
            call(items[i].in, items[i].in_len, flags, &items[i].out, &items[i].out_len);
      }
    }
    PyEval_RestoreThread(released);
    if (PyErr_CheckSignals() < 0) {
      Py_CLEAR(result);
      goto done;
    }
    for (Py_ssize_t i = first; i < last; ++i) {
      PyObject* r;
      if (items[i].in != NULL && items[i].status == HLQVR_OK) {
        r = result_of(items[i].out, items[i].out_len, raw && d == OPENING);
        hlqvr_free(items[i].out);
        items[i].out = NULL;
      } else {
        const struct place at = {i, lines};
        if (items[i].in != NULL) {
          r = exception_of(st, items[i].status, at);
        } else if (items[i].why == NOT_UTF8) {
          r = exception_of(st, HLQVR_TEXT_NOT_WELL_FORMED, at);
        } else {
          r = type_error_of(PyTuple_GetItem(seq, i), expected_of(bytes_only), at);
        }
        if (r != NULL && !return_exceptions) {
          r = raise_exception(r);
        }
      }
      if (r == NULL) {
        Py_CLEAR(result);
        goto done;
      }
      PyList_SetItem(result, i, r);
    }
  }
done:
  if (items != NULL) {
    for (Py_ssize_t i = 0; i < n; ++i) {
      hlqvr_free(items[i].out);
    }
    PyMem_Free(items);
  }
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
