// Tests of the plain C++ core, without the interpreter.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "money.hpp"
#include "progression.hpp"
#include "simulator.hpp"
#include "check.hpp"


using trekline::round2;

static void rounding() {
    CHECK(round2(2.675) == 2.67);
    CHECK(round2(0.125) == 0.12);
    CHECK(round2(0.135) == 0.14);
    CHECK(round2(0.335) == 0.34);
    CHECK(round2(-0.125) == -0.12);
    CHECK(std::signbit(round2(-0.001)));
    CHECK(round2(1e300) == 1e300);
    CHECK(std::isinf(round2(INFINITY)));
    CHECK(std::isnan(round2(NAN)));
    CHECK(round2(123456789.015) == trekline::round2_exact(123456789.015));
}

using trekline::Mode;
using State = trekline::RoundState<double>;

// A stake is paid when placed, then its spin is settled.
static void spin(State& s, bool won, Mode mode, double base_unit = 1, long long length = 5) {
    s.balance = round2(s.balance - s.bet_amount);
    trekline::settle(s, won, base_unit, length, mode);
}

static State fresh() { return trekline::start_session(100.0, 1.0); }

static void progression() {
    for (Mode mode : {Mode::standard, Mode::aggressive}) {
        // Five losses: the shortfall becomes the stake at the round boundary.
        State s = fresh();
        for (int i = 0; i < 5; ++i) {
            CHECK(s.bet_amount == 1);
            spin(s, false, mode);
        }
        CHECK(s.counter == 6 && s.balance == 95 && *s.difference_0 == -1 && s.bet_amount == 5);

        State win = s;  // a win on the 6th spin starts a new round from 105
        spin(win, true, mode);
        CHECK(win.counter == 1 && win.bet_amount == 1 && win.initial_balance_1 == 105);

        State loss = s;  // a loss keeps the stake until counter 11
        spin(loss, false, mode);
        CHECK(loss.balance == 90 && loss.counter == 7 && loss.bet_amount == 5);
        State back = loss;  // then a win back to exactly the reference
        spin(back, true, mode);
        CHECK(back.balance == 100);
        if (mode == Mode::standard) {
            CHECK(back.counter == 1 && back.bet_amount == 1 && back.initial_balance_1 == 100);
        } else {
            CHECK(back.counter == 8 && back.bet_amount == 5 && back.initial_balance_1 == 100);
        }
        for (int i = 0; i < 4; ++i) spin(loss, false, mode);
        CHECK(loss.counter == 11 && loss.bet_amount == 30);

        // Loss, loss, win with stake 1: back to the reference.
        State tie = fresh();
        spin(tie, false, mode);
        spin(tie, false, mode);
        spin(tie, true, mode);
        CHECK(tie.balance == 100 && tie.bet_amount == 1);
        CHECK(tie.counter == (mode == Mode::standard ? 1 : 4));

        // A first settlement that wins sets difference_0 and a new round.
        State first = fresh();
        spin(first, true, mode);
        CHECK(first.balance == 102 && *first.difference_0 == 2 && first.counter == 1 &&
              first.initial_balance_1 == 102);
    }

    // Standard mode: a shrinking shortfall restarts the count, same reference.
    State s = fresh();
    s.balance = 99;
    s.bet_amount = 1;
    s.counter = 3;
    s.difference_0 = -3.0;
    spin(s, false, Mode::standard);  // 98: difference -2
    CHECK(s.counter == 1 && s.bet_amount == 2 && s.initial_balance_1 == 100);
    spin(s, false, Mode::standard);
    CHECK(s.counter == 2 && *s.difference_0 == -4);

    // Not strictly smaller: no restart, the stake waits for the boundary.
    State same = fresh();
    same.balance = 100;
    same.counter = 3;
    same.difference_0 = -1.0;
    spin(same, false, Mode::standard);
    CHECK(same.counter == 4 && same.bet_amount == 1);

    // Shortfalls in cents: 97.325 is stored just below, 2.67 short.
    State cents = fresh();
    cents.balance = 97.325 + 1;
    spin(cents, false, Mode::standard, 1, 1);
    CHECK(cents.bet_amount == 2.67);
    spin(cents, true, Mode::standard, 1, 1);
    CHECK(cents.balance == round2(round2(97.325 - 2.67) + 8.01));
}

int main() {
    rounding();
    progression();
    return verdict("core tests");
}
