// Settlement of one spin and the stake progression of the live session.
// Plain C++: Money is any number-like type (double in the core tests, the
// interpreter's own numbers in the module) offering + - * comparisons,
// construction from an int, round2() and abs() found by argument lookup.
#pragma once

#include <cmath>
#include <new>
#include <type_traits>
#include <utility>

#include "money.hpp"

namespace trekline {

enum class Mode { standard, aggressive };

// A value not yet set, or set: the little of std::optional the rounds use,
// as a type whose destructor throws where T's may. The live session's
// money is the interpreter's numbers, whose release may run host code that
// a thread the interpreter ends is unwound from; a noexcept destructor on
// the way (a standard optional's may be one) would end the process there.
template <class T>
class Maybe {
public:
    Maybe() {}
    Maybe(const Maybe& other) {
        if (other.set_) put(other.value_);
    }
    Maybe& operator=(const Maybe& other) {
        if (other.set_) return *this = other.value_;
        reset();
        return *this;
    }
    Maybe& operator=(const T& v) {
        if (set_) {
            value_ = v;
        } else {
            put(v);
        }
        return *this;
    }
    ~Maybe() noexcept(std::is_nothrow_destructible_v<T>) { reset(); }

    explicit operator bool() const { return set_; }
    T& operator*() { return value_; }
    const T& operator*() const { return value_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }

private:
    void put(const T& v) {
        ::new (static_cast<void*>(&value_)) T(v);
        set_ = true;
    }
    void reset() {
        if (set_) {
            set_ = false;
            value_.~T();
        }
    }
    union {
        T value_;
    };
    bool set_ = false;
};

template <class Money>
struct RoundState {
    RoundState(Money balance, Money bet_amount, Money reference)
        : balance(std::move(balance)), bet_amount(std::move(bet_amount)),
          initial_balance_1(std::move(reference)) {}
    Money balance;            // stake already subtracted when it was placed
    Money bet_amount;         // stake of the next bet, kept in cents
    Money initial_balance_1;  // reference balance of the current round
    long long counter = 1;    // position in the round, 1 at its start
    Maybe<Money> difference_0;  // difference at the round's first settlement
};

template <class Money>
RoundState<Money> start_session(const Money& initial_balance, const Money& base_unit) {
    RoundState<Money> s{initial_balance, round2(base_unit), initial_balance};
    return s;
}

// One settlement: credit a winning stake, then choose the next stake.
// round_length must be at least 1 (the session checks it up front).
template <class Money>
void settle(RoundState<Money>& s, bool won, const Money& base_unit, long long round_length,
            Mode mode) {
    s.counter += 1;
    if (won) {
        // The stake was paid when placed, so a win nets twice the stake.
        s.balance = round2(s.balance + Money(3) * round2(s.bet_amount));
    }
    // Taken in cents: float noise (a reference of 109.08000000000001 against a
    // balance of 109.08) must not pass for a shortfall or a shrinking one.
    const Money difference = round2(s.balance - s.initial_balance_1);
    if (s.counter == 2) {
        s.difference_0 = difference;
    }
    using std::abs;
    const Money zero(0);
    auto new_round = [&] {
        s.counter = 1;
        s.bet_amount = round2(base_unit);
        s.initial_balance_1 = s.balance;
    };

    if (mode == Mode::aggressive) {
        if (difference > zero) {
            new_round();
        } else if (difference == zero) {
            // the round goes on with the same stake and reference
        } else if ((s.counter - 1) % round_length == 0) {
            s.bet_amount = round2(-difference);
        }
        return;
    }

    if (difference >= zero) {
        new_round();
        return;
    }
    if (abs(difference) < abs(*s.difference_0)) {
        // The shortfall shrank below the round's first one: restart the count
        // against the same reference.
        s.counter = 1;
        s.bet_amount = round2(-difference);
    }
    if ((s.counter - 1) % round_length == 0) {
        s.bet_amount = round2(-difference);
    }
}

}  // namespace trekline
