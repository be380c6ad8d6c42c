// Tests of the plain C++ core, without the interpreter.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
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

// round2 as it was with the library's nearbyint, the reference for the
// inline rounding.
static double round2_nearbyint(double x) {
    const double ax = std::fabs(x);
    if (!(ax < 0x1p40)) return std::isfinite(x) ? trekline::round2_exact(x) : x;
    if (ax < 0x1p-10) return std::copysign(0.0, x);
    const double p = x * 100.0;
    double r = std::nearbyint(p);
    const double frac = p - r;
    if (frac == 0.5 || frac == -0.5) {
        const double c = 134217729.0 * x;
        const double hi = c - (c - x);
        const double lo = x - hi;
        const double err = (hi * 100.0 - p) + lo * 100.0;
        if (frac == 0.5 && err > 0.0) {
            r += 1.0;
        } else if (frac == -0.5 && err < 0.0) {
            r -= 1.0;
        }
    }
    const double out = r / 100.0;
    return out == 0.0 ? std::copysign(0.0, x) : out;
}

static bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

static void inline_rounding_matches_nearbyint() {
    int mismatches = 0;
    auto expect = [&](double x) {
        if (!same_bits(round2(x), round2_nearbyint(x))) {
            if (++mismatches <= 5) std::printf("round2(%.17g) differs from nearbyint's\n", x);
        }
    };
    // Edges: signed zeros, ties to even in both signs, the switch to the
    // exact path at 2^40 and below 2^-10, beyond 2^52/100, the limits.
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {0.0, -0.0, 0.005, -0.005, 0.015, -0.015, 0.025, 2.675, -2.675,
                            0.125, -0.125, 0.5, -0.5, 1.5, 2.5, -2.5, 0.0049999999999999992,
                            0x1p-10, -0x1p-10, 0x1p40, -0x1p40, 0x1p52 / 100, 0x1p52, 0x1p53,
                            1e300, -1e300, 5e-324, -5e-324, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(), inf, -inf,
                            std::numeric_limits<double>::quiet_NaN()};
    for (double e : edges) {
        expect(e);
        expect(std::nextafter(e, inf));
        expect(std::nextafter(e, -inf));
    }
    // Every half cent below 10,000 and its neighbours, where ties are decided.
    for (long long k = -2'000'001; k <= 2'000'001; k += 2) {
        const double x = static_cast<double>(k) / 200.0;
        expect(x);
        expect(std::nextafter(x, inf));
        expect(std::nextafter(x, -inf));
    }
    // Random doubles: any bit pattern, and money-like magnitudes.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 2'000'000; ++i) {
        expect(std::bit_cast<double>(next()));
        const double unit = static_cast<double>(next() >> 11) * 0x1p-53;  // [0, 1)
        expect((unit - 0.5) * std::ldexp(1.0, static_cast<int>(next() % 60) - 10));
        // A half cent of any size up to 2^50 / 100.
        const auto half = static_cast<long long>(next() >> (14 + next() % 40)) | 1;
        expect(static_cast<double>(i % 2 ? half : -half) / 200.0);
    }
    CHECK(mismatches == 0);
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
    inline_rounding_matches_nearbyint();
    rounding();
    progression();
    return verdict("core tests");
}
