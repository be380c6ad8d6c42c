// The win probability, a call's state limit, StateLimitError and an unsolved chain's refusal (chain.hpp).
#include "chain.hpp"

#include <cmath>

#include "host.hpp"
#include "core/state_limit.hpp"

namespace trekline_py {

namespace {

const char* const kLimitName = "exact_state_limit";

}  // namespace

double win_probability(PyObject* o) {
    if (!o) return kFirstDozen;
    // A text or None is no number, whatever float() would make of it.
    if (PyBool_Check(o) || !PyNumber_Check(o)) {
        PyErr_Format(PyExc_TypeError, "win_probability must be a number from 0 to 1, not %R", o);
        throw pyobj::Error{};
    }
    double p = PyFloat_AsDouble(o);
    // -1.0 is both a legal result and the error mark, so only PyErr_Occurred tells them apart; a
    // real -1.0 goes on to the range test.
    if (p == -1.0 && PyErr_Occurred()) {
        // Too large for a float is outside 0 to 1 all the same.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pyobj::Error{};
        PyErr_Clear();
        // An int such as 10**400 becomes infinity here and so gets the range test's ValueError
        // instead of an OverflowError.
        p = HUGE_VAL;
    }
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(p >= 0 && p <= 1)) {
        PyErr_Format(PyExc_ValueError, "win_probability must be from 0 to 1, not %R", o);
        throw pyobj::Error{};
    }
    return p;
}

namespace {

// A count of states as the setting or the argument `name` gives it: an int
// of 0 or more; one beyond any count is no limit but the solver's own.
std::size_t count_of_states(PyObject* setting, const char* name) {
    Ref index = Ref::steal(PyNumber_Index(setting));
    if (!index) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw pyobj::Error{};
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be a count of states (an int), not %R", name,
                     setting);
        throw pyobj::Error{};
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw pyobj::Error{};
    if (overflow > 0) return static_cast<std::size_t>(-1);
    if (overflow < 0 || v < 0) {
        PyErr_Format(PyExc_ValueError, "%s must be a count of states, 0 or more, not %R", name,
                     setting);
        throw pyobj::Error{};
    }
    return static_cast<std::size_t>(v);
}

const char* const kSettingName = "Trekline.exact_state_limit";
const char* const kArgumentName = "state_limit";

}  // namespace

StateLimit given_state_limit(PyObject* given) {
    if (!given || given == Py_None) return {};
    return {count_of_states(given, kArgumentName), true};
}

StateLimit state_limit(PyObject* module, const StateLimit& call) {
    if (call.given) return call;
    Ref setting = pyobj::attr(module, kLimitName);
    return {count_of_states(setting.get(), kSettingName), false};
}

int add_state_limit(PyObject* module) {
    Ref limit = Ref::steal(PyLong_FromSize_t(trekline::kDefaultStateLimit));
    if (!limit || PyModule_AddObjectRef(module, kLimitName, limit.get()) < 0) return -1;
    // The figures default to None on the class, so one the host raises
    // itself reads the same way.
    Ref fields = Ref::steal(Py_BuildValue("{sOsOsO}", "states", Py_None, "limit", Py_None,
                                          "over_work", Py_False));
    if (!fields) return -1;
    PyObject* type = PyErr_NewExceptionWithDoc(
        "Trekline.StateLimitError",
        "A chain the state limit refuses: more states than `limit`, or, with over_work, a solve "
        "needing more work or memory than that limit allows. `states` is what was built before "
        "the refusal (0 when the chain was known to be too large before any state was built).",
        PyExc_ValueError, fields.get());
    if (!type) return -1;
    host_state(module).state_limit_error = type;  // the module's state owns it
    return PyModule_AddObjectRef(module, "StateLimitError", type);
}

// Only the main thread is given signals: elsewhere a solve need not take
// the GIL from the host's threads to look for one.
bool on_main_thread() {
    Ref main_thread = pyobj::stdlib("threading", "main_thread");
    Ref main = pyobj::call(main_thread.get(), {});
    Ref ident = pyobj::attr(main.get(), "ident");
    const unsigned long v = PyLong_AsUnsignedLong(ident.get());
    if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw pyobj::Error{};
    return v == PyThread_get_thread_ident();
}

namespace {

// The limit's refusal as a Trekline.StateLimitError with its figures.
[[noreturn]] void raise_over_limit(PyObject* module, bool over_work, const ChainWords& words,
                                   const StateLimit& limit, std::size_t states) {
    const char* source = limit.given ? kArgumentName : kSettingName;
    Ref message = over_work
        ? pyobj::check(PyUnicode_FromFormat(
              "%s make a chain whose solve needs more work or memory than the limit set by %s "
              "(%zu states) allows; %s",
              words.made_of, source, limit.states, words.instead))
        : pyobj::check(PyUnicode_FromFormat(
              "%s make a chain of more than %zu states, the limit set by %s; %s",
              words.made_of, limit.states, source, words.instead));
    // A module whose execution failed before the type was made (a reference
    // kept after a failed import) still refuses, as a plain ValueError.
    PyObject* type = host_state(module).state_limit_error;
    if (!type) type = PyExc_ValueError;
    Ref error = pyobj::call(type, {message.get()});
    Ref built = pyobj::check(PyLong_FromSize_t(states));
    Ref allowed = pyobj::check(PyLong_FromSize_t(limit.states));
    pyobj::check_int(PyObject_SetAttrString(error.get(), "states", built.get()));
    pyobj::check_int(PyObject_SetAttrString(error.get(), "limit", allowed.get()));
    pyobj::check_int(
        PyObject_SetAttrString(error.get(), "over_work", over_work ? Py_True : Py_False));
    PyErr_SetObject(type, error.get());
    throw pyobj::Error{};
}

}  // namespace

void raise_unless_solved(PyObject* module, Ending ending, const ChainWords& words,
                         const StateLimit& limit, std::size_t states) {
    switch (ending) {
        case Ending::solved:
            return;
        case Ending::over_limit:
        case Ending::over_work:
            raise_over_limit(module, ending == Ending::over_work, words, limit, states);
        case Ending::stopped:
            break;  // KeyboardInterrupt or whatever the signal's handler raised
        case Ending::irregular:
            PyErr_Format(PyExc_SystemError,
                         "the exact solver met a chain out of the order it solves in (a "
                         "reference that fell, or a shortfall that did not grow) with %s; %s",
                         words.made_of, words.instead);
            break;
        case Ending::never_ends:
            PyErr_Format(PyExc_ValueError,
                         "with %s a session can play for ever: some of its states lead only to "
                         "one another",
                         words.made_of);
            break;
    }
    throw pyobj::Error{};
}

}  // namespace trekline_py
