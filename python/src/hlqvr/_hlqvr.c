/* The hlqvr extension: libhlqvr's C API for Python.
 *
 * seal(text) and open(envelope) give str; inspect(envelope) a dict. The batch
 * forms seal_many and open_many take any iterable, do all the library's work
 * with the GIL released, and give a list. A failure raises the exception of
 * its status, a subclass of hlqvr.Error (and of ValueError, or MemoryError
 * for memory) whose status attribute is the C API's status; with
 * return_exceptions=True the batch forms put the exception in the failed
 * item's place instead. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

#include "hlqvr/hlqvr.h"

/* Inputs past this many bytes are worked with the GIL released even one at a
   time; below it, releasing costs more than it frees. */
#define RELEASE_GIL_FROM 16384
/* The batch forms release the GIL for this many items at a time. */
#define CHUNK 256

static PyObject* error_base;
/* The exception class of each status, by its number. */
static PyObject* error_of[HLQVR_INVALID_ARGUMENT + 1];

/* A new exception instance for a status, or NULL with an error set. */
static PyObject* exception_of(hlqvr_status s, const char* message) {
  PyObject* cls = (s > HLQVR_OK && s <= HLQVR_INVALID_ARGUMENT) ? error_of[s] : error_base;
  PyObject* e = PyObject_CallFunction(cls, "s", message != NULL ? message : hlqvr_status_text(s));
  if (e == NULL) {
    return NULL;
  }
  PyObject* status = PyLong_FromLong((long)s);
  if (status == NULL || PyObject_SetAttrString(e, "status", status) < 0) {
    Py_XDECREF(status);
    Py_DECREF(e);
    return NULL;
  }
  Py_DECREF(status);
  return e;
}

static PyObject* raise_status(hlqvr_status s) {
  PyObject* e = exception_of(s, NULL);
  if (e != NULL) {
    PyErr_SetObject((PyObject*)Py_TYPE(e), e);
    Py_DECREF(e);
  }
  return NULL;
}

/* The bytes of a str (UTF-8) or bytes-like argument; *text_error tells a str
   that UTF-8 cannot hold (a lone surrogate) from a wrong type. */
static const char* bytes_of(PyObject* o, Py_ssize_t* len, int* text_error) {
  *text_error = 0;
  if (PyUnicode_Check(o)) {
    const char* s = PyUnicode_AsUTF8AndSize(o, len);
    if (s == NULL && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      PyErr_Clear();
      *text_error = 1;
    }
    return s;
  }
  if (PyBytes_Check(o)) {
    *len = PyBytes_GET_SIZE(o);
    return PyBytes_AS_STRING(o);
  }
  PyErr_Format(PyExc_TypeError, "expected str or bytes, not %.100s", Py_TYPE(o)->tp_name);
  return NULL;
}

typedef hlqvr_status (*api_call)(const char*, size_t, unsigned, char**, size_t*);

/* One call: the result as str, or NULL with the status's exception. */
static PyObject* one(PyObject* arg, api_call call) {
  Py_ssize_t n = 0;
  int text_error = 0;
  const char* in = bytes_of(arg, &n, &text_error);
  if (in == NULL) {
    return text_error ? raise_status(HLQVR_TEXT_NOT_WELL_FORMED) : NULL;
  }
  char* out = NULL;
  size_t out_len = 0;
  hlqvr_status s;
  if (n >= RELEASE_GIL_FROM) {
    Py_BEGIN_ALLOW_THREADS s = call(in, (size_t)n, 0, &out, &out_len);
    Py_END_ALLOW_THREADS
  } else {
    s = call(in, (size_t)n, 0, &out, &out_len);
  }
  if (s != HLQVR_OK) {
    return raise_status(s);
  }
  PyObject* r = PyUnicode_DecodeUTF8(out, (Py_ssize_t)out_len, "strict");
  hlqvr_free(out);
  return r;
}

static PyObject* py_seal(PyObject* self, PyObject* text) {
  (void)self;
  return one(text, hlqvr_seal);
}

static PyObject* py_open(PyObject* self, PyObject* envelope) {
  (void)self;
  return one(envelope, hlqvr_open);
}

struct item {
  const char* in;
  size_t in_len;
  char* out;
  size_t out_len;
  hlqvr_status status;
};

/* The batch forms: every item's bytes taken first, then all the calls with
   the GIL released, then the results made. */
static PyObject* many(PyObject* args, PyObject* kwargs, api_call call) {
  static char* keywords[] = {"items", "return_exceptions", NULL};
  PyObject* iterable = NULL;
  int return_exceptions = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$p", keywords, &iterable, &return_exceptions)) {
    return NULL;
  }
  PyObject* seq = PySequence_Fast(iterable, "expected an iterable of str or bytes");
  if (seq == NULL) {
    return NULL;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  struct item* items = PyMem_Calloc((size_t)(n > 0 ? n : 1), sizeof *items);
  PyObject* result = NULL;
  if (items == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  PyObject** objects = PySequence_Fast_ITEMS(seq);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_ssize_t len = 0;
    int text_error = 0;
    items[i].in = bytes_of(objects[i], &len, &text_error);
    if (items[i].in == NULL) {
      if (!text_error) {
        goto done;
      }
      items[i].status = HLQVR_TEXT_NOT_WELL_FORMED; /* not called below */
    }
    items[i].in_len = (size_t)len;
  }
  result = PyList_New(n);
  if (result == NULL) {
    goto done;
  }
  /* A chunk at a time: its calls without the GIL, then its results made and
     its blocks freed while they are still in the cache. */
  for (Py_ssize_t first = 0; first < n; first += CHUNK) {
    const Py_ssize_t last = first + CHUNK < n ? first + CHUNK : n;
    Py_BEGIN_ALLOW_THREADS for (Py_ssize_t i = first; i < last; ++i) {
      if (items[i].in != NULL) {
        items[i].status = call(items[i].in, items[i].in_len, 0, &items[i].out, &items[i].out_len);
      }
    }
    Py_END_ALLOW_THREADS

        for (Py_ssize_t i = first; i < last; ++i) {
      PyObject* r;
      if (items[i].status == HLQVR_OK) {
        r = PyUnicode_DecodeUTF8(items[i].out, (Py_ssize_t)items[i].out_len, "strict");
        hlqvr_free(items[i].out);
        items[i].out = NULL;
      } else if (return_exceptions) {
        r = exception_of(items[i].status, NULL);
      } else {
        raise_status(items[i].status);
        r = NULL;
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
  (void)self;
  return many(args, kwargs, hlqvr_seal);
}

static PyObject* py_open_many(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)self;
  return many(args, kwargs, hlqvr_open);
}

static PyObject* py_inspect(PyObject* self, PyObject* envelope) {
  (void)self;
  Py_ssize_t n = 0;
  int text_error = 0;
  const char* in = bytes_of(envelope, &n, &text_error);
  if (in == NULL) {
    return text_error ? raise_status(HLQVR_TEXT_NOT_WELL_FORMED) : NULL;
  }
  hlqvr_inspection r;
  const hlqvr_status s = hlqvr_inspect(in, (size_t)n, &r);
  if (s != HLQVR_OK) {
    return raise_status(s);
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

static PyObject* py_status_text(PyObject* self, PyObject* arg) {
  (void)self;
  const long s = PyLong_AsLong(arg);
  if (s == -1 && PyErr_Occurred()) {
    return NULL;
  }
  return PyUnicode_FromString(hlqvr_status_text((hlqvr_status)s));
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
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "hlqvr._hlqvr", "libhlqvr's C API.", -1, methods, NULL, NULL, NULL, NULL,
};

/* A subclass of hlqvr.Error and of `also`, named hlqvr.NAME. */
static int add_error(PyObject* m, hlqvr_status s, const char* name, PyObject* also) {
  char qualified[64];
  snprintf(qualified, sizeof qualified, "hlqvr.%s", name);
  PyObject* bases = PyTuple_Pack(2, error_base, also);
  if (bases == NULL) {
    return -1;
  }
  error_of[s] = PyErr_NewException(qualified, bases, NULL);
  Py_DECREF(bases);
  if (error_of[s] == NULL) {
    return -1;
  }
  Py_INCREF(error_of[s]);
  return PyModule_AddObject(m, name, error_of[s]);
}

PyMODINIT_FUNC PyInit__hlqvr(void) {
  PyObject* m = PyModule_Create(&module);
  if (m == NULL) {
    return NULL;
  }
  error_base = PyErr_NewExceptionWithDoc(
      "hlqvr.Error", "A failure of the C API; status is its hlqvr_status.", NULL, NULL);
  if (error_base == NULL) {
    goto fail;
  }
  Py_INCREF(error_base);
  if (PyModule_AddObject(m, "Error", error_base) < 0 ||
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
