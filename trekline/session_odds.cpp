// The live session's own odds: the chance of each outcome label, and the
// expected spins, net and stakes, for the options and the table played;
// and the base unit search on the chance of "Won".
#include <cmath>
#include <cstddef>

#include "amounts.hpp"
#include "chain.hpp"
#include "host.hpp"
#include "operations.hpp"
#include "search.hpp"
#include "session_rules.hpp"
#include "core/session_chain.hpp"

namespace trekline_py {

namespace {

using pyobj::check;
using pyobj::check_int;

// Counts whose "Table Limit" test is tried. A finite float limit is passed
// by 5^442 at the latest; an int limit beyond 5^599 counts as none.
constexpr long long kCountsTried = 600;

const char* const kLabels[trekline::kOutcomes] = {"Won", "Lost", "Table Limit", "Tied"};

constexpr ChainWords kWords{"these amounts and options", ""};

// The loop's stake limit as a double: an int beyond a double's range is
// beyond every stake, and a stake is at most any other real number of the
// host's exactly when it is at most the largest double at most it.
double stake_limit(PyObject* o) {
    if (PyLong_Check(o)) {
        const double v = PyLong_AsDouble(o);
        if (v == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pyobj::Error{};
            PyErr_Clear();
            Ref zero = pyobj::integer(0);
            return check_int(PyObject_RichCompareBool(o, zero.get(), Py_GT)) ? HUGE_VAL : -HUGE_VAL;
        }
        return v;
    }
    if (PyFloat_Check(o)) return PyFloat_AsDouble(o);
    if (PyIndex_Check(o)) {
        Ref integer = check(PyNumber_Index(o));
        return stake_limit(integer.get());
    }
    if (PyNumber_Check(o) && !PyComplex_Check(o)) return double_at_most(o);
    PyErr_Format(PyExc_TypeError,
                 "Rotamat.max_bets(casino, table)[5], the dozen limit, must be a real number, "
                 "not %R",
                 o);
    throw pyobj::Error{};
}

// The first count whose label is "Table Limit", by the session's own test.
long long table_limit_from(PyObject* base_unit, PyObject* table_limit) {
    for (long long c = 1; c <= kCountsTried; ++c) {
        try {
            if (past_table_limit(c, base_unit, table_limit)) return c;
        } catch (const pyobj::Error&) {
            // A float base unit times 5^442 overflows; the session would
            // fail at such a count, which a chain cannot express: such ends
            // (some (2/3)^440 of a chance) count as not "Table Limit".
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw;
            PyErr_Clear();
            return trekline::kNeverTableLimit;
        }
    }
    return trekline::kNeverTableLimit;
}

// The arguments every session of one call shares.
struct Options {
    double initial_balance, goal, max_loss;
    Settings settings;
    double p;
};

// The base unit, when given, was taken as an amount already; the session's
// own refusals of it and of the levels come after the amounts, before the
// settings.
Options options_from(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                     PyObject* max_loss, PyObject* number, PyObject* win) {
    // In the order the session first uses them: the loop's first test
    // takes the balance and the loss limit, then the goal.
    Options o{};
    o.initial_balance = session_amount(initial_balance, "initial_balance");
    o.max_loss = session_amount(max_loss, "max_loss");
    o.goal = session_amount(goal, "goal");
    if (base_unit) {
        check_base_unit(base_unit);
        refuse_endless(base_unit, initial_balance, goal, max_loss);
    }
    Ref zero = pyobj::integer(0);
    if (pyobj::equal(number, zero.get())) {
        PyErr_SetString(PyExc_ValueError,
                        "number must be the settings list [round's length, betting option, mode]: "
                        "the odds never read the form file");
        throw pyobj::Error{};
    }
    o.settings = check_settings(number);
    o.p = win_probability(win);
    return o;
}

// The table's two limits, asked once.
struct Limits {
    double max_dozen;
    Ref table_limit;
};

Limits limits_of(PyObject* module, PyObject* casino, PyObject* table) {
    Ref limits = rotamat(module, "max_bets", {casino, table});
    Ref five = pyobj::integer(5), four = pyobj::integer(4);
    Ref max_dozen = check(PyObject_GetItem(limits.get(), five.get()));
    const double dozen = stake_limit(max_dozen.get());
    return {dozen, check(PyObject_GetItem(limits.get(), four.get()))};
}

trekline::SessionRules rules_of(PyObject* base_unit, double unit, const Options& o,
                                const Limits& limits) {
    return {unit,
            o.initial_balance,
            o.goal,
            o.max_loss,
            limits.max_dozen,
            o.settings.round_length,
            o.settings.mode,
            table_limit_from(base_unit, limits.table_limit.get())};
}

// The solve, and what its ending means to the caller.
trekline::SessionOdds solved(const trekline::SessionRules& rules, double p, std::size_t limit) {
    const auto result = without_gil([&](auto& keep_going) {
        return trekline::solve_session_odds(rules, p, limit, keep_going);
    });
    raise_unless_solved(ending_of(result.status), kWords, limit);
    return result;
}

trekline::SessionOdds odds_for(PyObject* module, const trekline::SessionRules& rules, double p) {
    return solved(rules, p, state_limit(module));
}

Ref odds_dict(const trekline::SessionOdds& odds) {
    Ref dict = check(PyDict_New());
    auto put = [&](const char* key, double value) {
        Ref v = check(PyFloat_FromDouble(value));
        check_int(PyDict_SetItemString(dict.get(), key, v.get()));
    };
    for (int i = 0; i < trekline::kOutcomes; ++i) put(kLabels[i], 100 * odds.chance[i]);
    put("spins", odds.spins);
    put("net", odds.net);
    put("staked", odds.staked);
    return dict;
}

// Both the operation and its benchmark hook read their arguments here.
trekline::SessionOdds odds_of(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Session_Odds");
    static_assert(operation("_session_chain_size").keywords_lead(op));
    PyObject* base_unit = a[op["base_unit"]];
    // Refused before the host is asked for anything.
    const double unit = session_amount(base_unit, "base_unit");
    const Options o = options_from(base_unit, a[op["initial_balance"]], a[op["goal"]],
                                   a[op["max_loss"]], a[op["number"]], a[op["win_probability"]]);
    const Limits limits = limits_of(module, a[op["casino"]], a[op["table"]]);
    return odds_for(module, rules_of(base_unit, unit, o, limits), o.p);
}

// The limits are asked once, before the candidates; each candidate that
// fits and rounds to a stake is rated by its chance of "Won", played as the
// int or float of its value (0.0 for one that has none), and refused as
// the session would refuse it.
Ref session_search(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                   PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* number,
                   PyObject* win) {
    const Options o = options_from(nullptr, initial_balance, goal, max_loss, number, win);
    const Limits limits = limits_of(module, casino, table);
    return search_base_unit(module, casino, table, currency, initial_balance, goal, max_loss,
                            [&](PyObject* candidate) {
                                const Ref base_unit = same_value(candidate);
                                if (!base_unit) return 0.0;
                                refuse_endless(base_unit.get(), initial_balance, goal, max_loss);
                                const double unit =
                                    session_amount(base_unit.get(), "a candidate base unit");
                                const auto rules = rules_of(base_unit.get(), unit, o, limits);
                                return 100 * odds_for(module, rules, o.p).chance[0];
                            });
}

}  // namespace

Ref session_odds(PyObject* module, const Arguments& a) {
    return odds_dict(odds_of(module, a));
}

Ref session_optimal_base_unit(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Session_Optimal_Base_Unit");
    return session_search(module, a[op["casino"]], a[op["table"]], a[op["currency"]],
                          a[op["initial_balance"]], a[op["goal"]], a[op["max_loss"]],
                          a[op["number"]], a[op["win_probability"]]);
}

// For the benchmark and the tests: (states, bytes) of the chain
// Trekline_Session_Odds solves; (0, 0) when the session plays no spin.
Ref session_chain_size(PyObject* module, const Arguments& a) {
    const auto odds = odds_of(module, a);
    Ref states = check(PyLong_FromSize_t(odds.states));
    Ref bytes = check(PyLong_FromSize_t(odds.bytes));
    return check(PyTuple_Pack(2, states.get(), bytes.get()));
}

}  // namespace trekline_py
