// The live session's loop tests, end labels and stake payment, written once
// for any money type: the host's own numbers in the live session, doubles in
// the chain. Plain C++: no Python here.
#pragma once

#include "progression.hpp"

namespace trekline {

// The loop's three tests, in the session's order and arithmetic: the loss
// floor plus the stake, the target, the stake against the dozen limit.
template <class Money, class Limit>
bool session_plays(const Money& balance, const Money& bet, const Money& initial_balance,
                   const Money& goal, const Money& max_loss, const Limit& max_dozen) {
    return balance >= initial_balance - max_loss + bet && balance < initial_balance + goal &&
           round2(bet) <= max_dozen;
}

// What the money says of a session that stopped: the label's first two
// rules; where neither holds, the count decides ("Table Limit" or "Tied").
enum class MoneyEnd { won, lost, by_count };

template <class Money>
MoneyEnd money_end(const Money& balance, const Money& bet, const Money& initial_balance,
                   const Money& goal, const Money& max_loss) {
    if (balance >= initial_balance + goal) return MoneyEnd::won;
    if (balance < initial_balance - max_loss + round2(bet) && balance != initial_balance) {
        return MoneyEnd::lost;
    }
    return MoneyEnd::by_count;
}

// A stake placed: paid at once, before the spin that settles it.
template <class Money>
void pay_stake(RoundState<Money>& s) {
    s.balance = round2(s.balance - s.bet_amount);
}

}  // namespace trekline
