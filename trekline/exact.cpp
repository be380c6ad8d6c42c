// The exact odds: the chance of the simulated session solved as a Markov
// chain instead of sampled, and the base unit search on those figures.
#include <cstddef>

#include "amounts.hpp"
#include "chain.hpp"
#include "converters.hpp"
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

// What an exact percentage works on: the session's plan, the wheel's odds
// and the call's state limit.
struct ExactRequest {
    trekline::SessionPlan plan;
    double win_probability;
    StateLimit limit;
};

// The estimates' refusals first, in their order, then the wheel's odds,
// then the state limit. Both operations that take them have the same
// keywords.
ExactRequest exact_request(const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Exact_Percentage");
    static_assert(operation("Trekline_Simulator").keywords_lead(op));
    static_assert(operation("_exact_chain_size").keywords_lead(op));
    const auto plan = planned_session(a).plan;
    const double p = take<key(op, "win_probability")>(a);
    return {plan, p, take<key(op, "state_limit")>(a)};
}

// What the exact search works on: the host's table and currency, the
// bounds of its candidates, the wheel's odds and the call's state limit.
struct ExactSearchRequest {
    PyObject *casino, *table, *currency;
    PyObject *initial_balance, *goal, *max_loss;
    double win_probability;
    StateLimit limit;
};

// Refused before the host is asked for anything: the bounds in the order
// the session first uses them.
ExactSearchRequest exact_search_request(const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Exact_Optimal_Base_Unit");
    ExactSearchRequest r{};
    r.casino = take<key(op, "casino")>(a);
    r.table = take<key(op, "table")>(a);
    r.currency = take<key(op, "currency")>(a);
    r.initial_balance = take<key(op, "initial_balance")>(a);
    r.max_loss = take<key(op, "max_loss")>(a);
    r.goal = take<key(op, "goal")>(a);
    r.win_probability = take<key(op, "win_probability")>(a);
    r.limit = take<key(op, "state_limit")>(a);
    return r;
}

}  // namespace

Ref exact_percentage(PyObject* module, const Arguments& args) {
    const ExactRequest r = exact_request(args);
    return check(PyFloat_FromDouble(percentage_of(module, r.plan, r.win_probability, r.limit)));
}

Ref exact_optimal_base_unit(PyObject* module, const Arguments& args) {
    const ExactSearchRequest r = exact_search_request(args);
    return search_base_unit(module, r.casino, r.table, r.currency, r.initial_balance, r.goal,
                            r.max_loss, [&](PyObject* base_unit) {
                                const auto plan =
                                    plan_from(base_unit, r.initial_balance, r.goal, r.max_loss);
                                return percentage_of(module, plan, r.win_probability, r.limit);
                            });
}

// For the benchmark: (states, bytes) of the chain Trekline_Exact_Percentage
// solves for these amounts; (0, 0) when it builds none.
Ref exact_chain_size(PyObject* module, const Arguments& args) {
    const ExactRequest r = exact_request(args);
    trekline::ExactResult result;
    if (trekline::plays_a_spin(r.plan)) result = solved(module, r.plan, r.win_probability, r.limit);
    Ref states = check(PyLong_FromSize_t(result.states));
    Ref bytes = check(PyLong_FromSize_t(result.bytes));
    return check(PyTuple_Pack(2, states.get(), bytes.get()));
}

}  // namespace trekline_py
