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
// may move by an ulp on the way), and the references are solved from the
// highest down. Within one, the shortfalls are solved in rising balance as
// affine functions of its few reset states, which leaves a tiny linear
// system. Both orders are checked as the chain is solved; a chain that broke
// them would be reported, not solved wrongly.
//
// Chances are carried in double (Real; the tests also solve in long double).
// A value is a sum of chances times values of deeper states, the weights
// at least 0 and summing to at most 1, so each state's own rounding errors
// (some tens of ulps: five factors a path, 32 paths merged, a row of a few
// terms) reach the figure weighted by the number of times a session is
// expected to visit that state: the figure is off by at most some 50 ulps
// (6e-15) times the session's expected number of rounds. That bounds it
// within 1e-9 points (1e-11) for sessions of up to some 1,500 rounds; for
// longer ones errors of either sign mostly cancel, and what holds is
// measured: against the same chains solved in long double (exact_tests.cpp
// does it on chains up to 164,000 states), chains of 1 to 12 million states
// with win probabilities 0.2 to 0.5 moved by at most 1.6e-13 (1.6e-11
// points, at 0.45 and 12 million states), 7e-16 for the benchmark's million.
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

namespace trekline {

enum class ExactStatus {
    solved,
    over_limit,  // the chain has more states than allowed; nothing was solved
    stopped,     // keep_going() said no
    irregular,   // the chain broke an order the solve relies on
};

struct ExactResult {
    ExactStatus status = ExactStatus::solved;
    double probability = 0;  // of reaching the target, when solved
    std::size_t states = 0;       // round-start states of the chain, its start included
    std::size_t bytes = 0;        // memory held at the peak (not counting an array's copy as it grows)
};

// States the module lets a chain have unless told otherwise. A large chain
// holds some 25 to 40 bytes a state (see note_bytes), so one this large
// stays under 650 MB, and one that would exceed it is refused after some
// seconds of work (six here).
inline constexpr std::size_t kDefaultStateLimit = 16'000'000;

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

// A set of states by open addressing. Emptied in one step by a new
// generation, so that one set serves level after level.
class StateSet {
public:
    // Whether s was not in the set yet.
    bool add(const State& s) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        Slot& slot = slots_[locate(s)];
        if (slot.generation == generation_) return false;
        slot = {s, generation_};
        ++count_;
        return true;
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
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2, Slot{{0, 0}, 0});
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.generation == generation_) slots_[locate(slot.key)] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::uint32_t generation_ = 1;
};

template <class KeepGoing, class Real>
class Solver {
public:
    Solver(const SessionPlan& plan, double win_probability, std::size_t state_limit,
           KeepGoing& keep_going)
        : plan_(plan),
          win_(win_probability),
          limit_(std::min<std::size_t>(state_limit, kNone - 1)),
          keep_going_(keep_going) {}

    ExactResult run() {
        ExactResult result;
        result.status = limit_ < 1 ? ExactStatus::over_limit : discover();
        if (result.status == ExactStatus::solved) result.status = solve(result.probability);
        result.states = states_.size() + pending_.size() + 1;
        result.bytes = peak_bytes_;
        return result;
    }

private:
    static constexpr std::size_t kNone = 0xFFFFFFFFu;  // positions are 32 bits

    Stake first_stake() const {
        return {plan_.base_unit, plan_.first_credit, plan_.loss_floor + plan_.base_unit};
    }

    bool tick() { return ++rounds_ % kRoundsPerCheck != 0 || keep_going_(); }

    void note_bytes() {
        const std::size_t held =
            states_.capacity() * sizeof(State) + values_.capacity() * sizeof(Real) +
            starts_.capacity() * sizeof(std::uint32_t) + levels_.capacity() * sizeof(long long) +
            pending_.capacity() * sizeof(State) + local_.bytes() + waiting_.bytes() +
            rows_.capacity() * sizeof(Real) + system_.capacity() * sizeof(Real);
        peak_bytes_ = std::max(peak_bytes_, held);
    }

    // Besides the start.
    std::size_t held_states() const { return states_.size() + pending_.size(); }

    // ---- the states, one reference level after another, from the lowest ----
    //
    // states_ holds the explored levels one after another, each in rising
    // balance; pending_ is a min-heap by reference of states reached whose
    // level comes later, waiting_ the set of them. Rounds never lead to a
    // lower level, so a state is looked for among its own level's states
    // (local_) or among the waiting ones, never among all.

    enum class Added { known, added, full };

    Added wait(const State& s) {
        if (!waiting_.add(s)) return Added::known;
        if (held_states() + 1 >= limit_) return Added::full;  // refused before the memory is spent
        pending_.push_back(s);
        std::push_heap(pending_.begin(), pending_.end(), later);
        note_bytes();
        return Added::added;
    }

    Added explore(const State& s) {
        if (!local_.add(s)) return Added::known;
        if (held_states() + 1 >= limit_) return Added::full;
        states_.push_back(s);
        note_bytes();
        return Added::added;
    }

    static bool later(const State& a, const State& b) { return a.reference > b.reference; }

    ExactStatus discover() {
        RoundEnds<Real> ends;
        play_round<false>(plan_, plan_.initial_balance, first_stake(), win_, ends);
        for (int e = 0; e < ends.count; ++e) {
            State s;
            if (next_state(plan_, plan_.initial_balance, ends.balance[e], s) &&
                wait(s) == Added::full) {
                return ExactStatus::over_limit;
            }
        }
        while (!pending_.empty()) {
            const long long level = level_of(pending_.front().reference);
            const std::size_t first = states_.size();
            starts_.push_back(static_cast<std::uint32_t>(first));
            levels_.push_back(level);
            local_.clear();
            while (!pending_.empty() && level_of(pending_.front().reference) == level) {
                std::pop_heap(pending_.begin(), pending_.end(), later);
                const State s = pending_.back();
                pending_.pop_back();
                local_.add(s);
                states_.push_back(s);
            }
            note_bytes();
            for (std::size_t at = first; at < states_.size(); ++at) {
                if (!tick()) return ExactStatus::stopped;
                const State from = states_[at];
                play_round<false>(plan_, from.balance, stake_of(plan_, from), win_, ends);
                for (int e = 0; e < ends.count; ++e) {
                    State s;
                    if (!next_state(plan_, from.reference, ends.balance[e], s)) continue;
                    const long long to = s.reference == from.reference ? level : level_of(s.reference);
                    Added added;
                    if (to == level) {
                        added = explore(s);
                    } else if (to > level) {
                        added = wait(s);
                    } else {
                        return ExactStatus::irregular;
                    }
                    if (added == Added::full) return ExactStatus::over_limit;
                }
            }
            // Shortfalls in rising balance, the resets (whose balance is the
            // reference itself) after them.
            std::sort(states_.begin() + static_cast<std::ptrdiff_t>(first), states_.end(), before);
        }
        return ExactStatus::solved;
    }

    // ---- the values, from the highest level down ----

    std::size_t level_start(std::size_t l) const { return starts_[l]; }
    std::size_t level_end(std::size_t l) const {
        return l + 1 < starts_.size() ? starts_[l + 1] : states_.size();
    }

    // The position of s among the states of level l, or kNone.
    std::size_t position(std::size_t l, const State& s) const {
        const auto lo = states_.begin() + static_cast<std::ptrdiff_t>(level_start(l));
        const auto hi = states_.begin() + static_cast<std::ptrdiff_t>(level_end(l));
        const auto it = std::lower_bound(lo, hi, s, before);
        return it != hi && same(*it, s) ? static_cast<std::size_t>(it - states_.begin()) : kNone;
    }

    // The position of a state of a higher level, or kNone.
    std::size_t position_above(const State& s) const {
        const long long to = level_of(s.reference);
        const auto it = std::lower_bound(levels_.begin(), levels_.end(), to);
        if (it == levels_.end() || *it != to) return kNone;
        return position(static_cast<std::size_t>(it - levels_.begin()), s);
    }

    // The value of a state of level l as an affine function of the level's
    // resets: row[0] + sum of row[1 + j] * reset j. Higher levels are final
    // in values_; this level's shortfalls below `solved_below` in rows_.
    bool accumulate(std::size_t l, const State& from, std::size_t solved_below,
                    std::size_t shortfalls, std::size_t width, Real* row) {
        RoundEnds<Real> ends;
        play_round<true>(plan_, from.balance, stake_of(plan_, from), win_, ends);
        row[0] += ends.reached;
        const long long level = levels_[l];
        const std::size_t lo = level_start(l);
        for (int e = 0; e < ends.count; ++e) {
            State s;
            const Real c = ends.chance[e];
            if (!next_state(plan_, from.reference, ends.balance[e], s)) {
                if (ends.balance[e] >= plan_.target) row[0] += c;
                continue;
            }
            const long long to = s.reference == from.reference ? level : level_of(s.reference);
            if (to > level) {
                const std::size_t at = position_above(s);
                if (at == kNone) return false;
                row[0] += c * values_[at];
            } else if (to == level) {
                const std::size_t found = position(l, s);
                if (found == kNone) return false;
                const std::size_t at = found - lo;
                if (at < shortfalls) {
                    if (at >= solved_below) return false;
                    const Real* other = &rows_[at * width];
                    for (std::size_t j = 0; j < width; ++j) row[j] += c * other[j];
                } else {
                    row[1 + at - shortfalls] += c;
                }
            } else {
                return false;
            }
        }
        return true;
    }

    ExactStatus solve(double& probability) {
        // Nothing waits any more: what the exploration needed goes first.
        std::vector<State>().swap(pending_);
        local_ = StateSet();
        waiting_ = StateSet();
        values_.assign(states_.size(), Real(0));
        note_bytes();
        std::vector<Real> unknowns;
        for (std::size_t l = starts_.size(); l-- > 0;) {
            const std::size_t lo = level_start(l), hi = level_end(l);
            std::size_t first_reset = hi;
            while (first_reset > lo && is_reset(states_[first_reset - 1])) --first_reset;
            const std::size_t shortfalls = first_reset - lo;
            const std::size_t resets = hi - first_reset;
            const std::size_t width = resets + 1;
            rows_.assign((hi - lo) * width, Real(0));
            note_bytes();
            for (std::size_t i = 0; i < hi - lo; ++i) {
                if (!tick()) return ExactStatus::stopped;
                // A shortfall rests on lower balances only; a reset on any shortfall.
                const std::size_t solved_below = std::min(i, shortfalls);
                if (!accumulate(l, states_[lo + i], solved_below, shortfalls, width, &rows_[i * width])) {
                    return ExactStatus::irregular;
                }
            }
            // reset j = row[0] + sum over k of row[1 + k] * reset k
            system_.assign(resets * width, Real(0));
            for (std::size_t j = 0; j < resets; ++j) {
                const Real* row = &rows_[(shortfalls + j) * width];
                Real* eq = &system_[j * width];
                for (std::size_t k = 0; k < resets; ++k) eq[k] = (j == k ? Real(1) : Real(0)) - row[1 + k];
                eq[resets] = row[0];
            }
            if (!eliminate(system_, resets, unknowns)) return ExactStatus::irregular;
            for (std::size_t i = 0; i < hi - lo; ++i) {
                const Real* row = &rows_[i * width];
                Real v = row[0];
                for (std::size_t k = 0; k < resets; ++k) v += row[1 + k] * unknowns[k];
                values_[lo + i] = v;
            }
        }
        // The first round, with the unrounded first stake.
        RoundEnds<Real> ends;
        play_round<true>(plan_, plan_.initial_balance, first_stake(), win_, ends);
        Real p = ends.reached;
        for (int e = 0; e < ends.count; ++e) {
            State s;
            if (!next_state(plan_, plan_.initial_balance, ends.balance[e], s)) {
                if (ends.balance[e] >= plan_.target) p += ends.chance[e];
                continue;
            }
            const std::size_t at = position_above(s);
            if (at == kNone) return ExactStatus::irregular;
            p += ends.chance[e] * values_[at];
        }
        probability = static_cast<double>(std::clamp(p, Real(0), Real(1)));
        return ExactStatus::solved;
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
    KeepGoing& keep_going_;

    std::vector<State> states_;      // the explored levels, each in rising balance
    std::vector<std::uint32_t> starts_;  // where each level starts in states_
    std::vector<long long> levels_;  // each level's reference in cents, rising
    std::vector<State> pending_;
    StateSet local_, waiting_;
    std::vector<Real> values_;  // chance of reaching the target from each state
    std::vector<Real> rows_, system_;  // the level being solved
    unsigned rounds_ = 0;
    std::size_t peak_bytes_ = 0;
};

}  // namespace exact_detail

// The chance that play_session(plan, ...) reaches the target when every
// spin wins with win_probability (0 to 1), independently of the others.
// At most state_limit round-start states are built; keep_going() is asked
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
