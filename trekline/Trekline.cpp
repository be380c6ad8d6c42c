// The Trekline module: its set-up, its method table, and the operations
// small enough to need no room of their own.
#include "amounts.hpp"
#include "chain.hpp"
#include "converters.hpp"
#include "dozens.hpp"
#include "form.hpp"
#include "host.hpp"
#include "operations.hpp"
#include "core/money.hpp"

namespace trekline_py {

using pyobj::check;

// ---- The operations small enough to live here ----

Ref read_data_from_file(PyObject*, const Arguments& a) {
    constexpr const Operation& op = operation("read_data_from_file");
    return read_form(take<key(op, "file_path")>(a));
}

Ref process_data(PyObject*, const Arguments& a) {
    constexpr const Operation& op = operation("process_data");
    return form_options(take<key(op, "data")>(a));
}

Ref dozen(PyObject*, const Arguments& a) {
    constexpr const Operation& op = operation("dozen");
    return dozen_object(dozen_of(take<key(op, "result")>(a)));
}

Ref bet_on_dozen(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("bet_on_dozen");
    return dozen_object(choose_dozen(module, take<key(op, "casino")>(a), take<key(op, "table")>(a),
                                     take<key(op, "betting_option")>(a)));
}

// The module's own 2-decimal rounding of one float.
Ref round2_hook(PyObject*, const Arguments& a) {
    constexpr const Operation& op = operation("_round2");
    return check(PyFloat_FromDouble(trekline::round2(take<key(op, "x")>(a))));
}

// ---- The module ----

static int exec_module(PyObject* module) {
    HostModules& h = host_state(module);
    h = {nullptr, nullptr, nullptr, nullptr};
    // A missing host module fails the import with the interpreter's own
    // ModuleNotFoundError.
    if (!(h.rotamat = PyImport_ImportModule("Rotamat"))) return -1;
    if (!(h.trace_plot = PyImport_ImportModule("Trace_Plot"))) return -1;
    if (!(h.oddsbook = PyImport_ImportModule("Oddsbook"))) return -1;
    if (add_state_limit(module) < 0) return -1;
    {
        Ref largest = Ref::steal(PyFloat_FromDouble(trekline::kLargestLevel));
        if (!largest || PyModule_AddObjectRef(module, "largest_level", largest.get()) < 0) return -1;
    }
    // None: the report's sender comes from the environment, else the default.
    return PyModule_AddObjectRef(module, "sender_address", Py_None);
}

static int traverse(PyObject* module, visitproc visit, void* arg) {
    HostModules* h = static_cast<HostModules*>(PyModule_GetState(module));
    if (h) {
        Py_VISIT(h->rotamat);
        Py_VISIT(h->trace_plot);
        Py_VISIT(h->oddsbook);
        Py_VISIT(h->state_limit_error);
    }
    return 0;
}

static int clear(PyObject* module) {
    HostModules* h = static_cast<HostModules*>(PyModule_GetState(module));
    if (h) {
        Py_CLEAR(h->rotamat);
        Py_CLEAR(h->trace_plot);
        Py_CLEAR(h->oddsbook);
        Py_CLEAR(h->state_limit_error);
    }
    return 0;
}

static void free_module(void* module) { clear(static_cast<PyObject*>(module)); }

static PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

static PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "Trekline",
    "Trekline betting strategy: dozen choice, live session, simulator and estimates.",
    sizeof(HostModules),
    nullptr,  // the method table, made from the records once
    slots,
    traverse,
    clear,
    free_module,
};

}  // namespace trekline_py

PyMODINIT_FUNC PyInit_Trekline(void) {
    static PyModuleDef* const def = [] {
        trekline_py::module_def.m_methods = trekline_py::method_table();
        return &trekline_py::module_def;
    }();
    return pyobj::init_unless_free_threaded(def);
}
