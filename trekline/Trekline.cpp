// The Trekline module: its set-up, its method table, and the operations
// small enough to need no room of their own.
#include "amounts.hpp"
#include "chain.hpp"
#include "dozens.hpp"
#include "form.hpp"
#include "host.hpp"
#include "operations.hpp"
#include "core/money.hpp"

namespace trekline_py {

using pyobj::check;
using pyobj::check_int;
using pyobj::guarded;

// ---- module-level functions ----

static PyObject* py_dozen(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* kw[] = {"result", nullptr};
        PyObject* result;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:dozen", const_cast<char**>(kw), &result))
            return nullptr;
        return dozen_object(dozen_of(result)).release();
    });
}

static PyObject* py_bet_on_dozen(PyObject* module, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* kw[] = {"casino", "table", "betting_option", nullptr};
        PyObject *casino, *table, *option;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:bet_on_dozen", const_cast<char**>(kw),
                                         &casino, &table, &option))
            return nullptr;
        return dozen_object(choose_dozen(module, casino, table, option)).release();
    });
}

static PyObject* py_read_data_from_file(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* kw[] = {"file_path", nullptr};
        PyObject* file_path;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:read_data_from_file",
                                         const_cast<char**>(kw), &file_path))
            return nullptr;
        return read_form(file_path).release();
    });
}

static PyObject* py_process_data(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* kw[] = {"data", nullptr};
        PyObject* data;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:process_data", const_cast<char**>(kw),
                                         &data))
            return nullptr;
        return form_options(data).release();
    });
}

// Test hook: the module's own 2-decimal rounding of one float.
static PyObject* py_round2(PyObject*, PyObject* x) {
    double v = PyFloat_AsDouble(x);
    if (v == -1.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(trekline::round2(v));
}

#define TREKLINE_FN(name, fn, doc) \
    {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_VARARGS | METH_KEYWORDS, doc}

static PyMethodDef methods[] = {
    TREKLINE_FN("read_data_from_file", py_read_data_from_file,
                "read_data_from_file(file_path)\n--\n\n"
                "The parsed JSON document of the form file, or None when the file is empty."),
    TREKLINE_FN("process_data", py_process_data,
                "process_data(data)\n--\n\n"
                "(round_length, betting_option, mode) as stored in the form data; None where absent."),
    TREKLINE_FN("dozen", py_dozen,
                "dozen(result)\n--\n\n"
                "The dozen (1, 2 or 3) of a winning number, or None."),
    TREKLINE_FN("bet_on_dozen", py_bet_on_dozen,
                "bet_on_dozen(casino, table, betting_option)\n--\n\n"
                "The dozen that the betting option follows, read from the table's recent results."),
    TREKLINE_FN("Trekline_Strategy", Trekline_Strategy,
                "Trekline_Strategy(casino, table, currency, base_unit, initial_balance, goal, "
                "max_loss, number, to_addr, version, liveStats)\n--\n\n"
                "Play one live Trekline session on the host's table."),
    TREKLINE_FN("Trekline_Simulator", Trekline_Simulator,
                "Trekline_Simulator(base_unit, initial_balance, goal, max_loss)\n--\n\n"
                "Simulate one session on the host's wheel: 'yes' if it reaches the goal, else 'no'."),
    TREKLINE_FN("Trekline_Percentage", Trekline_Percentage,
                "Trekline_Percentage(base_unit, initial_balance, goal, max_loss, quiet)\n--\n\n"
                "Percentage of 10,000 simulated sessions that reach the goal."),
    TREKLINE_FN("Trekline_Optimal_Base_Unit", Trekline_Optimal_Base_Unit,
                "Trekline_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, "
                "max_loss)\n--\n\n"
                "(base unit, percentage) of the host's candidate with the best estimate."),
    TREKLINE_FN("Trekline_Exact_Percentage", Trekline_Exact_Percentage,
                "Trekline_Exact_Percentage(base_unit, initial_balance, goal, max_loss, "
                "win_probability=0.32432432432432434)\n--\n\n"
                "Percentage of sessions that reach the goal, solved exactly for independent "
                "spins that win with win_probability (12/37 by default)."),
    TREKLINE_FN("Trekline_Exact_Optimal_Base_Unit", Trekline_Exact_Optimal_Base_Unit,
                "Trekline_Exact_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, "
                "max_loss, win_probability=0.32432432432432434)\n--\n\n"
                "(base unit, percentage) of the host's candidate with the best exact percentage."),
    TREKLINE_FN("_exact_chain_size", exact_chain_size,
                "_exact_chain_size(base_unit, initial_balance, goal, max_loss, "
                "win_probability=0.32432432432432434)\n--\n\n"
                "Benchmark hook: (states, bytes) of the chain the exact percentage solves."),
    TREKLINE_FN("Trekline_Session_Odds", Trekline_Session_Odds,
                "Trekline_Session_Odds(casino, table, base_unit, initial_balance, goal, max_loss, "
                "number, win_probability=0.32432432432432434)\n--\n\n"
                "The live session's outcome chances (percent), expected spins, net and stakes "
                "for these options at this table, solved exactly."),
    TREKLINE_FN("Trekline_Session_Optimal_Base_Unit", Trekline_Session_Optimal_Base_Unit,
                "Trekline_Session_Optimal_Base_Unit(casino, table, currency, initial_balance, "
                "goal, max_loss, number, win_probability=0.32432432432432434)\n--\n\n"
                "(base unit, percentage) of the host's candidate with the best chance of 'Won' "
                "in the live session with these options at this table."),
    TREKLINE_FN("_session_chain_size", session_chain_size,
                "_session_chain_size(casino, table, base_unit, initial_balance, goal, max_loss, "
                "number, win_probability=0.32432432432432434)\n--\n\n"
                "Benchmark hook: (states, bytes) of the chain the session odds solve."),
    {"_round2", py_round2, METH_O, "_round2(x)\n--\n\nTest hook: round(x, 2) as the engine computes it."},
    {nullptr, nullptr, 0, nullptr},
};

static int exec_module(PyObject* module) {
    HostModules& h = host_state(module);
    h = {nullptr, nullptr, nullptr};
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
    }
    return 0;
}

static int clear(PyObject* module) {
    HostModules* h = static_cast<HostModules*>(PyModule_GetState(module));
    if (h) {
        Py_CLEAR(h->rotamat);
        Py_CLEAR(h->trace_plot);
        Py_CLEAR(h->oddsbook);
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
    methods,
    slots,
    traverse,
    clear,
    free_module,
};

}  // namespace trekline_py

PyMODINIT_FUNC PyInit_Trekline(void) { return PyModuleDef_Init(&trekline_py::module_def); }
