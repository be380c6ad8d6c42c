// The state limit's default and what a limit buys each solver. Plain C++:
// no Python here.
#pragma once

#include <algorithm>
#include <cstddef>

namespace trekline {

// States the module lets a chain have unless told otherwise. A state of
// the levels costs a few nanoseconds and a fraction of a byte: at this
// limit the largest chains measured (base unit 0.01, balance 1000, goal
// 500, loss limit 1000: up to 245 million states) solve in about 5 s and
// 22 MB. Other solvers' states cost far more (some 80 bytes and 250 ns on
// the hash chain), so their budgets follow budget_states(), not the count.
inline constexpr std::size_t kDefaultStateLimit = 256'000'000;

// The states every budget is set for at the default: the work and bytes
// of the hash chain, the distribution's passes, the exact odds' and the
// series' own states stay what they were when the default was this.
inline constexpr std::size_t kBudgetStates = 16'000'000;

// The states a limit's budgets are set for: the limit itself up to
// kBudgetStates, then kBudgetStates up to the default, then in proportion,
// so a larger limit than the default buys more of everything.
inline double budget_states(std::size_t limit) {
    constexpr double ratio = static_cast<double>(kDefaultStateLimit) / kBudgetStates;
    const double states = static_cast<double>(limit);
    if (limit <= kBudgetStates) return states;
    return std::max(static_cast<double>(kBudgetStates), states / ratio);
}

// The states a solver that holds each of them (a hash chain) may build.
inline std::size_t budget_state_count(std::size_t limit) {
    return std::min(limit, static_cast<std::size_t>(budget_states(limit)));
}

}  // namespace trekline
