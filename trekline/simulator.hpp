// One simulated Trekline session: plain C++ over doubles, every step the
// same float operation the interpreter would make.
#pragma once

#include "money.hpp"

namespace trekline {

// Rounds of the simulated progression are always this many spins long.
inline constexpr int kSimulatedRoundLength = 5;

struct SimulationResult {
    bool reached_goal;
    long long spins;
};

// A base unit that rounds to no stake (0, negative, below half a cent, NaN)
// would let a session run forever once a round ends at or above its
// reference, so it is refused before any spin.
inline bool playable_base_unit(double base_unit) { return round2(base_unit) > 0; }

// spin_wins() plays one spin and tells whether it hit the first dozen; it
// may throw, which ends the simulation there.
template <class SpinWins>
SimulationResult simulate_session(double base_unit, double initial_balance, double goal,
                                  double max_loss, SpinWins&& spin_wins) {
    initial_balance = round2(initial_balance);
    double reference = initial_balance;
    double balance = round2(initial_balance);
    max_loss = round2(max_loss);
    goal = round2(goal);
    const double base_stake = round2(base_unit);
    const double loss_floor = initial_balance - max_loss;
    const double target = initial_balance + goal;
    double bet_amount = base_unit;  // the first stake alone is unrounded
    // Both follow from the stake alone, which changes only at a round end;
    // (floor + stake) is the interpreter's left-to-right sum.
    double lowest_playable = loss_floor + bet_amount;
    double win_credit = round2(3 * bet_amount);

    long long spins = 0;
    int spin_in_round = 0;  // rounds are counted from the first spin
    while (balance >= lowest_playable && balance < target) {
        // The stake is paid whatever the spin, so its rounding is worked out
        // while the host's wheel turns.
        const double paid = round2(balance - bet_amount);
        const bool won = spin_wins();
        ++spins;
        balance = won ? paid + win_credit : paid;  // not rounded again until the next spin
        if (++spin_in_round == kSimulatedRoundLength) {
            spin_in_round = 0;
            // In cents, or float noise in the reference (109.08000000000001
            // against 109.08) gives a shortfall stake of 0 and a session that
            // never ends.
            const double difference = round2(balance - reference);
            if (difference >= 0) {
                bet_amount = base_stake;
                reference = balance;
            } else {
                bet_amount = round2(-difference);
            }
            lowest_playable = loss_floor + bet_amount;
            win_credit = round2(3 * bet_amount);
        }
    }
    return {balance >= target, spins};
}

}  // namespace trekline
