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
#include "converters.hpp"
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

// The session's own refusals of the base unit and of the levels come after
// the amounts, before the settings.
void refuse_for_the_session(const Amount& base_unit, const Amount& initial_balance,
                            const Amount& goal, const Amount& max_loss) {
    check_base_unit(base_unit.given);
    refuse_endless(base_unit.given, initial_balance.given, goal.given, max_loss.given);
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

trekline::SessionRules rules_of(PyObject* base_unit, double unit, const SessionOptions& o,
                                const Limits& limits) {
    return {unit,
            o.initial_balance.value,
            o.goal.value,
            o.max_loss.value,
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

// What the odds, the distribution and the benchmark hook work on: the
// session at the call's table, the spins played so far (read as the
// session replays them, when it is solved) and the call's state limit.
struct OddsRequest {
    OneSession session;
    Ref played;
    StateLimit call;
};

OddsRequest odds_request(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Session_Odds");
    static_assert(operation("_session_chain_size").keywords_lead(op));
    static_assert(operation("Trekline_Session_Distribution").keywords_lead(op));
    const SessionOptions o = session_options(a);
    Ref played = take<key(op, "played")>(a);
    const StateLimit call = take<key(op, "state_limit")>(a);
    return {table_session(module, a, o), std::move(played), call};
}

// The session from where the spins played leave it, and the limit its
// chain is built under: the call's, else Trekline.exact_state_limit, read once.
struct Start {
    StateLimit limit;
    trekline::Key key;
};

Start start_of(PyObject* module, const OddsRequest& r) {
    const StateLimit limit = state_limit(module, r.call);
    return {limit, replayed(r.played.get(), r.session.rules, limit.states)};
}

trekline::SessionOdds odds_of(PyObject* module, const OddsRequest& r) {
    const Start start = start_of(module, r);
    return solved(module, r.session.rules, r.session.p, start.limit, start.key);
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

// What the search on the session's chance works on: the host's table and
// currency, the options every candidate shares, the table's limits and the
// call's state limit.
struct SessionSearchRequest {
    PyObject *casino, *table, *currency;
    SessionOptions options;  // no base unit of its own
    StateLimit call;
    Limits limits;
};

// The amounts as the session first uses them, the settings and the odds,
// the state limit, then the table's limits, asked once before the candidates.
SessionSearchRequest session_search_request(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Session_Optimal_Base_Unit");
    SessionSearchRequest r{};
    r.casino = take<key(op, "casino")>(a);
    r.table = take<key(op, "table")>(a);
    r.currency = take<key(op, "currency")>(a);
    r.options.initial_balance = take<key(op, "initial_balance")>(a);
    r.options.max_loss = take<key(op, "max_loss")>(a);
    r.options.goal = take<key(op, "goal")>(a);
    r.options.settings = take<key(op, "number")>(a);
    r.options.p = take<key(op, "win_probability")>(a);
    r.call = take<key(op, "state_limit")>(a);
    r.limits = limits_of(module, r.casino, r.table);
    return r;
}

// Each candidate that fits and rounds to a stake is rated by its chance of
// "Won", played as the int or float of its value (0.0 for one that has
// none), and refused as the session would refuse it.
Ref session_search(PyObject* module, const SessionSearchRequest& r) {
    const SessionOptions& o = r.options;
    return search_base_unit(
        module, r.casino, r.table, r.currency, o.initial_balance.given, o.goal.given,
        o.max_loss.given, [&](PyObject* candidate) {
            const Ref base_unit = same_value(candidate);
            if (!base_unit) return 0.0;
            refuse_endless(base_unit.get(), o.initial_balance.given, o.goal.given,
                           o.max_loss.given);
            const double unit = session_amount(base_unit.get(), "a candidate base unit");
            const auto rules = rules_of(base_unit.get(), unit, o, r.limits);
            return 100 * odds_for(module, rules, o.p, r.call).chance[0];
        });
}

}  // namespace

Ref session_odds(PyObject* module, const Arguments& a) {
    return odds_dict(odds_of(module, odds_request(module, a)));
}

Ref session_distribution(PyObject* module, const Arguments& a) {
    const OddsRequest r = odds_request(module, a);
    const Start start = start_of(module, r);
    const auto d = without_gil([&](auto& keep_going) {
        return trekline::solve_session_distribution_from(r.session.rules, r.session.p, start.key,
                                                          start.limit.states, keep_going);
    });
    raise_unless_solved(module, ending_of(d.status), kWords, start.limit, d.states);
    return distribution_dict(d, r.session.rules.initial_balance, r.session.int_session);
}

Ref session_optimal_base_unit(PyObject* module, const Arguments& a) {
    return session_search(module, session_search_request(module, a));
}

// For the benchmark and the tests: (states, bytes) of the chain
// Trekline_Session_Odds solves; (0, 0) when the session plays no spin.
Ref session_chain_size(PyObject* module, const Arguments& a) {
    const auto odds = odds_of(module, odds_request(module, a));
    Ref states = check(PyLong_FromSize_t(odds.states));
    Ref bytes = check(PyLong_FromSize_t(odds.bytes));
    return check(PyTuple_Pack(2, states.get(), bytes.get()));
}

SessionOptions session_options(const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Session_Odds");
    SessionOptions o{};
    // Refused before the host is asked for anything; then in the order the
    // session first uses them: the loop's first test takes the balance and
    // the loss limit, then the goal.
    o.base_unit = take<key(op, "base_unit")>(a);
    o.initial_balance = take<key(op, "initial_balance")>(a);
    o.max_loss = take<key(op, "max_loss")>(a);
    o.goal = take<key(op, "goal")>(a);
    refuse_for_the_session(o.base_unit, o.initial_balance, o.goal, o.max_loss);
    o.settings = take<key(op, "number")>(a);
    o.p = take<key(op, "win_probability")>(a);
    return o;
}

OneSession table_session(PyObject* module, const Arguments& a, const SessionOptions& o) {
    constexpr const Operation& op = operation("Trekline_Session_Odds");
    const Limits limits = limits_of(module, take<key(op, "casino")>(a), take<key(op, "table")>(a));
    return {rules_of(o.base_unit.given, o.base_unit.value, o, limits), o.p,
            PyLong_Check(o.base_unit.given) && PyLong_Check(o.initial_balance.given)};
}

// played, None or absent for none: its iterator, made before the host is
// asked, so that what is no list of spins is refused first. Sets, dicts and
// their views have no order of spins to replay.
Ref Converter<As::spins>::read(PyObject* o, const char*) {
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

}  // namespace trekline_py
