// What the bankroll's operations take from the session's odds: one
// session's arguments, read and refused as the odds read and refuse them.
#pragma once

#include <functional>

#include "chain.hpp"
#include "pyobj.hpp"
#include "core/session_chain.hpp"

namespace trekline_py {

// What a refusal of the session's chain says, whichever operation solves it.
inline constexpr ChainWords kSessionChainWords{
    "these amounts and options",
    "a larger state_limit may solve it; Trekline_Percentage estimates by simulation the chance of "
    "the goal under the simulated rules (rounds of five spins on the first dozen), not under "
    "these options"};

struct SessionArguments {
    PyObject *casino, *table, *base_unit, *initial_balance, *goal, *max_loss, *number, *win;
};

struct OneSession {
    trekline::SessionRules rules;
    double p;
    bool int_session;  // the session's money stays int
};

// The session's own checks in the odds' order, then before_host() (the
// caller's own checks), then the one max_bets call.
OneSession read_session(PyObject* module, const SessionArguments& s,
                        const std::function<void()>& before_host);

}  // namespace trekline_py
