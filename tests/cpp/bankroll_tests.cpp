// Tests of the bankroll series against every path of it enumerated, the
// bankroll needed against a scan of every bankroll, and the stop and the
// bounds.
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "bankroll.hpp"
#include "check.hpp"

using trekline::SeriesRules;
using trekline::SeriesStatus;
using trekline::SessionNet;

struct Enumerated {
    double ruined = 0, reached = 0, played_out = 0, sessions = 0, net = 0;
    std::map<std::int64_t, double> final;
    std::vector<double> ruined_by, reached_by;
};

// Every path of the series, its rules followed literally: before each
// session the net must be at least the cover, after it at least the target
// ends the series.
void walk(const SeriesRules& r, long long k, std::int64_t net, double chance, Enumerated& e) {
    if (k == r.sessions) {
        e.played_out += chance;
        e.final[net] += chance;
        return;
    }
    if (net < r.cover) {
        e.ruined += chance;
        for (long long j = k; j < r.sessions; ++j) e.ruined_by[static_cast<std::size_t>(j)] += chance;
        e.final[net] += chance;
        return;
    }
    e.sessions += chance;
    for (const SessionNet& n : r.nets) {
        const std::int64_t after = net + n.ticks;
        const double c = chance * n.chance;
        if (r.has_target && after >= r.target) {
            e.reached += c;
            for (long long j = k; j < r.sessions; ++j) e.reached_by[static_cast<std::size_t>(j)] += c;
            e.final[after] += c;
        } else {
            walk(r, k + 1, after, c, e);
        }
    }
}

Enumerated enumerate_series(const SeriesRules& r) {
    Enumerated e;
    e.ruined_by.assign(static_cast<std::size_t>(r.sessions), 0);
    e.reached_by.assign(static_cast<std::size_t>(r.sessions), 0);
    walk(r, 0, 0, 1, e);
    for (const auto& [net, c] : e.final) e.net += c * static_cast<double>(net);
    return e;
}

constexpr std::size_t kNoLimit = 100'000'000;

trekline::SeriesOdds solve(const SeriesRules& r) {
    trekline::SeriesBudget budget = trekline::series_budget(kNoLimit);
    return trekline::solve_series(r, budget, [] { return true; });
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-12; }

// Nets in cents a multiple of 100 apart (one grid step is 100 ticks), a
// cover and target between steps, a bankroll below the loss limit, and
// nets of one sign.
const SeriesRules kCases[] = {
    {{{-300, 0.25}, {-100, 0.25}, {200, 0.5}}, -450, false, 0, 5},
    {{{-300, 0.25}, {-100, 0.25}, {200, 0.5}}, -450, true, 250, 6},
    {{{-5, 0.3}, {1, 0.6}, {4, 0.1}}, -7, true, 5, 7},
    {{{-5, 0.3}, {1, 0.6}, {4, 0.1}}, 3, true, 5, 4},
    {{{-2, 0.5}, {-1, 0.5}}, -6, false, 0, 6},
    {{{0, 1.0}}, 0, true, 1, 3},
};

void every_path_agrees() {
    for (const SeriesRules& r : kCases) {
        const Enumerated e = enumerate_series(r);
        const auto s = solve(r);
        CHECK(s.status == SeriesStatus::solved);
        CHECK(near(s.ruined, e.ruined) && near(s.reached, e.reached));
        CHECK(near(s.played_out, e.played_out) && near(s.sessions_played, e.sessions));
        CHECK(std::fabs(s.net - e.net) <= 1e-9);
        std::map<std::int64_t, double> got(s.final.begin(), s.final.end());
        CHECK(got.size() == s.final.size());
        for (const auto& [net, c] : e.final) {
            if (c > 0) CHECK(near(got[net], c));
        }
        CHECK(s.by_session.size() == static_cast<std::size_t>(r.sessions));
        for (std::size_t k = 0; k < s.by_session.size(); ++k) {
            // Item k: session k + 1 or an earlier one could not start.
            CHECK(near(s.by_session[k].ruined, e.ruined_by[k]));
            CHECK(near(s.by_session[k].reached, e.reached_by[k]));
        }
    }
}

// The bankroll needed is the first whole base unit at which the chance of
// ruin is within the bound, by a scan of every one.
void the_needed_bankroll_is_the_first_that_keeps_the_ruin() {
    const SeriesRules r{{{-300, 0.3}, {-100, 0.2}, {100, 0.5}}, 0, true, 400, 6};
    const std::int64_t max_loss = 350, unit = 50;
    for (double ruin : {0.0, 1.0, 10.0, 40.0, 99.0}) {
        long long first = -1;
        for (long long j = 0; j < 200 && first < 0; ++j) {
            SeriesRules at = r;
            at.cover = max_loss - j * unit;
            if (100 * solve(at).ruined <= ruin) first = j;
        }
        trekline::SeriesBudget budget = trekline::series_budget(kNoLimit);
        const auto found = trekline::solve_bankroll_needed(r, ruin, 1'000'000, max_loss, unit, budget,
                                                           [] { return true; });
        CHECK(found.status == SeriesStatus::solved && found.found && found.units == first);
    }
    trekline::SeriesBudget budget = trekline::series_budget(kNoLimit);
    const auto none = trekline::solve_bankroll_needed(r, 1.0, 10, max_loss, unit, budget, [] { return true; });
    CHECK(none.status == SeriesStatus::solved && !none.found);
    const auto all = trekline::solve_bankroll_needed(r, 100.0, 10, max_loss, unit, budget, [] { return true; });
    CHECK(all.found && all.units == 0);
}

// Asked to stop, the series stops; past its budget's work or positions it
// is refused.
void the_stop_and_the_bounds() {
    const SeriesRules long_one{{{-3, 0.3}, {1, 0.6}, {2, 0.1}}, -100'000, true, 100'000, 20'000};
    int asked = 0;
    trekline::SeriesBudget budget = trekline::series_budget(kNoLimit);
    const auto stopped = trekline::solve_series(long_one, budget, [&] { return ++asked < 3; });
    CHECK(stopped.status == SeriesStatus::stopped && asked == 3);
    trekline::SeriesBudget little(1e6, 1'000'000);
    CHECK(trekline::solve_series(long_one, little, [] { return true; }).status == SeriesStatus::over_work);
    trekline::SeriesBudget narrow(1e12, 100);
    CHECK(trekline::solve_series(long_one, narrow, [] { return true; }).status == SeriesStatus::over_work);
}

int main() {
    every_path_agrees();
    the_needed_bankroll_is_the_first_that_keeps_the_ruin();
    the_stop_and_the_bounds();
    return verdict("bankroll tests");
}
