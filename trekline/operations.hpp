// The module's operations, each signature written once: one record per
// operation holds its keywords, their converters, their defaults and its
// docstring, and feeds both the parser and the method table. Adding an
// operation or a keyword is an edit of its record (and of the request step
// that reads it).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "pyobj.hpp"
#include "chain.hpp"

namespace trekline_py {

using pyobj::Ref;

// The most keywords an operation takes; a longer record does not compile.
inline constexpr std::size_t kMostKeywords = 12;

// A keyword's default as the signature shows it: none (the keyword must be
// given), a text written as it is, or a number written as repr() writes
// it. An argument not given is nullptr to its converter, which applies the
// same default.
struct Default {
    enum class Kind { none, text, number };
    Kind kind = Kind::none;
    const char* text = nullptr;
    double number = 0;

    constexpr Default() = default;
    constexpr Default(const char* t) : kind(Kind::text), text(t) {}  // NOLINT: written as a literal
    constexpr Default(double n) : kind(Kind::number), number(n) {}   // NOLINT
};

// What a keyword's argument becomes at the boundary, named in its record
// as a parameter's C type is named for a function the interpreter parses.
// An operation's request step reads each argument through its converter
// (converters.hpp) and hands its body C++ values only.
enum class As {
    object,           // the host's object, borrowed as given
    amount,           // float() of it, finite: the estimates' and the exact percentage's
    search_amount,    // a search's bound on its candidates: a float is finite, any other is
                      // compared as given
    session_amount,   // an int or a float, not a bool, finite, within 1e11: the session chain's
    settings,         // the list [round's length, betting option, mode], never 0 (the form)
    live_settings,    // that list, or 0 for the one the page's form file gives
    win_probability,  // a number from 0 to 1
    state_limit,      // a count of states; None leaves it to Trekline.exact_state_limit
    spins,            // played: its iterator, read spin by spin as the session replays
    bankroll,         // a session amount, 0 or more
    sessions,         // a count of sessions
    target,           // a session amount above 0, or None for none
    ruin,             // a chance in percent
    truth,            // the argument's truth value
    real,             // float() of it, whatever its value
};

struct Keyword {
    const char* name = nullptr;
    As as = As::object;
    Default fallback{};
    bool keyword_only = false;  // this one and all after it are given by name only
};

// The last keyword of every operation that solves a chain: None is
// Trekline.exact_state_limit.
inline constexpr Keyword kStateLimit{"state_limit", As::state_limit, "None", true};

// The arguments of one call, in the record's order; nullptr where an
// optional one was not given. All borrowed from the call.
class Arguments {
public:
    PyObject* operator[](std::size_t position) const { return values_[position]; }
    PyObject** slots() { return values_; }

private:
    PyObject* values_[kMostKeywords] = {};
};

// A body turns the arguments into its operation's request, every check of
// the call made there, then works on the request alone.
using Body = Ref (*)(PyObject* module, const Arguments& arguments);

struct Operation {
    const char* name;
    Body body;
    Keyword keywords[kMostKeywords];  // the first `size()` are its own
    const char* doc;

    constexpr std::size_t size() const {
        std::size_t n = 0;
        while (n < kMostKeywords && keywords[n].name) ++n;
        return n;
    }
    // The position of a keyword: a name the record lacks does not compile.
    consteval std::size_t operator[](std::string_view keyword) const {
        for (std::size_t i = 0; i < size(); ++i) {
            if (keyword == keywords[i].name) return i;
        }
        throw "no such keyword in this operation's record";
    }
    // Whether this operation's keywords, with their converters, are the
    // first of `other`'s, so that one reading of the arguments serves both.
    consteval bool keywords_lead(const Operation& other) const {
        if (size() > other.size()) return false;
        for (std::size_t i = 0; i < size(); ++i) {
            if (std::string_view(keywords[i].name) != other.keywords[i].name ||
                keywords[i].as != other.keywords[i].as) {
                return false;
            }
        }
        return true;
    }
};

// ---- The bodies, defined next to what they use ----

Ref read_data_from_file(PyObject* module, const Arguments& a);  // Trekline.cpp
Ref process_data(PyObject* module, const Arguments& a);
Ref dozen(PyObject* module, const Arguments& a);
Ref bet_on_dozen(PyObject* module, const Arguments& a);
Ref round2_hook(PyObject* module, const Arguments& a);
Ref strategy(PyObject* module, const Arguments& a);  // session.cpp
Ref simulator(PyObject* module, const Arguments& a);  // estimates.cpp
Ref percentage(PyObject* module, const Arguments& a);
Ref optimal_base_unit(PyObject* module, const Arguments& a);
Ref exact_percentage(PyObject* module, const Arguments& a);  // exact.cpp
Ref exact_optimal_base_unit(PyObject* module, const Arguments& a);
Ref exact_chain_size(PyObject* module, const Arguments& a);
Ref session_odds(PyObject* module, const Arguments& a);  // session_odds.cpp
Ref session_optimal_base_unit(PyObject* module, const Arguments& a);
Ref session_chain_size(PyObject* module, const Arguments& a);
Ref session_distribution(PyObject* module, const Arguments& a);
Ref bankroll_odds(PyObject* module, const Arguments& a);  // bankroll.cpp
Ref bankroll_needed(PyObject* module, const Arguments& a);

// ---- The records ----

// The keywords every operation on the live session's chain takes alike.
inline constexpr Keyword kSessionBaseUnit{"base_unit", As::session_amount};
inline constexpr Keyword kSessionInitialBalance{"initial_balance", As::session_amount};
inline constexpr Keyword kSessionGoal{"goal", As::session_amount};
inline constexpr Keyword kSessionMaxLoss{"max_loss", As::session_amount};
inline constexpr Keyword kSessionSettings{"number", As::settings};
inline constexpr Keyword kWinProbability{"win_probability", As::win_probability, kFirstDozen};

inline constexpr Operation kOperations[] = {
    {"read_data_from_file", read_data_from_file, {{"file_path"}},
     "The parsed JSON document of the form file, or None when the file is empty."},
    {"process_data", process_data, {{"data"}},
     "(round_length, betting_option, mode) as stored in the form data; None where absent."},
    {"dozen", dozen, {{"result"}}, "The dozen (1, 2 or 3) of a winning number, or None."},
    {"bet_on_dozen", bet_on_dozen, {{"casino"}, {"table"}, {"betting_option"}},
     "The dozen that the betting option follows, read from the table's recent results."},
    {"Trekline_Strategy", strategy,
     {{"casino"}, {"table"}, {"currency"}, {"base_unit"}, {"initial_balance"}, {"goal"},
      {"max_loss"}, {"number", As::live_settings}, {"to_addr"}, {"version"}, {"liveStats"}},
     "Play one live Trekline session on the host's table. Returns None: the outcome goes to "
     "Rotamat.save_data, the report to to_addr by Rotamat.send_email. number is 0 (the form "
     "file) or [round's length, betting option, mode]; a mode other than \"Agressive\" plays "
     "Normal. max_loss may exceed initial_balance (a loss floor below 0). version goes to the "
     "host's chip calls; liveStats, true at set-up, draws the live graph."},
    {"Trekline_Simulator", simulator, {{"base_unit", As::amount}, {"initial_balance", As::amount}, {"goal", As::amount},
      {"max_loss", As::amount}},
     "Simulate one session on the host's wheel: 'yes' if it reaches the goal, else 'no'."},
    {"Trekline_Percentage", percentage,
     {{"base_unit", As::amount}, {"initial_balance", As::amount}, {"goal", As::amount},
      {"max_loss", As::amount}, {"quiet", As::truth}},
     "Percentage of 10,000 simulated sessions that reach the goal."},
    {"Trekline_Optimal_Base_Unit", optimal_base_unit,
     {{"casino"}, {"table"}, {"currency"}, {"initial_balance", As::search_amount},
      {"goal", As::search_amount}, {"max_loss", As::search_amount}},
     "(base unit, percentage) of the host's candidate with the best estimate."},
    {"Trekline_Exact_Percentage", exact_percentage,
     {{"base_unit", As::amount}, {"initial_balance", As::amount}, {"goal", As::amount},
      {"max_loss", As::amount}, {"win_probability", As::win_probability, kFirstDozen}, kStateLimit},
     "Percentage of sessions that reach the goal, solved exactly for independent spins that win "
     "with win_probability (12/37 by default). A chain over state_limit (None: "
     "Trekline.exact_state_limit) is a Trekline.StateLimitError."},
    {"Trekline_Exact_Optimal_Base_Unit", exact_optimal_base_unit,
     {{"casino"}, {"table"}, {"currency"}, {"initial_balance", As::search_amount},
      {"goal", As::search_amount}, {"max_loss", As::search_amount},
      {"win_probability", As::win_probability, kFirstDozen}, kStateLimit},
     "(base unit, percentage) of the host's candidate with the best exact percentage."},
    {"_exact_chain_size", exact_chain_size,
     {{"base_unit", As::amount}, {"initial_balance", As::amount}, {"goal", As::amount},
      {"max_loss", As::amount}, {"win_probability", As::win_probability, kFirstDozen}, kStateLimit},
     "Benchmark hook: (states, bytes) of the chain the exact percentage solves."},
    {"Trekline_Session_Odds", session_odds,
     {{"casino"}, {"table"}, kSessionBaseUnit, kSessionInitialBalance, kSessionGoal,
      kSessionMaxLoss, kSessionSettings, kWinProbability, {"played", As::spins, "None", true}, kStateLimit},
     "The live session's outcome chances (percent), expected spins, net and stakes for these "
     "options at this table, solved exactly; with played (the spins so far, true where the "
     "stake won), those of the rest of the session. A mode other than \"Agressive\" is "
     "Normal. A chain over state_limit (None: Trekline.exact_state_limit) is a "
     "Trekline.StateLimitError."},
    {"Trekline_Session_Distribution", session_distribution,
     {{"casino"}, {"table"}, kSessionBaseUnit, kSessionInitialBalance, kSessionGoal,
      kSessionMaxLoss, kSessionSettings, kWinProbability, {"played", As::spins, "None", true}, kStateLimit},
     "The live session's distributions, solved exactly: 'final', (label, net, percent) of each "
     "ending; 'largest_stake', (stake, percent); 'lasting', the percent still playing after k "
     "spins."},
    {"Trekline_Bankroll_Odds", bankroll_odds,
     {{"casino"}, {"table"}, kSessionBaseUnit, kSessionInitialBalance, kSessionGoal,
      kSessionMaxLoss, kSessionSettings, kWinProbability, {"bankroll", As::bankroll, {}, true},
      {"sessions", As::sessions}, {"target", As::target, "None"}, {"state_limit", As::state_limit, "None"}},
     "Up to `sessions` sessions with these options, one after another from `bankroll`, each "
     "session's net from its exact distribution: the chances (percent) that the series is "
     "ruined (a session's loss limit no longer covered), reaches `target` above the start, or "
     "plays out; the expected sessions, net and stakes; 'final', (net, percent); 'by_session'."},
    {"Trekline_Bankroll_Needed", bankroll_needed,
     {{"casino"}, {"table"}, kSessionBaseUnit, kSessionInitialBalance, kSessionGoal,
      kSessionMaxLoss, kSessionSettings, kWinProbability, {"sessions", As::sessions, {}, true},
      {"ruin", As::ruin, 1.0}, {"target", As::target, "None"},
      {"state_limit", As::state_limit, "None"}},
     "The smallest bankroll, in whole base units, whose chance of ruin over `sessions` sessions "
     "(Trekline_Bankroll_Odds) is at most `ruin` percent; None when none up to 1e11 is."},
    {"Trekline_Session_Optimal_Base_Unit", session_optimal_base_unit,
     {{"casino"}, {"table"}, {"currency"}, kSessionInitialBalance, kSessionGoal, kSessionMaxLoss,
      kSessionSettings, kWinProbability, kStateLimit},
     "(base unit, percentage) of the host's candidate with the best chance of 'Won' in the live "
     "session with these options at this table."},
    {"_session_chain_size", session_chain_size,
     {{"casino"}, {"table"}, kSessionBaseUnit, kSessionInitialBalance, kSessionGoal,
      kSessionMaxLoss, kSessionSettings, kWinProbability, {"played", As::spins, "None", true}, kStateLimit},
     "Benchmark hook: (states, bytes) of the chain the session odds solve."},
    {"_round2", round2_hook, {{"x", As::real}}, "Test hook: round(x, 2) as the engine computes it."},
};
inline constexpr std::size_t kOperationCount = std::size(kOperations);

// The record of the operation of this name: a name without one does not
// compile.
consteval const Operation& operation(std::string_view name) {
    for (const Operation& op : kOperations) {
        if (name == op.name) return op;
    }
    throw "no operation of this name";
}

// The call's arguments as the operation's record names them, parsed as the
// interpreter's own functions parse theirs; a failure unwinds with the
// parser's TypeError.
Arguments parse(const Operation& op, PyObject* args, PyObject* kwargs);

// What the method table holds for kOperations[I]: the parse, the body, and
// the one boundary where C++ meets the interpreter.
template <std::size_t I>
PyObject* entry(PyObject* module, PyObject* args, PyObject* kwargs) {
    return pyobj::guarded([&]() -> PyObject* {
        const Operation& op = kOperations[I];
        return op.body(module, parse(op, args, kwargs)).release();
    });
}

// The entry of an operation, as PyCFunction_GetFunction() gives it back.
template <std::size_t... I>
PyCFunction entry_of(std::size_t position, std::index_sequence<I...>) {
    static constexpr PyCFunctionWithKeywords entries[] = {entry<I>...};
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entries[position]));
}
inline PyCFunction entry_of(const Operation& op) {
    return entry_of(static_cast<std::size_t>(&op - kOperations),
                    std::make_index_sequence<kOperationCount>{});
}

// The method table of the module: every record, then the end marker.
PyMethodDef* method_table();

}  // namespace trekline_py
