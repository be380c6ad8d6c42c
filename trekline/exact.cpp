// The exact odds: the chance of the simulated session solved as a Markov
// chain instead of sampled, and the base unit search on those figures.
#include <cstddef>

#include "amounts.hpp"
#include "chain.hpp"
#include "operations.hpp"
#include "search.hpp"
#include "core/exact.hpp"

namespace trekline_py {

namespace {

using pyobj::check;
using pyobj::check_int;
using pyobj::guarded;

constexpr ChainWords kWords{"these amounts",
                           "; Trekline_Percentage estimates them by simulation instead"};

// The solve, and what its ending means to the caller.
trekline::ExactResult solved(const trekline::SessionPlan& plan, double p, std::size_t limit) {
    const auto result = without_gil(
        [&](auto& keep_going) { return trekline::solve_exact(plan, p, limit, keep_going); });
    raise_unless_solved(ending_of(result.status), kWords, limit);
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

}  // namespace trekline_py
