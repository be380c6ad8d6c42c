// The module's operations, defined next to what they use; the method table
// in Trekline.cpp lists them.
#pragma once

#include "pyobj.hpp"

namespace trekline_py {

PyObject* Trekline_Strategy(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Simulator(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Percentage(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Exact_Percentage(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Exact_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* exact_chain_size(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Session_Odds(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Session_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* session_chain_size(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace trekline_py
