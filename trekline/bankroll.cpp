// The bankroll across sessions: the odds of a series of sessions played
// from one bankroll, and the bankroll a chance of ruin asks for. Each is
// one session's exact distribution, solved once, then the series
// (core/bankroll.hpp).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "amounts.hpp"
#include "chain.hpp"
#include "converters.hpp"
#include "operations.hpp"
#include "session_odds.hpp"
#include "core/bankroll.hpp"
#include "core/session_distribution.hpp"

namespace trekline_py {

namespace {

using pyobj::check;
using pyobj::check_int;

// Answers two questions about repeated sessions: how a given bankroll fares, and how large a
// bankroll keeps ruin within a chance. Both read the call into a SeriesRequest, settle the state
// limit and solve one session into its nets and expected stake. The nets then go to a series
// solver, with all money counted in whole ticks so that sums stay exact. The solves run with the
// GIL released, and each status is checked before its figures are used. bankroll_odds returns a
// dict, bankroll_needed an amount or None.
constexpr const ChainWords& kSessionWords = kSessionChainWords;
// The first text opens the refusal's sentence and the second closes it with advice. A series has
// its own pair because the number of sessions adds to its work.
constexpr ChainWords kSeriesWords{"this bankroll and these sessions, amounts and options",
                                  "a larger state_limit allows more work, or fewer sessions need less"};

// The most sessions of a series: one a night for some 270 years.
constexpr long long kMostSessions = 100'000;

// The session's own keywords, with their converters, lead both records, so
// one reading serves both.
consteval bool session_keywords_lead(const Operation& o) {
    const Operation& odds = operation("Trekline_Session_Odds");
    for (std::string_view name : {"casino", "table", "base_unit", "initial_balance", "goal",
                                  "max_loss", "number", "win_probability"}) {
        // The position comes from Trekline_Session_Odds and is used on the other record, so a
        // keyword that moved, changed its name or took another converter stops the build.
        const Keyword& k = o.keywords[odds[name]];
        if (k.name != name || k.as != odds.keywords[odds[name]].as) return false;
    }
    return true;
}
static_assert(session_keywords_lead(operation("Trekline_Bankroll_Odds")));
static_assert(session_keywords_lead(operation("Trekline_Bankroll_Needed")));

}  // namespace

double Converter<As::bankroll>::read(PyObject* o, const char* name) {
    const double v = session_amount(o, name);
    // session_amount has already settled type, finiteness and limit, so only the sign is left. A
    // bankroll of 0 is accepted.
    if (v < 0) {
        PyErr_Format(PyExc_ValueError, "bankroll must be 0 or more, not %R", o);
        throw pyobj::Error{};
    }
    return v;
}

// An int, or any integer the host's numbers give (__index__), not a bool.
long long Converter<As::sessions>::read(PyObject* o, const char*) {
    // A bool has __index__ as well, so it needs its own test. A float has none, so 3.0 is refused
    // by type.
    if (PyBool_Check(o) || !PyIndex_Check(o)) {
        PyErr_Format(PyExc_TypeError, "sessions must be a count of sessions (an int), not %R", o);
        throw pyobj::Error{};
    }
    Ref index = check(PyNumber_Index(o));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw pyobj::Error{};
    // An int too large for long long sets overflow without raising, so 10**30 gets this range
    // message and not an OverflowError.
    if (overflow || v < 1 || v > kMostSessions) {
        PyErr_Format(PyExc_ValueError, "sessions must be from 1 to %lld, not %R", kMostSessions, o);
        throw pyobj::Error{};
    }
    return v;
}

std::optional<double> Converter<As::target>::read(PyObject* o, const char* name) {
    // An argument left out and an explicit None both mean no target.
    if (!o || o == Py_None) return std::nullopt;
    const double v = session_amount(o, name);
    if (!(v > 0)) {
        PyErr_Format(PyExc_ValueError, "target must be more than 0 (or None for none), not %R", o);
        throw pyobj::Error{};
    }
    return v;
}

double Converter<As::ruin>::read(PyObject* o, const char*) {
    // The default is a chance of 1 percent, not of 1 in 1.
    if (!o) return 1.0;
    if (PyBool_Check(o) || !(PyLong_Check(o) || PyFloat_Check(o))) {
        PyErr_Format(PyExc_TypeError, "ruin must be a chance in percent (a number), not %R", o);
        throw pyobj::Error{};
    }
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pyobj::Error{};
        // A huge int is simply out of range: with its OverflowError cleared, it falls through to
        // the ValueError below. So do -1, which is a value and no error here, and NaN, which fails
        // both comparisons.
        PyErr_Clear();
    } else if (v >= 0 && v <= 100) {
        return v;
    }
    PyErr_Format(PyExc_ValueError, "ruin must be a chance in percent from 0 to 100, not %R", o);
    throw pyobj::Error{};
}

namespace {

// What a series works on: one session at the call's table, then the
// series' own arguments and the call's state limit, checked after the
// session's and before the host is asked.
struct SeriesRequest {
    OneSession session;
    double bankroll = 0;  // Trekline_Bankroll_Odds only
    long long sessions = 0;
    double ruin = 0;  // Trekline_Bankroll_Needed only
    std::optional<double> target;
    // As the call gave it; state_limit() later falls back on the module's setting when it was left
    // out.
    StateLimit call;
};

// ruin keeps its 0 here, and bankroll_odds does not read it.
SeriesRequest odds_request(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Bankroll_Odds");
    const SessionOptions o = session_options(a);
    SeriesRequest r{};
    r.bankroll = take<key(op, "bankroll")>(a);
    r.sessions = take<key(op, "sessions")>(a);
    r.target = take<key(op, "target")>(a);
    r.call = take<key(op, "state_limit")>(a);
    r.session = table_session(module, a, o);
    return r;
}

// bankroll keeps its 0 here, since it is what the search has to find.
SeriesRequest needed_request(PyObject* module, const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Bankroll_Needed");
    const SessionOptions o = session_options(a);
    SeriesRequest r{};
    r.sessions = take<key(op, "sessions")>(a);
    r.ruin = take<key(op, "ruin")>(a);
    r.target = take<key(op, "target")>(a);
    r.call = take<key(op, "state_limit")>(a);
    r.session = table_session(module, a, o);
    return r;
}

// Money in whole ticks: a cent, or the unit of an int session, whose
// money is whole.
double ticks_per_unit(const OneSession& s) { return s.int_session ? 1 : 100; }

// The fewest ticks at least a - b, amounts taken to ticks within their
// rounding (a float session's amounts to the cent).
std::int64_t ticks_at_least(double a, double b, double scale) {
    const double x = a * scale - b * scale;
    // Without the slack, rounding noise would cost a whole tick: 1.1 * 100 is 110.00000000000001,
    // whose ceiling is 111, not 110. The second term grows with the amounts, as the error of a
    // double does. A real fraction still goes up: 1000.5 gives 1001.
    const double slack = 1e-9 + (std::fabs(a) + std::fabs(b)) * scale * 4e-16;
    return static_cast<std::int64_t>(std::ceil(x - slack));
}

// The way back from ticks: an int session gets a Python int, a float session a float, so 1250
// cents become 12.5.
Ref money(std::int64_t ticks, const OneSession& s) {
    if (s.int_session) return check(PyLong_FromLongLong(ticks));
    return check(PyFloat_FromDouble(static_cast<double>(ticks) / 100.0));
}

Ref percent(double chance) { return check(PyFloat_FromDouble(100 * chance)); }

// One session's distribution of nets, in ticks, and its expected stake.
struct OneSessionFigures {
    std::vector<trekline::SessionNet> nets;
    double staked;
};

// Solves the session twice under the same limit, first for the expected stake, then for the
// distribution of its endings. The limit applies to each solve by itself.
OneSessionFigures solve_one_session(PyObject* module, const OneSession& s, const StateLimit& limit) {
    const std::vector<bool> none;
    const auto odds = without_gil([&](auto& keep_going) {
        return trekline::solve_session_odds_after(s.rules, s.p, none, limit.states, keep_going);
    });
    // Needs the GIL, so it stands outside the lambda. When a signal stopped the solve, the
    // exception its handler left is the one that unwinds.
    raise_unless_solved(module, ending_of(odds.odds.status), kSessionWords, limit, odds.odds.states);
    const auto d = without_gil([&](auto& keep_going) {
        return trekline::solve_session_distribution(s.rules, s.p, none, limit.states, keep_going);
    });
    raise_unless_solved(module, ending_of(d.status), kSessionWords, limit, d.states);
    OneSessionFigures f{{}, odds.odds.staked};
    const double scale = ticks_per_unit(s);
    for (const auto& e : d.endings) {
        // Counted from the session's start: from 100 to 120.5 is a net of 20.5, or 2050 ticks.
        // Endings that round to the same tick stay separate entries.
        const double net = e.balance - s.rules.initial_balance;
        // To the nearest tick, a tie to the even one, as round() takes it.
        f.nets.push_back({static_cast<std::int64_t>(trekline::round_to_integer(net * scale)), e.chance});
    }
    return f;
}

// The dict keeps its own reference, and the value is handed back so that a caller can go on
// filling a list already stored.
Ref put(PyObject* dict, const char* key, Ref value) {
    check_int(PyDict_SetItemString(dict, key, value.get()));
    return value;
}

Ref series_dict(const trekline::SeriesOdds& o, const OneSession& s, double staked) {
    const double scale = ticks_per_unit(s);
    Ref dict = check(PyDict_New());
    put(dict.get(), "ruined", percent(o.ruined));
    put(dict.get(), "reached", percent(o.reached));
    put(dict.get(), "played_out", percent(o.played_out));
    put(dict.get(), "sessions", check(PyFloat_FromDouble(o.sessions_played)));
    // An average need not be a whole number of ticks, so it is divided as a double and is a float
    // even in an int session.
    put(dict.get(), "net", check(PyFloat_FromDouble(o.net / scale)));
    // The sessions played on average times the stake of one: 2.5 sessions at 40 each make 100.
    put(dict.get(), "staked", check(PyFloat_FromDouble(o.sessions_played * staked)));
    Ref final_list = put(dict.get(), "final", check(PyList_New(0)));
    // Each entry is a pair of the net in money and its chance in percent.
    for (const auto& [ticks, chance] : o.final) {
        Ref net = money(ticks, s);
        Ref c = percent(chance);
        Ref item = check(PyTuple_Pack(2, net.get(), c.get()));
        check_int(PyList_Append(final_list.get(), item.get()));
    }
    Ref steps = put(dict.get(), "by_session", check(PyList_New(0)));
    for (const trekline::SeriesStep& step : o.by_session) {
        Ref item = check(PyDict_New());
        put(item.get(), "ruined", percent(step.ruined));
        put(item.get(), "reached", percent(step.reached));
        // The five Refs and the tuple below are written out by hand, so a change in the number of
        // points must stop the build here.
        static_assert(trekline::kPointCount == 5);
        Ref p5 = money(step.points[0], s), p25 = money(step.points[1], s),
            p50 = money(step.points[2], s), p75 = money(step.points[3], s),
            p95 = money(step.points[4], s);
        put(item.get(), "net",
            check(PyTuple_Pack(5, p5.get(), p25.get(), p50.get(), p75.get(), p95.get())));
        check_int(PyList_Append(steps.get(), item.get()));
    }
    return dict;
}

}  // namespace

Ref bankroll_odds(PyObject* module, const Arguments& a) {
    const SeriesRequest r = odds_request(module, a);
    const OneSession& s = r.session;
    // A state_limit given in the call wins over Trekline.exact_state_limit. The same figure bounds
    // the session's solves and sets the series' budget.
    const StateLimit limit = state_limit(module, r.call);
    const OneSessionFigures one = solve_one_session(module, s, limit);
    const double scale = ticks_per_unit(s);
    // The second field is the lowest running net at which the bankroll still covers a whole
    // max_loss: with 100 in hand and a max_loss of 20 it is -8000 cents. Rounding up keeps a net
    // just short of that from counting.
    trekline::SeriesRules rules{one.nets, ticks_at_least(s.rules.max_loss, r.bankroll, scale),
                                r.target.has_value(),
                                r.target ? ticks_at_least(*r.target, 0, scale) : 0, r.sessions};
    const auto odds = without_gil([&](auto& keep_going) {
        trekline::SeriesBudget budget = trekline::series_budget(limit.states);
        return trekline::solve_series(rules, budget, keep_going);
    });
    // The series passes 0 for the states built, so that is what a StateLimitError shows in
    // `states`.
    raise_unless_solved(module, ending_of(odds.status), kSeriesWords, limit, 0);
    return series_dict(odds, s, one.staked);
}

Ref bankroll_needed(PyObject* module, const Arguments& a) {
    const SeriesRequest r = needed_request(module, a);
    const OneSession& s = r.session;
    const StateLimit limit = state_limit(module, r.call);
    const OneSessionFigures one = solve_one_session(module, s, limit);
    const double scale = ticks_per_unit(s);
    // The bankroll's grid: the base unit as the session stakes it.
    const auto unit_ticks =
        static_cast<std::int64_t>(std::llround(trekline::round2(s.rules.base_unit) * scale));
    // Caps the search at the largest amount a session may hold: with a unit of 2.5, 1e13 cents
    // over 250 make 40000000000 units.
    const long long most_units =
        static_cast<long long>(trekline::kLargestLevel * scale) / unit_ticks;
    // The second field is 0 because no bankroll is known yet; the solver gets cover0 and
    // unit_ticks instead.
    trekline::SeriesRules rules{one.nets, 0, r.target.has_value(),
                                r.target ? ticks_at_least(*r.target, 0, scale) : 0, r.sessions};
    // The threshold of bankroll_odds at a bankroll of 0. Each unit of bankroll lowers it by
    // unit_ticks: a max_loss of 20 gives 2000, which 8 units of 250 bring to 0.
    const std::int64_t cover0 = ticks_at_least(s.rules.max_loss, 0, scale);
    const auto needed = without_gil([&](auto& keep_going) {
        trekline::SeriesBudget budget = trekline::series_budget(limit.states);
        return trekline::solve_bankroll_needed(rules, r.ruin, most_units, cover0, unit_ticks, budget,
                                               keep_going);
    });
    raise_unless_solved(module, ending_of(needed.status), kSeriesWords, limit, 0);
    // None is an answer, not a failure: the solve finished without finding a bankroll.
    if (!needed.found) return Ref::borrow(Py_None);
    // Units go back to ticks before they become money: 8 units of 250 are 2000 cents, returned as
    // 20.0.
    return money(static_cast<std::int64_t>(needed.units) * unit_ticks, s);
}

}  // namespace trekline_py
