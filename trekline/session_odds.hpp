// What the bankroll's operations take from the session's odds: one
// session's arguments, read and refused as the odds read and refuse them.
#pragma once

#include <functional>

#include "pyobj.hpp"
#include "core/session_chain.hpp"

namespace trekline_py {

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
