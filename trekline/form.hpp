// The form file: the options the user submitted on the host's page, as the
// page leaves them in the per-user data folder.
#pragma once

#include "pyobj.hpp"

namespace trekline_py {

using pyobj::Ref;

// The form file's document, None while it is empty; `was_empty` tells
// which of the two a None was.
Ref read_form(PyObject* file_path, bool* was_empty = nullptr);
// (round_length, betting_option, mode) as stored in the form data.
Ref form_options(PyObject* data);
// The settings list [round's length, betting option, mode] of the form the
// page writes next: the form file is read, emptied, and read again until
// the page has written one. An open of it that is refused (PermissionError)
// is tried again, for up to 2 s of refusals in a row.
Ref options_from_form_file();

}  // namespace trekline_py
