// The chance that a simulated session reaches its target, solved instead of
// sampled. Plain C++: no Python here.
//
// With independent spins the session of simulator.hpp is a Markov chain.
// Its states are taken at round starts: (balance, reference) as the exact
// doubles the simulator holds, the stake following from them. A round of
// five spins is expanded spin by spin with the simulator's own float
// operations, paths that reach the same balance merged.
//
// The reference, in cents, never falls, and within one reference a
// shortfall round either ends at or above the reference (a reset) or leaves
// a lower balance. So the states of one reference in cents form the only
// cycles (a reset, its shortfalls, back to the reset; the reference's double
// may move by an ulp on the way). The chain is solved in one pass forward,
// level after level from the lowest, each round played once: a level's
// states are found from its entries (what its resets received from below),
// then the expected number of rounds a session starts in each (its mass):
// the shortfalls' in falling balance as affine functions of the level's few
// resets, which leaves a tiny linear system. What a level's rounds pass to
// the target is the figure's share, what they pass up the next levels'
// entries, and the level is let go: only the level being solved and the
// entries waiting above are held. Both orders are checked as the chain is
// solved; a chain that broke them would be reported, not solved wrongly.
//
// Chances are carried in double (Real; the tests also solve in long double).
// The figure is a sum over states of mass times the chance of reaching the
// target within the round; the masses and that sum are added with
// compensation, so that what remains are each state's own rounding errors
// (some tens of ulps: five factors a path, 32 paths merged, a row of a few
// terms) carried forward with the mass. Measured against the same chains
// solved in long double: chains of 164,000 states (exact_tests.cpp) moved
// by at most 7e-15, the benchmark's million by 2e-16 at 12/37 and 6e-14 at
// 0.45 (6e-12 points); the backward solve it replaced moved them by 8e-15,
// 7e-16 and 5e-14, and the two agree within 1.1e-14 on those chains.
// A spin's loss takes what its win leaves (play_round), or 1 - win, rounded
// the same way on every spin, would add up over a session's spins.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "money.hpp"
#include "simulator.hpp"
#include "state_limit.hpp"

namespace trekline {

enum class ExactStatus {
    solved,
    over_limit,  // the chain has more states than allowed; nothing was solved
    over_work,   // more states than the limit's budget lets this solver hold
    stopped,     // keep_going() said no
    irregular,   // the chain broke an order the solve relies on
};

struct ExactResult {
    ExactStatus status = ExactStatus::solved;
    double probability = 0;  // of reaching the target, when solved
    std::size_t states = 0;       // round-start states of the chain, its start included
    std::size_t bytes = 0;        // memory held at the peak (not counting an array's copy as it grows)
};

namespace exact_detail {

// Rounds a keep_going() check is made after: some 15-20 ms of work. Each
// check may wait for a busy host thread to hand the GIL over (up to its
// switch interval, 5 ms), so checks much more often would slow the solve.
inline constexpr unsigned kRoundsPerCheck = 1u << 15;

struct State {
    double balance;
    double reference;  // equal to the balance after a round that reset it
};

inline bool is_reset(const State& s) { return s.balance == s.reference; }

// The reference in cents: every balance at a round end lies within an ulp
// or so of a cent, and within 5e13 cents of 0.
inline long long level_of(double reference) {
    const double cents = reference * 100.0;
    return static_cast<long long>(cents + (cents < 0 ? -0.5 : 0.5));
}

struct Stake {
    double amount;
    double credit;   // what a win adds back
    double lowest;   // the least balance that may still place it
};

// A state's stake: the round end that made it, worked out again (a reset's
// balance is its reference, which gives the base stake).
inline Stake stake_of(const SessionPlan& plan, const State& s) {
    const RoundEnd end = end_round(plan, s.balance, s.reference);
    return {end.stake, win_credit(plan, end), plan.loss_floor + end.stake};
}

// Where one round of five spins can end: the balances still in play after
// its fifth spin, each with its chance, and the chance of having reached
// the target on the way.
template <class Real>
struct RoundEnds {
    static constexpr int kMax = 1 << kSimulatedRoundLength;
    int count = 0;
    double balance[kMax];
    Real chance[kMax];
    Real reached = 0;

    void add(double b, Real c) {
        if (c == 0) return;  // a wheel that always or never wins
        for (int i = 0; i < count; ++i) {
            if (balance[i] == b) {
                chance[i] += c;
                return;
            }
        }
        balance[count] = b;
        chance[count++] = c;
    }
};

// The loop of play_session, spin by spin, over all paths at once. The
// session plays the round's first spin (its state passed the loop's test).
// Without chances only the balances are found, for paths of any chance above 0.
template <bool kChances, class Real>
void play_round(const SessionPlan& plan, double balance, const Stake& stake, Real win,
                RoundEnds<Real>& ends) {
    RoundEnds<Real> other;
    // The buffers take turns, so that the last spin fills `ends`.
    RoundEnds<Real>* cur = kSimulatedRoundLength % 2 ? &other : &ends;
    RoundEnds<Real>* next = kSimulatedRoundLength % 2 ? &ends : &other;
    cur->count = 0;
    cur->add(balance, 1);
    Real reached = 0;
    for (int spin = 0; spin < kSimulatedRoundLength; ++spin) {
        next->count = 0;
        for (int i = 0; i < cur->count; ++i) {
            const double b = cur->balance[i];
            const Real c = kChances ? cur->chance[i] : 1;
            if (spin > 0 && !(b >= stake.lowest && b < plan.target)) {
                if (kChances && b >= plan.target) reached += c;
                continue;
            }
            const double paid = round2(b - stake.amount);
            // The loss takes what the win leaves, so that no spin makes or
            // loses chance: 1 - win in double is off by up to half an ulp,
            // the same way on every spin, which over the thousands of spins
            // of a long session moved the figure by 1e-13.
            const Real won = c * win;
            next->add(paid + stake.credit, won);
            next->add(paid, c - won);
        }
        std::swap(cur, next);
    }
    ends.reached = reached;
}

// The round end of play_session: the next round's state, or none when the
// session stops there.
inline bool next_state(const SessionPlan& plan, double reference, double balance, State& out) {
    const RoundEnd end = end_round(plan, balance, reference);
    if (!(balance >= plan.loss_floor + end.stake && balance < plan.target)) return false;
    out = {balance, end.reference};
    return true;
}

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x + 0.0); }  // -0.0 as 0.0

inline bool same(const State& a, const State& b) {
    return bits(a.balance) == bits(b.balance) && bits(a.reference) == bits(b.reference);
}

inline bool before(const State& a, const State& b) {
    return a.balance != b.balance ? a.balance < b.balance : a.reference < b.reference;
}

// A map of states to positions by open addressing. Emptied in one step by a
// new generation, so that one map serves level after level.
class StateSet {
public:
    // The position of s: `fresh` when it was not in the map yet (added then).
    std::uint32_t find_or_add(const State& s, std::uint32_t fresh, bool& added) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        Slot& slot = slots_[locate(s)];
        added = slot.generation != generation_;
        if (!added) return slot.position;
        slot = {s, generation_, fresh};
        ++count_;
        return fresh;
    }

    void clear() {
        count_ = 0;
        if (++generation_ == 0) {  // after 2^32 levels, a real wipe
            for (Slot& slot : slots_) slot.generation = 0;
            generation_ = 1;
        }
    }

    std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        State key;
        std::uint32_t generation;  // in use when it is the set's
        std::uint32_t position;
    };

    static std::uint64_t hash(const State& s) {
        std::uint64_t h = bits(s.balance) * 0x9E3779B97F4A7C15ull;
        h ^= (bits(s.reference) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 29);
    }

    std::size_t locate(const State& s) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash(s) & mask;
        while (slots_[at].generation == generation_ && !same(slots_[at].key, s)) at = (at + 1) & mask;
        return at;
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2, Slot{{0, 0}, 0, 0});
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.generation == generation_) slots_[locate(slot.key)] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::uint32_t generation_ = 1;
};

// One pass forward, level after level from the lowest: a level's states are
// found by playing each of its rounds once, with chances; the expected
// number of times a session starts a round in each state (its mass) then
// follows from the level's entries, and what leaves the level goes to the
// target or to the entries of higher levels. The level is then let go.
template <class KeepGoing, class Real>
class Solver {
public:
    Solver(const SessionPlan& plan, double win_probability, std::size_t state_limit,
           KeepGoing& keep_going)
        : plan_(plan),
          win_(win_probability),
          // A solve holds the level it solves and the entries waiting above
          // (a few bytes a state, see note_bytes), but each state costs
          // time: it builds as many as the limit's budget, not the count.
          limit_(std::min<std::size_t>(budget_state_count(state_limit), kNone - 1)),
          capped_(limit_ < state_limit),
          keep_going_(keep_going) {}

    ExactResult run() {
        ExactResult result;
        result.status = limit_ < 1 ? ExactStatus::over_limit : solve(result.probability);
        if (result.status == ExactStatus::over_limit && capped_) result.status = ExactStatus::over_work;
        result.states = found_ + 1;
        result.bytes = peak_bytes_;
        return result;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // positions are 32 bits
    static constexpr std::uint32_t kUp = 0x80000000u;    // an end at a higher level

    Stake first_stake() const {
        return {plan_.base_unit, plan_.first_credit, plan_.loss_floor + plan_.base_unit};
    }

    bool tick() { return ++rounds_ % kRoundsPerCheck != 0 || keep_going_(); }

    void note_bytes() {
        const std::size_t held =
            pending_.capacity() * sizeof(Waiting) + masses_.capacity() * sizeof(Sum) +
            waiting_.bytes() + local_.bytes() + states_.capacity() * sizeof(State) +
            entry_.capacity() * sizeof(Real) + first_end_.capacity() * sizeof(std::uint32_t) +
            reach_.capacity() * sizeof(Real) + ends_.capacity() * sizeof(End) +
            order_.capacity() * sizeof(std::uint32_t) + rows_.capacity() * sizeof(Sum) +
            system_.capacity() * sizeof(Real);
        peak_bytes_ = std::max(peak_bytes_, held);
    }

    // A sum of many small terms, compensated: the chance of reaching the
    // target gathers one term from every state.
    struct Sum {
        Real sum = 0, lost = 0;
        void add(Real x) {
            const Real t = sum + x;
            lost += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
            sum = t;
        }
        Real value() const { return sum + lost; }
    };

    struct Waiting {
        State state;
        std::uint32_t mass;  // its place in masses_
    };

    struct End {
        std::uint32_t to;  // a state of the level, or kUp | a place in masses_
        Real chance;
    };

    static bool later(const Waiting& a, const Waiting& b) { return a.state.reference > b.state.reference; }

    // The place of a higher level's state in masses_; kNone when over the limit.
    std::uint32_t wait(const State& s) {
        bool added;
        const auto place = waiting_.find_or_add(s, static_cast<std::uint32_t>(masses_.size()), added);
        if (!added) return place;
        if (found_ + 1 >= limit_) return kNone;  // refused before the memory is spent
        ++found_;
        masses_.push_back(Sum{});
        pending_.push_back({s, place});
        std::push_heap(pending_.begin(), pending_.end(), later);
        if ((found_ & 0xFFF) == 0) note_bytes();
        return place;
    }

    // The position of a state of the level being solved; kNone when over
    // the limit. A state that waited was counted when it was met.
    std::uint32_t local(const State& s, Real entry, bool waited) {
        bool added;
        const auto at = local_.find_or_add(s, static_cast<std::uint32_t>(states_.size()), added);
        if (!added) return at;
        if (!waited) {
            if (found_ + 1 >= limit_) return kNone;
            ++found_;
        }
        states_.push_back(s);
        entry_.push_back(entry);
        return at;
    }

    ExactStatus solve(double& probability) {
        RoundEnds<Real> ends;
        play_round<true>(plan_, plan_.initial_balance, first_stake(), win_, ends);
        Sum p;
        p.add(ends.reached);
        for (int e = 0; e < ends.count; ++e) {
            State s;
            if (!next_state(plan_, plan_.initial_balance, ends.balance[e], s)) {
                if (ends.balance[e] >= plan_.target) p.add(ends.chance[e]);
                continue;
            }
            const std::uint32_t place = wait(s);
            if (place == kNone) return ExactStatus::over_limit;
            masses_[place].add(ends.chance[e]);
        }
        while (!pending_.empty()) {
            const ExactStatus status = solve_level(p);
            if (status != ExactStatus::solved) return status;
        }
        probability = static_cast<double>(std::clamp(p.value(), Real(0), Real(1)));
        return ExactStatus::solved;
    }

    // One level: its states gathered, their rounds played, the level's
    // masses solved and handed on to the levels above.
    ExactStatus solve_level(Sum& p) {
        const long long level = level_of(pending_.front().state.reference);
        take_level(level);
        ExactStatus s = play_level(level);
        if (s != ExactStatus::solved) return s;
        const std::size_t resets = order_level();
        const std::size_t width = resets + 1;
        s = level_rows(resets, width);
        if (s != ExactStatus::solved) return s;
        if (!solve_resets(resets, width)) return ExactStatus::irregular;
        hand_on(p, resets, width);
        return ExactStatus::solved;
    }

    // The states of the level that wait, with their masses.
    void take_level(long long level) {
        states_.clear();
        entry_.clear();
        first_end_.clear();
        reach_.clear();
        ends_.clear();
        local_.clear();
        while (!pending_.empty() && level_of(pending_.front().state.reference) == level) {
            std::pop_heap(pending_.begin(), pending_.end(), later);
            const Waiting w = pending_.back();
            pending_.pop_back();
            local(w.state, masses_[w.mass].value(), true);
        }
        // Every mass that waited is taken: their places go.
        if (pending_.empty()) {
            masses_.clear();
            waiting_.clear();
        }
    }

    // The level's states and where each of their rounds ends.
    ExactStatus play_level(long long level) {
        RoundEnds<Real> ends;
        for (std::size_t at = 0; at < states_.size(); ++at) {
            if (!tick()) return ExactStatus::stopped;
            const State from = states_[at];
            play_round<true>(plan_, from.balance, stake_of(plan_, from), win_, ends);
            first_end_.push_back(static_cast<std::uint32_t>(ends_.size()));
            Real reached = ends.reached;
            for (int e = 0; e < ends.count; ++e) {
                State s;
                const Real c = ends.chance[e];
                if (!next_state(plan_, from.reference, ends.balance[e], s)) {
                    if (ends.balance[e] >= plan_.target) reached += c;
                    continue;
                }
                const long long to = s.reference == from.reference ? level : level_of(s.reference);
                std::uint32_t target;
                if (to == level) {
                    target = local(s, Real(0), false);
                } else if (to > level) {
                    target = wait(s);
                    if (target != kNone) target |= kUp;
                } else {
                    return ExactStatus::irregular;
                }
                if (target == kNone) return ExactStatus::over_limit;
                ends_.push_back({target, c});
            }
            reach_.push_back(reached);
        }
        first_end_.push_back(static_cast<std::uint32_t>(ends_.size()));
        note_bytes();
        return ExactStatus::solved;
    }

    // Shortfalls in falling balance: each leads within the level only to
    // a lower balance or to a reset (whose balance is the reference
    // itself), so its mass is a sum over resets and higher shortfalls.
    // Ranks the resets 0.., then the shortfalls by falling balance; the
    // count of resets back.
    std::size_t order_level() {
        const std::size_t n = states_.size();
        order_.resize(n);
        for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(i);
        std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
            return before(states_[b], states_[a]);
        });
        std::size_t resets = 0;
        while (resets < n && is_reset(states_[order_[resets]])) ++resets;
        rank_.resize(n);
        for (std::size_t r = 0; r < n; ++r) rank_[order_[r]] = static_cast<std::uint32_t>(r);
        return resets;
    }

    // mass of state of rank r = row[0] + sum of row[1 + j] * mass of reset j
    ExactStatus level_rows(std::size_t resets, std::size_t width) {
        const std::size_t n = states_.size();
        rows_.assign(n * width, Sum{});
        note_bytes();
        for (std::size_t r = 0; r < n; ++r) {
            const std::uint32_t i = order_[r];
            rows_[r * width].add(entry_[i]);
        }
        for (std::size_t r = 0; r < n; ++r) {
            const std::uint32_t i = order_[r];
            if (!tick()) return ExactStatus::stopped;
            for (std::uint32_t e = first_end_[i]; e < first_end_[i + 1]; ++e) {
                const End& end = ends_[e];
                if (end.to & kUp) continue;
                const std::uint32_t t = rank_[end.to];
                Sum* into = &rows_[t * width];
                if (r < resets) {
                    into[1 + r].add(end.chance);
                } else {
                    if (t >= resets && t <= r) return ExactStatus::irregular;  // a shortfall that did not grow
                    const Sum* from = &rows_[r * width];
                    for (std::size_t k = 0; k < width; ++k) into[k].add(end.chance * from[k].value());
                }
            }
        }
        return ExactStatus::solved;
    }

    // reset j = row_j[0] + sum over k of row_j[1 + k] * reset k; false
    // where the system is singular.
    bool solve_resets(std::size_t resets, std::size_t width) {
        system_.assign(resets * width, Real(0));
        for (std::size_t j = 0; j < resets; ++j) {
            const Sum* row = &rows_[j * width];
            Real* eq = &system_[j * width];
            for (std::size_t k = 0; k < resets; ++k) eq[k] = (j == k ? Real(1) : Real(0)) - row[1 + k].value();
            eq[resets] = row[0].value();
        }
        return eliminate(system_, resets, unknowns_);
    }

    // Each state's mass: what its rounds reach into p, the rest to the
    // levels above.
    void hand_on(Sum& p, std::size_t resets, std::size_t width) {
        for (std::size_t r = 0; r < states_.size(); ++r) {
            const std::uint32_t i = order_[r];
            Real mass;
            if (r < resets) {
                mass = unknowns_[r];
            } else {
                const Sum* row = &rows_[r * width];
                mass = row[0].value();
                for (std::size_t k = 0; k < resets; ++k) mass += row[1 + k].value() * unknowns_[k];
            }
            p.add(mass * reach_[i]);
            for (std::uint32_t e = first_end_[i]; e < first_end_[i + 1]; ++e) {
                const End& end = ends_[e];
                if (end.to & kUp) masses_[end.to & ~kUp].add(mass * end.chance);
            }
        }
    }

    // Gaussian elimination with partial pivoting of n equations laid out
    // as rows of n coefficients and a right-hand side.
    static bool eliminate(std::vector<Real>& a, std::size_t n, std::vector<Real>& x) {
        const std::size_t w = n + 1;
        for (std::size_t c = 0; c < n; ++c) {
            std::size_t pivot = c;
            for (std::size_t r = c + 1; r < n; ++r) {
                if (std::fabs(a[r * w + c]) > std::fabs(a[pivot * w + c])) pivot = r;
            }
            if (!(a[pivot * w + c] != 0)) return false;
            if (pivot != c) {
                for (std::size_t k = 0; k < w; ++k) std::swap(a[c * w + k], a[pivot * w + k]);
            }
            for (std::size_t r = c + 1; r < n; ++r) {
                const Real f = a[r * w + c] / a[c * w + c];
                for (std::size_t k = c; k < w; ++k) a[r * w + k] -= f * a[c * w + k];
            }
        }
        x.assign(n, Real(0));
        for (std::size_t c = n; c-- > 0;) {
            Real v = a[c * w + n];
            for (std::size_t k = c + 1; k < n; ++k) v -= a[c * w + k] * x[k];
            x[c] = v / a[c * w + c];
        }
        return true;
    }

    const SessionPlan& plan_;
    const Real win_;
    const std::size_t limit_;
    const bool capped_;  // limit_ is the budget's, below the state limit
    KeepGoing& keep_going_;

    std::vector<Waiting> pending_;  // a min-heap by reference of states of higher levels
    std::vector<Sum> masses_;       // what flowed into each of them so far
    StateSet waiting_, local_;
    // The level being solved: its states, their entries from below, where
    // their rounds end, and their chance of reaching the target on the way.
    std::vector<State> states_;
    std::vector<Real> entry_, reach_;
    std::vector<std::uint32_t> first_end_, order_, rank_;
    std::vector<End> ends_;
    std::vector<Sum> rows_;
    std::vector<Real> system_, unknowns_;
    std::size_t found_ = 0;  // states found besides the start
    unsigned rounds_ = 0;
    std::size_t peak_bytes_ = 0;
};

}  // namespace exact_detail

// The chance that play_session(plan, ...) reaches the target when every
// spin wins with win_probability (0 to 1), independently of the others.
// At most state_limit round-start states are built (fewer past
// kBudgetStates: budget_state_count, over_work beyond); keep_going() is asked
// every few milliseconds of work and stops the solve when it says no.
// Needs the refusals of the simulator passed: a playable base unit and
// levels that keep cents.
// Real is the type chances are carried in (see the accuracy note above).
template <class Real = double, class KeepGoing>
ExactResult solve_exact(const SessionPlan& plan, double win_probability, std::size_t state_limit,
                        KeepGoing&& keep_going) {
    if (!plays_a_spin(plan)) {
        ExactResult r;
        r.probability = plan.initial_balance >= plan.target ? 1 : 0;
        return r;
    }
    exact_detail::Solver<std::remove_reference_t<KeepGoing>, Real> solver(plan, win_probability,
                                                                          state_limit, keep_going);
    return solver.run();
}

}  // namespace trekline
