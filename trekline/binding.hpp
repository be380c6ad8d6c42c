// What the binding files of the Trekline module share.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "pyobj.hpp"
#include "core/simulator.hpp"  // before progression.hpp: its round2(double)
#include "core/progression.hpp"

namespace trekline_py {

using pyobj::Ref;

// The host modules bound when Trekline is imported. Their operations are
// looked up on them at every call, so a host that replaces one is obeyed.
struct HostModules {
    PyObject* rotamat;
    PyObject* trace_plot;
    PyObject* oddsbook;
};
HostModules& host_state(PyObject* module);

enum class Host { rotamat, trace_plot, oddsbook };
// The bound host module (borrowed), or ImportError naming it while it is not
// bound: a host module that imports Trekline during its own import, or a
// reference kept after the import failed, reaches a half-made module.
PyObject* host(PyObject* module, Host which);

Ref host_call(PyObject* host_module, const char* op, std::initializer_list<PyObject*> args);
inline Ref rotamat(PyObject* module, const char* op, std::initializer_list<PyObject*> args) {
    return host_call(host(module, Host::rotamat), op, args);
}

// Dozen of a winning number as the interpreter's equality sees it; 0 for none.
int dozen_of(PyObject* result);
// The dozen as the host sees it: 1, 2, 3, or None for 0.
Ref dozen_object(int dozen);
// The dozen the betting option follows (0 for an unknown option, no host call).
int choose_dozen(PyObject* module, PyObject* casino, PyObject* table, PyObject* betting_option);
extern const char* const kFollowWinning;
extern const char* const kFollowSecondToLast;
bool is_text(PyObject* o, const char* text);

// The form file's document, None while it is empty; `was_empty` tells
// which of the two a None was.
Ref read_form(PyObject* file_path, bool* was_empty = nullptr);
Ref form_options(PyObject* data);

// round(x, 2) as the interpreter computes it, for any number the host gives.
Ref round2(PyObject* x);

// What the estimates and the exact odds share: an amount as float() takes
// it, the plan of a session with the estimates' refusals, and the search's
// three fit tests in their order.
double amount(PyObject* o);
trekline::SessionPlan plan_from(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                                PyObject* max_loss);
bool fits(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);
// ValueError naming the first of a search's float amounts that is NaN or infinite.
void refuse_non_finite_amounts(PyObject* initial_balance, PyObject* goal, PyObject* max_loss);

// The live session's checks and rules that its odds share: the settings
// list as the session takes it, the refusal of a base unit that rounds to
// no stake, and the "Table Limit" label's test for a round's count.
struct Settings {
    long long round_length;
    Ref betting_option;
    trekline::Mode mode;
};
Settings check_settings(PyObject* number);
void check_base_unit(PyObject* base_unit);
bool past_table_limit(long long counter, PyObject* base_unit, PyObject* table_limit);

// The exact operations' shared settings: a win_probability (12/37 when
// absent), Trekline.exact_state_limit as it stands, and whether this is the
// thread that is given signals.
double win_probability(PyObject* o);
std::size_t state_limit(PyObject* module);
bool on_main_thread();

// solve(keep_going), a chain's solve, with the GIL released; keep_going()
// takes it back only to look for a signal, and only on the thread that is
// given them. No Python reference may be owned inside: a daemon thread that
// takes the GIL back while the interpreter shuts down is ended there, and
// its unwinding runs our destructors with no thread state.
template <class Solve>
auto without_gil(Solve&& solve) {
    const bool signals = on_main_thread();
    bool no_memory = false;
    std::string failure;
    PyThreadState* thread = PyEval_SaveThread();
    auto keep_going = [&thread, signals] {
        if (!signals) return true;
        PyEval_RestoreThread(thread);
        const bool go = PyErr_CheckSignals() == 0;  // its exception stays set for the caller
        thread = PyEval_SaveThread();
        return go;
    };
    decltype(solve(keep_going)) result{};
    try {
        result = solve(keep_going);
    } catch (const std::bad_alloc&) {
        no_memory = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    PyEval_RestoreThread(thread);
    if (no_memory) throw std::bad_alloc();
    if (!failure.empty()) {
        PyErr_SetString(PyExc_SystemError, failure.c_str());
        throw pyobj::Error{};
    }
    return result;
}

// Functions of the module, defined next to what they use.
PyObject* Trekline_Strategy(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Simulator(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Percentage(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Exact_Percentage(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Exact_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* exact_chain_size(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Session_Odds(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Session_Distribution(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Trekline_Session_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* session_chain_size(PyObject* module, PyObject* args, PyObject* kwargs);
// Trekline.exact_state_limit, set when the module is executed.
int add_exact_settings(PyObject* module);

}  // namespace trekline_py
