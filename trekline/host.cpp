// Binding the host modules at import, and the calls made on them (host.hpp).
#include "host.hpp"

namespace trekline_py {

// The state's memory belongs to the module object, so the reference must not outlive it.
HostModules& host_state(PyObject* module) {
    return *static_cast<HostModules*>(PyModule_GetState(module));
}

PyObject* host(PyObject* module, Host which) {
    HostModules& h = host_state(module);
    struct Entry {
        PyObject* bound;
        const char* name;
    };
    // Whatever is neither rotamat nor trace_plot falls through to Oddsbook, so a new Host value
    // needs its own branch here.
    const Entry entry = which == Host::rotamat     ? Entry{h.rotamat, "Rotamat"}
                        : which == Host::trace_plot ? Entry{h.trace_plot, "Trace_Plot"}
                                                    : Entry{h.oddsbook, "Oddsbook"};
    if (!entry.bound) {
        PyErr_Format(PyExc_ImportError,
                     "Trekline's host module %s is not bound yet: Trekline is still being "
                     "imported, or its import failed",
                     entry.name);
        // The thrown Error is built empty; the message travels as the interpreter's pending
        // ImportError, so that must be set first.
        throw pyobj::Error{};
    }
    return entry.bound;
}

Ref host_call(PyObject* host_module, const char* op, std::initializer_list<PyObject*> args) {
    // Holding fn in a Ref keeps the callable alive even if the call itself replaces the attribute.
    Ref fn = pyobj::attr(host_module, op);
    return pyobj::call(fn.get(), args);
}

}  // namespace trekline_py
