// One simulated Trekline session: plain C++ over doubles, every step the
// same float operation the interpreter would make.
#pragma once

#include "money.hpp"

namespace trekline {

struct SimulationResult {
    bool reached_goal;
    long long spins;
};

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
    double bet_amount = base_unit;  // the first stake alone is unrounded

    long long spins = 0;
    int spin_in_round = 0;  // rounds are five spins counted from the first
    while (balance >= initial_balance - max_loss + bet_amount &&
           balance < initial_balance + goal) {
        const bool won = spin_wins();
        ++spins;
        balance = round2(balance - bet_amount);
        if (won) {
            balance = balance + round2(3 * bet_amount);  // not rounded again until the next spin
        }
        if (++spin_in_round == 5) {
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
        }
    }
    return {balance >= initial_balance + goal, spins};
}

}  // namespace trekline
