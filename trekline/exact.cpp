// The exact odds: the chance of the simulated session solved as a Markov
// chain instead of sampled, and the base unit search on those figures.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "binding.hpp"
#include "search.hpp"
#include "core/exact.hpp"

namespace trekline_py {

namespace {

using pyobj::check;
using pyobj::check_int;
using pyobj::guarded;

// The first dozen on a single-zero wheel: 12 pockets of 37.
constexpr double kFirstDozen = 12.0 / 37.0;
const char* const kLimitName = "exact_state_limit";

}  // namespace

// A number as float() takes it, but not a bool, from 0 to 1.
double win_probability(PyObject* o) {
    if (!o) return kFirstDozen;
    if (PyBool_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "win_probability must be a number from 0 to 1, not a bool");
        throw pyobj::Error{};
    }
    const double p = amount(o);
    if (!(p >= 0 && p <= 1)) {
        PyErr_Format(PyExc_ValueError, "win_probability must be from 0 to 1, not %R", o);
        throw pyobj::Error{};
    }
    return p;
}

// Trekline.exact_state_limit as it stands at this call.
std::size_t state_limit(PyObject* module) {
    Ref setting = pyobj::attr(module, kLimitName);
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
    if (overflow > 0) return static_cast<std::size_t>(-1);  // no limit but the solver's own
    if (overflow < 0 || v < 0) {
        PyErr_Format(PyExc_ValueError, "Trekline.%s must be a count of states, 0 or more, not %R",
                     kLimitName, setting.get());
        throw pyobj::Error{};
    }
    return static_cast<std::size_t>(v);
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

// The solve, and what its ending means to the caller.
trekline::ExactResult solved(const trekline::SessionPlan& plan, double p, std::size_t limit) {
    const auto result = without_gil(
        [&](auto& keep_going) { return trekline::solve_exact(plan, p, limit, keep_going); });
    switch (result.status) {
        case trekline::ExactStatus::solved:
            break;
        case trekline::ExactStatus::over_limit:
            PyErr_Format(PyExc_ValueError,
                         "these amounts make a chain of more than %zu states, the limit set by "
                         "Trekline.%s; Trekline_Percentage estimates them by simulation instead",
                         limit, kLimitName);
            throw pyobj::Error{};
        case trekline::ExactStatus::stopped:
            throw pyobj::Error{};  // KeyboardInterrupt or whatever the signal's handler raised
        case trekline::ExactStatus::irregular:
            PyErr_SetString(PyExc_SystemError,
                            "the exact solver met a chain out of the order it solves in (a "
                            "reference that fell, or a shortfall that did not grow); "
                            "Trekline_Percentage estimates these amounts by simulation instead");
            throw pyobj::Error{};
    }
    return result;
}

// The percentage of a session that passed the estimates' refusals; nothing
// is built when the session plays no spin.
double exact_percentage(PyObject* module, const trekline::SessionPlan& plan, double p) {
    if (!trekline::plays_a_spin(plan)) return plan.initial_balance >= plan.target ? 100.0 : 0.0;
    const auto result = solved(plan, p, state_limit(module));
    return static_cast<double>(100 * result.probability);
}

// The amounts of an exact percentage: the estimates' refusals first, in
// their order, then the wheel's odds.
struct ExactArguments {
    trekline::SessionPlan plan;
    double win_probability;
};

ExactArguments exact_arguments(PyObject* args, PyObject* kwargs, const char* format) {
    static const char* kw[] = {"base_unit", "initial_balance", "goal", "max_loss",
                               "win_probability", nullptr};
    PyObject *base_unit, *initial_balance, *goal, *max_loss, *win = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kw), &base_unit,
                                     &initial_balance, &goal, &max_loss, &win))
        throw pyobj::Error{};
    const auto plan = plan_from(base_unit, initial_balance, goal, max_loss);
    return {plan, win_probability(win)};
}

}  // namespace

PyObject* Trekline_Exact_Percentage(PyObject* module, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const auto a = exact_arguments(args, kwargs, "OOOO|O:Trekline_Exact_Percentage");
        return check(PyFloat_FromDouble(exact_percentage(module, a.plan, a.win_probability)))
            .release();
    });
}

PyObject* Trekline_Exact_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* kw[] = {"casino", "table", "currency", "initial_balance", "goal",
                                   "max_loss", "win_probability", nullptr};
        PyObject *casino, *table, *currency, *initial_balance, *goal, *max_loss, *win = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO|O:Trekline_Exact_Optimal_Base_Unit",
                                         const_cast<char**>(kw), &casino, &table, &currency,
                                         &initial_balance, &goal, &max_loss, &win))
            return nullptr;
        // Refused before the host is asked for anything.
        refuse_non_finite_amounts(initial_balance, goal, max_loss);
        const double p = win_probability(win);
        return search_base_unit(module, casino, table, currency, initial_balance, goal, max_loss,
                                [&](PyObject* base_unit) {
                                    const auto plan =
                                        plan_from(base_unit, initial_balance, goal, max_loss);
                                    return exact_percentage(module, plan, p);
                                })
            .release();
    });
}

// For the benchmark: (states, bytes) of the chain Trekline_Exact_Percentage
// solves for these amounts; (0, 0) when it builds none.
PyObject* exact_chain_size(PyObject* module, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const auto a = exact_arguments(args, kwargs, "OOOO|O:_exact_chain_size");
        trekline::ExactResult result;
        if (trekline::plays_a_spin(a.plan)) {
            result = solved(a.plan, a.win_probability, state_limit(module));
        }
        Ref states = check(PyLong_FromSize_t(result.states));
        Ref bytes = check(PyLong_FromSize_t(result.bytes));
        return check(PyTuple_Pack(2, states.get(), bytes.get())).release();
    });
}

int add_exact_settings(PyObject* module) {
    Ref limit = Ref::steal(PyLong_FromSize_t(trekline::kDefaultStateLimit));
    return limit ? PyModule_AddObjectRef(module, kLimitName, limit.get()) : -1;
}

}  // namespace trekline_py
