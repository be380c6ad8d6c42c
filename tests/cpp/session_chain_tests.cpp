// Tests of the session odds against the session's loop played literally:
// many sessions on a seeded wheel, wheels that always or never win, Wald's
// identity, and the chain's limit and its stop.
#include <cmath>
#include <cstdio>

#include "check.hpp"
#include "seeded_wheel.hpp"
#include "session_chain.hpp"

using trekline::ChainStatus;
using trekline::Mode;
using trekline::Outcome;
using trekline::RoundState;
using trekline::SessionRules;

constexpr std::size_t kNoLimit = 100'000'000;

// A solve that is never stopped.
trekline::SessionOdds solve(const SessionRules& rules, double win_probability,
                            std::size_t state_limit) {
    return trekline::solve_session_odds(rules, win_probability, state_limit, [] { return true; });
}

struct Played {
    Outcome outcome;
    long long spins;
    double net, staked;
};

// One session as the live loop plays it with one stake and one spin per
// pass; table_limit is the label's limit, tested as 5^(count-1) * base unit.
template <class Wheel>
Played play(const SessionRules& r, double table_limit, Wheel&& wins) {
    RoundState<double> s{r.initial_balance, trekline::round2(r.base_unit), r.initial_balance};
    Played out{Outcome::tied, 0, 0, 0};
    while (s.balance >= r.initial_balance - r.max_loss + s.bet_amount &&
           s.balance < r.initial_balance + r.goal && trekline::round2(s.bet_amount) <= r.max_dozen) {
        out.staked += trekline::round2(s.bet_amount);
        s.balance = trekline::round2(s.balance - s.bet_amount);
        ++out.spins;
        trekline::settle(s, wins(), r.base_unit, r.round_length, r.mode);
    }
    out.net = s.balance - r.initial_balance;
    if (s.balance >= r.initial_balance + r.goal) {
        out.outcome = Outcome::won;
    } else if (s.balance < r.initial_balance - r.max_loss + trekline::round2(s.bet_amount) &&
               s.balance != r.initial_balance) {
        out.outcome = Outcome::lost;
    } else {
        out.outcome = std::pow(5.0, static_cast<double>(s.counter - 1)) * r.base_unit > table_limit
                          ? Outcome::table_limit
                          : Outcome::tied;
    }
    return out;
}

// The first count whose label test passes, as the binding finds it.
long long first_count(double base_unit, double table_limit) {
    for (long long c = 1; c <= 600; ++c) {
        if (std::pow(5.0, static_cast<double>(c - 1)) * base_unit > table_limit) return c;
    }
    return trekline::kNeverTableLimit;
}

struct Case {
    const char* name;
    double base_unit, initial_balance, goal, max_loss, max_dozen, table_limit;
    long long round_length;
    Mode mode;
};

const Case kCases[] = {
    {"standard, 5", 1, 100, 10, 50, 500, 1000, 5, Mode::standard},
    {"aggressive, 10, binding", 1, 100, 10, 50, 8, 100, 10, Mode::aggressive},
    {"standard, 10, binding", 1, 60, 8, 40, 6, 1e6, 10, Mode::standard},
    {"aggressive, 5, fractional", 0.5, 50.25, 4.5, 20.75, 4.5, 20, 5, Mode::aggressive},
    {"standard, 3, tied", 1, 100, 12, 60, 3, 1e9, 3, Mode::standard},
};

SessionRules rules_of(const Case& c) {
    return {c.base_unit, c.initial_balance, c.goal,          c.max_loss, c.max_dozen,
            c.round_length, c.mode,         first_count(c.base_unit, c.table_limit)};
}

void many_sessions_agree() {
    constexpr long long kSessions = 400'000;
    const double p = 12.0 / 37.0;
    for (const Case& c : kCases) {
        const SessionRules r = rules_of(c);
        const auto odds = solve(r, p, kNoLimit);
        CHECK(odds.status == ChainStatus::solved);
        SeededWheel wheel(7);
        long long counts[trekline::kOutcomes] = {};
        double spins = 0, squares = 0;
        for (long long i = 0; i < kSessions; ++i) {
            const Played s = play(r, c.table_limit, wheel);
            ++counts[static_cast<int>(s.outcome)];
            spins += static_cast<double>(s.spins);
            squares += static_cast<double>(s.spins) * static_cast<double>(s.spins);
        }
        for (int o = 0; o < trekline::kOutcomes; ++o) {
            const double q = odds.chance[o];
            if (q == 0) {
                CHECK(counts[o] == 0);
                continue;
            }
            const double n = static_cast<double>(kSessions);
            const double z = (static_cast<double>(counts[o]) - n * q) / std::sqrt(n * q * (1 - q));
            std::printf("%s: outcome %d exact %.6f z %+.2f\n", c.name, o, q, z);
            CHECK(std::fabs(z) < 5);
        }
        const double n = static_cast<double>(kSessions);
        const double mean = spins / n;
        const double sd = std::sqrt(squares / n - mean * mean);
        const double z = (mean - odds.spins) / (sd / std::sqrt(n));
        std::printf("%s: spins exact %.4f z %+.2f\n", c.name, odds.spins, z);
        CHECK(std::fabs(z) < 5);
    }
}

// A wheel that always or never wins plays one session: the chain gives it
// all the chance, and its spins, net and stakes.
void sure_wheels_play_one_session() {
    for (const Case& c : kCases) {
        const SessionRules r = rules_of(c);
        for (int always = 0; always < 2; ++always) {
            const auto odds = solve(r, always, kNoLimit);
            CHECK(odds.status == ChainStatus::solved);
            const Played s = play(r, c.table_limit, [&] { return always == 1; });
            CHECK(odds.chance[static_cast<int>(s.outcome)] == 1);
            CHECK(odds.spins == static_cast<double>(s.spins));
            CHECK(std::fabs(odds.net - s.net) <= 1e-9 * std::fabs(s.net));
            CHECK(std::fabs(odds.staked - s.staked) <= 1e-9 * s.staked);
        }
    }
}

void walds_identity_holds() {
    for (const Case& c : kCases) {
        for (double p : {12.0 / 37.0, 0.5, 0.2}) {
            const auto odds = solve(rules_of(c), p, kNoLimit);
            CHECK(std::fabs(odds.net - (3 * p - 1) * odds.staked) <= 1e-9 * odds.staked);
        }
    }
}

void the_limit_and_the_stop() {
    const SessionRules r = rules_of(kCases[1]);
    const auto full = solve(r, 0.4, kNoLimit);
    CHECK(full.status == ChainStatus::solved && full.states > 100);
    CHECK(solve(r, 0.4, full.states).status == ChainStatus::solved);
    const auto refused = solve(r, 0.4, full.states - 1);
    CHECK(refused.status == ChainStatus::over_limit);
    CHECK(solve(r, 0.4, 0).status == ChainStatus::over_limit);

    // Some 150,000 states: the clock asks to go on many times.
    const SessionRules big{1, 1000, 200, 500, 1000, 10, Mode::standard, 6};
    int asked = 0;
    const auto stopped = trekline::solve_session_odds(big, 12.0 / 37.0, kNoLimit, [&] {
        return ++asked < 2;
    });
    CHECK(stopped.status == ChainStatus::stopped && asked == 2);
}

void a_session_without_a_spin() {
    SessionRules r = rules_of(kCases[0]);
    r.goal = 0;
    auto odds = solve(r, 0.5, 0);  // builds nothing
    CHECK(odds.status == ChainStatus::solved && odds.chance[0] == 1 && odds.spins == 0);
    r = rules_of(kCases[0]);
    r.max_dozen = 0.5;
    odds = solve(r, 0.5, 0);
    CHECK(odds.chance[static_cast<int>(Outcome::tied)] == 1 && odds.states == 0);
    r.table_limit_from = 1;
    odds = solve(r, 0.5, 0);
    CHECK(odds.chance[static_cast<int>(Outcome::table_limit)] == 1);
}

int main() {
    many_sessions_agree();
    sure_wheels_play_one_session();
    walds_identity_holds();
    the_limit_and_the_stop();
    a_session_without_a_spin();
    return verdict("session chain tests");
}
