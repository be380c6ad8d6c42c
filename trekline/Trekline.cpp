// The Trekline module: binding of the host modules, the dozen operations
// and the reading of the user's options from the form file.
#include "binding.hpp"
#include "core/money.hpp"

namespace trekline_py {

using pyobj::check;
using pyobj::check_int;
using pyobj::guarded;

const char* const kFollowWinning = "Follow the winning dozen";
const char* const kFollowSecondToLast = "Follow the second to last winning dozen";

HostModules& host_state(PyObject* module) {
    return *static_cast<HostModules*>(PyModule_GetState(module));
}

PyObject* host(PyObject* module, Host which) {
    HostModules& h = host_state(module);
    struct Entry {
        PyObject* bound;
        const char* name;
    };
    const Entry entry = which == Host::rotamat     ? Entry{h.rotamat, "Rotamat"}
                        : which == Host::trace_plot ? Entry{h.trace_plot, "Trace_Plot"}
                                                    : Entry{h.oddsbook, "Oddsbook"};
    if (!entry.bound) {
        PyErr_Format(PyExc_ImportError,
                     "Trekline's host module %s is not bound yet: Trekline is still being "
                     "imported, or its import failed",
                     entry.name);
        throw pyobj::Error{};
    }
    return entry.bound;
}

Ref host_call(PyObject* host_module, const char* op, std::initializer_list<PyObject*> args) {
    Ref fn = pyobj::attr(host_module, op);
    return pyobj::call(fn.get(), args);
}

bool is_text(PyObject* o, const char* text) {
    return PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, text) == 0;
}

int dozen_of(PyObject* result) {
    if (PyLong_CheckExact(result)) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(result, &overflow);
        if (v == -1 && PyErr_Occurred()) throw pyobj::Error{};
        if (overflow || v < 1 || v > 36) return 0;
        return static_cast<int>((v - 1) / 12 + 1);
    }
    // Anything else is matched the way `result in range(1, 13)` would match
    // it: by equality with each integer, so 7.0 and True count and a text
    // never does.
    for (int n = 1; n <= 36; ++n) {
        Ref number = pyobj::integer(n);
        if (pyobj::equal(number.get(), result)) return (n - 1) / 12 + 1;
    }
    return 0;
}

Ref dozen_object(int d) {
    return d ? pyobj::integer(d) : Ref::borrow(Py_None);
}

int choose_dozen(PyObject* module, PyObject* casino, PyObject* table, PyObject* betting_option) {
    int first;
    if (is_text(betting_option, kFollowWinning)) {
        first = 1;
    } else if (is_text(betting_option, kFollowSecondToLast)) {
        first = 2;
    } else {
        return 0;
    }
    Ref zero = pyobj::integer(0);
    auto read = [&](int position) {
        Ref pos = pyobj::integer(position);
        return rotamat(module, "result_check", {casino, table, pos.get()});
    };
    Ref result = read(first);
    if (check_int(PyObject_RichCompareBool(result.get(), zero.get(), Py_NE))) {
        return dozen_of(result.get());
    }
    result = read(first + 1);
    // Behind two zeros the host is asked for one fixed older position until
    // it holds a number other than 0.
    while (pyobj::equal(result.get(), zero.get())) {
        pyobj::pause_between_polls();
        result = read(first + 2);
    }
    return dozen_of(result.get());
}

Ref round2(PyObject* x) {
    if (PyLong_CheckExact(x)) return Ref::borrow(x);  // integers stay the same integer
    if (PyFloat_CheckExact(x)) {
        return check(PyFloat_FromDouble(trekline::round2(PyFloat_AsDouble(x))));
    }
    Ref round = pyobj::stdlib("builtins", "round");
    Ref two = pyobj::integer(2);
    return pyobj::call(round.get(), {x, two.get()});
}

Ref read_form(PyObject* file_path, bool* was_empty) {
    Ref stat = pyobj::stdlib("os", "stat");
    Ref status = pyobj::call(stat.get(), {file_path});
    Ref size = pyobj::attr(status.get(), "st_size");
    Ref zero = pyobj::integer(0);
    const bool empty = pyobj::equal(size.get(), zero.get());
    if (was_empty) *was_empty = empty;
    if (empty) return Ref::borrow(Py_None);  // nothing submitted yet

    Ref open = pyobj::stdlib("builtins", "open");
    Ref file = pyobj::call(open.get(), {file_path});
    Ref load = pyobj::stdlib("json", "load");
    PyObject* load_args[] = {file.get()};
    PyObject* data = PyObject_Vectorcall(load.get(), load_args, 1, nullptr);
    // Close also when parsing failed, keeping the parser's exception.
    PyObject* pending = data ? nullptr : PyErr_GetRaisedException();
    PyObject* closed = PyObject_CallMethod(file.get(), "close", nullptr);
    if (!closed) {
        Py_XDECREF(data);
        Py_XDECREF(pending);
        throw pyobj::Error{};
    }
    Py_DECREF(closed);
    if (pending) {
        PyErr_SetRaisedException(pending);
        throw pyobj::Error{};
    }
    return Ref::steal(data);
}

Ref form_options(PyObject* data) {
    static const char* const keys[] = {"option_menu_trekline_rounds",
                                       "option_menu_trekline_betting", "option_menu_mode"};
    Ref triple = check(PyTuple_New(3));
    for (Py_ssize_t i = 0; i < 3; ++i) {
        Ref key = pyobj::str(keys[i]);
        Ref value = pyobj::call_method(data, "get", {key.get()});
        check_int(PyTuple_SetItem(triple.get(), i, value.release()));
    }
    return triple;
}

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
                "number, win_probability=0.32432432432432434, *, played=None)\n--\n\n"
                "The live session's outcome chances (percent), expected spins, net and stakes "
                "for these options at this table, solved exactly; with played (the spins so "
                "far, true where the stake won), those of the rest of the session."),
    TREKLINE_FN("Trekline_Session_Distribution", Trekline_Session_Distribution,
                "Trekline_Session_Distribution(casino, table, base_unit, initial_balance, goal, "
                "max_loss, number, win_probability=0.32432432432432434, *, played=None)\n--\n\n"
                "The live session's distributions, solved exactly: 'final', (label, net, "
                "percent) of each ending; 'largest_stake', (stake, percent); 'lasting', the "
                "percent still playing after k spins."),
    TREKLINE_FN("Trekline_Session_Optimal_Base_Unit", Trekline_Session_Optimal_Base_Unit,
                "Trekline_Session_Optimal_Base_Unit(casino, table, currency, initial_balance, "
                "goal, max_loss, number, win_probability=0.32432432432432434)\n--\n\n"
                "(base unit, percentage) of the host's candidate with the best chance of 'Won' "
                "in the live session with these options at this table."),
    TREKLINE_FN("_session_chain_size", session_chain_size,
                "_session_chain_size(casino, table, base_unit, initial_balance, goal, max_loss, "
                "number, win_probability=0.32432432432432434, *, played=None)\n--\n\n"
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
    if (add_exact_settings(module) < 0) return -1;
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
