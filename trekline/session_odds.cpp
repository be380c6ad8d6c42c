// The live session's own odds: the chance of each outcome label, and the
// expected spins, net and stakes, for the options and the table played,
// also from a point of the session; the base unit search on the chance of
// "Won"; and the distributions of the ending, the largest stake and the
// session's length.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "amounts.hpp"
#include "chain.hpp"
#include "host.hpp"
#include "operations.hpp"
#include "search.hpp"
#include "session_odds.hpp"
#include "session_rules.hpp"
#include "core/session_chain.hpp"
#include "core/session_distribution.hpp"

namespace trekline_py {

namespace {

using pyobj::check;
using pyobj::check_int;

// Counts whose "Table Limit" test is tried. A finite float limit is passed
// by 5^442 at the latest; an int limit beyond 5^599 counts as none.
constexpr long long kCountsTried = 600;

const char* const kLabels[trekline::kOutcomes] = {"Won", "Lost", "Table Limit", "Tied"};

constexpr const ChainWords& kWords = kSessionChainWords;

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

[[noreturn]] void refuse_spin(std::size_t refused_spin) {
    PyErr_Format(PyExc_ValueError,
                 "played: the session would have stopped before its spin %zu, so it could not "
                 "have played it",
                 refused_spin);
    throw pyobj::Error{};
}

// The solve from a state of the session, and what its ending means to the
// caller.
trekline::SessionOdds solved(PyObject* module, const trekline::SessionRules& rules, double p,
                             const StateLimit& limit, const trekline::Key& start) {
    const auto odds = without_gil([&](auto& keep_going) {
        return trekline::solve_session_odds_from(rules, p, start, limit.states, keep_going);
    });
    raise_unless_solved(module, ending_of(odds.status), kWords, limit, odds.states);
    return odds;
}

// The odds from the session's first spin, at the call's limit or the module's.
trekline::SessionOdds odds_for(PyObject* module, const trekline::SessionRules& rules, double p,
                               const StateLimit& call) {
    const StateLimit limit = state_limit(module, call);
    return solved(module, rules, p, limit, trekline::Replay(rules, limit.states).at());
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

// played, None or absent for none: its iterator, made before the host is
// asked, so that what is no list of spins is refused first. Sets, dicts and
// their views have no order of spins to replay.
Ref played_iterator(PyObject* o) {
    if (!o || o == Py_None) return Ref();
    const char* what = PyUnicode_Check(o)                           ? "text"
                       : (PyBytes_Check(o) || PyByteArray_Check(o)) ? "bytes object"
                                                                    : nullptr;
    if (what) {
        PyErr_Format(PyExc_TypeError,
                     "played must be a sequence of spin outcomes (true where the stake won), "
                     "not a %s",
                     what);
        throw pyobj::Error{};
    }
    if (PyAnySet_Check(o) || PyDict_Check(o) || PyObject_TypeCheck(o, &PyDictKeys_Type) ||
        PyObject_TypeCheck(o, &PyDictValues_Type) || PyObject_TypeCheck(o, &PyDictItems_Type)) {
        Ref name = check(PyType_GetName(Py_TYPE(o)));
        PyErr_Format(PyExc_TypeError,
                     "played must be a sequence of spin outcomes (true where the stake won), in "
                     "the order played; a %U has no order",
                     name.get());
        throw pyobj::Error{};
    }
    Ref iterator = Ref::steal(PyObject_GetIter(o));
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError,
                         "played must be a sequence of spin outcomes (true where the stake "
                         "won), not %R",
                         o);
        }
        throw pyobj::Error{};
    }
    return iterator;
}

// Spins read between two looks for a signal and at the clock: some 50 us.
constexpr std::size_t kSpinsBetweenLooks = 1024;
// How often the reading gives the interpreter its turn, where a thread that
// waits for the GIL is handed it: the interpreter's own switch interval.
constexpr std::chrono::milliseconds kSwitchInterval{5};

// The state the spins played leave, read one at a time as the session
// replays them: the first spin past its end is refused as soon as it is
// read, and nothing of what was read is kept, so an endless iterator is
// refused, or interrupted by Ctrl-C, without holding memory.
trekline::Key replayed(PyObject* spins, const trekline::SessionRules& rules, std::size_t limit) {
    trekline::Replay replay(rules, limit);
    if (!spins) return replay.at();
    pyobj::InterpreterTurn turn;
    auto held_since = std::chrono::steady_clock::now();
    while (PyObject* item = PyIter_Next(spins)) {
        {
            Ref spin = Ref::steal(item);
            if (!replay.plays()) refuse_spin(replay.spins() + 1);
            replay.play(pyobj::truth(spin.get()));
        }
        if (replay.spins() % kSpinsBetweenLooks == 0) {
            check_int(PyErr_CheckSignals());
            if (std::chrono::steady_clock::now() - held_since >= kSwitchInterval) {
                turn.take();
                held_since = std::chrono::steady_clock::now();
            }
        }
    }
    if (PyErr_Occurred()) throw pyobj::Error{};
    return replay.at();
}

// What an operation on one session reads before it solves.
struct Prepared {
    trekline::SessionRules rules;
    double p;
    StateLimit limit;     // the call's, else Trekline.exact_state_limit, read once
    trekline::Key start;  // where the spins played leave the session
    bool int_session;     // the session's money stays int
};

// The odds, the distribution and the benchmark hook read their arguments
// here.
Prepared prepare(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Session_Odds");
    static_assert(operation("_session_chain_size").keywords_lead(op));
    static_assert(operation("Trekline_Session_Distribution").keywords_lead(op));
    PyObject* base_unit = a[op["base_unit"]];
    // Refused before the host is asked for anything.
    const double unit = session_amount(base_unit, "base_unit");
    const Options o = options_from(base_unit, a[op["initial_balance"]], a[op["goal"]],
                                   a[op["max_loss"]], a[op["number"]], a[op["win_probability"]]);
    const Ref played = played_iterator(a[op["played"]]);
    const StateLimit call = given_state_limit(a[op["state_limit"]]);
    const Limits limits = limits_of(module, a[op["casino"]], a[op["table"]]);
    const trekline::SessionRules rules = rules_of(base_unit, unit, o, limits);
    const StateLimit limit = state_limit(module, call);
    return {rules, o.p, limit, replayed(played.get(), rules, limit.states),
            PyLong_Check(base_unit) && PyLong_Check(a[op["initial_balance"]])};
}

trekline::SessionOdds odds_of(PyObject* module, const Arguments& a) {
    const Prepared s = prepare(module, a);
    return solved(module, s.rules, s.p, s.limit, s.start);
}

// An amount as the session holds it: an int in an int session.
Ref money(double v, bool int_session) {
    return check(int_session ? PyLong_FromDouble(v) : PyFloat_FromDouble(v));
}

Ref distribution_dict(const trekline::SessionDistribution& d, double initial_balance,
                      bool int_session) {
    struct Ending {
        double net;
        const char* label;
        double chance;
    };
    std::vector<Ending> endings;
    for (const auto& e : d.endings) {
        if (e.chance > 0) {
            endings.push_back({e.balance - initial_balance, kLabels[static_cast<int>(e.label)], e.chance});
        }
    }
    std::sort(endings.begin(), endings.end(), [](const Ending& x, const Ending& y) {
        return x.net != y.net ? x.net < y.net : std::strcmp(x.label, y.label) < 0;
    });
    Ref final_list = check(PyList_New(0));
    for (const Ending& e : endings) {
        Ref label = pyobj::str(e.label);
        Ref net = money(e.net, int_session);
        Ref chance = check(PyFloat_FromDouble(100 * e.chance));
        Ref item = check(PyTuple_Pack(3, label.get(), net.get(), chance.get()));
        check_int(PyList_Append(final_list.get(), item.get()));
    }
    Ref largest = check(PyList_New(0));
    for (const auto& s : d.largest) {
        Ref stake = money(s.stake, int_session);
        Ref chance = check(PyFloat_FromDouble(100 * s.chance));
        Ref item = check(PyTuple_Pack(2, stake.get(), chance.get()));
        check_int(PyList_Append(largest.get(), item.get()));
    }
    Ref lasting = check(PyList_New(0));
    for (double x : d.lasting) {
        Ref chance = check(PyFloat_FromDouble(100 * x));
        check_int(PyList_Append(lasting.get(), chance.get()));
    }
    Ref dict = check(PyDict_New());
    check_int(PyDict_SetItemString(dict.get(), "final", final_list.get()));
    check_int(PyDict_SetItemString(dict.get(), "largest_stake", largest.get()));
    check_int(PyDict_SetItemString(dict.get(), "lasting", lasting.get()));
    return dict;
}

// The limits are asked once, before the candidates; each candidate that
// fits and rounds to a stake is rated by its chance of "Won", played as the
// int or float of its value (0.0 for one that has none), and refused as
// the session would refuse it.
Ref session_search(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                   PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* number,
                   PyObject* win, PyObject* given_limit) {
    const Options o = options_from(nullptr, initial_balance, goal, max_loss, number, win);
    const StateLimit limit = given_state_limit(given_limit);
    const Limits limits = limits_of(module, casino, table);
    return search_base_unit(module, casino, table, currency, initial_balance, goal, max_loss,
                            [&](PyObject* candidate) {
                                const Ref base_unit = same_value(candidate);
                                if (!base_unit) return 0.0;
                                refuse_endless(base_unit.get(), initial_balance, goal, max_loss);
                                const double unit =
                                    session_amount(base_unit.get(), "a candidate base unit");
                                const auto rules = rules_of(base_unit.get(), unit, o, limits);
                                return 100 * odds_for(module, rules, o.p, limit).chance[0];
                            });
}

}  // namespace

Ref session_odds(PyObject* module, const Arguments& a) {
    return odds_dict(odds_of(module, a));
}

Ref session_distribution(PyObject* module, const Arguments& a) {
    const Prepared s = prepare(module, a);
    const auto d = without_gil([&](auto& keep_going) {
        return trekline::solve_session_distribution_from(s.rules, s.p, s.start, s.limit.states,
                                                          keep_going);
    });
    raise_unless_solved(module, ending_of(d.status), kWords, s.limit, d.states);
    return distribution_dict(d, s.rules.initial_balance, s.int_session);
}

Ref session_optimal_base_unit(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Session_Optimal_Base_Unit");
    return session_search(module, a[op["casino"]], a[op["table"]], a[op["currency"]],
                          a[op["initial_balance"]], a[op["goal"]], a[op["max_loss"]],
                          a[op["number"]], a[op["win_probability"]], a[op["state_limit"]]);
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

namespace trekline_py {

OneSession read_session(PyObject* module, const SessionArguments& s,
                        const std::function<void()>& before_host) {
    const double unit = session_amount(s.base_unit, "base_unit");
    const Options o = options_from(s.base_unit, s.initial_balance, s.goal, s.max_loss, s.number,
                                   s.win);
    before_host();
    const Limits limits = limits_of(module, s.casino, s.table);
    return {rules_of(s.base_unit, unit, o, limits), o.p,
            PyLong_Check(s.base_unit) && PyLong_Check(s.initial_balance)};
}

}  // namespace trekline_py
