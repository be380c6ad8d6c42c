// The bankroll across a series of sessions: one session's distribution of
// nets, played again and again from one bankroll. Plain C++: no Python here.
//
// Money is whole ticks (a cent, or the unit of an int session), so the
// series' net is an integer and its distribution a dense array over the
// nets it can reach, divided by the nets' greatest common divisor. A series
// stops for good on a net below `cover` (the bankroll no longer covers the
// loss limit: ruined, checked before each session) or at `target` or more
// (reached, checked after each session), so each session moves only the
// mass between the two, by one convolution with the session's nets. The
// array grows with the nets of some chance (chances below 1e-250 are
// dropped); its size and the work done are bounded by the budget.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "chain_parts.hpp"

namespace trekline {

struct SessionNet {
    std::int64_t ticks;  // the session's net
    double chance;       // 0 to 1
};

struct SeriesRules {
    std::vector<SessionNet> nets;  // one session's distribution; chances sum to 1 or near it
    std::int64_t cover;            // a session starts only at a series net of cover or more
    bool has_target = false;
    std::int64_t target = 0;       // reached at a series net of target or more
    long long sessions = 1;
};

enum class SeriesStatus {
    solved,
    over_limit,  // unused: the series has no states of its own to count
    stopped,     // keep_going() said no
    over_work,   // beyond the work or memory the limit allows
};

// The percent points of the series' net that each session reports.
inline constexpr double kPoints[] = {0.05, 0.25, 0.50, 0.75, 0.95};
inline constexpr int kPointCount = 5;

struct SeriesStep {
    double ruined;   // could not start this session or an earlier one
    double reached;  // reached the target in this session or an earlier one
    std::int64_t points[kPointCount];  // the series' net after it, in ticks
};

struct SeriesOdds {
    SeriesStatus status = SeriesStatus::solved;
    double ruined = 0, reached = 0, played_out = 0;  // 0 to 1
    double sessions_played = 0;                      // expected
    double net = 0;                                  // expected, in ticks
    std::vector<std::pair<std::int64_t, double>> final;  // by net; empty without figures
    std::vector<SeriesStep> by_session;                  // empty without figures
};

// The work of a series (a unit is a multiply-add or a position scanned,
// some 0.2 ns), shared by every series of one call.
class SeriesBudget {
public:
    SeriesBudget(double work, std::size_t positions) : work_left_(work), positions_(positions) {}
    bool spend(double work) { return (work_left_ -= work) >= 0; }
    std::size_t positions() const { return positions_; }

private:
    double work_left_;
    std::size_t positions_;
};

// Per state the limit allows; and a ceiling whatever the limit, so that a
// call is answered, or refused as its work passes the bound, within some
// 3 s.
inline constexpr double kSeriesWorkPerState = 1000;
inline constexpr double kMostSeriesWork = 1.6e10;
// The series' net array, two doubles a position.
inline constexpr std::size_t kMostSeriesPositions = std::size_t{1} << 22;

inline SeriesBudget series_budget(std::size_t state_limit) {
    const std::size_t limit = std::max<std::size_t>(state_limit, 1);
    return {std::min(kSeriesWorkPerState * budget_states(limit), kMostSeriesWork),
            std::min<std::size_t>(budget_state_count(limit), kMostSeriesPositions)};
}

namespace series_detail {

// Below this a chance is dropped: subnormal numbers are slow.
inline constexpr double kNegligible = 1e-250;
// Session nets less likely than this are left out (and the rest scaled to
// sum to 1), so that no product of two chances is subnormal.
inline constexpr double kRareNet = 1e-30;

inline std::int64_t ceil_div(std::int64_t a, std::int64_t b) {  // b > 0
    const std::int64_t q = a / b;
    return q + ((a % b != 0) && (a > 0));
}

// The nets divided by their common divisor, merged, the rare ones left out.
struct Grid {
    std::vector<SessionNet> nets;  // in grid steps, ascending
    std::int64_t step = 1;         // ticks a grid step
    std::int64_t cover = 0, target = 0;
    bool has_target = false;
};

inline Grid grid_of(const SeriesRules& r) {
    Grid g;
    double total = 0;
    for (const SessionNet& n : r.nets) {
        if (n.chance > 0) total += n.chance;
    }
    std::vector<SessionNet> nets;
    for (const SessionNet& n : r.nets) {
        if (n.chance > kRareNet * total) nets.push_back(n);
    }
    if (nets.empty()) nets.push_back({0, 1});
    std::int64_t d = 0;
    for (const SessionNet& n : nets) d = std::gcd(d, n.ticks < 0 ? -n.ticks : n.ticks);
    g.step = d > 0 ? d : 1;
    std::sort(nets.begin(), nets.end(),
              [](const SessionNet& a, const SessionNet& b) { return a.ticks < b.ticks; });
    double kept = 0;
    for (const SessionNet& n : nets) kept += n.chance;
    for (const SessionNet& n : nets) {
        const std::int64_t at = n.ticks / g.step;
        if (!g.nets.empty() && g.nets.back().ticks == at) {
            g.nets.back().chance += n.chance / kept;
        } else {
            g.nets.push_back({at, n.chance / kept});
        }
    }
    // On the grid, "at least x ticks" is "at least ceil(x / step) steps".
    g.cover = ceil_div(r.cover, g.step);
    g.has_target = r.has_target;
    g.target = r.has_target ? ceil_div(r.target, g.step) : 0;
    return g;
}

template <class KeepGoing>
class Series {
public:
    Series(const Grid& g, long long sessions, KeepGoing& keep_going)
        : g_(g), sessions_(sessions), keep_going_(keep_going) {}

    // Without figures, the run ends as soon as the chance of ruin is past
    // ruin_percent: it never falls.
    SeriesOdds run(SeriesBudget& budget, bool figures, double ruin_percent = 100) {
        SeriesOdds out;
        budget_ = &budget;
        lo_ = 0;
        mass_.assign(1, 1.0);
        std::int64_t lo = 0, hi = 0;  // the first and last net of any chance
        double ruined = 0, reached = 0;
        for (long long k = 0; k < sessions_; ++k) {
            ruined = sum(lo, std::min(hi, g_.cover - 1));
            if (!figures && 100 * ruined > ruin_percent) break;
            // What still plays: the nets of some chance from the cover up to
            // the target.
            std::int64_t a = std::max(lo, g_.cover);
            std::int64_t b = g_.has_target ? std::min(hi, g_.target - 1) : hi;
            while (a <= b && at(a) == 0) ++a;
            while (b >= a && at(b) == 0) --b;
            if (a > b) {
                // Nothing plays any more: every later session is this one.
                if (figures) {
                    SeriesStep step{ruined, reached, {}};
                    points(lo, hi, step.points);
                    out.by_session.insert(out.by_session.end(),
                                          static_cast<std::size_t>(sessions_ - k), step);
                }
                break;
            }
            out.sessions_played += sum(a, b);
            const SeriesStatus played = play(a, b);
            if (played != SeriesStatus::solved) {
                out.status = played;
                return out;
            }
            lo = std::min(lo, a + g_.nets.front().ticks);
            hi = std::max(hi, b + g_.nets.back().ticks);
            // Nets whose chance was dropped need no more passes.
            while (lo < hi && at(lo) == 0) ++lo;
            while (hi > lo && at(hi) == 0) --hi;
            if (g_.has_target) reached = sum(std::max(lo, g_.target), hi);
            if (figures) {
                SeriesStep step{ruined, reached, {}};
                points(lo, hi, step.points);
                out.by_session.push_back(step);
            }
            const double scans = static_cast<double>(hi - lo + 1) * (figures ? 4 : 3);
            if (!budget.spend(scans)) {
                out.status = SeriesStatus::over_work;
                return out;
            }
            if (!tick(scans)) {
                out.status = SeriesStatus::stopped;
                return out;
            }
        }
        finish(out, ruined, reached, lo, hi, figures);
        return out;
    }

private:
    // The figures after the last session, from the nets lo to hi.
    void finish(SeriesOdds& out, double ruined, double reached, std::int64_t lo, std::int64_t hi,
                bool figures) {
        out.ruined = ruined;
        out.reached = reached;
        out.played_out = std::max(0.0, 1 - ruined - reached);
        for (std::int64_t x = lo; x <= hi; ++x) {
            const double c = at(x);
            if (c == 0) continue;
            out.net += c * static_cast<double>(x * g_.step);
            if (figures) out.final.emplace_back(x * g_.step, c);
        }
    }

    double& at(std::int64_t x) { return mass_[static_cast<std::size_t>(x - lo_)]; }

    double sum(std::int64_t from, std::int64_t to) {
        double s = 0;
        for (std::int64_t x = from; x <= to; ++x) s += at(x);
        return s;
    }

    // Room for the nets [from, to], with as much again to grow into on the
    // side that grew; false past the positions the budget allows.
    bool room(std::int64_t from, std::int64_t to) {
        const std::int64_t top = lo_ + static_cast<std::int64_t>(mass_.size()) - 1;
        if (from >= lo_ && to <= top) return true;
        std::int64_t new_lo = std::min(from, lo_), new_hi = std::max(to, top);
        const auto most = static_cast<std::int64_t>(budget_->positions());
        if (new_hi - new_lo + 1 > most) return false;
        const std::int64_t margin = std::min((new_hi - new_lo + 1) / 2, most - (new_hi - new_lo + 1));
        if (from < lo_) new_lo -= margin / (to > top ? 2 : 1);
        if (to > top) new_hi += margin / (from < lo_ ? 2 : 1);
        std::vector<double> grown(static_cast<std::size_t>(new_hi - new_lo + 1), 0.0);
        std::copy(mass_.begin(), mass_.end(), grown.begin() + (lo_ - new_lo));
        mass_.swap(grown);
        lo_ = new_lo;
        return true;
    }

    // One session from every series net in [a, b]: one pass over them for
    // each of the session's nets, so the inner loop is a plain a x + y.
    SeriesStatus play(std::int64_t a, std::int64_t b) {
        const std::int64_t low_net = g_.nets.front().ticks, high_net = g_.nets.back().ticks;
        const std::size_t span = static_cast<std::size_t>(b - a + 1);
        const double m = static_cast<double>(g_.nets.size());
        const double spread = static_cast<double>(span) + static_cast<double>(high_net - low_net);
        if (!budget_->spend(static_cast<double>(span) * m + 2 * spread) ||
            !room(a + low_net, b + high_net)) {
            return SeriesStatus::over_work;
        }
        moved_.assign(span + static_cast<std::size_t>(high_net - low_net), 0.0);
        const double* from = &at(a);
        for (const SessionNet& n : g_.nets) {
            double* to = moved_.data() + (n.ticks - low_net);
            const double c = n.chance;
            for (std::size_t i = 0; i < span; ++i) to[i] += c * from[i];
            if (!tick(static_cast<double>(span))) return SeriesStatus::stopped;
        }
        std::fill(&at(a), &at(a) + span, 0.0);
        double* base = &at(a + low_net);
        for (std::size_t i = 0; i < moved_.size(); ++i) {
            if (moved_[i] > kNegligible) base[i] += moved_[i];
        }
        return SeriesStatus::solved;
    }

    // The smallest net whose cumulative chance reaches each point; a sum
    // an ulp short of a point still reaches it.
    void points(std::int64_t lo, std::int64_t hi, std::int64_t* out) {
        double c = 0;
        int p = 0;
        for (std::int64_t x = lo; x <= hi && p < kPointCount; ++x) {
            c += at(x);
            while (p < kPointCount && c >= kPoints[p] - 1e-12) out[p++] = x * g_.step;
        }
        while (p < kPointCount) out[p++] = hi * g_.step;
    }

    // The clock is read every few microseconds of work, keep_going() asked
    // every 15 ms.
    bool tick(double work) { return !pacer_.due(work) || keep_going_(); }

    const Grid& g_;
    const long long sessions_;
    KeepGoing& keep_going_;
    SeriesBudget* budget_ = nullptr;
    std::int64_t lo_ = 0;  // the net of mass_[0]
    std::vector<double> mass_, moved_;
    chain_parts::Pacer pacer_{65536, std::chrono::milliseconds(15)};
};

}  // namespace series_detail

// The series' odds, within the budget (over_work as soon as it is past).
template <class KeepGoing>
SeriesOdds solve_series(const SeriesRules& rules, SeriesBudget& budget, KeepGoing&& keep_going) {
    const series_detail::Grid g = series_detail::grid_of(rules);
    series_detail::Series<std::remove_reference_t<KeepGoing>> s(g, rules.sessions, keep_going);
    return s.run(budget, true);
}

struct NeededBankroll {
    SeriesStatus status = SeriesStatus::solved;
    bool found = false;
    long long units = 0;  // the bankroll in base units
};

// The fewest base units of bankroll, from 0 to most_units, whose chance of
// ruin in percent is at most ruin_percent: a bisection on that chance,
// which never rises with the bankroll. A bankroll of j base units has the
// cover cover0 - j * unit_ticks (in ticks); rules.cover is not read.
template <class KeepGoing>
NeededBankroll solve_bankroll_needed(const SeriesRules& rules, double ruin_percent,
                                     long long most_units, std::int64_t cover0,
                                     std::int64_t unit_ticks, SeriesBudget& budget,
                                     KeepGoing&& keep_going) {
    using K = std::remove_reference_t<KeepGoing>;
    using series_detail::ceil_div;
    NeededBankroll out;
    if (ruin_percent >= 100) {
        out.found = true;  // even no bankroll at all
        return out;
    }
    // A bankroll that cannot start the first session is ruined at once;
    // one that covers every session's worst cannot be ruined.
    long long lo = cover0 > 0 ? ceil_div(cover0, unit_ticks) : 0;
    if (lo > most_units) return out;
    std::int64_t low_net = 0;
    for (const SessionNet& n : rules.nets) {
        if (n.chance > 0) low_net = std::min(low_net, n.ticks);
    }
    const std::int64_t safe_cover = (rules.sessions - 1) * low_net;
    long long hi = std::max<long long>(lo, ceil_div(cover0 - safe_cover, unit_ticks));
    const bool beyond = hi > most_units;
    if (beyond) hi = most_units;

    // The bisection's series share one budget: the search as a whole is
    // bounded as one series is.
    series_detail::Grid grid = series_detail::grid_of(rules);
    // Whether j base units keep the chance of ruin within ruin_percent.
    auto keeps = [&](long long units, bool& ok) {
        grid.cover = ceil_div(cover0 - static_cast<std::int64_t>(units) * unit_ticks, grid.step);
        series_detail::Series<K> s(grid, rules.sessions, keep_going);
        const SeriesOdds odds = s.run(budget, false, ruin_percent);
        ok = 100 * odds.ruined <= ruin_percent;
        return odds.status;
    };
    bool ok = true;
    if (beyond) {
        const SeriesStatus s = keeps(hi, ok);
        if (s != SeriesStatus::solved) {
            out.status = s;
            return out;
        }
        if (!ok) return out;  // none up to the limit will do
    }
    while (lo < hi) {
        const long long mid = lo + (hi - lo) / 2;
        const SeriesStatus s = keeps(mid, ok);
        if (s != SeriesStatus::solved) {
            out.status = s;
            return out;
        }
        if (ok) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    out.found = true;
    out.units = hi;
    return out;
}

}  // namespace trekline
