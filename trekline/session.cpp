#include "binding.hpp"
namespace trekline_py {
PyObject* Trekline_Strategy(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "Trekline_Strategy");
    return nullptr;
}
}
