// Tests of the exact solver against the simulator loop itself: every spin
// sequence of short sessions, wheels that always or never win, and many
// sessions on a seeded wheel; and its limit and its stop.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "exact.hpp"
#include "check.hpp"
#include "seeded_wheel.hpp"

using trekline::ExactStatus;
using trekline::plan_session;
using trekline::SessionPlan;
// A solve that is never stopped.
static trekline::ExactResult solve_exact(const SessionPlan& plan, double win_probability,
                                         std::size_t state_limit) {
    return trekline::solve_exact(plan, win_probability, state_limit, [] { return true; });
}

constexpr std::size_t kNoLimit = 100'000'000;

struct WheelRanOut {};

constexpr int kWheels = 3;
const double kWins[kWheels] = {12.0 / 37.0, 0.5, 0.9};

// The chance of reaching the target, for each of kWins, summed over every
// spin sequence that ends within max_spins, each played by play_session;
// `open` gets the chance of the sequences still playing after max_spins.
static void enumerate(const SessionPlan& plan, int max_spins, long double (&reached)[kWheels],
                      long double (&open)[kWheels]) {
    for (int w = 0; w < kWheels; ++w) reached[w] = open[w] = 0;
    // Depth first over prefixes, a win before a loss.
    std::string prefix;
    for (;;) {
        std::size_t next = 0;
        bool ran_out = false;
        bool won = false;
        try {
            won = trekline::play_session(plan, [&] {
                      if (next == prefix.size()) throw WheelRanOut{};
                      return prefix[next++] == 'W';
                  }).reached_goal;
        } catch (const WheelRanOut&) {
            ran_out = true;
        }
        if (ran_out && prefix.size() < static_cast<std::size_t>(max_spins)) {
            prefix += 'W';
            continue;
        }
        for (int w = 0; w < kWheels; ++w) {
            long double chance = 1;
            for (char c : prefix) chance *= c == 'W' ? kWins[w] : 1 - static_cast<long double>(kWins[w]);
            if (ran_out) {
                open[w] += chance;
            } else if (won) {
                reached[w] += chance;
            }
        }
        // The next prefix: the last win turned into a loss.
        while (!prefix.empty() && prefix.back() == 'L') prefix.pop_back();
        if (prefix.empty()) return;
        prefix.back() = 'L';
    }
}

static void short_sessions_match_every_spin_sequence() {
    struct Case {
        double base_unit, initial_balance, goal, max_loss;
    };
    // Sessions that mostly settle within a few rounds, with rounds that end
    // at, above and below the reference, shortfall stakes, a reset back at
    // the same reference, and an unrounded first stake (0.014).
    const Case cases[] = {
        {1, 100, 3, 2}, {1, 100, 3, 3}, {1, 100, 2, 5}, {1, 100, 3, 4}, {0.014, 1, 0.02, 0.05},
    };
    for (const Case& c : cases) {
        const auto plan = plan_session(c.base_unit, c.initial_balance, c.goal, c.max_loss);
        long double reached[kWheels], open[kWheels];
        enumerate(plan, 40, reached, open);
        for (int w = 0; w < kWheels; ++w) {
            const auto r = solve_exact(plan, kWins[w], kNoLimit);
            CHECK(r.status == ExactStatus::solved);
            // Exact up to the sequences longer than 40 spins.
            const bool within = r.probability >= reached[w] - 1e-15L &&
                                r.probability <= reached[w] + open[w] + 1e-15L;
            CHECK(within && open[w] < 1e-4L);
            if (!within) {
                std::printf("  %g %g %g %g p=%g: solved %.17g, enumerated %.17Lg + %.3Lg\n",
                            c.base_unit, c.initial_balance, c.goal, c.max_loss, kWins[w],
                            r.probability, reached[w], open[w]);
            }
        }
    }
    // One spin either reaches 102 or leaves 99, below the next stake.
    const auto one_spin = plan_session(1, 100, 2, 1);
    for (double p : {0.0, 0.25, 12.0 / 37.0, 1.0}) {
        CHECK(solve_exact(one_spin, p, kNoLimit).probability == static_cast<long double>(p));
    }
}

static void wheels_that_always_or_never_win() {
    const double amounts[][4] = {
        {1, 100, 10, 50}, {0.37, 123.456, 20.5, 60.789}, {0.1, 20.1, 1.1, 5.3},
        {7.77, 777.77, 77.7, 333.33}, {0.014, 10, 1, 0.5},
    };
    for (const auto& a : amounts) {
        const auto plan = plan_session(a[0], a[1], a[2], a[3]);
        for (bool win : {false, true}) {
            const bool reached = trekline::play_session(plan, [&] { return win; }).reached_goal;
            const auto r = solve_exact(plan, win ? 1.0 : 0.0, kNoLimit);
            CHECK(r.status == ExactStatus::solved && r.probability == (reached ? 1 : 0));
        }
    }
}

static void no_chain_without_a_spin() {
    auto r = solve_exact(plan_session(1, 100, 0, 50), 0.5, 0);
    CHECK(r.status == ExactStatus::solved && r.probability == 1 && r.states == 0);
    r = solve_exact(plan_session(5, 100, 10, 4), 0.5, 0);
    CHECK(r.status == ExactStatus::solved && r.probability == 0 && r.states == 0);
}

static void many_sessions_on_a_seeded_wheel() {
    // Amounts where float noise in the levels decides sessions.
    const double amounts[][4] = {{0.1, 20.1, 1.1, 5.3}, {7.77, 777.77, 77.7, 333.33}};
    constexpr int kSessions = 400'000;
    for (const auto& a : amounts) {
        const auto plan = plan_session(a[0], a[1], a[2], a[3]);
        const double p = static_cast<double>(solve_exact(plan, 12.0 / 37.0, kNoLimit).probability);
        SeededWheel wheel(static_cast<std::uint64_t>(a[1] * 100));
        int reached = 0;
        for (int i = 0; i < kSessions; ++i) reached += trekline::play_session(plan, wheel).reached_goal;
        const double z = (reached - kSessions * p) / std::sqrt(kSessions * p * (1 - p));
        CHECK(std::fabs(z) < 5);
        std::printf("  %g %g %g %g: exact %.6f, sampled %.6f, z %.2f\n", a[0], a[1], a[2], a[3], p,
                    static_cast<double>(reached) / kSessions, z);
    }
}

// The same chains solved with chances in long double, where it has more
// bits than double (x86 Linux): the double solve's rounding errors must stay
// far below 1e-9 points on the largest chains affordable here.
static void double_matches_a_long_double_solve() {
    if constexpr (std::numeric_limits<long double>::digits <= std::numeric_limits<double>::digits) {
        std::printf("  skipped: long double is no wider than double here\n");
        return;
    }
    struct Case {
        double base_unit, initial_balance, goal, max_loss, win;
    };
    const Case cases[] = {
        {0.1, 1000, 200, 1000, 12.0 / 37.0},   // some 164,000 states
        {0.1, 1000, 200, 1000, 0.45},
        {0.37, 123.456, 20.5, 60.789, 0.2},
    };
    for (const Case& c : cases) {
        const auto plan = plan_session(c.base_unit, c.initial_balance, c.goal, c.max_loss);
        const auto fast = solve_exact(plan, c.win, kNoLimit);
        const auto wide = trekline::solve_exact<long double>(plan, c.win, kNoLimit, [] { return true; });
        CHECK(fast.status == ExactStatus::solved && wide.status == ExactStatus::solved);
        const double moved = std::fabs(fast.probability - wide.probability);
        CHECK(moved <= 1e-14);  // 1e-12 points
        std::printf("  %g %g %g %g p=%.4g: %zu states, double %.17g, long double %.17g, %.2g\n",
                    c.base_unit, c.initial_balance, c.goal, c.max_loss, c.win, fast.states,
                    fast.probability, wide.probability, moved);
    }
}

static void a_chain_beyond_the_limit_is_refused_as_it_grows() {
    const auto plan = plan_session(0.1, 1000, 200, 1000);  // some 164,000 states
    const auto r = solve_exact(plan, 12.0 / 37.0, 5000);
    CHECK(r.status == ExactStatus::over_limit && r.states == 5000);
    CHECK(solve_exact(plan, 12.0 / 37.0, 0).status == ExactStatus::over_limit);
    const auto whole = solve_exact(plan, 12.0 / 37.0, kNoLimit);
    CHECK(whole.status == ExactStatus::solved && whole.states > 5000);
    // What the default limit's memory bound rests on.
    CHECK(whole.bytes <= 64 * whole.states);
    CHECK(solve_exact(plan, 12.0 / 37.0, whole.states).status == ExactStatus::solved);
    CHECK(solve_exact(plan, 12.0 / 37.0, whole.states - 1).status == ExactStatus::over_limit);
}

static void keep_going_is_asked_and_obeyed() {
    const auto plan = plan_session(0.1, 1000, 200, 1000);
    int asked = 0;
    auto go_on = [&] { return ++asked > 0; };
    CHECK(trekline::solve_exact(plan, 12.0 / 37.0, kNoLimit, go_on).status == ExactStatus::solved);
    CHECK(asked >= 5);  // some 164,000 rounds, one per state
    int stops = 0;
    auto stop = [&] {
        ++stops;
        return false;
    };
    CHECK(trekline::solve_exact(plan, 12.0 / 37.0, kNoLimit, stop).status == ExactStatus::stopped);
    CHECK(stops == 1);
}

// Figures of the solver as it was before the one forward pass, which sums
// in another order: base unit, balance, goal, loss, win, figure.
static const double kRecorded[][6] = {
    {1, 100, 10, 50, 0x1.4c1bacf914c1cp-2, 0x1.6c512ca524e5p-1},  // 71 states
    {1, 100, 10, 50, 0x1.ccccccccccccdp-2, 0x1.ea291c6b18fe9p-1},  // 71 states
    {1, 100, 10, 50, 0x1.999999999999ap-3, 0x1.2c68e3fcb276fp-2},  // 71 states
    {0.37, 123.456, 20.5, 60.789, 0x1.4c1bacf914c1cp-2, 0x1.2d0e898362ecap-1},  // 1460 states
    {0.37, 123.456, 20.5, 60.789, 0x1.ccccccccccccdp-2, 0x1.e805bec54d05fp-1},  // 1460 states
    {0.37, 123.456, 20.5, 60.789, 0x1.999999999999ap-3, 0x1.454d16bd9511ap-3},  // 1460 states
    {0.1, 20.1, 1.1, 5.3, 0x1.4c1bacf914c1cp-2, 0x1.62032d923d46p-1},  // 131 states
    {0.1, 20.1, 1.1, 5.3, 0x1.ccccccccccccdp-2, 0x1.e8c45b8cc9b7dp-1},  // 131 states
    {0.1, 20.1, 1.1, 5.3, 0x1.999999999999ap-3, 0x1.1475fa4d13577p-2},  // 131 states
    {7.77, 777.77, 77.7, 333.33, 0x1.4c1bacf914c1cp-2, 0x1.599846a25a4e6p-1},  // 145 states
    {7.77, 777.77, 77.7, 333.33, 0x1.ccccccccccccdp-2, 0x1.e50625e71458bp-1},  // 145 states
    {7.77, 777.77, 77.7, 333.33, 0x1.999999999999ap-3, 0x1.071e068063a65p-2},  // 145 states
    {0.014, 10, 1, 0.5, 0x1.4c1bacf914c1cp-2, 0x1.a65773cda38c9p-3},  // 2083 states
    {0.014, 10, 1, 0.5, 0x1.ccccccccccccdp-2, 0x1.a4fa75c9cc304p-1},  // 2083 states
    {0.014, 10, 1, 0.5, 0x1.999999999999ap-3, 0x1.1a7ee90122521p-7},  // 2083 states
    {0.1, 1000, 200, 1000, 0x1.4c1bacf914c1cp-2, 0x1.66b8c027c2ee4p-1},  // 164018 states
    {0.1, 1000, 200, 1000, 0x1.ccccccccccccdp-2, 0x1.f90929f5b67c2p-1},  // 164018 states
    {0.1, 1000, 200, 1000, 0x1.999999999999ap-3, 0x1.148128cfcc3f4p-2},  // 164018 states
};

static void the_figures_stay_those_recorded() {
    for (const auto& r : kRecorded) {
        const auto result = solve_exact(plan_session(r[0], r[1], r[2], r[3]), r[4], kNoLimit);
        CHECK(result.status == ExactStatus::solved && std::fabs(result.probability - r[5]) <= 1e-13);
    }
}

int main() {
    short_sessions_match_every_spin_sequence();
    wheels_that_always_or_never_win();
    no_chain_without_a_spin();
    many_sessions_on_a_seeded_wheel();
    double_matches_a_long_double_solve();
    a_chain_beyond_the_limit_is_refused_as_it_grows();
    keep_going_is_asked_and_obeyed();
    the_figures_stay_those_recorded();
    return verdict("exact solver tests");
}
