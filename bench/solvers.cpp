// The two chains' solvers timed in C++, beside the floor of a solver of
// their shape: the cent roundings one state needs and one hash insert of
// it, in a tight loop over as many states. Built and run by
// bench/estimates.py; prints one JSON object a line.
//
//   solvers [repeat]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exact.hpp"
#include "session_chain.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double best_seconds(int repeat, F&& f) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        f();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (s < best) best = s;
    }
    return best;
}

// The floor: for each of n states, `roundings` cent roundings (each on the
// last one's result, as a chain's arithmetic runs) and one insert of a new
// key into an open-addressing set of positions, half full at most, whose
// keys lie in an array as the session chain's do.
double floor_ns(std::size_t n, int roundings, int repeat) {
    using Key = trekline::session_detail::Key;
    volatile double sink = 0;
    const double seconds = best_seconds(repeat, [&] {
        std::vector<Key> keys;
        keys.reserve(n);
        std::size_t size = 1024;
        while (size < 2 * n) size *= 2;
        std::vector<std::uint32_t> slots(size, 0);
        double balance = 1000;
        for (std::size_t i = 0; i < n; ++i) {
            double x = balance + static_cast<double>(i % 4096) * 0.01;
            for (int r = 0; r < roundings; ++r) x = trekline::round2(x - 0.37);
            const Key k{x, 1, 1000 + static_cast<double>(i / 4096), 0, static_cast<long long>(i & 7)};
            std::size_t at = trekline::session_detail::hash(k) & (size - 1);
            while (slots[at] != 0 && !trekline::session_detail::same(keys[slots[at] - 1], k)) {
                at = (at + 1) & (size - 1);
            }
            if (slots[at] == 0) {
                keys.push_back(k);
                slots[at] = static_cast<std::uint32_t>(keys.size());
            }
        }
        sink = sink + static_cast<double>(keys.size());
    });
    return seconds * 1e9 / static_cast<double>(n);
}

struct ExactCase {
    const char* name;
    double base_unit, initial_balance, goal, max_loss;
};

struct SessionCase {
    const char* name;
    double base_unit, initial_balance, goal, max_loss;
    long long round_length;
    trekline::Mode mode;
};

void print_row(const char* chain, const char* name, std::size_t states, std::size_t bytes,
               double ns, double floor) {
    std::printf(
        "{\"chain\": \"%s\", \"case\": \"%s\", \"states\": %zu, \"bytes\": %zu, \"ns\": %.1f, "
        "\"floor\": %.1f}\n",
        chain, name, states, bytes, ns, floor);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeat = argc > 1 ? std::atoi(argv[1]) : 3;
    constexpr std::size_t kNoLimit = 100'000'000;
    // Roundings a state needs: a session state's two passes pay, credit a
    // win and take the difference (6); a simulated round of five spins pays
    // at up to 15 merged balances and takes up to 6 round ends (21).
    constexpr int kSessionRoundings = 6, kExactRoundings = 21;

    const ExactCase exact[] = {
        {"0.37, 123.456, 20.5, 60.789", 0.37, 123.456, 20.5, 60.789},
        {"0.1, 1000, 200, 1000", 0.1, 1000, 200, 1000},
        {"0.05, 1000, 500, 1000", 0.05, 1000, 500, 1000},
    };
    for (const ExactCase& c : exact) {
        const auto plan = trekline::plan_session(c.base_unit, c.initial_balance, c.goal, c.max_loss);
        trekline::ExactResult result;
        const double s = best_seconds(repeat, [&] {
            result = trekline::solve_exact(plan, 12.0 / 37.0, kNoLimit, [] { return true; });
        });
        const double ns = s * 1e9 / static_cast<double>(result.states);
        print_row("simulated rules", c.name, result.states, result.bytes, ns,
                  floor_ns(result.states, kExactRoundings, repeat));
    }

    using trekline::Mode;
    const SessionCase session[] = {
        {"1, 1000, 10, 50, Normal, 10", 1, 1000, 10, 50, 10, Mode::standard},
        {"1, 1000, 200, 500, Normal, 10", 1, 1000, 200, 500, 10, Mode::standard},
        {"1, 1000, 1000, 2000, Normal, 5", 1, 1000, 1000, 2000, 5, Mode::standard},
        {"1, 1000, 1000, 2000, Agressive, 5", 1, 1000, 1000, 2000, 5, Mode::aggressive},
        {"1, 1000, 1000, 2000, Normal, 10", 1, 1000, 1000, 2000, 10, Mode::standard},
        {"1, 1000, 1000, 2000, Agressive, 10", 1, 1000, 1000, 2000, 10, Mode::aggressive},
        {"1, 100, 20, 60, Normal, 300", 1, 100, 20, 60, 300, Mode::standard},
        {"1, 100, 20, 60, Agressive, 300", 1, 100, 20, 60, 300, Mode::aggressive},
        {"1, 100, 20, 60, Normal, 1000", 1, 100, 20, 60, 1000, Mode::standard},
    };
    for (const SessionCase& c : session) {
        // The session tables' limits: 1000 for both, "Table Limit" from count 6.
        const trekline::SessionRules rules{c.base_unit, c.initial_balance, c.goal, c.max_loss, 1000,
                                           c.round_length, c.mode, 6};
        trekline::SessionOdds odds;
        const double s = best_seconds(repeat, [&] {
            odds = trekline::solve_session_odds(rules, 12.0 / 37.0, kNoLimit, [] { return true; });
        });
        const double ns = s * 1e9 / static_cast<double>(odds.states);
        print_row("session", c.name, odds.states, odds.bytes, ns,
                  floor_ns(odds.states, kSessionRoundings, repeat));
    }
    return 0;
}
