/* The hlqvr extension: libhlqvr's C API for Python.
 *
 * seal(text) and open(envelope) give str; inspect(envelope) a dict. The batch
 * forms seal_many and open_many take any iterable, do all the library's work
 * with the GIL released, and give a list. A failure raises the exception of
 * its status, a subclass of hlqvr.Error (and of ValueError, or MemoryError
 * for memory) whose status attribute is the C API's status and name
 * attribute its stable name (hlqvr_status_name, such as "not-an-envelope");
 * with return_exceptions=True the batch forms put the exception in the
 * failed item's place instead. A batch item's exception, TypeError for an
 * item that is neither str nor bytes among them, carries the item's index in
 * its index attribute and at the start of its message. tool_plain_line and
 * tool_open_message are the hlqvr tool's output rules, from its own
 * tools/cli_output.h, for hlqvr.dask. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

#include "cli_output.h"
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

/* A new exception instance of cls with the message, or NULL with an error
   set. For an item of a batch (index >= 0) the message begins with the
   item's index, which is also its index attribute. Takes message. */
static PyObject* new_exception(PyObject* cls, PyObject* message, Py_ssize_t index) {
  if (message == NULL) {
    return NULL;
  }
  if (index >= 0) {
    PyObject* prefixed = PyUnicode_FromFormat("item %zd: %U", index, message);
    Py_DECREF(message);
    if (prefixed == NULL) {
      return NULL;
    }
    message = prefixed;
  }
  PyObject* e = PyObject_CallOneArg(cls, message);
  Py_DECREF(message);
  if (e == NULL || index < 0) {
    return e;
  }
  return with_attribute(e, "index", PyLong_FromSsize_t(index));
}

/* A new exception instance for a status (of the batch's item index, or of a
   single call for -1), or NULL with an error set. */
static PyObject* exception_of(const struct state* st, hlqvr_status s, Py_ssize_t index) {
  PyObject* cls = (s > HLQVR_OK && s <= HLQVR_INVALID_ARGUMENT) ? st->error_of[s] : st->error_base;
  PyObject* e = new_exception(cls, PyUnicode_FromString(hlqvr_status_text(s)), index);
  if (e != NULL) {
    e = with_attribute(e, "status", PyLong_FromLong((long)s));
  }
  if (e != NULL) {
    e = with_attribute(e, "name", PyUnicode_FromString(hlqvr_status_name(s)));
  }
  return e;
}

/* The TypeError of an argument or item that is neither str nor bytes. */
static PyObject* type_error_of(PyObject* o, Py_ssize_t index) {
  return new_exception(
      PyExc_TypeError,
      PyUnicode_FromFormat("expected str or bytes, not %.100s", Py_TYPE(o)->tp_name), index);
}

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

/* The bytes of a str (UTF-8) or bytes argument, or NULL and why. */
static const char* bytes_of(PyObject* o, Py_ssize_t* len, enum refusal* why) {
  *why = FAILED;
  if (PyUnicode_Check(o)) {
    const char* s = PyUnicode_AsUTF8AndSize(o, len);
    if (s == NULL && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      PyErr_Clear();
      *why = NOT_UTF8;
    }
    return s;
  }
  if (PyBytes_Check(o)) {
    *len = PyBytes_GET_SIZE(o);
    return PyBytes_AS_STRING(o);
  }
  *why = WRONG_TYPE;
  return NULL;
}

/* The bytes of a single call's argument, or NULL with its exception raised. */
static const char* argument_bytes(const struct state* st, PyObject* o, Py_ssize_t* len) {
  enum refusal why;
  const char* in = bytes_of(o, len, &why);
  if (in == NULL) {
    if (why == NOT_UTF8) {
      raise_exception(exception_of(st, HLQVR_TEXT_NOT_WELL_FORMED, -1));
    } else if (why == WRONG_TYPE) {
      raise_exception(type_error_of(o, -1));
    }
  }
  return in;
}

typedef hlqvr_status (*api_call)(const char*, size_t, unsigned, char**, size_t*);

/* One call: the result as str, or NULL with the status's exception. */
static PyObject* one(const struct state* st, PyObject* arg, api_call call) {
  Py_ssize_t n = 0;
  const char* in = argument_bytes(st, arg, &n);
  if (in == NULL) {
    return NULL;
  }
  char* out = NULL;
  size_t out_len = 0;
  hlqvr_status s;
  if (n >= RELEASE_GIL_FROM) {
    PyThreadState* const released = PyEval_SaveThread();
    s = call(in, (size_t)n, 0, &out, &out_len);
    PyEval_RestoreThread(released);
  } else {
    s = call(in, (size_t)n, 0, &out, &out_len);
  }
  if (s != HLQVR_OK) {
    return raise_exception(exception_of(st, s, -1));
  }
  PyObject* r = PyUnicode_DecodeUTF8(out, (Py_ssize_t)out_len, "strict");
  hlqvr_free(out);
  return r;
}

static PyObject* py_seal(PyObject* self, PyObject* text) {
  return one(state_of(self), text, hlqvr_seal);
}

static PyObject* py_open(PyObject* self, PyObject* envelope) {
  return one(state_of(self), envelope, hlqvr_open);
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
   exception and no later chunk is worked. */
static PyObject* many(const struct state* st, PyObject* args, PyObject* kwargs, api_call call) {
  static char* keywords[] = {"items", "return_exceptions", NULL};
  PyObject* iterable = NULL;
  int return_exceptions = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$p", keywords, &iterable, &return_exceptions)) {
    return NULL;
  }
  PyObject* seq = PySequence_Tuple(iterable);
  if (seq == NULL) {
    return NULL;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(seq);
  struct item* items = PyMem_Calloc((size_t)(n > 0 ? n : 1), sizeof *items);
  PyObject* result = NULL;
  if (items == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_ssize_t len = 0;
    items[i].in = bytes_of(PyTuple_GET_ITEM(seq, i), &len, &items[i].why);
    if (items[i].in == NULL && items[i].why == FAILED) {
      goto done;
    }
    items[i].in_len = (size_t)len;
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
        items[i].status = call(items[i].in, items[i].in_len, 0, &items[i].out, &items[i].out_len);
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
        r = PyUnicode_DecodeUTF8(items[i].out, (Py_ssize_t)items[i].out_len, "strict");
        hlqvr_free(items[i].out);
        items[i].out = NULL;
      } else {
        if (items[i].in != NULL) {
          r = exception_of(st, items[i].status, i);
        } else if (items[i].why == NOT_UTF8) {
          r = exception_of(st, HLQVR_TEXT_NOT_WELL_FORMED, i);
        } else {
          r = type_error_of(PyTuple_GET_ITEM(seq, i), i);
        }
        if (r != NULL && !return_exceptions) {
          r = raise_exception(r);
        }
      }
      if (r == NULL) {
        Py_CLEAR(result);
        goto done;
      }
      PyList_SET_ITEM(result, i, r);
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
  return many(state_of(self), args, kwargs, hlqvr_seal);
}

static PyObject* py_open_many(PyObject* self, PyObject* args, PyObject* kwargs) {
  return many(state_of(self), args, kwargs, hlqvr_open);
}

static PyObject* py_inspect(PyObject* self, PyObject* envelope) {
  const struct state* st = state_of(self);
  Py_ssize_t n = 0;
  const char* in = argument_bytes(st, envelope, &n);
  if (in == NULL) {
    return NULL;
  }
  hlqvr_inspection r;
  const hlqvr_status s = hlqvr_inspect(in, (size_t)n, &r);
  if (s != HLQVR_OK) {
    return raise_exception(exception_of(st, s, -1));
  }
  return Py_BuildValue("{s:O,s:i,s:O,s:y,s:y,s:n,s:n,s:O,s:i,s:s,s:n,s:i,s:i}", "envelope",
                       r.is_envelope ? Py_True : Py_False, "filler_count", r.filler_count,
                       "fields_inside", r.fields_inside ? Py_True : Py_False, "iv_text", r.iv_text,
                       "key_text", r.key_text, "body_length", (Py_ssize_t)r.body_length,
                       "decrypt_length", (Py_ssize_t)r.decrypt_length, "within_limits",
                       r.within_limits ? Py_True : Py_False, "last_byte", r.last_byte, "padding",
                       hlqvr_padding_name(r.padding), "text_length", (Py_ssize_t)r.text_length,
                       "text_status", (int)r.text_status, "open_status", (int)r.open_status);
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

/* The hlqvr tool's rules, from its own source, for hlqvr.dask: an opened
   text's plain line as (bytes, None), or (None, why) where a line cannot
   carry it. */
static PyObject* py_tool_plain_line(PyObject* self, PyObject* text) {
  (void)self;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text, &n);
  if (s == NULL) {
    return NULL;
  }
  const char* why = hlqvr_cli_plain_line_refusal(s, (size_t)n);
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
                              hlqvr_cli_open_failure_note((hlqvr_status)s));
}

static PyMethodDef methods[] = {
    {"seal", py_seal, METH_O, "seal(text) -> str: the envelope of a non-empty text."},
    {"open", py_open, METH_O, "open(envelope) -> str: the text of an envelope (str or bytes)."},
    {"inspect", py_inspect, METH_O, "inspect(envelope) -> dict: the envelope, field by field."},
    {"seal_many", (PyCFunction)(void (*)(void))py_seal_many, METH_VARARGS | METH_KEYWORDS,
     "seal_many(texts, *, return_exceptions=False) -> list: seal each, without the GIL."},
    {"open_many", (PyCFunction)(void (*)(void))py_open_many, METH_VARARGS | METH_KEYWORDS,
     "open_many(envelopes, *, return_exceptions=False) -> list: open each, without the GIL."},
    {"status_text", py_status_text, METH_O, "status_text(status) -> str: the C API's text."},
    {"status_name", py_status_name, METH_O,
     "status_name(status) -> str: the C API's stable name, such as 'not-an-envelope'."},
    {"tool_plain_line", py_tool_plain_line, METH_O,
     "tool_plain_line(text) -> (bytes, None) or (None, str): the hlqvr tool's plain line of an "
     "opened text, or why a line cannot carry it."},
    {"tool_open_message", py_tool_open_message, METH_O,
     "tool_open_message(status) -> str: the hlqvr tool's message for an envelope that failed "
     "to open with the status."},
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
