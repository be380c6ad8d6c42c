// The host modules Trekline binds when it is imported, and the calls made
// on them.
#pragma once

#include <initializer_list>

#include "pyobj.hpp"

namespace trekline_py {

using pyobj::Ref;

// The module's state: the host modules bound by its execution. Their
// operations are looked up on them at every call, so a host that replaces
// one is obeyed. Also the module's own exception type, one per interpreter.
struct HostModules {
    PyObject* rotamat;
    PyObject* trace_plot;
    PyObject* oddsbook;
    PyObject* state_limit_error;  // Trekline.StateLimitError
};
HostModules& host_state(PyObject* module);

enum class Host { rotamat, trace_plot, oddsbook };
// The bound host module (borrowed), or ImportError naming it while it is not
// bound: a host module that imports Trekline during its own import, or a
// reference kept after the import failed, reaches a half-made module.
PyObject* host(PyObject* module, Host which);

// host_module.op(*args), looked up at this call.
Ref host_call(PyObject* host_module, const char* op, std::initializer_list<PyObject*> args);
inline Ref rotamat(PyObject* module, const char* op, std::initializer_list<PyObject*> args) {
    return host_call(host(module, Host::rotamat), op, args);
}

}  // namespace trekline_py
