// The session odds solved by levels and templates: states indexed by
// (level, position in the level's template), no hash set of states, the
// levels solved from the highest down. Plain C++: no Python here.
//
// A level is a round's reference balance. In whole cents the session's
// arithmetic is exact, so a state relative to its level's reference (the
// shortfall, the stake, the first difference, the count) moves the same in
// every level: one template of relative states serves them all. A level
// holds the template's states that play there, reached from its start
// through states that play; a higher reference only moves the loss floor
// further off, so each template state has a need, the least reference
// whose level holds it, and a level holds exactly the states whose need is
// at most its reference. A pass that ends a round with a rise enters the
// start of a higher level; a pass back to the reference (outside the
// aggressive mode) enters the same level's start.
//
// The template's strongly connected components are found once; a level is
// solved component by component, the states of one cyclic component
// through their round starts (see Pattern), on flat arrays. Where a start,
// a round or a range of levels does not fit (see fits()), the general
// solver of session_chain.hpp takes it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chain_parts.hpp"
#include "session_chain.hpp"

namespace trekline {

namespace levels_detail {

using chain_parts::Array;
using chain_parts::Cents;
using session_detail::Chunked;
using session_detail::Key;
using session_detail::kValues;
using session_detail::Values;

inline constexpr long long kNever = std::numeric_limits<long long>::max();

// A state relative to its level's reference, in cents.
struct Rel {
    long long b, bet, d0, counter;  // balance - reference; d0 is 0 where unread
    bool operator==(const Rel& o) const {
        return b == o.b && bet == o.bet && d0 == o.d0 && counter == o.counter;
    }
};

inline std::uint64_t mix(std::uint64_t h) {
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

inline std::uint64_t hash(const Rel& r) {
    std::uint64_t h = mix(static_cast<std::uint64_t>(r.b) * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(r.bet));
    return mix(h ^ (static_cast<std::uint64_t>(r.d0) * 0xC2B2AE3D27D4EB4Full + static_cast<std::uint64_t>(r.counter)));
}

// The template's positions by state: open addressing over the template's
// own array, a slot holding a position + 1 (0 empty), at most half full.
class RelIndex {
public:
    // Where s is, or the empty slot it would take.
    template <class Rels>
    std::size_t slot(const Rel& s, const Rels& rel) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash(s) & mask;
        while (slots_[at] != 0 && !(rel[slots_[at] - 1] == s)) at = (at + 1) & mask;
        return at;
    }
    std::uint32_t at(std::size_t slot) const { return slots_[slot]; }
    void put(std::size_t slot, std::uint32_t position) { slots_[slot] = position + 1; }
    bool needs_room(std::size_t count) const { return (count + 1) * 2 > slots_.size(); }
    // Twice the slots; false when tick() says stop.
    template <class Rels, class Tick>
    bool grow(const Rels& rel, Tick&& tick) {
        Array<std::uint32_t>(slots_.empty() ? 1024 : slots_.size() * 2, 0).swap(slots_);
        for (std::size_t i = 0; i < rel.size(); ++i) {
            if ((i & 1023) == 0 && !tick()) return false;
            put(slot(rel[i], rel), static_cast<std::uint32_t>(i));
        }
        return true;
    }
    void release() { Array<std::uint32_t>().swap(slots_); }

private:
    Array<std::uint32_t> slots_;
};

// Places of distinct amounts in cents, in the order first seen: open
// addressing, a slot holding a place + 1 (0 empty), at most half full.
class CentsIndex {
public:
    // x's place, given the next one when x is new (added then).
    std::uint32_t place(long long x, std::uint32_t next, bool& added) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = mix(static_cast<std::uint64_t>(x)) & mask;
        for (; slots_[at].place != 0; at = (at + 1) & mask) {
            if (slots_[at].key == x) {
                added = false;
                return slots_[at].place - 1;
            }
        }
        slots_[at] = {x, next + 1};
        ++count_;
        added = true;
        return next;
    }

private:
    struct Slot {
        long long key;
        std::uint32_t place;
    };
    void grow() {
        Array<Slot> old(slots_.empty() ? 16 : slots_.size() * 2, Slot{0, 0});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.place == 0) continue;
            std::size_t at = mix(static_cast<std::uint64_t>(s.key)) & mask;
            while (slots_[at].place != 0) at = (at + 1) & mask;
            slots_[at] = s;
        }
    }
    Array<Slot> slots_;
    std::size_t count_ = 0;
};

// x in whole cents, when it is a whole number of cents the session can hold.
inline bool to_cents(double x, long long& c) {
    if (!(std::fabs(x) <= 1e11)) return false;
    c = std::llround(x * 100);
    return static_cast<double>(c) / 100.0 == x;
}

inline double money(long long cents) { return static_cast<double>(cents) / 100.0; }

// The least whole cents X with money(X) >= t (t finite, within the levels).
inline long long least_cents_at_least(double t) {
    long long x = static_cast<long long>(std::ceil(t * 100));
    while (money(x - 1) >= t) --x;
    while (money(x) < t) ++x;
    return x;
}

struct Term {
    std::uint32_t col;
    double coef;
};

// The elimination of one cyclic component as a level holds it, kept while
// the levels below hold the same states. Every pass within a level moves
// the phase (count - 1) mod the round's length on by one or back to 0: the
// round starts (phase 0, and any state that moves otherwise) are the
// unknowns. The other states, by falling phase, are each a combination of
// the round starts their round reaches; the round starts' own system is
// eliminated once, its steps recorded, and replayed on each level's right
// sides.
struct Pattern {
    std::size_t key = static_cast<std::size_t>(-1);  // the states it was made for: their count
    // Whether solved with few round starts, anew each level (few_starts()),
    // and the width of its window of rows then.
    enum { kUnknown, kYes, kNo } dense = kUnknown;
    std::size_t window = 0;
    Array<std::uint32_t> others, starts;       // template positions
    Array<double> scale;                       // 1 / (1 - self), per start; 0 for none
    Array<std::uint32_t> op_end, back_end;     // per start: ends in ops, back
    Array<Term> ops;   // (start that reads it, coefficient), per pivot
    Array<Term> back;  // what each start's value reads of the starts after it
};

template <class KeepGoing>
class LevelDistribution;

template <class KeepGoing>
class Levels {
    friend class LevelDistribution<KeepGoing>;  // the distributions on the same levels

public:
    using Chain = session_detail::Chain<KeepGoing>;

    Levels(const SessionRules& rules, double win, std::size_t limit, KeepGoing& keep_going,
           const Chain& chain)
        : r_(rules),
          chain_(chain),
          p_{win, 1.0 - win},
          limit_(std::min<std::size_t>(limit, 0x7FFFFFF0u)),
          template_cap_(budget_state_count(limit_)),
          keep_going_(keep_going),
          fold_from_(rules.table_limit_from == kNeverTableLimit
                         ? 3
                         : std::max<long long>(3, rules.table_limit_from)),
          loss_floor_(rules.initial_balance - rules.max_loss),
          target_(rules.initial_balance + rules.goal),
          work_budget_(budget_states(limit_) * kWorkPerState),
          byte_budget_(budget_states(limit_) * chain_parts::kBytesPerState) {}

    // The odds from start (a state that plays), or nothing where the
    // levels do not fit it and the general solver must take it.
    std::optional<SessionOdds> run(const Key& start) {
        chain_parts::Meter::Use counted(meter_);
        if (!fits(start)) return std::nullopt;
        SessionOdds out;
        ChainStatus s = limit_ < 1 ? ChainStatus::over_limit : build_template();
        if (s == ChainStatus::solved) s = find_components();
        if (s == ChainStatus::solved && !within_shared_budget()) s = ChainStatus::over_work;
        if (s == ChainStatus::solved) s = find_levels(out.states);
        if (misfit_) return std::nullopt;
        if (s == ChainStatus::solved && !within_shared_budget()) s = ChainStatus::over_work;
        if (s == ChainStatus::solved) s = solve_levels();
        if (over_shared_) s = ChainStatus::over_work;
        out.status = s;
        out.bytes = meter_.peak();
        if (s == ChainStatus::over_limit) out.states = 0;
        if (s != ChainStatus::solved) return out;
        const Values& v = values_[0];
        for (int i = 0; i < kOutcomes; ++i) out.chance[i] = std::clamp(v.v[i], 0.0, 1.0);
        out.spins = v.v[kOutcomes];
        out.net = v.v[kOutcomes + 1];
        out.staked = v.v[kOutcomes + 2];
        return out;
    }

    // Work units a state's pass takes two of, and the chance below which
    // the passes stop: count_only() then also tells over_work.
    void set_passes(double budget, double drained) {
        pass_budget_ = budget;
        drained_ = drained;
    }

    // over_limit where the chain from start is over the limit by the
    // levels' exact count, over_work where the passes within the start's
    // level are past the pass budget (set_passes), stopped, else solved
    // (nothing known). Builds the template and counts the levels only, so
    // the chain is told before its states are built.
    ChainStatus count_only(const Key& start, std::size_t& states, double& passes) {
        chain_parts::Meter::Use counted(meter_);
        if (limit_ < 1 || !fits(start)) return ChainStatus::solved;
        ChainStatus s = build_template();
        if (s != ChainStatus::solved || misfit_) return misfit_ ? ChainStatus::solved : s;
        s = find_levels(states);
        if (misfit_) return ChainStatus::solved;
        if (s != ChainStatus::solved || start_ != root_ || states == 0 || pass_budget_ <= 0) return s;
        // Past the budget with a pass's work and a hundredth to spare.
        const double most = 1.01 * pass_budget_ / (2.0 * static_cast<double>(states)) + 2;
        s = passes_within_the_start_level(passes, most);
        if (s == ChainStatus::solved && passes >= most) return ChainStatus::over_work;
        return s;
    }

    // Counts passes (up to most) while the chance of playing on without
    // leaving the start's level is at least drained: a lower bound on the
    // passes of the lasting curve, which stop once less than drained plays on
    // anywhere. solved, or stopped.
    ChainStatus passes_within_the_start_level(double& passes, double most) {
        chain_parts::Meter::Use counted(meter_);
        passes = 0;
        const std::size_t n = rel_.size();
        Array<double> now(n, 0.0), next(n, 0.0);
        Array<std::uint32_t> held;
        for (std::uint32_t v = 0; v < n; ++v) {
            if (expanded_[v] && need_[v] <= base_) held.push_back(v);
        }
        now[root_] = 1;
        for (;;) {
            double alive = 0;
            for (std::uint32_t v : held) alive += now[v];
            if (!(alive >= drained_)) return ChainStatus::solved;
            if (++passes >= most) return ChainStatus::solved;
            for (std::uint32_t v : held) {
                const double m = now[v];
                now[v] = 0;
                if (m == 0) continue;
                for (int b = 0; b < 2; ++b) {
                    const long long t = inner(v, b);
                    if (p_[b] == 0 || t < 0 || need_[static_cast<std::size_t>(t)] > base_) continue;
                    next[static_cast<std::size_t>(t)] += p_[b] * m;
                }
            }
            now.swap(next);
            if (!tick(held.size() + 16)) return ChainStatus::stopped;
        }
    }

private:
    static constexpr double kWorkPerState = 2048;  // terms combined, per state of the limit
    static constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::min();
    static constexpr std::uint32_t kNoComponent = 0xFFFFFFFFu;
    // Levels told apart by a bit each, up to 16 MB of them.
    static constexpr long long kMostLevelPlaces = 1ll << 27;
    // Round starts solved at once, densely, where at most this many, in a
    // window of at most kMostWindow coefficients.
    static constexpr std::size_t kFewStarts = 64;
    static constexpr std::size_t kMostWindow = std::size_t{1} << 21;

    // ---- what fits ----

    // A start in whole cents within the session's levels, and rounds that
    // end within the limit (the general solver refuses the others).
    bool fits(const Key& start) {
        const long long length = r_.round_length;
        if (length > fold_from_ && static_cast<unsigned long long>(length) > limit_) return false;
        if (!std::isfinite(loss_floor_) || !std::isfinite(target_)) return false;
        if (!to_cents(round2(r_.base_unit), unit_) || unit_ <= 0) return false;
        long long balance, bet, d0;
        if (!to_cents(start.balance, balance) || !to_cents(start.bet, bet) ||
            !to_cents(start.reference, base_) || !to_cents(start.difference_0, d0)) {
            return false;
        }
        start_rel_ = {balance - base_, bet, d0, start.counter};
        if (start_rel_.b > 0 || !(std::fabs(target_) < 1e12)) return false;
        cap_ = least_cents_at_least(target_) - 1;  // the highest reference below the target
        if (!to_cents(r_.initial_balance, initial_)) initial_ = kNever;  // equal to no balance in cents
        return base_ <= cap_;
    }

    // ---- the template ----

    // The least reference whose level lets the state play (kNever for none).
    long long requirement(const Rel& s) const {
        if (!(money(s.bet) <= r_.max_dozen)) return kNever;
        return least_cents_at_least(loss_floor_ + money(s.bet)) - s.b;
    }

    // A balance relative to the reference, as a place in balances_.
    std::uint32_t balance_at(long long b) {
        bool added;
        const std::uint32_t at = balance_index_.place(b, static_cast<std::uint32_t>(balances_.size()), added);
        if (added) balances_.push_back(b);
        return at;
    }

    // s's position, added when new; kStop when stopped as the index grew.
    static constexpr std::uint32_t kStop = 0xFFFFFFFFu;
    std::uint32_t node(const Rel& s) {
        if (index_.needs_room(rel_.size()) && !index_.grow(rel_, [&] { return tick(1024); })) {
            stopped_ = true;
            return kStop;
        }
        const std::size_t slot = index_.slot(s, rel_);
        if (index_.at(slot) != 0) return index_.at(slot) - 1;
        index_.put(slot, static_cast<std::uint32_t>(rel_.size()));
        rel_.push_back(s);
        req_.push_back(requirement(s));
        // Lost where the balance is below the loss floor plus the stake.
        lost_below_.push_back(least_cents_at_least(loss_floor_ + money(s.bet)) - s.b);
        by_count_.push_back(s.counter >= r_.table_limit_from ? Outcome::table_limit : Outcome::tied);
        need_.push_back(kNever);
        phase_.push_back(static_cast<std::uint32_t>(
            std::min<long long>((s.counter - 1) % r_.round_length, 0xFFFFFFFEll)));
        to_.push_back({kNone, kNone});
        money_at_.push_back({balance_at(s.b), 0, 0});
        staked_.push_back(0);
        return static_cast<std::uint32_t>(rel_.size() - 1);
    }

    struct Step {
        long long rise;  // > 0: the pass enters the level this much higher
        Rel next;
        long long delta;  // the balance's change
    };

    // One pass from s, by the session's own settle() in cents.
    Step step(const Rel& s, bool won) const {
        RoundState<Cents> st{Cents(s.b - s.bet), Cents(s.bet), Cents(0)};
        st.counter = s.counter;
        st.difference_0 = Cents(s.d0);
        settle(st, won, Cents(unit_), r_.round_length, r_.mode);
        Step out{st.initial_balance_1.v, {}, st.balance.v - s.b};
        if (out.rise != 0) return out;
        long long c = st.counter;
        if (c >= fold_from_) c = fold_from_ + (c - fold_from_) % r_.round_length;
        const long long d0 = r_.mode == Mode::standard && c >= 2 ? st.difference_0->v : 0;
        out.next = {st.balance.v, st.bet_amount.v, d0, c};
        return out;
    }

    std::int32_t exit_to(long long rise, long long need) {
        const auto [at, added] = exit_index_.try_emplace(rise, static_cast<std::int32_t>(exit_rise_.size()));
        if (added) {
            exit_rise_.push_back(rise);
            exit_need_.push_back(need);  // the first to reach it has the least need
        }
        return -1 - at->second;
    }

    using Queue = std::priority_queue<std::pair<long long, std::uint32_t>,
                                      Array<std::pair<long long, std::uint32_t>>,
                                      std::greater<>>;

    // v's passes; in-level successors are given their need through v.
    bool expand(std::uint32_t v, Queue& queue) {
        const Rel s = rel_[v];
        const long long need = need_[v];
        for (int b = 0; b < 2; ++b) {
            if (p_[b] == 0) continue;
            const Step st = step(s, b == 0);
            money_at_[v][1 + b] = balance_at(s.b + st.delta);
            staked_[v] += p_[b] * money(s.bet);
            if (st.rise < 0 || st.next.b > 0) return false;  // not a level's shape
            if (st.rise > 0) {
                to_[v][b] = exit_to(st.rise, need);
                continue;
            }
            const std::uint32_t t = node(st.next);
            if (t == kStop) return false;
            to_[v][b] = static_cast<std::int32_t>(t);
            const long long through = std::max(need, req_[t]);
            if (through < need_[t]) {
                need_[t] = through;
                queue.push({through, t});
            }
        }
        return true;
    }

    // The template by rising need (Dijkstra's order, the need a path's
    // highest requirement), every state some level below the target holds.
    ChainStatus build_template() {
        const std::uint32_t first = node({0, unit_, 0, 1});
        if (first == kStop) return ChainStatus::stopped;
        need_[first] = req_[first];
        Queue queue;
        queue.push({need_[first], first});
        while (!queue.empty()) {
            const auto [need, v] = queue.top();
            queue.pop();
            if (need != need_[v] || (expanded_.size() > v && expanded_[v])) continue;
            if (need > cap_) break;
            if (expanded_.size() < rel_.size()) expanded_.resize(rel_.size(), 0);
            expanded_[v] = 1;
            needs_.push_back(need);  // rising: the order of the queue
            if (++expanded_count_ > template_cap_ || !expand(v, queue)) {
                if (stopped_) return ChainStatus::stopped;
                // More within the start's own level, from its start, than the
                // limit (or than the general solver may hold).
                if (expanded_count_ > template_cap_ && need <= base_ &&
                    start_rel_ == rel_[first]) {
                    return expanded_count_ > limit_ ? ChainStatus::over_limit : ChainStatus::over_work;
                }
                misfit_ = true;  // the general solver refuses or solves it
                return ChainStatus::solved;
            }
            if (!tick(8)) return ChainStatus::stopped;
            if (expanded_count_ == next_count_ && start_rel_ == rel_[first]) {
                next_count_ *= 2;
                const ChainStatus early = count_so_far();
                if (early != ChainStatus::solved) return early;
            }
        }
        expanded_.resize(rel_.size(), 0);
        const std::uint32_t at = index_.at(index_.slot(start_rel_, rel_));
        index_.release();
        if (at == 0 || !expanded_[at - 1]) {
            misfit_ = true;
            return ChainStatus::solved;
        }
        start_ = at - 1;
        return ChainStatus::solved;
    }

    // The levels' count from the template built so far, a lower bound on
    // the chain's: in Dijkstra's order every exit of a need below the one
    // expanded is found, with its least need, so the levels these exits
    // reach are levels of the chain, and each holds at least the states
    // expanded so far within its reference. Over the limit is refused before
    // the rest of the template is built (a template too big for the levels
    // goes to the general solver, which holds these states too); solved
    // when nothing is known yet.
    ChainStatus count_so_far() {
        const auto held = [&](long long reference) {
            return static_cast<double>(std::upper_bound(needs_.begin(), needs_.end(), reference) - needs_.begin());
        };
        double total = held(base_);
        if (total > static_cast<double>(limit_)) return ChainStatus::over_limit;
        long long step = 0;
        for (long long rise : exit_rise_) step = std::gcd(step, rise);
        if (step == 0) return ChainStatus::solved;
        const long long top = (cap_ - base_) / step;
        if (top >= kMostLevelPlaces) return ChainStatus::solved;
        Array<std::uint64_t> places(static_cast<std::size_t>(top / 64 + 1), 0);
        Array<std::size_t> by_need(exit_rise_.size());
        std::iota(by_need.begin(), by_need.end(), std::size_t{0});
        std::sort(by_need.begin(), by_need.end(),
                  [&](std::size_t a, std::size_t b) { return exit_need_[a] < exit_need_[b]; });
        const auto from = [&](long long reference) {
            for (std::size_t e : by_need) {
                if (exit_need_[e] > reference) break;
                const long long to = reference + exit_rise_[e];
                if (to > cap_) continue;
                const long long place = (to - base_) / step;
                places[static_cast<std::size_t>(place >> 6)] |= std::uint64_t{1} << (place & 63);
            }
        };
        from(base_);
        // Every level above is entered from a lower one: lowest first, zero
        // words skipped.
        for (long long place = 1; place <= top;) {
            const std::uint64_t bits = places[static_cast<std::size_t>(place >> 6)] >> (place & 63);
            if (bits == 0) {
                place = ((place >> 6) + 1) << 6;
                continue;
            }
            place += std::countr_zero(bits);
            const long long reference = base_ + place * step;
            from(reference);
            total += held(reference);
            if (total > static_cast<double>(limit_)) return ChainStatus::over_limit;
            if (!tick(by_need.size() + 16)) return ChainStatus::stopped;
            ++place;
        }
        return ChainStatus::solved;
    }

    // ---- components ----

    // An in-level successor the template expanded, else -1.
    long long inner(std::uint32_t v, int b) const {
        const std::int32_t t = to_[v][b];
        return t >= 0 && expanded_[static_cast<std::size_t>(t)] ? t : -1;
    }

    ChainStatus find_components() {
        const std::size_t n = rel_.size();
        comp_of_.assign(n, kNoComponent);
        comp_begin_.push_back(0);
        const bool done = chain_parts::strong_components<Array<std::uint32_t>>(
            n, 0, [&](std::uint32_t v, int b) { return inner(v, b); },
            [&](const auto& members) {
                const auto c = static_cast<std::uint32_t>(comp_begin_.size() - 1);
                for (std::uint32_t v : members) {
                    comp_of_[v] = c;
                    order_.push_back(v);
                }
                comp_begin_.push_back(static_cast<std::uint32_t>(order_.size()));
                bool cyclic = members.size() > 1;
                for (int b = 0; b < 2 && !cyclic; ++b) cyclic = inner(members[0], b) == members[0];
                pattern_of_.push_back(cyclic ? static_cast<std::uint32_t>(patterns_.size()) : kNoComponent);
                if (cyclic) patterns_.emplace_back();
                return true;
            },
            [&] { return tick(4); });
        if (!done || !renumber()) return ChainStatus::stopped;
        return ChainStatus::solved;
    }

    // Positions in the order the components are solved, a cyclic one's
    // states by falling phase (ties in their order): each level's passes
    // then read the template from its start to its end. States of no
    // component (never expanded) follow, in the order passes first lead to
    // them. False when stopped.
    bool renumber() {
        const std::size_t n = rel_.size();
        Array<std::uint32_t> old;  // by new position
        old.reserve(n);
        for (std::size_t c = 0; c + 1 < comp_begin_.size(); ++c) {
            Array<std::uint32_t> members(order_.begin() + comp_begin_[c], order_.begin() + comp_begin_[c + 1]);
            if (pattern_of_[c] != kNoComponent && !by_falling_phase(members)) return false;
            old.insert(old.end(), members.begin(), members.end());
        }
        // The others (stops) in the order the passes first lead to them.
        Array<unsigned char> placed(n, 0);
        const std::size_t in_components = old.size();
        for (std::size_t i = 0; i < in_components; ++i) {
            for (const std::int32_t t : to_[old[i]]) {
                if (t < 0 || comp_of_[static_cast<std::size_t>(t)] != kNoComponent || placed[static_cast<std::size_t>(t)]) continue;
                placed[static_cast<std::size_t>(t)] = 1;
                old.push_back(static_cast<std::uint32_t>(t));
            }
        }
        for (std::uint32_t v = 0; v < n; ++v) {
            if (comp_of_[v] == kNoComponent && !placed[v]) old.push_back(v);
        }
        Array<std::uint32_t> place(n);
        for (std::uint32_t i = 0; i < n; ++i) place[old[i]] = i;
        permute(rel_, old);
        permute(req_, old);
        permute(need_, old);
        permute(lost_below_, old);
        permute(by_count_, old);
        permute(phase_, old);
        permute(to_, old);
        permute(money_at_, old);
        permute(staked_, old);
        permute(expanded_, old);
        permute(comp_of_, old);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::int32_t& t : to_[i]) {
                if (t >= 0) t = static_cast<std::int32_t>(place[static_cast<std::size_t>(t)]);
            }
        }
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
        root_ = place[root_];
        start_ = place[start_];
        return tick(n);
    }

    // a[i] = a[old[i]] for every i.
    template <class Arr>
    static void permute(Arr& a, const Array<std::uint32_t>& old) {
        Arr b;
        b.resize(a.size());
        for (std::size_t i = 0; i < old.size(); ++i) b[i] = a[old[i]];
        a.swap(b);
    }

    // ---- the levels ----

    bool is_level(long long place) const { return (places_[place >> 6] >> (place & 63)) & 1; }
    void add_level(long long reference) {
        if (reference > cap_) return;  // at the target or above: a stop
        const long long place = (reference - base_) / step_;
        places_[place >> 6] |= std::uint64_t{1} << (place & 63);
    }
    std::size_t rank(long long place) const {
        const std::uint64_t below = places_[place >> 6] & ((std::uint64_t{1} << (place & 63)) - 1);
        return rank_[place >> 6] + static_cast<std::size_t>(std::popcount(below));
    }

    // The states the start's level holds from the start: all that its need
    // allows where the start is the level's own.
    std::size_t first_level() {
        partial_ = start_ != root_;
        if (!partial_) {
            for (std::size_t e = 0; e < exit_rise_.size(); ++e) {
                if (exit_need_[e] <= base_) add_level(base_ + exit_rise_[e]);
            }
            return static_cast<std::size_t>(std::upper_bound(needs_.begin(), needs_.end(), base_) - needs_.begin());
        }
        reached_.assign(rel_.size(), 0);
        Array<std::uint32_t> queue{start_};
        reached_[start_] = 1;
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const std::uint32_t v = queue[i];
            for (int b = 0; b < 2; ++b) {
                if (p_[b] == 0) continue;
                const std::int32_t t = to_[v][b];
                if (t < 0) {
                    add_level(base_ + exit_rise_[static_cast<std::size_t>(-1 - t)]);
                } else if (need_[static_cast<std::size_t>(t)] <= base_ && !reached_[static_cast<std::size_t>(t)]) {
                    reached_[static_cast<std::size_t>(t)] = 1;
                    queue.push_back(static_cast<std::uint32_t>(t));
                }
            }
        }
        return queue.size();
    }

    // The levels the start reaches, lowest first, and their states: over
    // the limit is refused before any is solved.
    ChainStatus find_levels(std::size_t& states) {
        for (long long rise : exit_rise_) step_ = std::gcd(step_, rise);
        if (step_ == 0) step_ = 1;
        top_place_ = (cap_ - base_) / step_;
        if (top_place_ >= kMostLevelPlaces) {
            misfit_ = true;
            return ChainStatus::solved;
        }
        places_.assign(static_cast<std::size_t>(top_place_ / 64 + 1), 0);
        places_[0] = 1;
        Array<std::size_t> by_need(exit_rise_.size());
        std::iota(by_need.begin(), by_need.end(), std::size_t{0});
        std::sort(by_need.begin(), by_need.end(),
                  [&](std::size_t a, std::size_t b) { return exit_need_[a] < exit_need_[b]; });
        double total = static_cast<double>(first_level());
        for (long long place = 1; place <= top_place_; ++place) {
            if (!is_level(place)) continue;
            const long long reference = base_ + place * step_;
            for (std::size_t e : by_need) {
                if (exit_need_[e] > reference) break;
                add_level(reference + exit_rise_[e]);
            }
            total += static_cast<double>(std::upper_bound(needs_.begin(), needs_.end(), reference) - needs_.begin());
            if (total > static_cast<double>(limit_)) return ChainStatus::over_limit;
            if (!tick(by_need.size() + 16)) return ChainStatus::stopped;
        }
        if (total > static_cast<double>(limit_)) return ChainStatus::over_limit;
        states = static_cast<std::size_t>(total);
        rank_.resize(places_.size());
        std::size_t sum = 0;
        for (std::size_t w = 0; w < places_.size(); ++w) {
            rank_[w] = static_cast<std::uint32_t>(sum);
            sum += static_cast<std::size_t>(std::popcount(places_[w]));
        }
        values_.resize(sum);
        return ChainStatus::solved;
    }

    // Levels from the highest down: each reads only those above it.
    ChainStatus solve_levels() {
        chain_parts::Zeroed<Values>(rel_.size()).swap(x_);
        slot_.assign(rel_.size(), -1);
        for (long long place = top_place_; place >= 0; --place) {
            if (!is_level(place)) continue;
            level_ = base_ + place * step_;
            first_ = place == 0 && partial_;
            level_money_.resize(balances_.size());
            for (std::size_t i = 0; i < balances_.size(); ++i) level_money_[i] = money(level_ + balances_[i]);
            // Each exit's level, once a level (none: the target is reached).
            exit_value_.resize(exit_rise_.size());
            for (std::size_t e = 0; e < exit_rise_.size(); ++e) {
                const long long higher = level_ + exit_rise_[e];
                const long long at = (higher - base_) / step_;
                exit_value_[e] = higher <= cap_ && is_level(at) ? &values_[rank(at)] : nullptr;
            }
            for (std::size_t c = 0; c + 1 < comp_begin_.size(); ++c) {
                const ChainStatus s = solve_component(static_cast<std::uint32_t>(c));
                if (s != ChainStatus::solved) return s;
                if (!tick(1)) return ChainStatus::stopped;
            }
            values_[rank(place)] = x_[place == 0 ? start_ : root_];
            if (!tick(comp_begin_.size())) return ChainStatus::stopped;
        }
        return ChainStatus::solved;
    }

    // ---- one level ----

    bool present(std::int32_t t) const {
        const auto v = static_cast<std::size_t>(t);
        return first_ ? reached_[v] != 0 : need_[v] <= level_;
    }
    // t a state of component c, the one being solved (whose states are
    // positions comp_begin_[c] on, see renumber()), that this level holds.
    bool within(std::int32_t t, std::uint32_t c) const {
        const std::uint32_t at = static_cast<std::uint32_t>(t) - comp_begin_[c];  // past the end for t < 0
        return at < comp_begin_[c + 1] - comp_begin_[c] && here_[at] != 0;
    }

    // The label of a session stopped in state t of this level: the
    // session's rules (money_end) in cents, whose tests lost_below_ and
    // initial_ turned into comparisons of whole cents.
    Outcome label_at(std::size_t t) const {
        if (level_ < lost_below_[t] && level_ + rel_[t].b != initial_) return Outcome::lost;
        return by_count_[t];
    }

    // What one pass from v brings besides the values of its own component's
    // states: rewards, stops, higher levels and components solved before.
    Values known(std::uint32_t v, std::uint32_t c) const {
        Values out{};
        out.v[kOutcomes] = spins_per_pass_;
        out.v[kOutcomes + 2] = staked_[v];
        // The net in the session's own doubles, as the general solver has it.
        const std::array<std::uint32_t, 3>& at = money_at_[v];
        const double balance = level_money_[at[0]];
        for (int b = 0; b < 2; ++b) {
            if (p_[b] == 0) continue;
            out.v[kOutcomes + 1] += p_[b] * (level_money_[at[1 + b]] - balance);
            const std::int32_t t = to_[v][b];
            if (t < 0) {
                const Values* higher = exit_value_[static_cast<std::size_t>(-1 - t)];
                if (higher) {
                    out.add(*higher, p_[b]);
                } else {
                    out.v[static_cast<int>(Outcome::won)] += p_[b];  // at the target or above
                }
            } else if (c != kNoComponent && within(t, c)) {
                // its own component's: not known yet
            } else if (!present(t)) {
                out.v[static_cast<int>(label_at(static_cast<std::size_t>(t)))] += p_[b];
            } else if (comp_of_[static_cast<std::size_t>(t)] != c) {
                out.add(x_[static_cast<std::size_t>(t)], p_[b]);
            }
        }
        return out;
    }

    ChainStatus solve_component(std::uint32_t c) {
        if (pattern_of_[c] != kNoComponent) return solve_cyclic(c);
        const std::uint32_t v = order_[comp_begin_[c]];
        if (!present(static_cast<std::int32_t>(v))) return ChainStatus::solved;
        x_[v] = known(v, kNoComponent);
        return ChainStatus::solved;
    }

    ChainStatus solve_cyclic(std::uint32_t c) {
        Pattern& p = patterns_[pattern_of_[c]];
        std::size_t count = 0;
        here_.resize(comp_begin_[c + 1] - comp_begin_[c]);
        for (std::uint32_t i = comp_begin_[c]; i < comp_begin_[c + 1]; ++i) {
            here_[i - comp_begin_[c]] = present(static_cast<std::int32_t>(i));
            count += here_[i - comp_begin_[c]];
        }
        if (count == 0) return ChainStatus::solved;
        if (p.dense == Pattern::kUnknown) p.dense = few_starts(c, p) ? Pattern::kYes : Pattern::kNo;
        if (p.dense == Pattern::kYes) return solve_few_starts(c, p);
        if (known_.size() < rel_.size()) chain_parts::Zeroed<Values>(rel_.size()).swap(known_);
        if (first_ || p.key != count) {
            if (!split(c, p)) return stopped_ ? ChainStatus::stopped : ChainStatus::never_ends;
            const ChainStatus s = make_pattern(c, p);
            if (s != ChainStatus::solved) return s;
            p.key = first_ ? static_cast<std::size_t>(-1) : count;
        }
        return apply(c, p) ? ChainStatus::solved : ChainStatus::stopped;
    }

    // ---- a cyclic component of few round starts ----

    // Whether the component's round starts are few enough for a dense row
    // over them a state, solved anew each level. Every level's round
    // starts are then among the component's states of phase 0, the last
    // of its positions (see renumber()), and every other state reads only
    // rows of positions before its own, in a window that holds every row
    // still read: its width is window_width_. Each round start's column
    // is its place among them, at every level (slot_).
    bool few_starts(std::uint32_t c, Pattern& p) {
        const std::uint32_t begin = comp_begin_[c], end = comp_begin_[c + 1];
        const auto inside = [&](std::int32_t t) {
            return t >= 0 && static_cast<std::uint32_t>(t) >= begin && static_cast<std::uint32_t>(t) < end;
        };
        p.starts.clear();
        std::size_t reach = 1;  // how far back a row is read, at most
        for (std::uint32_t v = begin; v < end; ++v) {
            const bool start = phase_[v] == 0;
            if (!start && !p.starts.empty()) return false;  // not the last positions
            if (start) p.starts.push_back(v);
            for (int b = 0; b < 2; ++b) {
                const std::int32_t t = to_[v][b];
                if (p_[b] == 0 || !inside(t)) continue;
                const auto at = static_cast<std::uint32_t>(t);
                if (phase_[at] == 0) continue;  // a column
                if (phase_[at] <= phase_[v] || at >= v) return false;  // a start by the pass (not the rules)
                reach = std::max<std::size_t>(reach, v - at + 1);
            }
        }
        const std::size_t k = p.starts.size();
        if (k == 0 || k > kFewStarts) return false;
        p.window = std::bit_ceil(reach);
        if (p.window * k > kMostWindow) return false;
        for (std::uint32_t v = begin; v < end; ++v) slot_[v] = -1;
        return true;
    }

    // The component by the rows few_starts() allows: each other state's
    // row over the round starts and its value from the states outside, by
    // falling phase; then the round starts' system eliminated in full, and
    // the others' values from their successors'. never_ends where no pass
    // leaves the level's states of the component.
    ChainStatus solve_few_starts(std::uint32_t c, const Pattern& p) {
        const std::size_t k = p.starts.size(), mask = p.window - 1;
        const std::uint32_t begin = comp_begin_[c], others_end = comp_begin_[c + 1] - static_cast<std::uint32_t>(k);
        for (std::size_t j = 0; j < k; ++j) slot_[p.starts[j]] = static_cast<std::int32_t>(j);
        window_.resize(p.window * k);
        window_held_.resize(p.window);
        system_.assign(k * k, 0.0);
        rhs_.assign(k, Values{});
        bool leaves = false;
        for (std::uint32_t v = begin; v < others_end; ++v) {
            if (!here_[v - begin]) continue;
            x_[v] = row_over_starts(v, c, &window_[(v & mask) * k], window_held_[v & mask], k, mask, leaves);
            if (!tick(2 * k + 2)) return ChainStatus::stopped;
        }
        std::uint64_t held = 0;  // a start's row is all written: system_ is zeroed
        for (std::size_t j = 0; j < k; ++j) {
            if (here_[p.starts[j] - begin]) {
                rhs_[j] = row_over_starts(p.starts[j], c, &system_[j * k], held, k, mask, leaves);
            }
        }
        if (!leaves) return ChainStatus::never_ends;
        work_ += (others_end - begin + k) * 2 * k;
        if (!eliminate_few(k)) return ChainStatus::never_ends;
        for (std::size_t j = k; j-- > 0;) {
            Values v = rhs_[j];
            for (std::size_t q = j + 1; q < k; ++q) {
                if (system_[j * k + q] != 0) v.add(x_[p.starts[q]], system_[j * k + q]);
            }
            x_[p.starts[j]] = v;
        }
        // What the round starts add to each other's value: its successors',
        // kept in a window as the rows were.
        delta_.resize(p.window);
        for (std::uint32_t v = begin; v < others_end; ++v) {
            if (!here_[v - begin]) continue;
            Values d{};
            for (int b = 0; b < 2; ++b) {
                const std::int32_t t = to_[v][b];
                if (p_[b] == 0 || !within(t, c)) continue;
                const auto at = static_cast<std::size_t>(t);
                d.add(slot_[at] >= 0 ? x_[at] : delta_[at & mask], p_[b]);
            }
            delta_[v & mask] = d;
            for (int i = 0; i < kValues; ++i) x_[v].v[i] += d.v[i];
            if (!tick(2)) return ChainStatus::stopped;
        }
        return ChainStatus::solved;
    }

    // v's dense row over the round starts into row, and what its pass
    // brings besides them: its own and its successors' among the others.
    // A row's coefficients are those its bits in held name, the others
    // left unwritten (zero).
    Values row_over_starts(std::uint32_t v, std::uint32_t c, double* row, std::uint64_t& held,
                           std::size_t k, std::size_t mask, bool& leaves) {
        held = 0;
        const auto put = [&](std::size_t q, double x) {
            const std::uint64_t bit = std::uint64_t{1} << q;
            row[q] = (held & bit) != 0 ? row[q] + x : x;
            held |= bit;
        };
        Values a = known(v, c);
        for (int b = 0; b < 2; ++b) {
            const std::int32_t t = to_[v][b];
            if (p_[b] == 0) continue;
            if (!within(t, c)) {
                leaves = true;
                continue;
            }
            const auto at = static_cast<std::size_t>(t);
            if (slot_[at] >= 0) {
                put(static_cast<std::size_t>(slot_[at]), p_[b]);
                continue;
            }
            const std::size_t w = at & mask;
            const double* from = &window_[w * k];
            // Added where the row has a coefficient, else written: two
            // loops, so that neither branches on which.
            const std::uint64_t bits = window_held_[w];
            for (std::uint64_t both = bits & held; both != 0; both &= both - 1) {
                const auto q = static_cast<std::size_t>(std::countr_zero(both));
                row[q] += p_[b] * from[q];
            }
            for (std::uint64_t fresh = bits & ~held; fresh != 0; fresh &= fresh - 1) {
                const auto q = static_cast<std::size_t>(std::countr_zero(fresh));
                row[q] = p_[b] * from[q];
            }
            held |= bits;
            a.add(x_[at], p_[b]);
        }
        return a;
    }

    // The round starts' rows (system_) and right sides (rhs_) eliminated in
    // their order, each row then holding only the starts after it; false
    // where a set of them is never left.
    bool eliminate_few(std::size_t k) {
        for (std::size_t j = 0; j < k; ++j) {
            double* row = &system_[j * k];
            const double self = row[j];
            row[j] = 0;
            if (self != 0) {
                if (!chain_parts::escapes(self)) return false;
                const double scale = 1 / (1 - self);
                for (double& x : rhs_[j].v) x *= scale;
                for (std::size_t q = j + 1; q < k; ++q) row[q] *= scale;
            }
            for (std::size_t u = j + 1; u < k; ++u) {
                double* urow = &system_[u * k];
                const double a = urow[j];
                if (a == 0) continue;
                urow[j] = 0;
                for (std::size_t q = j + 1; q < k; ++q) urow[q] += a * row[q];
                rhs_[u].add(rhs_[j], a);
            }
        }
        return true;
    }

    // ---- a cyclic component's pattern ----

    // States by falling phase, ties in their order: a radix sort, which a
    // Ctrl-C need not wait for. False when stopped.
    bool by_falling_phase(Array<std::uint32_t>& states) {
        return chain_parts::sort_by_falling_phase(
            states, [&](std::uint32_t v) { return phase_[v]; },
            [&](std::size_t work) { return tick(work); });
    }

    // The round starts and the others by falling phase; false where none
    // of the states' passes leaves them, or when stopped (stopped_ then).
    bool split(std::uint32_t c, Pattern& p) {
        p.starts.clear();
        p.others.clear();
        bool leaves = false;
        for (std::uint32_t i = comp_begin_[c]; i < comp_begin_[c + 1]; ++i) {
            const std::uint32_t v = order_[i];
            if (!present(static_cast<std::int32_t>(v))) continue;
            bool start = phase_[v] == 0;
            for (int b = 0; b < 2; ++b) {
                if (p_[b] == 0) continue;
                const std::int32_t t = to_[v][b];
                if (!within(t, c)) {
                    leaves = true;
                    continue;
                }
                const std::uint32_t to = phase_[static_cast<std::size_t>(t)];
                if (to != 0 && to <= phase_[v]) start = true;
            }
            (start ? p.starts : p.others).push_back(v);
        }
        // The template holds a component by falling phase (see renumber()).
        const bool sorted = std::is_sorted(p.others.begin(), p.others.end(), [&](std::uint32_t a, std::uint32_t b) {
            return phase_[a] > phase_[b];
        });
        if (!sorted && !by_falling_phase(p.others)) return !(stopped_ = true);
        for (std::size_t j = 0; j < p.starts.size(); ++j) slot_[p.starts[j]] = static_cast<std::int32_t>(j);
        for (std::uint32_t v : p.others) slot_[v] = -1;
        return leaves;
    }

    void accumulate(std::uint32_t col, double coef) {
        std::int32_t& at = at_[col];
        if (at < 0) {
            at = static_cast<std::int32_t>(acc_.size());
            acc_.push_back({col, coef});
        } else {
            acc_[static_cast<std::size_t>(at)].coef += coef;
        }
    }
    void take_row(Array<Term>& row) {
        for (const Term& t : acc_) at_[t.col] = -1;
        row.assign(acc_.begin(), acc_.end());
        acc_.clear();
    }

    // v's row over the round starts, from its successors' rows.
    void row_of(std::uint32_t v, std::uint32_t c, Array<Term>& row) {
        for (int b = 0; b < 2; ++b) {
            if (p_[b] == 0 || !within(to_[v][b], c)) continue;
            const auto t = static_cast<std::size_t>(to_[v][b]);
            if (slot_[t] >= 0) {
                accumulate(static_cast<std::uint32_t>(slot_[t]), p_[b]);
                continue;
            }
            for (const Term& term : rows_[local_[t]]) accumulate(term.col, p_[b] * term.coef);
            work_ += rows_[local_[t]].size();
        }
        take_row(row);
    }

    // The pattern of the states split() found.
    ChainStatus make_pattern(std::uint32_t c, Pattern& p) {
        const std::size_t k = p.starts.size();
        if (at_.size() < k) at_.resize(k, -1);
        if (local_.size() < rel_.size()) local_.resize(rel_.size());
        const std::size_t m = p.others.size() + k;
        if (rows_.size() < m) rows_.resize(m);
        for (std::size_t i = 0; i < p.others.size(); ++i) {
            local_[p.others[i]] = static_cast<std::uint32_t>(i);
            row_of(p.others[i], c, rows_[i]);
            if (!tick(rows_[i].size() + 1)) return ChainStatus::stopped;
        }
        Array<Array<Term>>& starts = start_rows_;
        if (starts.size() < k) starts.resize(k);
        for (std::size_t j = 0; j < k; ++j) row_of(p.starts[j], c, starts[j]);
        if (static_cast<double>(work_) > work_budget_) return ChainStatus::over_work;
        return eliminate(p);
    }

    // The round starts' system by elimination in Tarjan's order (the
    // deepest first, which keeps its rows short), each step recorded.
    ChainStatus eliminate(Pattern& p) {
        const std::size_t k = p.starts.size();
        Array<Array<Term>>& rows = start_rows_;
        users_.assign(k, {});
        for (std::size_t j = 0; j < k; ++j) {
            for (const Term& t : rows[j]) users_[t.col].push_back(static_cast<std::uint32_t>(j));
        }
        gone_.assign(k, 0);
        p.scale.assign(k, 0);
        p.op_end.clear();
        p.back_end.clear();
        p.ops.clear();
        p.back.clear();
        for (std::size_t j = 0; j < k; ++j) {
            Array<Term>& row = rows[j];
            double self = 0;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (row[i].col != j) continue;
                self = row[i].coef;
                row[i] = row.back();
                row.pop_back();
                break;
            }
            if (self != 0) {
                if (!chain_parts::escapes(self)) return ChainStatus::never_ends;
                p.scale[j] = 1 / (1 - self);
                for (Term& t : row) t.coef *= p.scale[j];
            }
            gone_[j] = 1;
            for (std::uint32_t u : users_[j]) {
                if (gone_[u]) continue;
                substitute(u, static_cast<std::uint32_t>(j), p);
                if (!tick(start_rows_[u].size() + 1)) return ChainStatus::stopped;
            }
            Array<std::uint32_t>().swap(users_[j]);
            p.op_end.push_back(static_cast<std::uint32_t>(p.ops.size()));
            p.back.insert(p.back.end(), row.begin(), row.end());
            p.back_end.push_back(static_cast<std::uint32_t>(p.back.size()));
            if (!tick(row.size() + 1)) return ChainStatus::stopped;
            if (static_cast<double>(work_) > work_budget_) return ChainStatus::over_work;
        }
        return ChainStatus::solved;
    }

    // Row j, eliminated, into row u's place for column j.
    void substitute(std::uint32_t u, std::uint32_t j, Pattern& p) {
        Array<Term>& urow = start_rows_[u];
        double a = 0;
        for (const Term& t : urow) {
            if (t.col == j) {
                a += t.coef;
            } else {
                accumulate(t.col, t.coef);
            }
        }
        if (a == 0) {  // a user listed twice
            for (const Term& t : acc_) at_[t.col] = -1;
            acc_.clear();
            return;
        }
        p.ops.push_back({u, a});
        const std::size_t had = acc_.size();
        for (const Term& t : start_rows_[j]) accumulate(t.col, a * t.coef);
        for (std::size_t i = had; i < acc_.size(); ++i) users_[acc_[i].col].push_back(u);
        work_ += urow.size() + start_rows_[j].size();
        take_row(urow);
    }

    // The pattern on this level's right sides; false when stopped.
    bool apply(std::uint32_t c, const Pattern& p) {
        for (std::size_t j = 0; j < p.starts.size(); ++j) slot_[p.starts[j]] = static_cast<std::int32_t>(j);
        for (std::uint32_t v : p.others) slot_[v] = -1;
        // Others by falling phase: each with its round's other states.
        const auto gather = [&](std::uint32_t v) {
            Values a = known(v, c);
            known_[v] = a;
            for (int b = 0; b < 2; ++b) {
                const std::int32_t t = to_[v][b];
                if (p_[b] != 0 && within(t, c) && slot_[static_cast<std::size_t>(t)] < 0) {
                    a.add(x_[static_cast<std::size_t>(t)], p_[b]);
                }
            }
            return a;
        };
        for (std::uint32_t v : p.others) {
            x_[v] = gather(v);
            if (!tick(2)) return false;
        }
        const std::size_t k = p.starts.size();
        rhs_.resize(k);
        for (std::size_t j = 0; j < k; ++j) rhs_[j] = gather(p.starts[j]);
        std::uint32_t op = 0;
        for (std::size_t j = 0; j < k; ++j) {
            if (p.scale[j] != 0) {
                for (double& x : rhs_[j].v) x *= p.scale[j];
            }
            if (!tick(p.op_end[j] - op + 1)) return false;
            for (; op < p.op_end[j]; ++op) rhs_[p.ops[op].col].add(rhs_[j], p.ops[op].coef);
        }
        for (std::size_t j = k; j-- > 0;) {
            Values v = rhs_[j];
            for (std::uint32_t i = j ? p.back_end[j - 1] : 0; i < p.back_end[j]; ++i) {
                v.add(x_[p.starts[p.back[i].col]], p.back[i].coef);
            }
            x_[p.starts[j]] = v;
            if (!tick(p.back_end[j] - (j ? p.back_end[j - 1] : 0) + 1)) return false;
        }
        for (std::uint32_t v : p.others) {
            Values x = known_[v];
            for (int b = 0; b < 2; ++b) {
                const std::int32_t t = to_[v][b];
                if (p_[b] != 0 && within(t, c)) x.add(x_[static_cast<std::size_t>(t)], p_[b]);
            }
            x_[v] = x;
            if (!tick(2)) return false;
        }
        return true;
    }

    // ---- upkeep ----

    bool tick(std::size_t work) {
        if (!pacer_.due(static_cast<double>(work))) return true;
        return within_shared_budget() && keep_going_();
    }

    // Within the budget the solves running at once share (see SharedBytes):
    // told of this solve's bytes now, false (over_shared_) when over.
    bool within_shared_budget() {
        const std::size_t held = bytes();
        share_.set(held);
        if (static_cast<double>(share_.others() + held) <= byte_budget_) return true;
        over_shared_ = true;
        return false;
    }

    std::size_t bytes() const { return meter_.held(); }

    template <class T>
    using Map = std::unordered_map<long long, T, std::hash<long long>, std::equal_to<long long>,
                                   chain_parts::Counted<std::pair<const long long, T>>>;

    // Counts every array below; declared first, so it outlives them.
    chain_parts::Meter meter_;
    const SessionRules& r_;
    const Chain& chain_;
    const double p_[2];
    const std::size_t limit_;
    // A template's states are held as a hash chain's are: as many as the
    // limit's budget, not its count.
    const std::size_t template_cap_;
    std::size_t next_count_ = 4096;
    double pass_budget_ = 0, drained_ = 0;  // template states at the next count_so_far()
    KeepGoing& keep_going_;
    const long long fold_from_;
    const double loss_floor_, target_;
    const double spins_per_pass_ = (p_[0] != 0 ? p_[0] : 0) + (p_[1] != 0 ? p_[1] : 0);
    const double work_budget_, byte_budget_;
    chain_parts::SharedBytes share_;
    bool over_shared_ = false;
    bool misfit_ = false, stopped_ = false, partial_ = false, first_ = false;
    long long initial_ = 0, unit_ = 0, base_ = 0, cap_ = 0, step_ = 0, top_place_ = 0, level_ = 0;
    Rel start_rel_{};
    std::uint32_t start_ = 0, root_ = 0;  // the start's position; the template's first (a level's start)
    std::size_t expanded_count_ = 0, work_ = 0;
    chain_parts::Pacer pacer_{4096, std::chrono::milliseconds(10)};

    // The template, by position: renumber() moves every array of these
    // (and comp_of_, expanded_) to the positions it gives.
    RelIndex index_;
    // Grown in chunks: no growth step copies the whole, so none keeps a
    // Ctrl-C waiting.
    Chunked<Rel> rel_;
    Chunked<long long> req_, need_, lost_below_;
    Chunked<Outcome> by_count_;
    Array<long long> needs_;
    Chunked<std::uint32_t> phase_;
    Chunked<std::array<std::int32_t, 2>> to_;  // a position, -1 - an exit, kNone
    // The balance before and after each pass, as places in balances_: the
    // level's doubles of them are worked out once a level (level_money_).
    Chunked<std::array<std::uint32_t, 3>> money_at_;
    CentsIndex balance_index_;
    Array<long long> balances_;
    Array<double> level_money_;
    Array<const Values*> exit_value_;
    Chunked<double> staked_;
    Array<unsigned char> expanded_, reached_;
    Map<std::int32_t> exit_index_;
    Array<long long> exit_rise_, exit_need_;
    // Its components, in the order they are solved.
    Array<std::uint32_t> order_, comp_begin_, comp_of_, pattern_of_;
    Array<Pattern> patterns_;
    // The levels: a bit a place, step_ apart from base_; a value a level.
    Array<std::uint64_t> places_;
    Array<std::uint32_t> rank_;
    Array<Values> values_;
    // One level's values, and the patterns' work space.
    chain_parts::Zeroed<Values> x_, known_;
    Array<Values> rhs_;
    Array<std::int32_t> slot_, at_;
    Array<std::uint32_t> local_;
    Array<Array<Term>> rows_, start_rows_;
    Array<Array<std::uint32_t>> users_;
    Array<unsigned char> gone_;
    Array<Term> acc_;
    // The rows of a component of few round starts (see few_starts()).
    Array<double> window_, system_;
    Array<std::uint64_t> window_held_;
    Array<Values> delta_;
    Array<unsigned char> here_;  // the component's states this level holds (within())
};

}  // namespace levels_detail
}  // namespace trekline

namespace trekline {

// The odds from start: by levels where they fit, else by the general solver.
template <class KeepGoing>
SessionOdds odds_from(session_detail::Chain<KeepGoing>& chain, const SessionRules& rules, double win,
                      std::size_t limit, KeepGoing& keep_going, const session_detail::Key& start) {
    if (chain.plays(start)) {
        levels_detail::Levels<KeepGoing> levels(rules, win, limit, keep_going, chain);
        if (auto odds = levels.run(start)) return *odds;
    }
    return chain.run(start);
}

// What the levels tell of the chain from start before it is built (the
// distribution asks, then builds its own chain of the same states):
// over_limit by their exact count, over_work where the passes while at
// least drained plays on would take more than pass_budget units (two a
// state's pass), stopped, else solved: nothing known. Where they fit,
// states is the exact count and passes the lower bound on the passes.
template <class KeepGoing>
ChainStatus refused_by_levels(session_detail::Chain<KeepGoing>& chain, const SessionRules& rules,
                              double win, std::size_t limit, KeepGoing& keep_going,
                              const session_detail::Key& start, std::size_t& states,
                              double& passes, double pass_budget, double drained) {
    if (!chain.plays(start)) return ChainStatus::solved;
    levels_detail::Levels<KeepGoing> levels(rules, win, limit, keep_going, chain);
    levels.set_passes(pass_budget, drained);
    return levels.count_only(start, states, passes);
}

// The odds of the live session with these rules when every stake's dozen
// wins with win_probability (0 to 1), independently. At most state_limit
// states are built, and work and memory in proportion to it (over_work
// beyond); a round's length beyond the limit that a round could reach is
// over_limit at once. keep_going() is asked every 10 ms or so of work and
// stops the solve when it says no. Needs amounts within 1e11 and a base
// unit that rounds to a cent or more (the session's own refusal).
template <class KeepGoing>
SessionOdds solve_session_odds(const SessionRules& rules, double win_probability,
                               std::size_t state_limit, KeepGoing&& keep_going) {
    using K = std::remove_reference_t<KeepGoing>;
    session_detail::Chain<K> chain(rules, win_probability, state_limit, keep_going);
    return odds_from<K>(chain, rules, win_probability, state_limit, keep_going, chain.first());
}

}  // namespace trekline
