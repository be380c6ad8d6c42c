// The player's odds in full, read off the session chain: the odds from any
// point of a session, and as distributions (each ending's final balance,
// the largest stake placed, how long the session lasts). Plain C++: no
// Python here.
//
// The chance of each ending and the lasting curve come from passes that
// push the chance of each state forward one spin at a time, until less
// than 1e-13 of it is still playing. The largest stake is solved on the
// chain's strongly connected components: the chance that a stake of at
// least s is ever placed is one hitting probability per stake s, and with
// each component's states eliminated in the order of their stakes, the
// smallest first, one elimination serves every s. Where the levels fit
// the start, session_levels_distribution.hpp does the same on them; the
// hash chain here takes the rest.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "distribution_parts.hpp"
#include "session_chain.hpp"
#include "session_levels_distribution.hpp"

namespace trekline {

using session_detail::Key;

// The session replayed from its first spin, one spin at a time as a caller
// reads them: the keys it reaches are the chain's own (the same rules and
// limit), so a solve can start from where it stands.
class Replay {
public:
    Replay(const SessionRules& rules, std::size_t state_limit)
        : rules_(rules), chain_(rules_, 0.5, state_limit, no_stop_), at_(chain_.first()) {}
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Whether the session plays its next spin (spins() + 1).
    bool plays() const { return chain_.plays(at_); }
    // That spin, won or lost; only while plays().
    void play(bool won) {
        at_ = chain_.after(at_, won);
        ++spins_;
    }
    const Key& at() const { return at_; }
    std::size_t spins() const { return spins_; }

private:
    struct NoStop {
        bool operator()() const { return true; }
    };
    SessionRules rules_;  // the chain keeps a reference
    NoStop no_stop_;
    session_detail::Chain<NoStop> chain_;
    Key at_;
    std::size_t spins_ = 0;
};

// The state a list of spins played leaves: spin 1 is the session's first.
struct PlayedPoint {
    Key key;
    std::size_t refused_spin = 0;  // the first spin the session could not have played, else 0
    bool stopped = false;          // keep_going() said no
};

// keep_going() is asked every million spins or so (some 20 ms).
template <class KeepGoing>
PlayedPoint replay(const SessionRules& rules, std::size_t state_limit,
                   const std::vector<bool>& played, KeepGoing& keep_going) {
    Replay r(rules, state_limit);
    PlayedPoint at{r.at()};
    for (std::size_t t = 0; t < played.size(); ++t) {
        if ((t & 0xFFFFF) == 0xFFFFF && !keep_going()) {
            at.stopped = true;
            return at;
        }
        if (!r.plays()) {
            at.refused_spin = t + 1;
            return at;
        }
        r.play(played[t]);
    }
    at.key = r.at();
    return at;
}

struct PlayedOdds {
    SessionOdds odds;
    std::size_t refused_spin = 0;
};

// solve_session_odds from a state of the session (a Replay's): the labels
// are the final ones, "net" counts from the session's start, spins and
// staked only the rest.
template <class KeepGoing>
SessionOdds solve_session_odds_from(const SessionRules& rules, double win_probability,
                                    const Key& start, std::size_t state_limit,
                                    KeepGoing&& keep_going) {
    using K = std::remove_reference_t<KeepGoing>;
    session_detail::Chain<K> chain(rules, win_probability, state_limit, keep_going);
    SessionOdds odds = odds_from<K>(chain, rules, win_probability, state_limit, keep_going, start);
    odds.net += start.balance - rules.initial_balance;
    return odds;
}

// The same from the state the spins played leave.
template <class KeepGoing>
PlayedOdds solve_session_odds_after(const SessionRules& rules, double win_probability,
                                    const std::vector<bool>& played, std::size_t state_limit,
                                    KeepGoing&& keep_going) {
    PlayedOdds out;
    const PlayedPoint at = replay(rules, state_limit, played, keep_going);
    out.refused_spin = at.refused_spin;
    if (at.stopped) out.odds.status = ChainStatus::stopped;
    if (at.refused_spin || at.stopped) return out;
    out.odds = solve_session_odds_from(rules, win_probability, at.key, state_limit, keep_going);
    return out;
}

namespace distribution_detail {

using session_detail::Target;
using session_detail::Zeroed;

// The stops of a chain as it is built: each distinct (label, balance) is
// one ending.
class Endings final : public session_detail::StopSink {
public:
    chain_parts::Array<SessionEnding> list;
    // 2 i + b: the ending of state i's branch b, + 1; 0 (or past the end)
    // where it does not stop.
    chain_parts::Array<std::int32_t> of;

    void stop(std::size_t i, int b, Outcome label, double balance) override {
        const auto key = std::make_pair(session_detail::bits(balance), static_cast<int>(label));
        auto [at, added] = index_.try_emplace(key, static_cast<std::int32_t>(list.size()));
        if (added) list.push_back({label, balance, 0});
        if (2 * i + 2 > of.size()) of.resize(2 * i + 2, 0);
        of[2 * i + static_cast<std::size_t>(b)] = at->second + 1;
    }

private:
    using Place = std::pair<std::uint64_t, int>;
    std::map<Place, std::int32_t, std::less<Place>, chain_parts::Counted<std::pair<const Place, std::int32_t>>> index_;
};

template <class Chain, class KeepGoing>
class Distribution {
public:
    Distribution(const Chain& chain, Endings& endings, std::size_t state_limit, KeepGoing& keep_going)
        : c_(chain), e_(endings), n_(chain.size()), keep_going_(keep_going),
          work_left_(kWorkPerState * budget_states(std::max<std::size_t>(state_limit, 1))),
          byte_budget_(chain_parts::kBytesPerState * budget_states(std::max<std::size_t>(state_limit, 1))),
          max_kept_(kKeptPerState * budget_state_count(std::max<std::size_t>(state_limit, 1))) {
        p_[0] = chain.chance(0);
        p_[1] = chain.chance(1);
    }

    // The endings' chances and the lasting curve; false when stopped or over
    // the work allowed (over_work_ then).
    bool passes(std::vector<double>& lasting) {
        chain_parts::Meter::Use counted(meter_);
        // Each branch as one position: a state's, or n + its ending's,
        // where its chance gathers; branches of no chance are left out.
        const int branches = (p_[0] != 0) + (p_[1] != 0);
        const double p[2] = {p_[0] != 0 ? p_[0] : p_[1], p_[1]};
        const std::size_t ends = e_.list.size();
        Zeroed<std::uint32_t> to(static_cast<std::size_t>(branches) * n_);
        for (std::size_t i = 0; i < n_; ++i) {
            int k = 0;
            for (int b = 0; b < 2; ++b) {
                if (p_[b] == 0) continue;
                const Target t = c_.to(i, b);
                to[static_cast<std::size_t>(branches) * i + static_cast<std::size_t>(k++)] = static_cast<std::uint32_t>(
                    t >= 0 ? static_cast<std::size_t>(t)
                           : n_ + static_cast<std::size_t>(e_.of[2 * i + static_cast<std::size_t>(b)] - 1));
            }
        }
        Zeroed<double> now(n_ + ends), next(n_ + ends);
        now[0] = 1;
        double alive = 1;
        bool curve = true;
        for (;;) {
            if (curve) curve = extend_lasting(lasting, alive);
            if (alive < kDrained) break;
            // A state's pass is two units: its writes are scattered.
            if (!spend(2.0 * static_cast<double>(n_))) return false;
            ++passes_;
            for (std::size_t from = 0; from < n_; from += kBlock) {
                if (!tick(2.0 * kBlock)) return false;
                if (branches == 2) {
                    pass<2>(&now[0], &next[0], &to[0], p, from, std::min(n_, from + kBlock));
                } else {
                    pass<1>(&now[0], &next[0], &to[0], p, from, std::min(n_, from + kBlock));
                }
            }
            alive = 0;
            for (std::size_t i = 0; i < n_; ++i) alive += next[i];
            // What stopped stays with its ending.
            for (std::size_t k = n_; k < n_ + ends; ++k) {
                next[k] += now[k];
                now[k] = 0;
            }
            now.swap(next);
        }
        for (std::size_t k = 0; k < ends; ++k) e_.list[k].chance = now[n_ + k];
        return true;
    }

    // The largest stake's chances, by stake; stopped as passes().
    ChainStatus largest(std::vector<StakeChance>& out) {
        chain_parts::Meter::Use counted(meter_);
        ranks();
        // kept_[i][k]: the chance from state i that a stake of at least
        // stakes_[rank_[i] + 1 + k] is placed, for the ranks up to the
        // highest that i can reach (below them it is 1, above 0); kept
        // until the states that lead to i are solved.
        const ChainStatus s = components();
        if (s != ChainStatus::solved) return s;
        const std::uint32_t top = reach_[0];
        chain_parts::Array<double> at_least(stakes_.size() + 1, 0.0);
        for (std::uint32_t r = 0; r <= top; ++r) at_least[r] = hit(0, r);
        stake_chances(stakes_, std::move(at_least), top, out);
        return ChainStatus::solved;
    }

    bool over_work() const { return over_work_; }
    std::size_t passes_done() const { return passes_; }
    std::size_t entries() const { return peak_kept_; }

private:
    static constexpr std::size_t kBlock = 16384;

    // One spin of states [from, to_end): their chance moves on, to the
    // states or the endings that follow. No branch on the chances: most
    // would be mispredicted.
    template <int kBranches>
    static void pass(double* now, double* next, const std::uint32_t* to, const double* p,
                     std::size_t from, std::size_t to_end) {
        for (std::size_t i = from; i < to_end; ++i) {
            const double m = now[i] > kNegligible ? now[i] : 0.0;
            now[i] = 0;
            for (int k = 0; k < kBranches; ++k) next[to[kBranches * i + static_cast<std::size_t>(k)]] += p[k] * m;
        }
    }

    // The clock is read every few microseconds of work (units as spend()'s),
    // keep_going() asked every 15 ms, with this solve's bytes told to the
    // budget the solves at once share (the chain's are told by the chain).
    bool tick(double work) {
        if (!pacer_.due(work)) return true;
        const std::size_t held = meter_.held();
        share_.set(held);
        if (static_cast<double>(share_.others() + held) > byte_budget_) {
            over_work_ = true;
            return false;
        }
        return keep_going_();
    }

    bool spend(double work) {
        work_left_ -= work;
        if (work_left_ >= 0) return true;
        over_work_ = true;
        return false;
    }

    // Each state's stake as a rank among the chain's distinct stakes.
    void ranks() {
        for (std::size_t i = 0; i < n_; ++i) stakes_.push_back(c_.stake(i));
        std::sort(stakes_.begin(), stakes_.end());
        stakes_.erase(std::unique(stakes_.begin(), stakes_.end()), stakes_.end());
        Zeroed<std::uint32_t>(n_).swap(rank_);
        for (std::size_t i = 0; i < n_; ++i) {
            rank_[i] = static_cast<std::uint32_t>(
                std::lower_bound(stakes_.begin(), stakes_.end(), c_.stake(i)) - stakes_.begin());
        }
    }

    // Tarjan's components, each solved as it is found: all it leads to is
    // solved by then.
    ChainStatus components() {
        Zeroed<std::uint32_t>(n_).swap(reach_);
        kept_.clear();
        kept_.resize(n_);
        Zeroed<std::uint32_t>(n_).swap(consumers_);
        for (std::size_t i = 0; i < n_; ++i) {
            for (int b = 0; b < 2; ++b) {
                const Target t = c_.to(i, b);
                if (p_[b] != 0 && t >= 0) ++consumers_[static_cast<std::size_t>(t)];
            }
        }
        Zeroed<std::int32_t>(n_).swap(local_);
        ChainStatus s = ChainStatus::solved;
        chain_parts::Array<std::uint32_t> members;
        const bool done = chain_parts::strong_components<chain_parts::Array<std::uint32_t>>(
            n_, 0,
            [&](std::uint32_t v, int b) -> long long { return p_[b] == 0 ? -1 : c_.to(v, b); },
            [&](const chain_parts::Array<std::uint32_t>& found) {
                members = found;
                s = solve(members);
                return s == ChainStatus::solved;
            },
            [&] { return tick(1); });
        if (!done && s == ChainStatus::solved) return ChainStatus::stopped;
        return s;
    }

    // members in the order less gives, ties as they came: a stable sort
    // without std::stable_sort's own buffer, which would escape the meter.
    template <class Less>
    void stable_by(chain_parts::Array<std::uint32_t>& members, const Less& less) {
        order_.resize(members.size());
        std::iota(order_.begin(), order_.end(), 0u);
        std::sort(order_.begin(), order_.end(), [&](std::uint32_t i, std::uint32_t j) {
            if (less(members[i], members[j])) return true;
            return !less(members[j], members[i]) && i < j;
        });
        sorted_.clear();
        for (std::uint32_t i : order_) sorted_.push_back(members[i]);
        members.swap(sorted_);
    }

    // The chance that a stake of rank r or more is placed from state w.
    double hit(std::uint32_t w, std::uint32_t r) const {
        if (r <= rank_[w]) return 1;
        if (r > reach_[w]) return 0;
        return kept_[w][r - rank_[w] - 1];
    }

    // One component: for each rank r above its smallest, x_i(r) = 1 where
    // state i's stake has rank r or more, else the chance-weighted x of
    // what follows. Eliminated by rank, smallest first, a state's row is
    // only needed for the ranks above its own, where every state eliminated
    // before it is unknown too: so one elimination serves all ranks.
    ChainStatus solve(chain_parts::Array<std::uint32_t>& members) {
        const std::size_t m = members.size();
        if (m == 1) return solve_one(members[0]);
        // The state order Tarjan's gives within a rank: the deepest first.
        const auto by_rank = [&](std::uint32_t a, std::uint32_t b) {
            return rank_[a] != rank_[b] ? rank_[a] < rank_[b] : c_.counter(a) > c_.counter(b);
        };
        if (!std::is_sorted(members.begin(), members.end(), by_rank)) stable_by(members, by_rank);
        std::uint32_t low_rank = rank_[members[0]], top = low_rank;
        for (std::uint32_t v : members) {
            top = std::max(top, rank_[v]);
            for (int b = 0; b < 2; ++b) {
                if (p_[b] == 0) continue;
                const Target t = c_.to(v, b);
                if (t >= 0 && local_[static_cast<std::size_t>(t)] == 0) top = std::max(top, reach_[static_cast<std::size_t>(t)]);
            }
        }
        for (std::size_t i = 0; i < m; ++i) local_[members[i]] = static_cast<std::int32_t>(i + 1);
        // Ranks low_rank + 1 .. top, width of them.
        const std::size_t width = top - low_rank;
        const bool leaves = fill(members, low_rank, width);
        if (!leaves) return ChainStatus::never_ends;
        if (!spend(static_cast<double>(m) * (static_cast<double>(width) + 2))) return ChainStatus::over_work;
        const ChainStatus s = system_.solve([&](double w) { return spend(w); }, [&](double w) { return tick(w); });
        if (s != ChainStatus::solved) return s;
        // Kept for the components that lead here: the ranks above each
        // state's own, up to the component's reach.
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t v = members[i];
            for (int b = 0; b < 2; ++b) {
                const Target t = c_.to(v, b);
                if (p_[b] != 0 && t >= 0 && local_[static_cast<std::size_t>(t)] != 0) --consumers_[static_cast<std::size_t>(t)];
            }
        }
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t v = members[i];
            reach_[v] = top;
            if (!keep(v, system_.x(i) + (rank_[v] - low_rank))) return ChainStatus::over_work;
        }
        for (std::uint32_t v : members) release_after(v);
        for (std::uint32_t v : members) local_[v] = 0;
        return ChainStatus::solved;
    }

    // The component's rows over the ranks low_rank + 1 on, width of them;
    // whether any of its passes leaves it.
    bool fill(const chain_parts::Array<std::uint32_t>& members, std::uint32_t low_rank, std::size_t width) {
        bool leaves = false;
        system_.reset(members.size(), width);
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::uint32_t v = members[i];
            system_.set_own(i, rank_[v] - low_rank);
            for (int b = 0; b < 2; ++b) {
                if (p_[b] == 0) continue;
                const Target t = c_.to(v, b);
                if (t < 0) {
                    leaves = true;  // a stop places no further stake
                    continue;
                }
                const auto w = static_cast<std::uint32_t>(t);
                if (local_[w] == 0) {
                    leaves = true;
                    double* rhs = system_.rhs(i);
                    for (std::size_t k = 0; k < width; ++k) rhs[k] += p_[b] * hit(w, low_rank + 1 + static_cast<std::uint32_t>(k));
                    continue;
                }
                system_.add(i, local_[w] - 1, p_[b]);
            }
        }
        return leaves;
    }

    // A component of one state (every one in the aggressive mode): the same
    // figures as the elimination, without its rows.
    ChainStatus solve_one(std::uint32_t v) {
        double self = 0, pw[2];
        std::uint32_t w[2], top = rank_[v];
        int k = 0;
        for (int b = 0; b < 2; ++b) {
            if (p_[b] == 0) continue;
            const Target t = c_.to(v, b);
            if (t == static_cast<Target>(v)) {
                self += p_[b];
            } else if (t >= 0) {  // a stop places no further stake
                w[k] = static_cast<std::uint32_t>(t);
                pw[k++] = p_[b];
                top = std::max(top, reach_[w[k - 1]]);
            }
        }
        if (!chain_parts::escapes(self)) return ChainStatus::never_ends;
        if (!spend(2.0 * (top - rank_[v]) + 2)) return ChainStatus::over_work;
        const double scale = 1 / (1 - self);
        if (self != 0) --consumers_[v];
        chain_parts::Array<double>& x = x_;
        x.clear();
        for (std::uint32_t r = rank_[v] + 1; r <= top; ++r) {
            double sum = 0;
            for (int j = 0; j < k; ++j) sum += pw[j] * hit(w[j], r);
            x.push_back(self != 0 ? sum * scale : sum);
        }
        reach_[v] = top;
        if (!keep(v, x.data())) return ChainStatus::over_work;
        release_after(v);
        return ChainStatus::solved;
    }

    // State v's figures for the ranks above its own, from `from`, while
    // states not yet solved lead to it (and always for the start).
    bool keep(std::uint32_t v, const double* from) {
        const std::size_t count = reach_[v] - rank_[v];
        if (count == 0 || (consumers_[v] == 0 && v != 0)) return true;
        kept_count_ += count;
        peak_kept_ = std::max(peak_kept_, kept_count_);
        if (kept_count_ > max_kept_) {
            over_work_ = true;
            return false;
        }
        kept_[v].assign(from, from + count);
        return true;
    }

    // Once v is solved, the states it leads to have one consumer less.
    void release_after(std::uint32_t v) {
        for (int b = 0; b < 2; ++b) {
            const Target t = c_.to(v, b);
            if (p_[b] == 0 || t < 0 || t == static_cast<Target>(v)) continue;
            const auto w = static_cast<std::uint32_t>(t);
            if (local_[w] != 0) continue;  // within v's own component
            if (--consumers_[w] == 0 && w != 0 && !kept_[w].empty()) {
                kept_count_ -= reach_[w] - rank_[w];
                chain_parts::Array<double>().swap(kept_[w]);
            }
        }
    }

    // Counts every array below; declared first, so it outlives them.
    chain_parts::Meter meter_;
    const Chain& c_;
    Endings& e_;
    const std::size_t n_;
    KeepGoing& keep_going_;
    double p_[2];
    double work_left_;
    const double byte_budget_;
    chain_parts::SharedBytes share_;
    bool over_work_ = false;
    std::size_t passes_ = 0;
    chain_parts::Pacer pacer_{4096, std::chrono::milliseconds(15)};
    chain_parts::Array<double> stakes_;  // distinct, ascending
    Zeroed<std::uint32_t> rank_, reach_;
    Zeroed<std::uint32_t> consumers_;  // edges from states not yet solved
    chain_parts::Array<chain_parts::Array<double>> kept_;
    std::size_t kept_count_ = 0, peak_kept_ = 0, max_kept_;
    Zeroed<std::int32_t> local_;
    chain_parts::Array<double> x_;
    chain_parts::Array<std::uint32_t> order_, sorted_;
    RankSystem system_;  // kept from one component to the next: most are one state
};

}  // namespace distribution_detail

// The distributions of the rest of the session from a state of it (a
// Replay's): state_limit bounds the chain's states as for the odds, and
// the work of the passes and of the largest stake's solve to
// kWorkPerState units a state it allows.
template <class KeepGoing>
SessionDistribution solve_session_distribution_from(const SessionRules& rules,
                                                    double win_probability, const Key& start,
                                                    std::size_t state_limit,
                                                    KeepGoing&& keep_going) {
    using K = std::remove_reference_t<KeepGoing>;
    using Chain = session_detail::Chain<K>;
    Chain chain(rules, win_probability, state_limit, keep_going);
    SessionDistribution out;
    if (!chain.plays(start)) {
        out.endings.push_back({chain.label(start), start.balance, 1});
        out.largest.push_back({0, 1});
        out.lasting.push_back(0);
        return out;
    }
    {
        levels_detail::LevelDistribution<K> levels(rules, win_probability, state_limit, keep_going, chain);
        if (auto d = levels.run(start)) return *std::move(d);
    }
    // The levels count the same states at a fraction of the hash chain's
    // cost: a chain over the limit is refused before it is built.
    std::size_t states = 0;
    double passes = 0;
    const double budget = distribution_detail::kWorkPerState * budget_states(std::max<std::size_t>(state_limit, 1));
    out.status = refused_by_levels<K>(chain, rules, win_probability, state_limit, keep_going, start,
                                      states, passes, budget, 2 * distribution_detail::kDrained);
    if (out.status != ChainStatus::solved) return out;
    distribution_detail::Endings endings;
    out.status = chain.build(start, endings);
    out.states = chain.size();
    if (out.status != ChainStatus::solved) return out;
    distribution_detail::Distribution<Chain, K> d(chain, endings, state_limit, keep_going);
    out.status = d.largest(out.largest);
    if (out.status == ChainStatus::solved && !d.passes(out.lasting)) out.status = ChainStatus::stopped;
    out.passes = d.passes_done();
    if (d.over_work()) out.status = ChainStatus::over_work;
    if (out.status != ChainStatus::solved) return out;
    out.endings.assign(endings.list.begin(), endings.list.end());
    return out;
}

// The same from the state the spins played leave.
template <class KeepGoing>
SessionDistribution solve_session_distribution(const SessionRules& rules, double win_probability,
                                               const std::vector<bool>& played,
                                               std::size_t state_limit, KeepGoing&& keep_going) {
    const PlayedPoint at = replay(rules, state_limit, played, keep_going);
    if (at.refused_spin || at.stopped) {
        SessionDistribution out;
        out.refused_spin = at.refused_spin;
        if (at.stopped) out.status = ChainStatus::stopped;
        return out;
    }
    return solve_session_distribution_from(rules, win_probability, at.key, state_limit,
                                           keep_going);
}

}  // namespace trekline
