#include "binding.hpp"
namespace trekline_py {
PyObject* Trekline_Simulator(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "Trekline_Simulator");
    return nullptr;
}
PyObject* Trekline_Percentage(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "Trekline_Percentage");
    return nullptr;
}
PyObject* Trekline_Optimal_Base_Unit(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "Trekline_Optimal_Base_Unit");
    return nullptr;
}
}
