// One simulated Trekline session: plain C++ over doubles, every step the
// same float operation the interpreter would make.
#pragma once

#include <cmath>

#include "money.hpp"

namespace trekline {

// Rounds of the simulated progression are always this many spins long.
inline constexpr int kSimulatedRoundLength = 5;

struct SimulationResult {
    bool reached_goal;
};

// A base unit that rounds to no stake (0, negative, below half a cent, NaN)
// would let a session run forever once a round ends at or above its
// reference, so it is refused before any spin.
inline bool playable_base_unit(double base_unit) { return round2(base_unit) > 0; }

// What every session with the same amounts starts from: the amounts rounded
// to cents, the two fixed levels and the stakes a round can fall back to.
struct SessionPlan {
    double base_unit;        // unrounded: the first stake alone
    double base_stake;       // the base unit in cents: every later return to it
    double initial_balance;  // in cents; also the first reference
    double loss_floor;       // initial_balance - max_loss
    double target;           // initial_balance + goal
    double first_credit;     // what a win on the first stake adds
    double base_credit;      // what a win on the base stake adds
};

inline SessionPlan plan_session(double base_unit, double initial_balance, double goal,
                                double max_loss) {
    SessionPlan plan;
    plan.base_unit = base_unit;
    plan.base_stake = round2(base_unit);
    plan.initial_balance = round2(initial_balance);
    max_loss = round2(max_loss);
    goal = round2(goal);
    plan.loss_floor = plan.initial_balance - max_loss;
    plan.target = plan.initial_balance + goal;
    plan.first_credit = round2(3 * base_unit);
    plan.base_credit = round2(3 * plan.base_stake);
    return plan;
}

// Whether the session plays a spin at all: the loop's own first test.
inline bool plays_a_spin(const SessionPlan& plan) {
    return plan.initial_balance >= plan.loss_floor + plan.base_unit &&
           plan.initial_balance < plan.target;
}

// Between levels beyond this the balance would no longer be kept to the cent
// (a loss of a cent could leave it unchanged), and an infinite level may
// never be met: such a session might never end. Within it the balance stays
// within 5e11 (below 2^39), where a cent is some eighty units in the last
// place, so every stake of a cent or more moves it.
inline constexpr double kLargestLevel = 1e11;

inline bool levels_keep_cents(const SessionPlan& plan) {
    return std::fabs(plan.loss_floor) <= kLargestLevel && std::fabs(plan.target) <= kLargestLevel;
}

// What a round's end leaves for the next round.
struct RoundEnd {
    double stake;
    double reference;
    bool reset;  // the round ended at or above its reference
};

// The round end of every simulated session, also the exact chain's.
inline RoundEnd end_round(const SessionPlan& plan, double balance, double reference) {
    // In cents, or float noise in the reference (109.08000000000001 against
    // 109.08) gives a shortfall stake of 0 and a session that never ends.
    const double difference = round2(balance - reference);
    if (difference >= 0) return {plan.base_stake, balance, true};
    return {round2(-difference), reference, false};
}

// What a win on the next round's stake adds.
inline double win_credit(const SessionPlan& plan, const RoundEnd& end) {
    return end.reset ? plan.base_credit : round2(3 * end.stake);
}

// spin_wins() plays one spin and tells whether it hit the first dozen; it
// may throw, which ends the session there.
template <class SpinWins>
SimulationResult play_session(const SessionPlan& plan, SpinWins&& spin_wins) {
    // The balance in cents is the rounded starting balance itself.
    double balance = plan.initial_balance;
    double reference = plan.initial_balance;
    double bet_amount = plan.base_unit;
    // Both follow from the stake alone, which changes only at a round end;
    // (floor + stake) is the interpreter's left-to-right sum.
    double lowest_playable = plan.loss_floor + bet_amount;
    double credit = plan.first_credit;

    int spin_in_round = 0;  // rounds are counted from the first spin
    while (balance >= lowest_playable && balance < plan.target) {
        // The stake is paid whatever the spin, so its rounding is worked out
        // while the host's wheel turns.
        const double paid = round2(balance - bet_amount);
        const bool won = spin_wins();
        balance = won ? paid + credit : paid;  // not rounded again until the next spin
        if (++spin_in_round == kSimulatedRoundLength) {
            spin_in_round = 0;
            const RoundEnd end = end_round(plan, balance, reference);
            bet_amount = end.stake;
            credit = win_credit(plan, end);
            reference = end.reference;
            lowest_playable = plan.loss_floor + bet_amount;
        }
    }
    return {balance >= plan.target};
}

}  // namespace trekline
