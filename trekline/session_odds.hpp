// What the bankroll's operations take from the session's odds: one
// session's arguments, read and refused as the odds read and refuse them,
// and its rules at the call's table.
#pragma once

#include "amounts.hpp"
#include "chain.hpp"
#include "operations.hpp"
#include "pyobj.hpp"
#include "session_rules.hpp"
#include "core/session_chain.hpp"

namespace trekline_py {

// What a refusal of the session's chain says, whichever operation solves it.
inline constexpr ChainWords kSessionChainWords{
    "these amounts and options",
    "a larger state_limit may solve it; Trekline_Percentage estimates by simulation the chance of "
    "the goal under the simulated rules (rounds of five spins on the first dozen), not under "
    "these options"};

// The options of one session, as every operation on its chain takes them.
struct SessionOptions {
    Amount base_unit, initial_balance, goal, max_loss;
    Settings settings;
    double p;
};

// The session's arguments through Trekline_Session_Odds's record, which
// leads every such record, in the order the session refuses them: the
// amounts as it first uses them, its refusals of the base unit and of the
// levels, the settings, the wheel's odds. Nothing is asked of the host.
SessionOptions session_options(const Arguments& a);

struct OneSession {
    trekline::SessionRules rules;
    double p;
    bool int_session;  // the session's money stays int
};

// The session at the call's table: its two limits asked of the host once,
// and the rules of the chain they make with the options.
OneSession table_session(PyObject* module, const Arguments& a, const SessionOptions& o);

}  // namespace trekline_py
