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

constexpr ChainWords kWords{"these amounts",
                           "a larger state_limit may solve it, or Trekline_Percentage estimates "
                           "the figure by simulation instead"};

// The solve, and what its ending means to the caller.
trekline::ExactResult solved(PyObject* module, const trekline::SessionPlan& plan, double p,
                             const StateLimit& call) {
    const StateLimit limit = state_limit(module, call);
    const auto result = without_gil([&](auto& keep_going) {
        return trekline::solve_exact(plan, p, limit.states, keep_going);
    });
    raise_unless_solved(module, ending_of(result.status), kWords, limit, result.states);
    return result;
}

// The percentage of a session that passed the estimates' refusals; nothing
// is built when the session plays no spin.
double percentage_of(PyObject* module, const trekline::SessionPlan& plan, double p,
                     const StateLimit& limit) {
    if (!trekline::plays_a_spin(plan)) return plan.initial_balance >= plan.target ? 100.0 : 0.0;
    const auto result = solved(module, plan, p, limit);
    return static_cast<double>(100 * result.probability);
}

// The amounts of an exact percentage: the estimates' refusals first, in
// their order, then the wheel's odds, then the state limit. Both operations
// that take them have the same keywords.
struct ExactArguments {
    trekline::SessionPlan plan;
    double win_probability;
    StateLimit limit;
};

ExactArguments exact_arguments(const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Exact_Percentage");
    const auto plan =
        plan_from(a[op["base_unit"]], a[op["initial_balance"]], a[op["goal"]], a[op["max_loss"]]);
    const double p = win_probability(a[op["win_probability"]]);
    return {plan, p, given_state_limit(a[op["state_limit"]])};
}

}  // namespace

Ref exact_percentage(PyObject* module, const Arguments& args) {
    const auto a = exact_arguments(args);
    return check(PyFloat_FromDouble(percentage_of(module, a.plan, a.win_probability, a.limit)));
}

Ref exact_optimal_base_unit(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Exact_Optimal_Base_Unit");
    PyObject* initial_balance = a[op["initial_balance"]];
    PyObject* goal = a[op["goal"]];
    PyObject* max_loss = a[op["max_loss"]];
    // Refused before the host is asked for anything.
    refuse_non_finite_amounts(initial_balance, goal, max_loss);
    const double p = win_probability(a[op["win_probability"]]);
    const StateLimit limit = given_state_limit(a[op["state_limit"]]);
    return search_base_unit(module, a[op["casino"]], a[op["table"]], a[op["currency"]],
                            initial_balance, goal, max_loss, [&](PyObject* base_unit) {
                                const auto plan =
                                    plan_from(base_unit, initial_balance, goal, max_loss);
                                return percentage_of(module, plan, p, limit);
                            });
}

// For the benchmark: (states, bytes) of the chain Trekline_Exact_Percentage
// solves for these amounts; (0, 0) when it builds none.
Ref exact_chain_size(PyObject* module, const Arguments& args) {
    static_assert(operation("_exact_chain_size").keywords_lead(operation("Trekline_Exact_Percentage")));
    const auto a = exact_arguments(args);
    trekline::ExactResult result;
    if (trekline::plays_a_spin(a.plan)) result = solved(module, a.plan, a.win_probability, a.limit);
    Ref states = check(PyLong_FromSize_t(result.states));
    Ref bytes = check(PyLong_FromSize_t(result.bytes));
    return check(PyTuple_Pack(2, states.get(), bytes.get()));
}

}  // namespace trekline_py
