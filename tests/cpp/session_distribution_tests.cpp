// Tests of the session's distributions against its loop played literally:
// many sessions on a seeded wheel, wheels that always or never win, the
// odds from a point of the session, and the stop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "check.hpp"
#include "seeded_wheel.hpp"
#include "session_distribution.hpp"

using trekline::ChainStatus;
using trekline::Mode;
using trekline::Outcome;
using trekline::RoundState;
using trekline::SessionRules;

constexpr std::size_t kNoLimit = 100'000'000;

trekline::SessionDistribution solve(const SessionRules& rules, double p,
                                    const std::vector<bool>& played = {}) {
    return trekline::solve_session_distribution(rules, p, played, kNoLimit, [] { return true; });
}

struct Played {
    Outcome outcome;
    long long spins;
    double final_balance, largest;
};

// One session as the live loop plays it, one stake and one spin per pass,
// with no "Table Limit" label.
template <class Wheel>
Played play(const SessionRules& r, Wheel&& wins) {
    RoundState<double> s{r.initial_balance, trekline::round2(r.base_unit), r.initial_balance};
    Played out{Outcome::tied, 0, 0, 0};
    while (s.balance >= r.initial_balance - r.max_loss + s.bet_amount &&
           s.balance < r.initial_balance + r.goal && trekline::round2(s.bet_amount) <= r.max_dozen) {
        out.largest = std::max(out.largest, trekline::round2(s.bet_amount));
        s.balance = trekline::round2(s.balance - s.bet_amount);
        ++out.spins;
        trekline::settle(s, wins(), r.base_unit, r.round_length, r.mode);
    }
    out.final_balance = s.balance;
    if (s.balance >= r.initial_balance + r.goal) {
        out.outcome = Outcome::won;
    } else if (s.balance < r.initial_balance - r.max_loss + trekline::round2(s.bet_amount) &&
               s.balance != r.initial_balance) {
        out.outcome = Outcome::lost;
    }
    return out;
}

const SessionRules kCases[] = {
    {1, 100, 10, 50, 500, 5, Mode::standard, trekline::kNeverTableLimit},
    {1, 100, 10, 50, 8, 10, Mode::aggressive, trekline::kNeverTableLimit},
    {0.5, 50.25, 4.5, 20.75, 4.5, 5, Mode::aggressive, trekline::kNeverTableLimit},
};

// z of k successes in n against a chance q; 0 where q is 0 or 1 and k fits.
double z_of(double k, double n, double q) {
    if (q <= 0 || q >= 1) return (k == n * q) ? 0 : 1e9;
    return (k - n * q) / std::sqrt(n * q * (1 - q));
}

// Every cumulative share (final balance up to x, largest stake up to s,
// more than k spins) within |z| < 5 of the distribution.
void many_sessions_agree() {
    constexpr long long kSessions = 300'000;
    const double n = static_cast<double>(kSessions);
    for (const SessionRules& r : kCases) {
        const auto d = solve(r, 12.0 / 37.0);
        CHECK(d.status == ChainStatus::solved);
        std::map<double, double> balance, largest;
        std::vector<double> longer(d.lasting.size(), 0);
        SeededWheel wheel(11);
        for (long long i = 0; i < kSessions; ++i) {
            const Played s = play(r, wheel);
            balance[s.final_balance] += 1;
            largest[s.largest] += 1;
            for (std::size_t k = 0; k < longer.size() && static_cast<long long>(k) < s.spins; ++k) longer[k] += 1;
        }
        std::map<double, double> exact_balance, exact_largest;
        for (const auto& e : d.endings) exact_balance[e.balance] += e.chance;
        for (const auto& s : d.largest) exact_largest[s.stake] += s.chance;
        double worst = 0;
        for (const auto* pair : {&balance, &largest}) {
            const auto& exact = pair == &balance ? exact_balance : exact_largest;
            for (const auto& [x, k] : *pair) CHECK(exact.count(x) == 1);
            double seen = 0, q = 0;
            for (const auto& [x, c] : exact) {
                q += c;
                seen += pair->count(x) ? pair->at(x) : 0;
                worst = std::max(worst, std::fabs(z_of(seen, n, std::min(q, 1.0))));
            }
        }
        for (std::size_t k = 0; k < longer.size(); ++k) {
            worst = std::max(worst, std::fabs(z_of(longer[k], n, d.lasting[k])));
        }
        std::printf("distribution, %zu states: worst z %.2f\n", d.states, worst);
        CHECK(worst < 5);
    }
}

// A wheel that always or never wins plays one session: all of each list's
// chance is on what it plays.
void sure_wheels_play_one_session() {
    for (const SessionRules& r : kCases) {
        for (int always = 0; always < 2; ++always) {
            const auto d = solve(r, always);
            CHECK(d.status == ChainStatus::solved);
            const Played s = play(r, [&] { return always == 1; });
            CHECK(d.endings.size() == 1 && d.endings[0].chance == 1);
            CHECK(d.endings[0].balance == s.final_balance && d.endings[0].label == s.outcome);
            CHECK(d.largest.size() == 1 && d.largest[0].stake == s.largest && d.largest[0].chance == 1);
            CHECK(d.lasting.size() == static_cast<std::size_t>(s.spins) + 1);
            CHECK(d.lasting.back() == 0 && d.lasting[static_cast<std::size_t>(s.spins) - 1] == 1);
        }
    }
}

// The spins played move the start: after one loss of the first stake the
// odds are those of the chain from there; spins past the end are refused.
void from_a_point_of_the_session() {
    const SessionRules& r = kCases[0];
    const auto keep = [] { return true; };
    const double p = 12.0 / 37.0;
    const auto now = trekline::solve_session_odds_after(r, p, {}, kNoLimit, keep);
    const auto won = trekline::solve_session_odds_after(r, p, {true}, kNoLimit, keep);
    const auto lost = trekline::solve_session_odds_after(r, p, {false}, kNoLimit, keep);
    for (int o = 0; o < trekline::kOutcomes; ++o) {
        CHECK(std::fabs(now.odds.chance[o] - (p * won.odds.chance[o] + (1 - p) * lost.odds.chance[o])) < 1e-12);
    }
    CHECK(std::fabs(now.odds.spins - (1 + p * won.odds.spins + (1 - p) * lost.odds.spins)) < 1e-9);
    // Ten wins of a stake of 1 reach the goal of 10 on the fifth.
    const std::vector<bool> wins(10, true);
    CHECK(trekline::solve_session_odds_after(r, p, wins, kNoLimit, keep).refused_spin == 6);
    CHECK(solve(r, p, wins).refused_spin == 6);
    const auto done = solve(r, p, std::vector<bool>(5, true));
    CHECK(done.status == ChainStatus::solved && done.endings.size() == 1 && done.lasting.size() == 1);
    CHECK(done.endings[0].label == Outcome::won && done.largest[0].stake == 0);
}

// Asked to stop, the distribution stops; its work is bounded by the limit.
void the_stop_and_the_bound() {
    const SessionRules big{1, 1000, 200, 500, 1000, 10, Mode::standard, trekline::kNeverTableLimit};
    int asked = 0;
    const auto stopped = trekline::solve_session_distribution(big, 12.0 / 37.0, {}, kNoLimit, [&] {
        return ++asked < 3;
    });
    CHECK(stopped.status == ChainStatus::stopped && asked == 3);
    const auto states = solve(big, 12.0 / 37.0).states;
    const auto bounded = trekline::solve_session_distribution(big, 12.0 / 37.0, {}, states, [] { return true; });
    CHECK(bounded.status == ChainStatus::over_work);
}

// The passes within the start's level bound the curve's from below: the
// chance of playing on without leaving the level is never above the curve.
void the_passes_within_a_level_bound_the_curve() {
    int engaged = 0;
    for (Mode mode : {Mode::standard, Mode::aggressive}) {
        for (long long length : {3ll, 5ll, 10ll, 30ll}) {
            for (double goal : {10.0, 30.0}) {
                for (double p : {12.0 / 37.0, 0.45}) {
                    const SessionRules r{1, 100, goal, 40, 1000, length, mode, trekline::kNeverTableLimit};
                    auto keep_going = [] { return true; };
                    using K = decltype(keep_going);
                    trekline::session_detail::Chain<K> chain(r, p, kNoLimit, keep_going);
                    std::size_t states = 0;
                    double passes = 0;
                    const auto s = trekline::refused_by_levels<K>(chain, r, p, kNoLimit, keep_going, chain.first(),
                                                                  states, passes, 1e300, 2e-11);
                    const auto d = solve(r, p);
                    CHECK(s == ChainStatus::solved && d.status == ChainStatus::solved && states == d.states);
                    const auto playing = std::count_if(d.lasting.begin(), d.lasting.end(),
                                                       [](double c) { return c >= 1e-11; });
                    CHECK(passes <= static_cast<double>(playing));
                    engaged += passes > 0.5 * static_cast<double>(playing);
                }
            }
        }
    }
    CHECK(engaged > 0);
}

// A chance is dropped in the passes below a bound that the work budget
// sets, so that all they drop is a thousandth of what their stop leaves
// out (1e-16): at the least limit that solves a chain (the largest bound)
// every ending and every item of the curve is where the unbounded solve
// has it. There the lowest levels are passed first to bound the passes
// from below, and the passes start anew from what they leave.
void what_the_passes_drop_moves_no_figure() {
    const SessionRules sets[] = {
        kCases[0], kCases[1], kCases[2],
        {1, 300, 50, 250, 1000, 10, Mode::standard, 6},
        {1, 300, 50, 250, 1000, 10, Mode::aggressive, 6},
        {1, 100, 20, 60, 1000, 30, Mode::standard, 6},
    };
    for (const SessionRules& r : sets) {
        const auto full = solve(r, 12.0 / 37.0);
        CHECK(full.status == ChainStatus::solved);
        trekline::SessionDistribution least;
        for (std::size_t limit = full.states;; limit += limit / 4) {
            least = trekline::solve_session_distribution(r, 12.0 / 37.0, {}, limit, [] { return true; });
            if (least.status == ChainStatus::solved) break;
            CHECK(least.status == ChainStatus::over_work);
            if (least.status != ChainStatus::over_work) return;
        }
        std::map<std::pair<int, double>, double> apart;
        for (const auto& e : full.endings) apart[{static_cast<int>(e.label), e.balance}] += e.chance;
        for (const auto& e : least.endings) apart[{static_cast<int>(e.label), e.balance}] -= e.chance;
        // Within what the drops may take in all: a bound a thousand times
        // as high moved an ending by 1.1e-16.
        for (const auto& [ending, gap] : apart) CHECK(std::fabs(gap) < 1e-16);
        CHECK(full.lasting.size() == least.lasting.size());
        for (std::size_t k = 0; k < std::min(full.lasting.size(), least.lasting.size()); ++k) {
            CHECK(std::fabs(full.lasting[k] - least.lasting[k]) < 1e-16);
        }
    }
}

int main() {
    what_the_passes_drop_moves_no_figure();
    the_passes_within_a_level_bound_the_curve();
    many_sessions_agree();
    sure_wheels_play_one_session();
    from_a_point_of_the_session();
    the_stop_and_the_bound();
    return verdict("session distribution tests");
}
