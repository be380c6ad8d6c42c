// Tests of the simulator loop on scripted and seeded spins, without the
// interpreter.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator.hpp"
#include "check.hpp"
#include "seeded_wheel.hpp"


// A whole session from its amounts, the way the module plays one.
template <class SpinWins>
static trekline::SimulationResult simulate_session(double base_unit, double initial_balance,
                                                   double goal, double max_loss,
                                                   SpinWins&& spin_wins) {
    return trekline::play_session(
        trekline::plan_session(base_unit, initial_balance, goal, max_loss), spin_wins);
}

struct WheelRanOut : std::runtime_error {
    WheelRanOut() : std::runtime_error("the session asked for more spins than scripted") {}
};

struct Outcome {
    bool reached_goal = false;
    long long spins = 0;
    bool ran_out = false;  // asked for more spins than scripted
};

// 'W' is a spin that hits the first dozen, 'L' one that does not.
static Outcome scripted(double base_unit, double initial_balance, double goal, double max_loss,
                        const std::string& spins) {
    std::size_t next = 0;
    try {
        auto r = simulate_session(base_unit, initial_balance, goal, max_loss, [&] {
            if (next == spins.size()) throw WheelRanOut{};
            return spins[next++] == 'W';
        });
        return {r.reached_goal, static_cast<long long>(next), false};
    } catch (const WheelRanOut&) {
        return {false, static_cast<long long>(next), true};
    }
}

static bool ran_out(double base_unit, double initial_balance, double goal, double max_loss,
                    const std::string& spins) {
    return scripted(base_unit, initial_balance, goal, max_loss, spins).ran_out;
}

static void worked_examples() {
    // One win from 100 with a goal of 2: 99 + 3 = 102.
    auto r = scripted(1, 100, 2, 50, "W");
    CHECK(r.reached_goal && r.spins == 1);

    // Ten losses: stake 1 for five spins (95), then the shortfall 5 for five
    // more (70); the next stake, 30, no longer fits above 100 - 50.
    r = scripted(1, 100, 10, 50, "LLLLLLLLLL");
    CHECK(!r.reached_goal && r.spins == 10);
    // After only nine losses the stake of 5 still fits: the session goes on.
    CHECK(ran_out(1, 100, 10, 50, "LLLLLLLLL"));

    // W W W L L: 102 104 106 105 104, a round end above 100 moves the
    // reference to 104. Five losses then leave a shortfall of 5 against 104
    // (99), so two wins on a stake of 5 reach 110; against 100 the stake
    // would be 1 and two wins would not.
    r = scripted(1, 100, 10, 50, "WWWLL" "LLLLL" "WW");
    CHECK(r.reached_goal && r.spins == 12);

    // L L L L W: 99 98 97 96 98, stake 2. A mid-round win (102) keeps the
    // stake at 2, so with a target of 105 spin 7 ends it (106).
    r = scripted(1, 100, 5, 50, "LLLLW" "WW");
    CHECK(r.reached_goal && r.spins == 7);
}

static void exits_before_any_spin() {
    CHECK(scripted(1, 100, 0, 50, "").reached_goal);
    CHECK(scripted(1, 100, -3.5, 50, "").reached_goal);
    CHECK(scripted(1, 100, 0.004, 50, "").reached_goal);  // the goal rounds to 0
    CHECK(!scripted(5, 100, 10, 4, "").reached_goal);     // the stake does not fit
    CHECK(scripted(5, 100, 10, 4, "").spins == 0);
    // The first stake is the unrounded base unit: 0.014 does not fit a loss
    // allowance of 0.01, although its rounding (0.01) would.
    CHECK(scripted(0.014, 100, 1, 0.01, "").spins == 0);
    CHECK(ran_out(0.01, 100, 1, 0.01, ""));
    // Amounts with more than two decimals are rounded first: a target of
    // 100 + 2.004 is 102, reached by one win.
    auto r = scripted(1, 99.996, 2.004, 50, "W");
    CHECK(r.reached_goal && r.spins == 1);
}

static void playable_base_units() {
    const double nan = std::nan(""), inf = HUGE_VAL;
    for (double unit : {0.0, -0.0, -1.0, 0.004, -0.006, nan}) CHECK(!trekline::playable_base_unit(unit));
    for (double unit : {0.005, 0.01, 1.0, 1e300, inf}) CHECK(trekline::playable_base_unit(unit));
}

static void levels_a_session_can_settle_between() {
    using trekline::levels_keep_cents;
    using trekline::plan_session;
    using trekline::plays_a_spin;
    const double inf = HUGE_VAL;
    CHECK(levels_keep_cents(plan_session(1, 100, 10, 50)));
    CHECK(levels_keep_cents(plan_session(1, 1e11 - 2, 2, 100)));
    CHECK(!levels_keep_cents(plan_session(1, 100, 2e11, 50)));
    CHECK(!levels_keep_cents(plan_session(1, 100, 10, inf)));
    CHECK(!levels_keep_cents(plan_session(1, 1e300, 1e300, 1e300)));
    // Such levels matter only to a session that spins.
    CHECK(plays_a_spin(plan_session(1, 100, inf, inf)));
    CHECK(!plays_a_spin(plan_session(1, 100, -inf, inf)));
    CHECK(!plays_a_spin(plan_session(1, 100, 10, std::nan(""))));
    CHECK(!plays_a_spin(plan_session(0.014, 100, 1, 0.01)));  // the unrounded first stake
}

static void a_failing_spin_ends_the_session() {
    int calls = 0;
    bool thrown = false;
    try {
        simulate_session(1, 100, 10, 50, [&]() -> bool {
            if (++calls == 3) throw std::runtime_error("wheel jammed");
            return false;
        });
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    CHECK(thrown && calls == 3);
}

static void every_session_ends_with_float_noise_in_the_reference() {
    // With these amounts the reference picks up float noise (a balance of
    // 109.08000000000001 against 109.08); a shortfall taken without cents
    // rounds to a stake of 0, and about one session in ten would never end.
    constexpr long long kCap = 2'000'000;  // a session ends within a few thousand
    int ended = 0, reached = 0;
    for (int session = 0; session < 2000; ++session) {
        SeededWheel wheel(session);
        long long spins = 0;
        try {
            auto r = simulate_session(0.1, 94.88, 32.69, 242.24, [&] {
                if (++spins > kCap) throw WheelRanOut{};
                return wheel();
            });
            ++ended;
            reached += r.reached_goal;
        } catch (const WheelRanOut&) {
        }
    }
    CHECK(ended == 2000);
    CHECK(reached > 0 && reached < 2000);
}

int main() {
    worked_examples();
    exits_before_any_spin();
    playable_base_units();
    levels_a_session_can_settle_between();
    a_failing_spin_ends_the_session();
    every_session_ends_with_float_noise_in_the_reference();
    return verdict("simulator tests");
}
