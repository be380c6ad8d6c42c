// _chain_reference: the frozen session chain solver for pytest, built only
// for the tests (CMake option TREKLINE_CHAIN_REFERENCE), never shipped.
//
//   odds(rules, win, played, limit)
//     -> (status, refused_spin, states, (won, lost, table_limit, tied), spins, net, staked)
//   distribution(rules, win, played, limit)
//     -> (status, refused_spin, states, [(label, balance, chance)], [(stake, chance)], [lasting])
//
// rules is (base_unit, initial_balance, goal, max_loss, max_dozen,
// round_length, aggressive, table_limit_from or None) in the session's
// doubles; chances are 0 to 1, labels 0 won, 1 lost, 2 table limit, 3 tied.
#include <cstddef>
#include <new>
#include <vector>

#ifndef Py_LIMITED_API  // USE_SABI sets it in the build
// Python.h reads this macro, so it has to be set before that include. 0x030C0000 is version 3.12,
// which the multiple-interpreters slot below needs.
#define Py_LIMITED_API 0x030C0000
#endif
#include <Python.h>

#include "session_distribution.hpp"

namespace ref = chain_reference;

namespace {

// The status crosses to Python as text, so callers compare names and don't depend on the enum's
// numbering.
const char* status_name(ref::ChainStatus s) {
    switch (s) {
        case ref::ChainStatus::solved: return "solved";
        case ref::ChainStatus::over_limit: return "over_limit";
        case ref::ChainStatus::stopped: return "stopped";
        case ref::ChainStatus::never_ends: return "never_ends";
        case ref::ChainStatus::over_work: return "over_work";
    }
    return "unknown";
}

struct Call {
    ref::SessionRules rules;
    double win;
    std::vector<bool> played;
    std::size_t limit;
};

// Fills c from the Python arguments. False means a Python exception is set, and the caller must
// return null at once.
bool parse(PyObject* args, Call& c) {
    double unit, balance, goal, loss, dozen, win;
    long long length;
    int aggressive;
    PyObject *from, *played;
    Py_ssize_t limit;
    if (!PyArg_ParseTuple(args, "(dddddLpO)dOn", &unit, &balance, &goal, &loss, &dozen, &length,
                          &aggressive, &from, &win, &played, &limit)) {
        return false;
    }
    // None keeps the kNeverTableLimit default; any other object must convert to a long long.
    long long first = ref::kNeverTableLimit;
    if (from != Py_None) {
        first = PyLong_AsLongLong(from);
        // -1 is also a valid converted value, so only a pending exception marks a failure.
        if (first == -1 && PyErr_Occurred()) return false;
    }
    c.rules = {unit, balance, goal, loss, dozen, length,
               aggressive ? ref::Mode::aggressive : ref::Mode::standard, first};
    c.win = win;
    // A negative limit becomes 0. Cast directly, -1 would wrap to the largest size_t and lift the
    // limit altogether.
    c.limit = static_cast<std::size_t>(limit < 0 ? 0 : limit);
    // Any iterable will do for played, and its items count by truth: [1, 0, True] gives win, loss,
    // win.
    PyObject* it = PyObject_GetIter(played);
    if (!it) return false;
    while (PyObject* item = PyIter_Next(it)) {
        const int truth = PyObject_IsTrue(item);
        Py_DECREF(item);
        // The exception from the truth test stays set, so the check at the end reports it after
        // the iterator is released.
        if (truth < 0) break;
        c.played.push_back(truth != 0);
    }
    Py_DECREF(it);
    // PyIter_Next returns null both at the end and on an error; only the pending exception tells
    // them apart.
    return !PyErr_Occurred();
}

PyObject* odds(PyObject*, PyObject* args) {
    Call c;
    if (!parse(args, c)) return nullptr;
    ref::PlayedOdds r;
    try {
        // The callback always says to go on, so a solve from here is never stopped by its caller.
        r = ref::solve_session_odds_after(c.rules, c.win, c.played, c.limit, [] { return true; });
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    const auto& o = r.odds;
    // A refused or unsolved chain raises nothing: the status and refused_spin carry it. The casts
    // matter because "n" reads a Py_ssize_t from untyped variadic arguments.
    return Py_BuildValue("(snn(dddd)ddd)", status_name(o.status), static_cast<Py_ssize_t>(r.refused_spin),
                         static_cast<Py_ssize_t>(o.states), o.chance[0], o.chance[1], o.chance[2],
                         o.chance[3], o.spins, o.net, o.staked);
}

PyObject* distribution(PyObject*, PyObject* args) {
    Call c;
    if (!parse(args, c)) return nullptr;
    ref::SessionDistribution d;
    try {
        d = ref::solve_session_distribution(c.rules, c.win, c.played, c.limit, [] { return true; });
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    PyObject* endings = PyList_New(0);
    PyObject* largest = PyList_New(0);
    PyObject* lasting = PyList_New(0);
    bool ok = endings && largest && lasting;
    // Takes over the reference to item. PyList_Append adds its own, so the one held here is
    // dropped whether or not it succeeds. A null item means building it failed, and ok then stays
    // false.
    const auto append = [&ok](PyObject* list, PyObject* item) {
        if (!item || PyList_Append(list, item) < 0) ok = false;
        Py_XDECREF(item);
    };
    for (const auto& e : d.endings) {
        // Stops at the first failure, so no further object is built while an exception is pending.
        if (!ok) break;
        append(endings, Py_BuildValue("(idd)", static_cast<int>(e.label), e.balance, e.chance));
    }
    for (const auto& s : d.largest) {
        if (!ok) break;
        append(largest, Py_BuildValue("(dd)", s.stake, s.chance));
    }
    for (double x : d.lasting) {
        if (!ok) break;
        append(lasting, PyFloat_FromDouble(x));
    }
    // "O" adds a reference to each list, so the three held here are released below on both paths.
    // On failure some may be null, which Py_XDECREF accepts.
    PyObject* out = ok ? Py_BuildValue("(snnOOO)", status_name(d.status),
                                       static_cast<Py_ssize_t>(d.refused_spin),
                                       static_cast<Py_ssize_t>(d.states), endings, largest, lasting)
                       : nullptr;
    Py_XDECREF(endings);
    Py_XDECREF(largest);
    Py_XDECREF(lasting);
    return out;
}

PyMethodDef kMethods[] = {
    {"odds", odds, METH_VARARGS, "The frozen solver's odds: see the module's source."},
    {"distribution", distribution, METH_VARARGS,
     "The frozen solver's distribution: see the module's source."},
    {nullptr, nullptr, 0, nullptr},
};

// The module keeps no mutable state of its own, so each interpreter may load it under its own GIL.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_chain_reference",
                       "The frozen hash-based session chain solver, for the tests only.", 0,
                       kMethods, kSlots, nullptr, nullptr, nullptr};

}  // namespace

// Returns the definition, not a finished module: with slots, the import machinery creates the
// module. The suffix must match the imported name, _chain_reference.
PyMODINIT_FUNC PyInit__chain_reference() { return PyModuleDef_Init(&kModule); }
