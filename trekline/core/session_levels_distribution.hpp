// The session's distributions (endings, largest stake, lasting curve) on
// the levels and templates of session_levels.hpp. Plain C++: no Python here.
//
// A level holds a prefix of the template's states taken by rising need, so
// the chain's states lie level after level in one flat array, each level's
// in that order: the passes push each state's chance one spin on with no
// index but the template's. The levels are passed from the highest down,
// so what a pass lifts into a higher level's start waits there for the
// next spin: one array of chances serves. What stops is gathered each spin
// in the level's fringe, the places past its count its states reach, each
// with its ending. The largest stake is solved level by level from the
// highest down, as the odds are, each level's start keeping its figures
// for the levels below.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "distribution_parts.hpp"
#include "session_chain.hpp"

namespace trekline::levels_detail {

template <class KeepGoing>
class LevelDistribution {
public:
    using Chain = session_detail::Chain<KeepGoing>;

    LevelDistribution(const SessionRules& rules, double win, std::size_t limit, KeepGoing& keep_going,
                      const Chain& chain)
        : l_(rules, win, limit, keep_going, chain),
          work_left_(distribution_detail::kWorkPerState * budget_states(std::max<std::size_t>(limit, 1))),
          negligible_(distribution_detail::negligible_within(work_left_)),
          max_kept_(distribution_detail::kKeptPerState * budget_state_count(std::max<std::size_t>(limit, 1))) {}

    // The distributions from start (a state that plays), or nothing where
    // the levels do not fit it and the general solver must take it.
    std::optional<SessionDistribution> run(const Key& start) {
        if (!l_.fits(start)) return std::nullopt;
        chain_parts::Meter::Use counted(l_.meter_);  // the levels' and this solve's arrays, on one meter
        SessionDistribution out;
        ChainStatus s = prepare(out.states);
        if (l_.misfit_) return std::nullopt;
        if (s != ChainStatus::solved) {
            out.status = s;
            out.states = 0;  // refused before the chain is laid out, as the general path is
            return out;
        }
        if (!lay_out()) return std::nullopt;
        double kept_for_passes = 0;
        s = prepare_passes() ? passes_of_the_lowest_levels(out.states, kept_for_passes) : ChainStatus::stopped;
        // The largest stake's solve may not take what the passes will need.
        work_left_ -= kept_for_passes;
        if (s == ChainStatus::solved) s = largest(out.largest);
        work_left_ += kept_for_passes;
        if (s == ChainStatus::solved) s = passes(out.lasting, out.states, out.passes);
        if (over_work_ || over_shared_ || l_.over_shared_) s = ChainStatus::over_work;
        out.status = s;
        if (s == ChainStatus::solved) out.endings.assign(ends_.begin(), ends_.end());
        return out;
    }

private:
    static constexpr std::uint32_t kNo = 0xFFFFFFFFu;       // no such place, or no branch
    static constexpr std::uint32_t kOut = 0x7FFFFFFFu;      // a state no level holds
    // The lowest levels' bound on the passes: over an eighth of the states
    // at most, and only where the work allows fewer than 32 times the
    // passes of the start's level (a curve many levels long).
    static constexpr std::size_t kLowestShare = 8;
    static constexpr double kLowestWorthIt = 32;
    // Hops counted from level to level above the lowest ones; more hops
    // count smaller rises only. Base unit 0.1, balance 400, goal 150, loss
    // 200, rounds of 10 is told over the work with 128, not with 64 or 256.
    static constexpr long long kHops = 128;

    // The template, its components and the levels, and the bound on the
    // passes the start's level alone needs (as the general path asks).
    ChainStatus prepare(std::size_t& states) {
        using distribution_detail::kDrained;
        if (l_.limit_ < 1) return ChainStatus::over_limit;
        ChainStatus s = l_.build_template();
        if (s == ChainStatus::solved && !l_.misfit_) s = l_.find_components();
        if (s == ChainStatus::solved && !l_.misfit_) s = l_.find_levels(states);
        if (s != ChainStatus::solved || l_.misfit_ || l_.start_ != l_.root_ || states == 0) return s;
        l_.set_passes(work_left_, 2 * kDrained);
        const double most = 1.01 * work_left_ / (2.0 * static_cast<double>(states)) + 2;
        double passes = 0;
        s = l_.passes_within_the_start_level(passes, most);
        if (s == ChainStatus::solved && passes >= most) return ChainStatus::over_work;
        start_level_passes_ = passes;
        return s;
    }

    // ---- the layout ----

    // The template's states by rising need, the levels' references, counts
    // and places in the flat array. False where the start lies past its
    // level's count (a start its level's round start could not reach) or
    // an exit's balance is not its rise: neither is ever seen, and the
    // general path takes them.
    bool lay_out() {
        const std::size_t n = l_.rel_.size();
        for (std::uint32_t v = 0; v < n; ++v) {
            if (l_.expanded_[v]) held_.push_back(v);
        }
        // Ties in template order; std::sort, since stable_sort's buffer would escape the meter.
        std::sort(held_.begin(), held_.end(), [&](std::uint32_t a, std::uint32_t b) {
            return l_.need_[a] != l_.need_[b] ? l_.need_[a] < l_.need_[b] : a < b;
        });
        pos_.assign(n, kOut);
        for (std::size_t i = 0; i < held_.size(); ++i) pos_[held_[i]] = static_cast<std::uint32_t>(i);
        for (long long place = 0; place <= l_.top_place_; ++place) {
            if (!l_.is_level(place)) continue;
            const long long reference = l_.base_ + place * l_.step_;
            ref_.push_back(reference);
            off_.push_back(total_);
            count_.push_back(static_cast<std::uint32_t>(
                std::upper_bound(l_.needs_.begin(), l_.needs_.end(), reference) - l_.needs_.begin()));
            total_ += count_.back();
        }
        ranks();
        return pos_[l_.start_] < count_[0] && exits_rise_to_their_balance();
    }

    // Every pass through an exit ends its round at the balance the exit
    // rises to: a stop there is the exit's, whatever state it left.
    bool exits_rise_to_their_balance() const {
        for (std::uint32_t v : held_) {
            for (int b = 0; b < 2; ++b) {
                const std::int32_t t = l_.to_[v][b];
                if (l_.p_[b] == 0 || t >= 0) continue;
                const long long after = l_.balances_[l_.money_at_[v][1 + static_cast<std::size_t>(b)]];
                if (after != l_.exit_rise_[static_cast<std::size_t>(-1 - t)]) return false;
            }
        }
        return true;
    }

    // Each held state's stake as a rank among their distinct stakes.
    void ranks() {
        for (std::uint32_t v : held_) stakes_.push_back(money(l_.rel_[v].bet));
        std::sort(stakes_.begin(), stakes_.end());
        stakes_.erase(std::unique(stakes_.begin(), stakes_.end()), stakes_.end());
        srank_.assign(l_.rel_.size(), 0);
        for (std::uint32_t v : held_) {
            srank_[v] = static_cast<std::uint32_t>(
                std::lower_bound(stakes_.begin(), stakes_.end(), money(l_.rel_[v].bet)) - stakes_.begin());
        }
    }

    // The level of a reference, else kNo (at the target or above).
    std::uint32_t level_of(long long reference) const {
        if (reference > l_.cap_) return kNo;
        const long long place = (reference - l_.base_) / l_.step_;
        return l_.is_level(place) ? static_cast<std::uint32_t>(l_.rank(place)) : kNo;
    }

    // Whether level h holds template state t: by need, or in the start's
    // own level, by what the start reaches.
    bool present(std::size_t t, std::size_t h) const {
        if (h == 0 && l_.partial_) return l_.reached_[t] != 0;
        return pos_[t] < count_[h];
    }

    // The level a pass from level h through exit e enters, where it holds
    // its start, else kNo (a stop).
    std::uint32_t entered(std::size_t h, std::uint32_t e) const {
        const std::uint32_t higher = level_of(ref_[h] + l_.exit_rise_[e]);
        return higher != kNo && present(l_.root_, higher) ? higher : kNo;
    }

    // ---- the largest stake ----

    // What a branch leads to: its chance of a stake of each rank or more.
    struct Source {
        const double* x = nullptr;  // the ranks rank + 1 .. reach
        std::uint32_t rank = 0, reach = 0;
        bool plays = false;  // false: a stop, which places no further stake
        double at(std::uint32_t r) const {
            if (!plays) return 0;
            if (r <= rank) return 1;
            return r > reach ? 0 : x[r - rank - 1];
        }
    };

    // Branch b of template state v in level h, as solved so far; in_level
    // is where it stays in the level (-1 elsewhere).
    Source source(std::uint32_t v, int b, std::size_t h, long long& in_level) const {
        in_level = -1;
        const std::int32_t t = l_.to_[v][b];
        if (t >= 0) {
            const auto w = static_cast<std::size_t>(t);
            if (!present(w, h)) return {};
            in_level = t;
            return {xbuf_.data() + xoff_[w], srank_[w], reach_[w], true};
        }
        const std::uint32_t higher = entered(h, static_cast<std::uint32_t>(-1 - t));
        if (higher == kNo) return {};
        return {kept_.data() + kept_off_[higher], srank_[l_.root_], kept_reach_[higher], true};
    }

    ChainStatus largest(std::vector<StakeChance>& out) {
        const std::size_t levels = ref_.size();
        reach_.assign(l_.rel_.size(), 0);
        xoff_.assign(l_.rel_.size(), 0);
        kept_off_.assign(levels, 0);
        kept_reach_.assign(levels, 0);
        local_.assign(l_.rel_.size(), -1);
        for (std::size_t h = levels; h-- > 0;) {
            xbuf_.clear();
            const ChainStatus s = stakes_of_level(h);
            if (s != ChainStatus::solved) return s;
            if (h == 0) break;
            kept_off_[h] = kept_.size();
            const std::uint32_t root = l_.root_;  // each level's start
            if (present(root, h)) {
                kept_reach_[h] = reach_[root];
                const double* x = xbuf_.data() + xoff_[root];
                kept_.insert(kept_.end(), x, x + (reach_[root] - srank_[root]));
            }
            if (kept_.size() > max_kept_) return over();
        }
        const std::uint32_t v = l_.start_, top = reach_[v];
        chain_parts::Array<double> at_least(stakes_.size() + 1, 0.0);
        const Source start{xbuf_.data() + xoff_[v], srank_[v], top, true};
        for (std::uint32_t r = 0; r <= top; ++r) at_least[r] = start.at(r);
        distribution_detail::stake_chances(stakes_, std::move(at_least), top, out);
        return ChainStatus::solved;
    }

    // Level h's states, component by component in the template's order.
    ChainStatus stakes_of_level(std::size_t h) {
        chain_parts::Array<std::uint32_t>& members = members_;
        for (std::size_t c = 0; c + 1 < l_.comp_begin_.size(); ++c) {
            members.clear();
            for (std::uint32_t i = l_.comp_begin_[c]; i < l_.comp_begin_[c + 1]; ++i) {
                if (present(l_.order_[i], h)) members.push_back(l_.order_[i]);
            }
            if (members.empty()) continue;
            const ChainStatus s = members.size() == 1 ? stake_of_one(members[0], h)
                                                      : stakes_of_many(static_cast<std::uint32_t>(c), h);
            if (s != ChainStatus::solved) return s;
            if (!tick(members.size())) return ChainStatus::stopped;
        }
        return ChainStatus::solved;
    }

    // A component of one state: the general path's figures without rows.
    ChainStatus stake_of_one(std::uint32_t v, std::size_t h) {
        double self = 0, pw[2];
        Source w[2];
        std::uint32_t top = srank_[v];
        int k = 0;
        for (int b = 0; b < 2; ++b) {
            if (l_.p_[b] == 0) continue;
            long long in_level;
            const Source s = source(v, b, h, in_level);
            if (in_level == static_cast<long long>(v)) {
                self += l_.p_[b];
            } else if (s.plays) {
                w[k] = s;
                pw[k++] = l_.p_[b];
                top = std::max(top, s.reach);
            }
        }
        if (!chain_parts::escapes(self)) return ChainStatus::never_ends;
        if (!spend(2.0 * (top - srank_[v]) + 2)) return over();
        const double scale = 1 / (1 - self);
        // Into a buffer of its own first: the sources point into xbuf_.
        one_.clear();
        for (std::uint32_t r = srank_[v] + 1; r <= top; ++r) {
            double sum = 0;
            for (int j = 0; j < k; ++j) sum += pw[j] * w[j].at(r);
            one_.push_back(self != 0 ? sum * scale : sum);
        }
        reach_[v] = top;
        xoff_[v] = xbuf_.size();
        xbuf_.insert(xbuf_.end(), one_.begin(), one_.end());
        return ChainStatus::solved;
    }

    // Component c's states in level h (members_), eliminated by rank; the
    // elimination is kept while the levels below hold the same states of
    // it (their count tells), as the odds keep theirs.
    ChainStatus stakes_of_many(std::uint32_t c, std::size_t h) {
        chain_parts::Array<std::uint32_t>& members = members_;
        const auto by_rank = [&](std::uint32_t a, std::uint32_t b) {
            if (srank_[a] != srank_[b]) return srank_[a] < srank_[b];
            if (l_.rel_[a].counter != l_.rel_[b].counter) return l_.rel_[a].counter > l_.rel_[b].counter;
            return a < b;  // members come in template order: as a stable sort leaves them
        };
        std::sort(members.begin(), members.end(), by_rank);
        for (std::size_t i = 0; i < members.size(); ++i) local_[members[i]] = static_cast<std::int32_t>(i);
        const std::uint32_t low = srank_[members[0]];
        std::uint32_t top = low;
        for (std::uint32_t v : members) {
            top = std::max(top, srank_[v]);
            for (int b = 0; b < 2; ++b) {
                long long in_level;
                const Source s = l_.p_[b] == 0 ? Source{} : source(v, b, h, in_level);
                if (s.plays && !(in_level >= 0 && l_.comp_of_[static_cast<std::size_t>(in_level)] == c)) {
                    top = std::max(top, s.reach);
                }
            }
        }
        const std::uint32_t at = l_.pattern_of_[c];
        if (systems_.size() < l_.patterns_.size()) systems_.resize(l_.patterns_.size()), kept_for_.resize(l_.patterns_.size(), 0);
        const bool again = kept_for_[at] == members.size() && !(h == 0 && l_.partial_);
        kept_for_[at] = 0;
        const ChainStatus s = fill_system(c, h, low, top, systems_[at], again);
        for (std::uint32_t v : members) local_[v] = -1;
        if (s != ChainStatus::solved) return s;
        kept_for_[at] = members.size();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::uint32_t v = members[i];
            reach_[v] = top;
            xoff_[v] = xbuf_.size();
            const double* x = systems_[at].x(i) + (srank_[v] - low);
            xbuf_.insert(xbuf_.end(), x, x + (top - srank_[v]));
        }
        return ChainStatus::solved;
    }

    // The rows of members_ over the ranks low + 1 .. top (again: the
    // system's own, kept), and their solve.
    ChainStatus fill_system(std::uint32_t c, std::size_t h, std::uint32_t low, std::uint32_t top,
                            distribution_detail::RankSystem& system, bool again) {
        const chain_parts::Array<std::uint32_t>& members = members_;
        const std::size_t m = members.size(), width = top - low;
        if (again) {
            system.again(width);
        } else {
            system.reset(m, width);
        }
        bool leaves = false;
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t v = members[i];
            system.set_own(i, srank_[v] - low);
            for (int b = 0; b < 2; ++b) {
                if (l_.p_[b] == 0) continue;
                long long in_level;
                const Source s = source(v, b, h, in_level);
                if (in_level >= 0 && l_.comp_of_[static_cast<std::size_t>(in_level)] == c) {
                    if (!again) system.add(i, local_[static_cast<std::size_t>(in_level)], l_.p_[b]);
                    continue;
                }
                leaves = true;
                if (!s.plays) continue;  // a stop places no further stake
                double* rhs = system.rhs(i);
                for (std::size_t k = 0; k < width; ++k) rhs[k] += l_.p_[b] * s.at(low + 1 + static_cast<std::uint32_t>(k));
            }
        }
        if (!leaves) return ChainStatus::never_ends;
        if (!spend(static_cast<double>(m) * (static_cast<double>(width) + 2))) return over();
        const auto spend_ = [&](double w) { return spend(w); };
        const auto tick_ = [&](double w) { return tick(w); };
        const ChainStatus s = again ? system.replay(spend_, tick_) : system.solve(spend_, tick_);
        return s == ChainStatus::over_work ? over() : s;
    }

    // ---- the passes ----

    // The endings' chances and the lasting curve (after prepare_passes()).
    ChainStatus passes(std::vector<double>& lasting, std::size_t states, std::size_t& done) {
        double alive = 1;
        bool curve = true;
        for (;;) {
            if (curve) curve = distribution_detail::extend_lasting(lasting, alive);
            if (alive < distribution_detail::kDrained) break;
            // A state's pass is two units, as on the general path.
            if (!spend(2.0 * static_cast<double>(states))) return over();
            ++done;
            alive = 0;
            for (std::size_t h = ref_.size(); h-- > 0;) {
                if (!live_[h]) continue;  // no chance there yet, or none left
                alive += spin(h, ref_.size());
                if (!tick(2.0 * count_[h] + 16)) return ChainStatus::stopped;
            }
        }
        for (std::size_t k = 0; k < fringe_.size(); ++k) ends_[fringe_[k].second].chance += fringe_chance_[k];
        return ChainStatus::solved;
    }

    // A bound from below on the passes, where the start's level alone left
    // them well within the work (a start that is its level's own): the
    // passes of the lowest levels alone, as many as hold an eighth of the
    // states. Nothing enters them from above (every exit rises), so their
    // chances are those of the passes themselves; with what they lift into
    // the levels above and still plays there (passes_at_least), that is
    // never more than what plays on in all. While twice kDrained or more
    // plays on, the passes go on: past the work's bound with a hundredth
    // and two passes to spare, the call is refused; else kept is the work
    // those passes take at least, which the largest stake's solve may not
    // use. At most an eighth of the passes' own work.
    ChainStatus passes_of_the_lowest_levels(std::size_t states, double& kept) {
        using distribution_detail::kDrained;
        kept = 0;
        const double most = 1.01 * work_left_ / (2.0 * static_cast<double>(states)) + 2;
        if (!(start_level_passes_ > 0 && most <= kLowestWorthIt * start_level_passes_)) return ChainStatus::solved;
        std::size_t low = 0, held = 0;
        while (low < ref_.size() && held + count_[low] <= states / kLowestShare) held += count_[low++];
        if (low == 0) return ChainStatus::solved;
        // Rises small enough that kHops of them from the lowest levels stay
        // below the target: what they lift is still playing.
        small_rise_ = (l_.cap_ - ref_[low - 1]) / kHops;
        // stays and leaves: a level above them, entered at its start.
        chain_parts::Array<double> stays, leaves, in_low, lifted;
        if (!stays_in_a_level(low, most, stays, leaves)) return ChainStatus::stopped;
        for (double alive = 1; alive >= 1e-3 * kDrained && static_cast<double>(in_low.size()) < most;) {
            lifted_ = 0;
            alive = 0;
            for (std::size_t h = low; h-- > 0;) {
                if (!live_[h]) continue;
                alive += spin(h, low);
                if (!tick(2.0 * count_[h] + 16)) return ChainStatus::stopped;
            }
            in_low.push_back(alive);
            lifted.push_back(lifted_);
        }
        const double done = passes_at_least(low, most, stays, leaves, in_low, lifted);
        if (done < 0) return ChainStatus::stopped;
        if (done >= most) return over();
        kept = std::max(done - 2, 0.0) / 1.01 * 2.0 * static_cast<double>(states);
        // Anew: the lowest levels' chances, and what they lifted into the
        // starts above.
        for (std::size_t i = 0; i < off_[low]; ++i) now_[i] = 0;
        const std::uint32_t root = pos_[l_.root_];
        for (std::size_t h = low; h < ref_.size(); ++h) {
            if (root < count_[h]) now_[off_[h] + root] = 0;
        }
        start_passes();
        return ChainStatus::solved;
    }

    // The passes at least (-1: stopped), from what plays on in the lowest
    // levels after each pass (in_low) and what each pass lifted above them
    // (lifted). Chance that enters a level above them stays there at
    // least as long as in the lowest such level (stays, by passes since it
    // entered), and leaves it for a higher one at least as leaves tells,
    // counting only rises of small_rise_ at most, so that kHops of them
    // from the highest of the lowest levels stay below the target and what
    // leaves still plays. The passes go on while at least twice kDrained
    // plays on.
    double passes_at_least(std::size_t low, double most, const chain_parts::Array<double>& stays,
                           const chain_parts::Array<double>& leaves, const chain_parts::Array<double>& in_low,
                           const chain_parts::Array<double>& lifted) {
        const long long hops = stays.empty() || small_rise_ <= 0 ? 0 : kHops;
        // Past these passes nothing that entered is left, whatever the hops.
        const auto n = static_cast<std::size_t>(
            std::min(most, static_cast<double>(lifted.size() + static_cast<std::size_t>(hops) * leaves.size() +
                                               stays.size())));
        // The hops' work held to the lowest levels' passes'.
        double work = static_cast<double>(held_below(low)) * static_cast<double>(in_low.size());
        // entered[t]: what entered the levels above at pass t, hop by hop.
        chain_parts::Array<double> entered(n + 1, 0.0), hop(n + 1, 0.0), next(n + 1, 0.0);
        for (std::size_t t = 0; t < lifted.size() && t < n; ++t) hop[t + 1] = lifted[t];
        for (long long k = 1; k <= hops; ++k) {
            bool any = false;
            for (std::size_t t = 1; t <= n; ++t) {
                entered[t] += hop[t];
                any = any || hop[t] > 0;
            }
            work -= static_cast<double>(n) * static_cast<double>(leaves.size());
            if (!any || k == hops || work < 0) break;
            std::fill(next.begin(), next.end(), 0.0);
            for (std::size_t t = 1; t <= n; ++t) {
                if (hop[t] == 0) continue;
                for (std::size_t s = 1; s < leaves.size() && t + s <= n; ++s) next[t + s] += hop[t] * leaves[s];
            }
            hop.swap(next);
            if (!tick(static_cast<double>(n) * static_cast<double>(leaves.size()))) return -1;
        }
        if (hops == 0) {
            for (std::size_t t = 1; t <= n; ++t) entered[t] = hop[t];
        }
        // Held to that work too: beyond it, what stays counts as gone.
        const std::size_t kept_stays = std::min<std::size_t>(
            stays.size(), static_cast<std::size_t>(std::max(1.0, std::max(work, 0.0) / static_cast<double>(n + 1))));
        double done = 0;
        for (std::size_t t = 0; t < n; ++t) {
            // What plays on after pass t.
            double alive = t == 0 ? 1 : (t <= in_low.size() ? in_low[t - 1] : 0);
            for (std::size_t e = t + 1 > kept_stays ? t + 1 - kept_stays : 1; e <= t; ++e) {
                alive += entered[e] * stays[t - e];
            }
            if (!(alive >= 2 * distribution_detail::kDrained)) break;
            ++done;
            if (t % 1024 == 0 && !tick(static_cast<double>(t) * 1024)) return -1;
        }
        return done;
    }

    // The states of the levels below low.
    std::size_t held_below(std::size_t low) const { return off_[low]; }

    // stays[s]: the chance still in level h s passes after one entered its
    // start, leaves[s] what left it in pass s into a higher level's start,
    // for s up to most passes or until nothing is left (both empty where h
    // holds no start). Every higher level holds h's states and more, in the
    // same template, so chance that enters one stays there at least as long
    // and leaves it at least as much. Level h left zero.
    bool stays_in_a_level(std::size_t h, double most, chain_parts::Array<double>& stays,
                          chain_parts::Array<double>& leaves) {
        const std::uint32_t root = pos_[l_.root_];
        if (h >= ref_.size() || root >= count_[h]) return true;
        double* const now = &now_[off_[h]];
        now[root] = 1;
        live_[h] = 1;
        for (double in = 1; in > 0 && static_cast<double>(stays.size()) < most;) {
            stays.push_back(in);
            leaves.push_back(std::exchange(lifted_, 0.0));
            in = spin(h, h);  // what it lifts higher is cleared with the rest
            if (!tick(2.0 * count_[h] + 16)) return false;
        }
        leaves.push_back(std::exchange(lifted_, 0.0));
        leaves[0] = 0;
        for (std::uint32_t i = 0; i < count_[h]; ++i) now[i] = 0;
        live_[h] = 0;
        return true;
    }

    // Where each branch's chance goes in a spin: a place of the scratch
    // array, one a held state (below a level's count: within it), one a
    // state no level holds, one an exit, and a sink for a branch of no
    // chance. Then the chance array and the level each exit enters.
    bool prepare_passes() {
        const std::size_t t = held_.size(), exits = l_.exit_rise_.size(), levels = ref_.size();
        chain_parts::Array<std::uint32_t> slot(pos_);
        std::uint32_t next = static_cast<std::uint32_t>(t);
        for (std::uint32_t& s : slot) {
            if (s == kOut) s = next++;
        }
        exit_slot_ = next;
        flow_.resize(t);
        for (std::size_t i = 0; i < t; ++i) {
            for (int b = 0; b < 2; ++b) {
                const std::int32_t to = l_.to_[held_[i]][b];
                flow_[i][b] = l_.p_[b] == 0 ? exit_slot_ + static_cast<std::uint32_t>(exits)
                              : to >= 0     ? slot[static_cast<std::size_t>(to)]
                                            : exit_slot_ + static_cast<std::uint32_t>(-1 - to);
            }
        }
        scratch_.assign(exit_slot_ + exits + 1, 0.0);
        // A table of them where it is small beside the states; else each
        // is found as it is asked.
        enters_.clear();
        if (static_cast<double>(levels) * static_cast<double>(exits) <= static_cast<double>(total_) + 4096) {
            enters_.resize(levels * exits);
            for (std::size_t h = 0; h < levels; ++h) {
                for (std::size_t e = 0; e < exits; ++e) enters_[h * exits + e] = entered(h, static_cast<std::uint32_t>(e));
            }
        }
        if (!find_fringes(slot)) return false;
        chain_parts::Zeroed<double>(total_).swap(now_);
        start_passes();
        return true;
    }

    // All the chance on the start, nothing stopped yet (now_ zero).
    void start_passes() {
        fringe_chance_.assign(fringe_.size(), 0.0);
        live_.assign(ref_.size(), 0);
        live_[0] = 1;
        now_[off_[0] + pos_[l_.start_]] = 1;
    }

    // Each level's fringe: the places past its count that its states'
    // branches reach and that stop there (an exit into a level is not one),
    // each with its ending. False when stopped.
    bool find_fringes(const chain_parts::Array<std::uint32_t>& slot) {
        chain_parts::Array<std::uint32_t> target(scratch_.size(), kNo), stamp(scratch_.size(), kNo);
        for (std::size_t v = 0; v < slot.size(); ++v) target[slot[v]] = static_cast<std::uint32_t>(v);
        fringe_begin_.assign(1, 0);
        for (std::size_t h = 0; h < ref_.size(); ++h) {
            const long long reference = ref_[h];
            for (std::uint32_t i = 0; i < count_[h]; ++i) {
                for (int b = 0; b < 2; ++b) {
                    const std::uint32_t to = flow_[i][b];
                    if (to < count_[h] || l_.p_[b] == 0 || stamp[to] == h) continue;
                    stamp[to] = static_cast<std::uint32_t>(h);
                    if (to < exit_slot_) {
                        const std::uint32_t v = target[to];
                        fringe_.push_back({to, ending(label_at(v, reference), reference + l_.rel_[v].b)});
                        continue;
                    }
                    const std::uint32_t e = to - exit_slot_;
                    if (enters(h, e) != kNo) continue;
                    const long long higher = reference + l_.exit_rise_[e];
                    // At the target or above, else a level whose start does not play.
                    fringe_.push_back({to, level_of(higher) == kNo ? ending(Outcome::won, higher)
                                                                   : ending(label_at(l_.root_, higher), higher)});
                }
            }
            fringe_begin_.push_back(static_cast<std::uint32_t>(fringe_.size()));
            if (!tick(2.0 * count_[h] + 16)) return false;
        }
        return true;
    }

    // The ending of this label and final balance (whole cents), its number.
    std::uint32_t ending(Outcome label, long long balance) {
        const long long key = balance * 4 + static_cast<long long>(label);
        const auto [at, added] = ending_index_.try_emplace(key, static_cast<std::uint32_t>(ends_.size()));
        if (added) ends_.push_back({label, money(balance), 0});
        return at->second;
    }

    // The level a pass from level h through exit e enters, else kNo.
    std::uint32_t enters(std::size_t h, std::size_t e) const {
        const std::size_t exits = l_.exit_rise_.size();
        return enters_.empty() ? entered(h, static_cast<std::uint32_t>(e)) : enters_[h * exits + e];
    }

    // One spin of level h's states; what still plays after it in the
    // levels below top.
    double spin(std::size_t h, std::size_t top) {
        const std::uint32_t n = count_[h];
        const std::size_t exits = l_.exit_rise_.size();
        double* const now = &now_[off_[h]];
        double* const next = scratch_.data();  // all zeros between spins
        const std::array<std::uint32_t, 2>* const flow = flow_.data();
        const double p0 = l_.p_[0], p1 = l_.p_[1];
        // No branch on the chances or on where they go: most would be
        // mispredicted. The chances too small to keep were dropped as they
        // were moved back.
        for (std::uint32_t i = 0; i < n; ++i) {
            const double m = now[i];
            next[flow[i][0]] += p0 * m;
            next[flow[i][1]] += p1 * m;
        }
        double alive = move_back(next, now, n, negligible_);
        live_[h] = alive > 0;
        // By place, each added to its ending once the passes are done: the
        // endings lie scattered.
        double* const stopped = fringe_chance_.data();
        for (std::uint32_t k = fringe_begin_[h]; k < fringe_begin_[h + 1]; ++k) {
            stopped[k] += std::exchange(next[fringe_[k].first], 0.0);
        }
        for (std::size_t e = 0; e < exits; ++e) {
            const std::uint32_t higher = enters(h, e);
            if (higher == kNo) continue;
            const double moved = std::exchange(next[exit_slot_ + e], 0.0);
            if (moved == 0) continue;
            now_[off_[higher] + pos_[l_.root_]] += moved;  // a higher level, passed already this spin
            live_[higher] = 1;
            if (higher < top) {
                alive += moved;
            } else if (l_.exit_rise_[e] <= small_rise_) {
                lifted_ += moved;
            }
        }
        return alive;
    }

    // The level's new chances from the scratch array back to its own, each
    // not above negligible dropped, the scratch left zero; their sum, in
    // four parts: one would wait on each add.
    static double move_back(double* next, double* now, std::uint32_t n, double negligible) {
        const auto kept = [negligible](double x) { return x > negligible ? x : 0.0; };
        double a[4] = {0, 0, 0, 0};
        std::uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const double x0 = kept(next[i]), x1 = kept(next[i + 1]), x2 = kept(next[i + 2]),
                         x3 = kept(next[i + 3]);
            now[i] = x0, now[i + 1] = x1, now[i + 2] = x2, now[i + 3] = x3;
            next[i] = next[i + 1] = next[i + 2] = next[i + 3] = 0;
            a[0] += x0, a[1] += x1, a[2] += x2, a[3] += x3;
        }
        for (; i < n; ++i) {
            const double x = kept(std::exchange(next[i], 0.0));
            a[0] += x;
            now[i] = x;
        }
        return (a[0] + a[1]) + (a[2] + a[3]);
    }

    // ---- the endings ----

    // The label of a session stopped in template state t of the level at
    // reference: the session's rules in whole cents, as the odds have them.
    Outcome label_at(std::size_t t, long long reference) const {
        if (reference < l_.lost_below_[t] && reference + l_.rel_[t].b != l_.initial_) return Outcome::lost;
        return l_.by_count_[t];
    }

    // ---- upkeep ----

    bool spend(double work) {
        work_left_ -= work;
        return work_left_ >= 0;
    }
    ChainStatus over() {
        over_work_ = true;
        return ChainStatus::over_work;
    }

    // keep_going() asked as the levels' own solve asks it, with this
    // solve's bytes told to the budget the solves at once share.
    bool tick(double work) {
        if (!l_.pacer_.due(work)) return true;
        const std::size_t held = l_.bytes();  // this solve's arrays count on the levels' meter
        l_.share_.set(held);
        if (static_cast<double>(l_.share_.others() + held) > l_.byte_budget_) {
            over_shared_ = true;
            return false;
        }
        return l_.keep_going_();
    }

    Levels<KeepGoing> l_;
    double work_left_;
    double start_level_passes_ = 0;  // the start level's bound on the passes, 0 where not found
    double lifted_ = 0;  // what a spin lifted into levels at or above its top, by rises of small_rise_ at most
    long long small_rise_ = 0;
    const double negligible_;  // a chance not above it is dropped in the passes
    const std::size_t max_kept_;
    bool over_work_ = false, over_shared_ = false;
    // The layout: held states by rising need, their places (kOut: none),
    // and the levels.
    chain_parts::Array<std::uint32_t> held_, pos_;
    chain_parts::Array<long long> ref_;
    chain_parts::Array<std::size_t> off_;
    chain_parts::Array<std::uint32_t> count_;
    std::size_t total_ = 0;
    // The largest stake: ranks, one level's figures, each level's start's.
    chain_parts::Array<double> stakes_;
    chain_parts::Array<std::uint32_t> srank_, reach_;
    chain_parts::Array<std::size_t> xoff_;
    chain_parts::Array<double> xbuf_, kept_, one_;
    chain_parts::Array<std::size_t> kept_off_;
    chain_parts::Array<std::uint32_t> kept_reach_;
    chain_parts::Array<std::int32_t> local_;
    chain_parts::Array<std::uint32_t> members_;
    chain_parts::Array<distribution_detail::RankSystem> systems_;  // a cyclic component's
    chain_parts::Array<std::size_t> kept_for_;  // the count of states its system was made for, else 0
    // The passes.
    chain_parts::Zeroed<double> now_;
    chain_parts::Array<double> scratch_;
    chain_parts::Array<std::array<std::uint32_t, 2>> flow_;  // per held state and branch, a place of scratch_
    std::uint32_t exit_slot_ = 0;                     // the first exit's place
    chain_parts::Array<std::pair<std::uint32_t, std::uint32_t>> fringe_;  // (place, ending), level by level
    chain_parts::Array<std::uint32_t> fringe_begin_;
    chain_parts::Array<double> fringe_chance_;  // what stopped at each place of the fringes so far
    chain_parts::Array<SessionEnding> ends_;
    std::unordered_map<long long, std::uint32_t, std::hash<long long>, std::equal_to<long long>,
                       chain_parts::Counted<std::pair<const long long, std::uint32_t>>>
        ending_index_;
    chain_parts::Array<std::uint32_t> enters_;  // by level and exit, or empty
    chain_parts::Array<unsigned char> live_;
};

}  // namespace trekline::levels_detail
