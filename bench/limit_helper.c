/* The benchmark's limit: a wheel called n times from C, as the engine calls
   it, with nothing else around the calls. Built by bench/estimates.py for
   the benchmark only, against the limited API of 3.12. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject* call_n(PyObject* self, PyObject* args) {
    PyObject* callable;
    Py_ssize_t n;
    (void)self;
    if (!PyArg_ParseTuple(args, "On:call_n", &callable, &n)) return NULL;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* result = PyObject_CallNoArgs(callable);
        if (!result) return NULL;
        Py_DECREF(result);
    }
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"call_n", call_n, METH_VARARGS, "call_n(callable, n): callable() n times, the results dropped."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_limit_helper", NULL, 0, methods,
                                    NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__limit_helper(void) { return PyModuleDef_Init(&module); }
