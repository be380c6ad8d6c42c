// The engine's session chain against the frozen hash-based solver
// (tests/reference/): odds, odds after spins played and the distribution,
// within 1e-12, on the core tests' sets and on seeded random sets of both
// modes with cent amounts, long rounds and binding dozen limits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "check.hpp"
#include "session_distribution.hpp"
#include "../reference/session_distribution.hpp"

namespace ref = chain_reference;

namespace {

constexpr double kTolerance = 1e-12;
constexpr std::size_t kLimit = 100'000'000;

struct Set {
    trekline::SessionRules rules;
    double win;
    std::vector<bool> played;
};

ref::SessionRules reference_rules(const trekline::SessionRules& r) {
    return {r.base_unit, r.initial_balance, r.goal, r.max_loss, r.max_dozen, r.round_length,
            r.mode == trekline::Mode::aggressive ? ref::Mode::aggressive : ref::Mode::standard,
            r.table_limit_from == trekline::kNeverTableLimit ? ref::kNeverTableLimit
                                                             : r.table_limit_from};
}

// Within the tolerance of scale (a chance's is 1, the whole).
bool close(double got, double want, double scale) {
    return std::fabs(got - want) <= kTolerance * std::max({std::fabs(want), std::fabs(got), scale});
}

int compared_odds = 0, compared_distributions = 0;

void describe(const Set& s) {
    const auto& r = s.rules;
    std::printf("  set: %.17g, %.17g, %.17g, %.17g, dozen %.17g, rounds %lld, %s, table from %lld, "
                "win %.17g, %zu played\n",
                r.base_unit, r.initial_balance, r.goal, r.max_loss, r.max_dozen, r.round_length,
                r.mode == trekline::Mode::aggressive ? "aggressive" : "standard", r.table_limit_from,
                s.win, s.played.size());
}

#define CHECK_SET(cond, set)      \
    do {                          \
        const int before = failures; \
        CHECK(cond);              \
        if (failures != before) describe(set); \
    } while (0)

void compare_odds(const Set& s) {
    const auto want = ref::solve_session_odds_after(reference_rules(s.rules), s.win, s.played, kLimit,
                                                    [] { return true; });
    const auto got = trekline::solve_session_odds_after(s.rules, s.win, s.played, kLimit,
                                                        [] { return true; });
    CHECK_SET(got.refused_spin == want.refused_spin, s);
    if (want.refused_spin) return;
    CHECK_SET(static_cast<int>(got.odds.status) == static_cast<int>(want.odds.status), s);
    if (want.odds.status != ref::ChainStatus::solved) return;
    ++compared_odds;
    CHECK_SET(got.odds.states == want.odds.states, s);
    for (int i = 0; i < trekline::kOutcomes; ++i) CHECK_SET(close(got.odds.chance[i], want.odds.chance[i], 1), s);
    CHECK_SET(close(got.odds.spins, want.odds.spins, 0), s);
    CHECK_SET(close(got.odds.staked, want.odds.staked, 0), s);
    // The net is a sum of gains and losses: its scale is what was staked.
    CHECK_SET(close(got.odds.net, want.odds.net, want.odds.staked), s);
}

// Chances keyed by what they are of; one missing on a side is 0 there.
template <class Key>
void compare_chances(const std::map<Key, double>& got, const std::map<Key, double>& want,
                     const Set& s) {
    std::map<Key, std::pair<double, double>> both;
    for (const auto& [k, c] : got) both[k].first += c;
    for (const auto& [k, c] : want) both[k].second += c;
    for (const auto& [k, c] : both) CHECK_SET(close(c.first, c.second, 1), s);
}

void compare_distribution(const Set& s) {
    const auto want = ref::solve_session_distribution(reference_rules(s.rules), s.win, s.played,
                                                      kLimit, [] { return true; });
    const auto got = trekline::solve_session_distribution(s.rules, s.win, s.played, kLimit,
                                                          [] { return true; });
    CHECK_SET(got.refused_spin == want.refused_spin, s);
    if (want.refused_spin) return;
    CHECK_SET(static_cast<int>(got.status) == static_cast<int>(want.status), s);
    if (want.status != ref::ChainStatus::solved) return;
    ++compared_distributions;
    std::map<std::pair<int, double>, double> got_endings, want_endings;
    for (const auto& e : got.endings) got_endings[{static_cast<int>(e.label), e.balance}] += e.chance;
    for (const auto& e : want.endings) want_endings[{static_cast<int>(e.label), e.balance}] += e.chance;
    compare_chances(got_endings, want_endings, s);
    std::map<double, double> got_largest, want_largest;
    for (const auto& x : got.largest) got_largest[x.stake] += x.chance;
    for (const auto& x : want.largest) want_largest[x.stake] += x.chance;
    compare_chances(got_largest, want_largest, s);
    // The curve ends at its first item below 1e-11: where that falls may
    // differ by an item between two orders of summing.
    const std::size_t n = std::max(got.lasting.size(), want.lasting.size());
    CHECK_SET(got.lasting.size() + 1 >= want.lasting.size() && want.lasting.size() + 1 >= got.lasting.size(), s);
    for (std::size_t k = 0; k < n; ++k) {
        const double a = k < got.lasting.size() ? got.lasting[k] : 0;
        const double b = k < want.lasting.size() ? want.lasting[k] : 0;
        if (k + 1 >= n && std::max(a, b) < 1.001e-11) continue;
        CHECK_SET(close(a, b, 1), s);
    }
}

int on_levels = 0, on_the_general_path = 0;

// The levels take the distribution from the set's start exactly where they
// take its odds: the distributions compared are the levels' wherever the
// odds' are, not the general path's.
void the_levels_take_both_or_neither(const Set& s) {
    auto keep = [] { return true; };
    using K = decltype(keep);
    trekline::session_detail::Chain<K> chain(s.rules, s.win, kLimit, keep);
    const auto at = trekline::replay(s.rules, kLimit, s.played, keep);
    if (at.refused_spin || !chain.plays(at.key)) return;
    trekline::levels_detail::Levels<K> odds(s.rules, s.win, kLimit, keep, chain);
    trekline::levels_detail::LevelDistribution<K> distribution(s.rules, s.win, kLimit, keep, chain);
    const bool by_levels = odds.run(at.key).has_value();
    CHECK_SET(distribution.run(at.key).has_value() == by_levels, s);
    ++(by_levels ? on_levels : on_the_general_path);
}

void compare(const Set& s, bool distribution) {
    compare_odds(s);
    if (!distribution) return;
    compare_distribution(s);
    the_levels_take_both_or_neither(s);
}

// The first count whose label test passes, as the binding finds it.
long long first_count(double base_unit, double table_limit) {
    for (long long c = 1; c <= 600; ++c) {
        if (std::pow(5.0, static_cast<double>(c - 1)) * base_unit > table_limit) return c;
    }
    return trekline::kNeverTableLimit;
}

using trekline::Mode;

// The core tests' own sets (session_chain_tests.cpp, session_distribution_tests.cpp).
std::vector<trekline::SessionRules> known_sets() {
    const long long never = trekline::kNeverTableLimit;
    return {
        {1, 100, 10, 50, 500, 5, Mode::standard, first_count(1, 1000)},
        {1, 100, 10, 50, 8, 10, Mode::aggressive, first_count(1, 100)},
        {1, 60, 8, 40, 6, 10, Mode::standard, first_count(1, 1e6)},
        {0.5, 50.25, 4.5, 20.75, 4.5, 5, Mode::aggressive, first_count(0.5, 20)},
        {1, 100, 12, 60, 3, 3, Mode::standard, first_count(1, 1e9)},
        {1, 100, 20, 60, 500, 40, Mode::standard, first_count(1, 500)},
        {1, 100, 20, 60, 500, 40, Mode::aggressive, first_count(1, 500)},
        {0.1, 191, 15.3, 16.6, 500, 9, Mode::aggressive, first_count(0.1, 500)},
        {1, 1000, 200, 500, 1000, 10, Mode::standard, 6},
        // Too many round starts in one component for the dense way: the
        // elimination recorded and replayed.
        {1, 3000, 2, 3000, 1000, 10, Mode::standard, 6},
        {1, 100, 10, 50, 500, 5, Mode::standard, never},
        {1, 100, 10, 50, 8, 10, Mode::aggressive, never},
        {0.5, 50.25, 4.5, 20.75, 4.5, 5, Mode::aggressive, never},
    };
}

void the_known_sets_agree() {
    for (const auto& r : known_sets()) {
        // Those of 10^4 states and more once each, the largest without its
        // distribution: unoptimized and sanitized they would take minutes
        // (pytest compares them all on the optimized build).
        const bool large = r.initial_balance == 1000;
        if (large || r.round_length == 40 || r.round_length == 9) {
            compare({r, 12.0 / 37.0, {false, false, true}}, !large);
            continue;
        }
        for (double win : {12.0 / 37.0, 0.5, 0.2, 0.0, 1.0}) {
            compare({r, win, {}}, true);
            compare({r, win, {false, false, true}}, true);
        }
    }
}

// Random sets of a few thousand states at most: integer and cent amounts,
// rounds from 1 to 1000, dozen limits that bind, a label limit from any
// count, spins already played.
Set random_set(std::mt19937_64& rng) {
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](std::initializer_list<double> xs) {
        return *(xs.begin() + std::uniform_int_distribution<std::size_t>(0, xs.size() - 1)(rng));
    };
    const bool cents = rng() % 2 == 0;
    const double unit = cents ? std::round(uniform(1, 200)) / 100 : pick({1, 2, 1, 5});
    auto amount = [&](double v) { return cents ? std::round(v * 100) / 100 : std::max(1.0, std::round(v)); };
    const bool long_round = rng() % 4 == 0;
    const double span = long_round ? 8 : 30;  // in base units
    Set s;
    auto& r = s.rules;
    r.base_unit = unit;
    r.initial_balance = amount(unit * uniform(span, 4 * span));
    r.goal = amount(unit * uniform(1, span / 2));
    r.max_loss = amount(unit * uniform(1, span));
    r.max_dozen = rng() % 2 ? 1e6 : unit * pick({1, 2, 3, 5, 8, 13});
    r.round_length = long_round ? static_cast<long long>(pick({300, 1000})) : static_cast<long long>(pick({1, 2, 3, 5, 10, 30}));
    r.mode = rng() % 2 ? Mode::aggressive : Mode::standard;
    r.table_limit_from = first_count(unit, rng() % 3 ? 1e6 : unit * pick({1, 3, 7, 30, 200}));
    s.win = rng() % 2 ? 12.0 / 37.0 : uniform(0.05, 0.95);
    const std::size_t n = rng() % 3 ? 0 : rng() % 20;
    for (std::size_t i = 0; i < n; ++i) s.played.push_back(rng() % 2 == 0);
    return s;
}

void random_sets_agree() {
    std::mt19937_64 rng(20270103);
    for (int i = 0; i < 300; ++i) compare(random_set(rng), i % 3 == 0);
}

}  // namespace

int main() {
    the_known_sets_agree();
    random_sets_agree();
    std::printf("compared %d odds and %d distributions; %d distributions on the levels, %d on the "
                "general path\n", compared_odds, compared_distributions, on_levels, on_the_general_path);
    CHECK(compared_odds > 300 && compared_distributions > 100);
    CHECK(on_levels > on_the_general_path && on_the_general_path > 0);
    return verdict("chain reference tests");
}
