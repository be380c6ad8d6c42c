/*
 * Turns Python settings into the plain numbers an exact solve takes, and a solve's ending back
 * into a Python exception. A failed check sets the Python error and then throws pyobj::Error, so
 * C++ unwinds with the exception already in place; add_state_limit reports by -1 instead.
 * Everything here calls the interpreter and needs the GIL, which is why without_gil asks
 * on_main_thread before it releases it.
 */
#include "chain.hpp"

#include <cmath>

#include "core/exact.hpp"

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

std::size_t state_limit(PyObject* module) {
    Ref setting = pyobj::attr(module, kLimitName);
    // Takes an int or an object with __index__, so 1e6 is refused as a float. Only a TypeError is
    // reworded below; whatever else __index__ raises passes through.
    Ref index = Ref::steal(PyNumber_Index(setting.get()));
    if (!index) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw pyobj::Error{};
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "Trekline.%s must be a count of states (an int), not %R",
                     kLimitName, setting.get());
        throw pyobj::Error{};
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw pyobj::Error{};
    // The largest size_t; the Solver of exact.hpp lowers it to 4,294,967,294 because its positions
    // are 32 bits.
    if (overflow > 0) return static_cast<std::size_t>(-1);  // no limit but the solver's own
    if (overflow < 0 || v < 0) {
        PyErr_Format(PyExc_ValueError, "Trekline.%s must be a count of states, 0 or more, not %R",
                     kLimitName, setting.get());
        throw pyobj::Error{};
    }
    return static_cast<std::size_t>(v);
}

int add_state_limit(PyObject* module) {
    Ref limit = Ref::steal(PyLong_FromSize_t(trekline::kDefaultStateLimit));
    // PyModule_AddObjectRef takes its own reference, so limit still releases the one it holds.
    return limit ? PyModule_AddObjectRef(module, kLimitName, limit.get()) : -1;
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

void raise_unless_solved(Ending ending, const ChainWords& words, std::size_t limit) {
    switch (ending) {
        case Ending::solved:
            return;
        case Ending::over_limit:
            PyErr_Format(PyExc_ValueError,
                         "%s make a chain of more than %zu states, the limit set by Trekline.%s%s",
                         words.made_of, limit, kLimitName, words.instead);
            break;
        case Ending::over_work:
            PyErr_Format(PyExc_ValueError,
                         "%s make a chain whose solve needs more work or memory than the limit set "
                         "by Trekline.%s (%zu states) allows%s",
                         words.made_of, kLimitName, limit, words.instead);
            break;
        case Ending::stopped:
            // The handler's exception is already set, so setting another here would replace it.
            break;  // KeyboardInterrupt or whatever the signal's handler raised
        case Ending::irregular:
            PyErr_Format(PyExc_SystemError,
                         "the exact solver met a chain out of the order it solves in (a "
                         "reference that fell, or a shortfall that did not grow) with %s%s",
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
