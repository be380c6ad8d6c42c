// The dozens: the dozen of a winning number, and the dozen a betting option
// follows on the host's table.
#pragma once

#include "pyobj.hpp"

namespace trekline_py {

using pyobj::Ref;

// The two betting options, as the host's page names them.
extern const char* const kFollowWinning;
extern const char* const kFollowSecondToLast;

// Dozen of a winning number as the interpreter's equality sees it; 0 for none.
int dozen_of(PyObject* result);
// The dozen as the host sees it: 1, 2, 3, or None for 0.
Ref dozen_object(int dozen);
// The dozen the betting option follows (0 for an unknown option, no host call).
int choose_dozen(PyObject* module, PyObject* casino, PyObject* table, PyObject* betting_option);

}  // namespace trekline_py
