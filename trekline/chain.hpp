// What the two exact solves share where they meet the interpreter: the win
// probability, the state limit of a call and Trekline.StateLimitError, the
// solve with the GIL released, and what a solve's ending means to the caller.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <string>

#include "pyobj.hpp"

namespace trekline_py {

using pyobj::Ref;

// The first dozen on a single-zero wheel: 12 pockets of 37; the win
// probability when none is given.
inline constexpr double kFirstDozen = 12.0 / 37.0;

// A number as float() takes it, but not a bool, from 0 to 1; kFirstDozen
// for none (nullptr).
double win_probability(PyObject* o);

// The state limit of a solve: the call's state_limit argument, or
// Trekline.exact_state_limit.
struct StateLimit {
    std::size_t states = 0;
    bool given = false;  // by the call's own argument, which the refusals then name
};
// The call's state_limit argument, checked with its other arguments; none
// (nullptr or None) leaves the limit to the module's setting.
StateLimit given_state_limit(PyObject* given);
// The limit of one solve: the call's own, else Trekline.exact_state_limit
// as it stands now, read only when a chain is to be built.
StateLimit state_limit(PyObject* module, const StateLimit& call);
// Sets Trekline.exact_state_limit to its default and adds
// Trekline.StateLimitError, when the module is executed.
int add_state_limit(PyObject* module);

// Whether this is the thread that is given signals.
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

// How a solve ended, whichever chain it solved.
enum class Ending {
    solved,
    over_limit,  // more states than Trekline.exact_state_limit
    stopped,     // a signal's handler raised
    irregular,   // the chain broke an order the solve relies on
    never_ends,  // a set of states the session cannot leave
    over_work,   // within the limit's states, beyond the work or memory it allows
};

// A chain's status as an Ending, by the names the chains give them.
template <class Status>
Ending ending_of(Status status) {
    if (status == Status::solved) return Ending::solved;
    if (status == Status::over_limit) return Ending::over_limit;
    if (status == Status::stopped) return Ending::stopped;
    if constexpr (requires { Status::irregular; }) {
        if (status == Status::irregular) return Ending::irregular;
    }
    if constexpr (requires { Status::never_ends; }) {
        if (status == Status::never_ends) return Ending::never_ends;
    }
    if constexpr (requires { Status::over_work; }) {
        if (status == Status::over_work) return Ending::over_work;
    }
    return Ending::irregular;
}

// What the refusals say of a chain: what it is made of ("these amounts"),
// and where the caller may turn instead ("" for nowhere).
struct ChainWords {
    const char* made_of;
    const char* instead;
};

// Nothing for a solved chain; otherwise the ending's exception, raised: a
// chain over the limit or over the work it allows is a
// Trekline.StateLimitError carrying the limit and the states built.
void raise_unless_solved(PyObject* module, Ending ending, const ChainWords& words,
                         const StateLimit& limit, std::size_t states);

}  // namespace trekline_py
