// The live session's own odds, solved as a Markov chain: the chance of each
// outcome label and the expected spins, net and stakes. Plain C++: no
// Python here.
//
// With one stake and one spin per pass and independent spins, the state at
// the loop's test is (balance, stake, reference, count, and outside the
// aggressive mode from the round's second settlement on the difference of
// its first). Each state moves by the session's own settle() to two others.
//
// Money is a double. The session works on the host's numbers: an int
// session stays int, a mixed one promotes to float. Within the levels this
// allows (1e11) every int is exact in a double and every int operation the
// session makes (+, -, 3 *, round to 2 decimals, comparisons with ints or
// floats) gives the same value as the double operation, so one double
// reproduces all three kinds bit for bit.
//
// The count is unbounded but matters only through (count - 1) mod the
// round's length, whether it is 2, and the "Table Limit" test, true from a
// first count F on: from fold_from = max(F, 3) on it is kept as
// fold_from + (count - fold_from) mod length.
//
// The chain is split into strongly connected components (Tarjan's order
// gives each after all it leads to). Within one, every pass moves the phase
// (count - 1) mod length on by one or back to 0, so the round starts
// (phase 0) are its unknowns: every other state's value is a combination of
// the round starts it reaches before its round's next boundary, built from
// the highest phase down (a row holds at most the starts one round reaches,
// whatever the round's length), and the round starts' own system is solved
// by sparse elimination. Only the rows of one phase and the next are held,
// and a value only until every state that reads it has read it.
//
// Work and memory are bounded by the state limit as well as the states:
// terms combined and bytes held per state the limit budgets for
// (kWorkPerState, kBytesPerState, budget_states()), and no more states than
// that budget; a chain over any is refused as over_work when it passes it. The clock is read by work done, so keep_going() is asked
// every 10 ms or so whatever the component.
#pragma once

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain_parts.hpp"
#include "money.hpp"
#include "progression.hpp"
#include "session_stops.hpp"

namespace trekline {

enum class Outcome { won, lost, table_limit, tied };
inline constexpr int kOutcomes = 4;

// What the session plays with, as the live session holds it.
struct SessionRules {
    double base_unit;  // unrounded, as the host gave it
    double initial_balance;
    double goal;
    double max_loss;
    double max_dozen;  // the stake limit of the loop (the host's max_bets()[5])
    long long round_length;
    Mode mode;
    // First count whose label test passes (5^(count-1) * base unit over the
    // table's limit); kNeverTableLimit when none does.
    long long table_limit_from;
};

inline constexpr long long kNeverTableLimit = std::numeric_limits<long long>::max();

enum class ChainStatus {
    solved,
    over_limit,  // more states than allowed; refused as it grew
    stopped,     // keep_going() said no
    never_ends,  // a set of states the session cannot leave
    over_work,   // within the limit's states, beyond the work or memory it allows
};

struct SessionOdds {
    ChainStatus status = ChainStatus::solved;
    double chance[kOutcomes] = {0, 0, 0, 0};  // 0 to 1
    double spins = 0;   // expected spins read
    double net = 0;     // expected final balance minus the starting balance
    double staked = 0;  // expected total of the stakes placed
    std::size_t states = 0;  // states at the loop's test that play a spin
    std::size_t bytes = 0;   // memory held at the peak
};

namespace session_detail {

struct Key {
    double balance, bet, reference, difference_0;  // difference_0 is 0 where unread
    long long counter;
};

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x + 0.0); }  // -0.0 as 0.0

inline bool same(const Key& a, const Key& b) {
    return bits(a.balance) == bits(b.balance) && bits(a.bet) == bits(b.bet) &&
           bits(a.reference) == bits(b.reference) && bits(a.difference_0) == bits(b.difference_0) &&
           a.counter == b.counter;
}

inline std::uint64_t hash(const Key& k) {
    std::uint64_t h = bits(k.balance) * 0x9E3779B97F4A7C15ull;
    h ^= (bits(k.bet) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    h ^= (bits(k.reference) + 0x94D049BB133111EBull) * 0x9E3779B97F4A7C15ull;
    h ^= (bits(k.difference_0) + static_cast<std::uint64_t>(k.counter)) * 0xD6E8FEB86659FD93ull;
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 29);
}

// A hint that p will be read soon; nothing where the compiler has no such hint.
inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// An edge's target: a state's position, or -1 - the outcome where it stops.
using Target = std::int32_t;
inline constexpr Target stop(Outcome o) { return -1 - static_cast<Target>(o); }

// Values carried per state: the four outcome chances, then spins, net, staked.
inline constexpr int kValues = kOutcomes + 3;
struct Values {
    double v[kValues];  // trivial, for Chunked; Values{} is all zeros
    // Written out: the hottest loop of every solve, which the compiler
    // would leave a loop.
    void add(const Values& o, double c) {
        static_assert(kValues == 7);
        v[0] += c * o.v[0];
        v[1] += c * o.v[1];
        v[2] += c * o.v[2];
        v[3] += c * o.v[3];
        v[4] += c * o.v[4];
        v[5] += c * o.v[5];
        v[6] += c * o.v[6];
    }
};

// An array grown in fixed chunks: no growth step copies the whole, so
// none keeps a Ctrl-C waiting. A chunk is made when first written and left
// unfilled (T is trivial, every element written before it is read), so the
// system gives its pages only as they are touched; its meter (the current
// one when its first chunk is made) counts its elements, not its chunks.
template <class T>
class Chunked {
public:
    static constexpr std::size_t kShift = 15;
    static constexpr std::size_t kSize = std::size_t{1} << kShift;

    Chunked() = default;
    Chunked(const Chunked&) = delete;
    Chunked& operator=(const Chunked&) = delete;
    ~Chunked() { release(); }

    std::size_t size() const { return n_; }
    T& operator[](std::size_t i) {
        T*& chunk = chunks_[i >> kShift];
        if (!chunk) chunk = make_chunk();
        return chunk[i & (kSize - 1)];
    }
    const T& operator[](std::size_t i) const { return chunks_[i >> kShift][i & (kSize - 1)]; }
    const T* address(std::size_t i) const { return &chunks_[i >> kShift][i & (kSize - 1)]; }
    void push_back(const T& v) {
        if ((n_ >> kShift) == chunks_.size()) chunks_.push_back(nullptr);
        (*this)[n_] = v;
        resized(n_ + 1);
    }
    // n elements, each chunk made as it is written.
    void resize(std::size_t n) {
        const std::size_t keep = (n + kSize - 1) >> kShift;
        for (std::size_t c = keep; c < chunks_.size(); ++c) std::free(chunks_[c]);
        chunks_.resize(keep, nullptr);
        if (!meter_) meter_ = chain_parts::Meter::current();
        resized(n);
    }
    void swap(Chunked& o) noexcept {
        chunks_.swap(o.chunks_);
        std::swap(n_, o.n_);
        std::swap(meter_, o.meter_);
    }
    void release() {
        for (T* chunk : chunks_) std::free(chunk);
        chain_parts::Array<T*>().swap(chunks_);
        resized(0);
    }

private:
    T* make_chunk() {
        if (!meter_) meter_ = chain_parts::Meter::current();
        void* p = std::malloc(kSize * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void resized(std::size_t n) {
        if (meter_) {
            meter_->remove(chain_parts::Part::other, n_ * sizeof(T));
            meter_->add(chain_parts::Part::other, n * sizeof(T));
        }
        n_ = n;
    }
    chain_parts::Array<T*> chunks_;
    std::size_t n_ = 0;
    chain_parts::Meter* meter_ = nullptr;
};

using chain_parts::Zeroed;

// Told each stop of the states as they are found: state i's branch b
// stops with this label and final balance.
struct StopSink {
    virtual void stop(std::size_t i, int b, Outcome label, double balance) = 0;

protected:
    ~StopSink() = default;
};

template <class KeepGoing>
class Chain {
public:
    Chain(const SessionRules& rules, double win, std::size_t limit, KeepGoing& keep_going)
        : r_(rules),
          p_{win, 1.0 - win},
          limit_(std::min<std::size_t>(limit, 0x7FFFFFF0u)),
          cap_(budget_state_count(limit_)),
          keep_going_(keep_going),
          fold_from_(rules.table_limit_from == kNeverTableLimit
                         ? 3
                         : std::max<long long>(3, rules.table_limit_from)),
          endless_(rules.round_length > fold_from_ &&
                   static_cast<unsigned long long>(rules.round_length) > limit_),
          whole_(whole(rules)),
          loss_floor_(rules.initial_balance - rules.max_loss),
          target_(rules.initial_balance + rules.goal),
          work_budget_(budget_states(limit_) * kWorkPerState),
          byte_budget_(budget_states(limit_) * kBytesPerState) {}

    SessionOdds run() { return run(first()); }

    // ---- for what else is read off the chain (session_distribution.hpp) ----

    // The odds from any state at the loop's test.
    SessionOdds run(const Key& start) {
        chain_parts::Meter::Use counted(meter_);
        SessionOdds out;
        if (!plays(start)) {
            out.chance[static_cast<int>(label(start))] = 1;
            return out;
        }
        out.status = limit_ < 1 ? ChainStatus::over_limit : explore(start);
        out.states = edges_.size();
        if (out.status == ChainStatus::solved) out.status = solve();
        out.bytes = meter_.peak();
        if (out.status != ChainStatus::solved) return out;
        const Values& v = value_of(0);
        for (int i = 0; i < kOutcomes; ++i) out.chance[i] = std::clamp(v.v[i], 0.0, 1.0);
        out.spins = v.v[kOutcomes];
        out.net = v.v[kOutcomes + 1];
        out.staked = v.v[kOutcomes + 2];
        return out;
    }

    Key first() const { return {r_.initial_balance, round2(r_.base_unit), r_.initial_balance, 0, 1}; }

    // The states and edges from start, not solved; each stop is told to
    // `stops` as it is found.
    ChainStatus build(const Key& start, StopSink& stops) {
        chain_parts::Meter::Use counted(meter_);
        stops_ = &stops;
        ChainStatus s = limit_ < 1 ? ChainStatus::over_limit : explore(start);
        stops_ = nullptr;
        // Refused as the solve refuses it (see endless_).
        if (s == ChainStatus::solved && endless_ && endless_round()) s = ChainStatus::over_limit;
        note_bytes();
        return s;
    }
    std::size_t size() const { return edges_.size(); }
    // Where branch b (0 a win, 1 a loss) of state i leads; a branch of no
    // chance leads to a stop it never reaches.
    Target to(std::size_t i, int b) const { return edges_[i].to[b]; }
    double stake(std::size_t i) const { return stakes_[i]; }
    long long counter(std::size_t i) const { return keys_[i].counter; }
    double chance(int b) const { return p_[b]; }

    // The loop's three tests, in the session's order and arithmetic.
    bool plays(const Key& k) const {
        return session_plays(k.balance, k.bet, r_.initial_balance, r_.goal, r_.max_loss, r_.max_dozen);
    }

    // The label rules at the end, given a state that stopped.
    Outcome label(const Key& k) const {
        switch (money_end(k.balance, k.bet, r_.initial_balance, r_.goal, r_.max_loss)) {
            case MoneyEnd::won:
                return Outcome::won;
            case MoneyEnd::lost:
                return Outcome::lost;
            case MoneyEnd::by_count:
                break;
        }
        return k.counter >= r_.table_limit_from ? Outcome::table_limit : Outcome::tied;
    }

    // One pass: the stake is paid, then the spin read is settled.
    Key after(const Key& k, bool won) const {
        return whole_ ? after_in<chain_parts::Whole>(k, won, round2(r_.base_unit))
                      : after_in<double>(k, won, r_.base_unit);
    }

private:
    // One pass in money type M: double, or Whole where every amount is a
    // whole number, whose rounding to cents then changes nothing.
    template <class M>
    Key after_in(const Key& k, bool won, double base_unit) const {
        RoundState<M> s{M(k.balance), M(k.bet), M(k.reference)};
        pay_stake(s);
        s.counter = k.counter;
        // At count 1 the settlement sets it before anything reads it.
        s.difference_0 = M(k.difference_0);
        settle(s, won, M(base_unit), r_.round_length, r_.mode);
        using chain_parts::value;
        Key next{value(s.balance), value(s.bet_amount), value(s.initial_balance_1), 0, s.counter};
        if (next.counter >= fold_from_) {
            // A round longer than the limit has states never reaches its
            // end in a chain within it: its count past fold_from no longer
            // matters (see endless_).
            next.counter = endless_ ? fold_from_
                                    : fold_from_ + (next.counter - fold_from_) % r_.round_length;
        }
        // Read only outside the aggressive mode, and overwritten at count 2.
        if (r_.mode == Mode::standard && next.counter >= 2) next.difference_0 = value(*s.difference_0);
        return next;
    }

    // Every amount a whole number below 2^40 (so every sum of them stays one).
    static bool whole(const SessionRules& r) {
        for (double x : {r.initial_balance, r.goal, r.max_loss, round2(r.base_unit)}) {
            if (!(std::fabs(x) < 0x1p40) || std::trunc(x) != x) return false;
        }
        return true;
    }

    // The arrays the memory budget bounds: the elimination's.
    template <class T>
    using Elimination = chain_parts::Array<T, chain_parts::Part::elimination>;
    using Members = chain_parts::Array<std::uint32_t>;

    // Work and memory a solve may take per state of the limit: a chain
    // within the limit whose elimination would need more is refused.
    static constexpr double kWorkPerState = 2048;   // terms combined
    static constexpr double kBytesPerState = chain_parts::kBytesPerState;  // held at the peak

    // Work since the last look at the clock, in units of some nanoseconds:
    // the clock is read every few microseconds of work and keep_going()
    // asked every 10 ms.
    bool tick(std::size_t work = 1) {
        work_ += work;
        return !pacer_.due(static_cast<double>(work)) || keep_going_();
    }

    // Tells the solves running at once what this one holds now.
    void note_bytes() { share_.set(meter_.held()); }

    // Beyond the work or the bytes the limit allows; the bytes other solves
    // running at once hold count against the same budget.
    bool over_budget() const {
        return static_cast<double>(work_) > work_budget_ ||
               static_cast<double>(share_.others() + meter_.held(chain_parts::Part::elimination)) >
                   byte_budget_;
    }

    // ---- the states ----

    // A slot holds a state's position + 1, 0 when empty.

    std::size_t locate(const Key& k, std::uint64_t h) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = h & mask;
        while (slots_[at] != 0 && !same(keys_[slots_[at] - 1], k)) at = (at + 1) & mask;
        return at;
    }

    // False when stopped halfway, the set then of no more use. The keys are
    // read in order, and all differ: each goes to the first free slot.
    bool grow() {
        Zeroed<std::uint32_t>(slots_.size() ? slots_.size() * 2 : 1024).swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (!tick()) return false;
            std::size_t at = hash(keys_[i]) & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = static_cast<std::uint32_t>(i + 1);
        }
        return true;
    }

    static constexpr long long kFull = -1, kStopped = -2;

    // The position of a state, added when new; kFull when over the limit.
    long long find_or_add(const Key& k, std::uint64_t h) {
        if ((keys_.size() + 1) * 2 > slots_.size() && !grow()) return kStopped;
        const std::size_t at = locate(k, h);
        if (slots_[at] != 0) return slots_[at] - 1;
        if (keys_.size() >= cap_) return kFull;  // refused before the memory is spent
        keys_.push_back(k);
        slots_[at] = static_cast<std::uint32_t>(keys_.size());
        if ((keys_.size() & (Chunked<Key>::kSize - 1)) == 1) note_bytes();
        return static_cast<long long>(keys_.size() - 1);
    }

    struct Edge {
        Target to[2];  // after a win, after a loss
    };

    // What one pass from a state adds to its expected net and stakes.
    struct Reward {
        double net, staked;
    };

    // A state's two successors, worked out some states before they are
    // looked up, so that their slots and keys are on their way from memory.
    struct Ahead {
        Key next[2];
        std::uint64_t hash[2];
        bool plays[2];
    };
    static constexpr std::size_t kAhead = 16;

    void look_ahead(std::size_t i) {
        Ahead& a = ahead_[i % kAhead];
        const Key k = keys_[i];
        for (int b = 0; b < 2; ++b) {
            if (p_[b] == 0) continue;  // a wheel that always or never wins
            a.next[b] = after(k, b == 0);
            a.plays[b] = plays(a.next[b]);
            if (!a.plays[b]) continue;
            a.hash[b] = hash(a.next[b]);
            prefetch(&slots_[a.hash[b] & (slots_.size() - 1)]);
        }
    }

    void look_closer(std::size_t i) {
        const Ahead& a = ahead_[i % kAhead];
        for (int b = 0; b < 2; ++b) {
            if (p_[b] == 0 || !a.plays[b]) continue;
            const std::uint32_t slot = slots_[a.hash[b] & (slots_.size() - 1)];
            if (slot != 0) prefetch(keys_.address(slot - 1));
        }
    }

    // ---- a count that refuses a chain far over the limit at once ----

    // States of one level at most that least_states() goes through: a few
    // milliseconds, a few MB.
    static constexpr std::size_t kLevelBudget = std::size_t{1} << 16;

    // The state a round begins in after a win ended the last, in whole cents.
    bool whole_round_start(const Key& k) const {
        return k.counter == 1 && bits(k.reference) == bits(k.balance) && bits(k.difference_0) == 0 &&
               bits(k.bet) == bits(round2(r_.base_unit)) && bits(round2(k.balance)) == bits(k.balance) &&
               plays(k);
    }

    // How many of the levels from, from + rise, from + 2 rise ... lie below
    // the target: one fewer than the division gives, so that its rounding
    // never counts one too many.
    double levels_below_target(double from, double rise) const {
        if (!(rise > 0)) return 1;
        return std::max(1.0, std::floor((target_ - from) / rise) - 1);
    }

    struct Level {
        std::size_t states = 0;  // distinct ones found in it, from its first
        double rise = 0;         // the least rise to a higher level's start found, 0 for none
        Key higher{};            // that start
    };

    // The states of from's level (those of its reference) that play, reached
    // from it without leaving it, until enough(level) or kLevelBudget of them.
    template <class Enough>
    Level count_level(const Key& from, Enough&& enough) const {
        struct KeyHash {
            std::size_t operator()(const Key& k) const { return static_cast<std::size_t>(hash(k)); }
        };
        struct KeySame {
            bool operator()(const Key& a, const Key& b) const { return same(a, b); }
        };
        std::unordered_set<Key, KeyHash, KeySame, chain_parts::Counted<Key>> seen{from};
        chain_parts::Array<Key> queue{from};
        Level out;
        out.states = 1;
        for (std::size_t i = 0; i < queue.size(); ++i) {
            for (int b = 0; b < 2; ++b) {
                if (p_[b] == 0) continue;
                const Key next = after(queue[i], b == 0);
                if (!plays(next)) continue;
                if (bits(next.reference) != bits(from.reference)) {
                    const double rise = next.reference - from.reference;
                    if (rise > 0 && (out.rise == 0 || rise < out.rise)) {
                        out.rise = rise;
                        out.higher = next;
                    }
                } else if (seen.insert(next).second) {
                    if (queue.size() >= kLevelBudget) return out;
                    queue.push_back(next);
                    out.states = queue.size();
                }
                if (enough(out)) return out;
            }
        }
        return out;
    }

    // At most the states that play reached from start, found cheaply; 0 when
    // there is no cheap way to tell. A level's states depend only on the
    // shortfall from its reference, and a higher reference only moves the
    // loss floor further off: from a round start r in whole cents, every
    // state of r's level has its like, shifted, in each higher level reached
    // in the same state. A win from r's level to the start of r + rise does
    // the same from each, so the levels r + k rise below the target are all
    // reached, each with at least the states of r's.
    double least_states(const Key& start) const {
        // Not worth a look where a level would need more states than the
        // budget to pass the limit: a rise is a cent or more.
        if (!plays(start) ||
            static_cast<double>(cap_) / levels_below_target(start.reference, 0.01) >= kLevelBudget) {
            return 0;
        }
        Key r = start;
        if (!whole_round_start(r)) {
            const Level first = count_level(start, [](const Level& l) { return l.rise > 0; });
            if (first.rise == 0) return 0;
            r = first.higher;
        }
        const auto bound = [&](const Level& l) {
            return static_cast<double>(l.states) * levels_below_target(r.balance, l.rise);
        };
        return bound(count_level(r, [&](const Level& l) { return bound(l) > static_cast<double>(cap_); }));
    }

    ChainStatus explore(const Key& start) {
        // Counted until past what this chain may hold: over the limit, or
        // only over the states its budget lets a hash chain hold.
        const double least = least_states(start);
        if (least > static_cast<double>(limit_)) return ChainStatus::over_limit;
        if (least > static_cast<double>(cap_)) return ChainStatus::over_work;
        if (find_or_add(start, hash(start)) < 0) return ChainStatus::over_limit;
        std::size_t ahead = 0;  // states whose successors are worked out
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (!tick()) return ChainStatus::stopped;
            for (; ahead < keys_.size() && ahead < i + kAhead; ++ahead) look_ahead(ahead);
            if (i + kAhead / 2 < ahead) look_closer(i + kAhead / 2);
            const Key& k = keys_[i];
            const Ahead& a = ahead_[i % kAhead];
            Edge e{{stop(Outcome::tied), stop(Outcome::tied)}};
            Reward reward{0, 0};
            const double stake = round2(k.bet);
            for (int b = 0; b < 2; ++b) {
                if (p_[b] == 0) continue;
                const Key& next = a.next[b];
                reward.net += p_[b] * (next.balance - k.balance);
                reward.staked += p_[b] * stake;
                if (!a.plays[b]) {
                    e.to[b] = stop(label(next));
                    if (stops_) stops_->stop(i, b, label(next), next.balance);
                    continue;
                }
                const long long at = find_or_add(next, a.hash[b]);
                if (at == kStopped) return ChainStatus::stopped;
                if (at == kFull) return keys_.size() >= limit_ ? ChainStatus::over_limit : ChainStatus::over_work;
                e.to[b] = static_cast<Target>(at);
            }
            edges_.push_back(e);
            rewards_.push_back(reward);
            if (stops_) stakes_.push_back(stake);  // kept only for the distribution
            // Spins since the round's last boundary, which every pass
            // within a level moves on by one unless it goes back to 0.
            const long long phase = (k.counter - 1) % r_.round_length;
            phases_.push_back(static_cast<std::uint32_t>(std::min<long long>(phase, kLastPhase)));
        }
        note_bytes();
        return ChainStatus::solved;
    }

    static constexpr long long kLastPhase = 0xFFFFFFFEll;

    // ---- the values ----

    // Marks of a state during the solve.
    enum : unsigned char { kFree = 0, kMember = 2 };

    bool member(Target t) const { return t >= 0 && mark_[static_cast<std::size_t>(t)] == kMember; }

    // The value of a state of a component already solved that others read.
    const Values& value_of(Target t) const { return exported_[low_[static_cast<std::size_t>(t)]]; }

    // What one pass from state i brings besides the values of states of its
    // own component: rewards, stops and states already solved. A first read
    // counts: a value is let go once every state that reads it has read it.
    Values known(std::size_t i, bool first_read = true) {
        Values out{};
        const Edge& e = edges_[i];
        const Reward& reward = rewards_[i];
        out.v[kOutcomes] = spins_per_pass_;
        out.v[kOutcomes + 1] = reward.net;
        out.v[kOutcomes + 2] = reward.staked;
        for (int b = 0; b < 2; ++b) {
            if (p_[b] == 0) continue;
            const Target t = e.to[b];
            if (t < 0) {
                out.v[-1 - t] += p_[b];
            } else if (!member(t)) {
                out.add(value_of(t), p_[b]);
                unsigned char& readers = entries_[static_cast<std::size_t>(t)];
                if (first_read && readers != 255 && --readers == 0) read_out_.push_back(low_[static_cast<std::size_t>(t)]);
            }
        }
        return out;
    }

    // A set of states no session can leave, or a round that can last as
    // long as a round's length beyond the limit (see endless_).
    bool endless_round() {
        // The states whose count stopped at fold_from: a path among them
        // alone is one round, so a cycle among them is a round without end.
        const auto capped = [&](Target t) {
            return t >= 0 && phases_[static_cast<std::size_t>(t)] == static_cast<std::uint32_t>(fold_from_ - 1);
        };
        const std::size_t n = edges_.size();
        Zeroed<std::uint32_t> into(n);
        note_bytes();
        std::size_t count = 0;
        for (std::size_t v = 0; v < n; ++v) {
            if (!capped(static_cast<Target>(v))) continue;
            ++count;
            for (int b = 0; b < 2; ++b) {
                if (p_[b] != 0 && capped(edges_[v].to[b])) ++into[static_cast<std::size_t>(edges_[v].to[b])];
            }
        }
        chain_parts::Array<std::uint32_t> ready;
        for (std::size_t v = 0; v < n; ++v) {
            if (capped(static_cast<Target>(v)) && into[v] == 0) ready.push_back(static_cast<std::uint32_t>(v));
        }
        std::size_t done = 0;
        while (!ready.empty()) {
            const std::uint32_t v = ready.back();
            ready.pop_back();
            ++done;
            for (int b = 0; b < 2; ++b) {
                const Target t = edges_[v].to[b];
                if (p_[b] != 0 && capped(t) && --into[static_cast<std::size_t>(t)] == 0) {
                    ready.push_back(static_cast<std::uint32_t>(t));
                }
            }
        }
        return done < count;
    }

    ChainStatus solve() {
        // The states themselves are no longer needed, only their edges.
        Zeroed<std::uint32_t>().swap(slots_);
        keys_.release();
        if (endless_ && endless_round()) return ChainStatus::over_limit;
        const std::size_t n = edges_.size();
        // How many passes lead to each state (up to 255): a state some
        // other component leads to keeps its value once its own is solved.
        Zeroed<unsigned char>(n).swap(entries_);
        for (std::size_t v = 0; v < n; ++v) {
            if (!tick()) return ChainStatus::stopped;
            for (int b = 0; b < 2; ++b) {
                const Target t = edges_[v].to[b];
                if (p_[b] != 0 && t >= 0 && entries_[static_cast<std::size_t>(t)] < 255) {
                    ++entries_[static_cast<std::size_t>(t)];
                }
            }
        }
        entries_[0] = 255;  // the answer
        // A finished state's index holds its position in its component + 1,
        // and its low the place of its value.
        Zeroed<std::uint32_t>(n).swap(index_);
        Zeroed<std::uint32_t>(n).swap(low_);
        Zeroed<unsigned char>(n).swap(mark_);
        note_bytes();
        ChainStatus s = ChainStatus::solved;
        const bool done = chain_parts::strong_components<Members>(
            n, 0,
            [&](std::uint32_t v, int b) -> long long { return p_[b] == 0 ? -1 : edges_[v].to[b]; },
            [&](const auto& component) {
                for (std::uint32_t u : component) mark_[u] = kMember;
                s = solve_component(component);
                for (std::uint32_t u : component) mark_[u] = kFree;
                free_values_of_others_.insert(free_values_of_others_.end(), read_out_.begin(), read_out_.end());
                read_out_.clear();
                if (s == ChainStatus::solved && over_budget()) s = ChainStatus::over_work;
                return s == ChainStatus::solved;
            },
            [&] { return tick(); });
        if (!done && s == ChainStatus::solved) return ChainStatus::stopped;
        return s;
    }

    struct Term {
        std::int32_t col;
        double coef;
    };

    // A row of the component's elimination: a constant part and the
    // coefficients of states not yet eliminated.
    struct Row {
        Values rhs;
        Elimination<Term> terms;
    };

    // Rows are made and let go by the thousand: their vectors are kept for
    // the next ones.
    std::uint32_t new_row() {
        if (free_rows_.empty()) {
            rows_.emplace_back();
            return static_cast<std::uint32_t>(rows_.size() - 1);
        }
        const std::uint32_t r = free_rows_.back();
        free_rows_.pop_back();
        return r;
    }

    void free_row(std::uint32_t r) {
        rows_[r].terms.clear();
        free_rows_.push_back(r);
    }

    // Adds c * (column col) to the row being built in acc_, whose columns
    // are indexed by at_.
    void accumulate(std::int32_t col, double c) {
        std::int32_t& at = at_[static_cast<std::size_t>(col)];
        if (at < 0) {
            at = static_cast<std::int32_t>(acc_.size());
            acc_.push_back({col, c});
        } else {
            acc_[static_cast<std::size_t>(at)].coef += c;
        }
    }

    // The built row moves into row r; at_ is left all -1.
    void store_row(std::uint32_t r) {
        for (const Term& t : acc_) at_[static_cast<std::size_t>(t.col)] = -1;
        rows_[r].terms.assign(acc_.begin(), acc_.end());
        acc_.clear();
    }

    // One cyclic component as it is solved: its members (positions in
    // members below) split into round starts and others.
    struct Component {
        explicit Component(const Members& m)
            : members(m), start_of(m.size(), -1), readers(m.size(), 0), inside(m.size(), 0),
              row_of(m.size(), 0) {}
        const Members& members;
        chain_parts::Array<std::int32_t> start_of;  // position among the round starts, else -1
        chain_parts::Array<std::uint32_t> starts, others;
        // How many rows will read each member's row (then its value), how
        // many passes within the component lead to it, and its row (value).
        chain_parts::Array<std::uint32_t> readers, inside, row_of;
        Elimination<Values> start_values;
        bool leaves = false;  // a pass leaves the component
    };

    // Position in its component: kept from 1, since Tarjan's reads an index
    // of 0 as a state not yet visited, and a member visited again from
    // another component would be solved twice, reading values let go.
    std::uint32_t local(Target t) const { return index_[static_cast<std::size_t>(t)] - 1; }

    // The component's values, every state outside it that they rest on
    // already solved.
    //
    // Within a level every pass moves the phase (spins since the round's
    // boundary) on by one or back to 0. The states of phase 0, the round
    // starts, are the unknowns; every other state's value is a combination
    // of those reached before the next boundary, built from the highest
    // phase down from its successors' (no fill-in: a row holds only round
    // starts, at most those a round reaches). The round starts' own system
    // is then solved by sparse elimination, and the other states' values
    // follow in the same order from their successors'.
    ChainStatus solve_component(const Members& members) {
        if (!tick()) return ChainStatus::stopped;
        if (members.size() == 1) return solve_single(members[0]);
        for (std::size_t i = 0; i < members.size(); ++i) index_[members[i]] = static_cast<std::uint32_t>(i + 1);
        Component c(members);
        if (!split(c)) return ChainStatus::stopped;
        if (at_.size() < c.starts.size()) at_.resize(c.starts.size(), -1);
        count_passes_inside(c);
        ChainStatus s = build_rows(c);
        if (s == ChainStatus::solved) s = eliminate(c);
        if (s == ChainStatus::solved) s = back_substitute(c);
        if (s == ChainStatus::solved) s = solve_others(c);
        if (s != ChainStatus::solved) return s;
        note_bytes();
        values_.clear();
        free_values_.clear();
        return ChainStatus::solved;
    }

    // The round starts: phase 0, and any state with a successor that is
    // not of a higher phase (which the rules never make; such a state is
    // simply solved with them). The others by falling phase; false when
    // stopped.
    bool split(Component& c) {
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            const std::uint32_t v = c.members[i];
            const std::uint32_t phase = phases_[v];
            bool start = phase == 0;
            for (int b = 0; b < 2 && !start; ++b) {
                const Target t = edges_[v].to[b];
                if (p_[b] == 0 || !member(t)) continue;
                const std::uint32_t to = phases_[static_cast<std::size_t>(t)];
                if (to != 0 && to <= phase) start = true;
            }
            if (start) {
                c.start_of[i] = static_cast<std::int32_t>(c.starts.size());
                c.starts.push_back(static_cast<std::uint32_t>(i));
            } else {
                c.others.push_back(static_cast<std::uint32_t>(i));
            }
        }
        return sort_by_phase(c.members, c.others);
    }

    void count_passes_inside(Component& c) {
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            for (int b = 0; b < 2; ++b) {
                const Target t = edges_[c.members[i]].to[b];
                if (p_[b] == 0 || !member(t)) continue;
                const std::uint32_t j = local(t);
                ++c.inside[j];
                if (c.start_of[j] < 0) ++c.readers[j];
            }
        }
    }

    // Every member's row, the others' first; never_ends where no pass
    // leaves the component.
    ChainStatus build_rows(Component& c) {
        for (std::uint32_t i : c.others) {
            if (!build_row(c, i)) return ChainStatus::stopped;
            if (over_budget()) return ChainStatus::over_work;
        }
        for (std::uint32_t i : c.starts) {
            if (!build_row(c, i)) return ChainStatus::stopped;
        }
        note_bytes();
        return c.leaves ? ChainStatus::solved : ChainStatus::never_ends;
    }

    // Member i's row from its successors': round starts as unknowns, the
    // others by their rows. False when stopped.
    bool build_row(Component& c, std::size_t i) {
        const std::uint32_t v = c.members[i];
        const std::uint32_t r = new_row();
        Values rhs = known(v);
        std::size_t work = 1;
        for (int b = 0; b < 2; ++b) {
            const Target t = edges_[v].to[b];
            if (p_[b] == 0) continue;
            if (!member(t)) {
                c.leaves = true;
                continue;
            }
            const std::uint32_t j = local(t);
            if (c.start_of[j] >= 0) {
                accumulate(c.start_of[j], p_[b]);
                continue;
            }
            const Row& from = rows_[c.row_of[j]];
            rhs.add(from.rhs, p_[b]);
            for (const Term& term : from.terms) accumulate(term.col, p_[b] * term.coef);
            work += from.terms.size();
            if (--c.readers[j] == 0) free_row(c.row_of[j]);
        }
        rows_[r].rhs = rhs;
        store_row(r);
        c.row_of[i] = r;
        return tick(work);
    }

    Row& start_row(Component& c, std::size_t j) { return rows_[c.row_of[c.starts[j]]]; }

    // The round starts' system, by elimination in Tarjan's order (the
    // deepest first, which keeps its rows short).
    ChainStatus eliminate(Component& c) {
        const std::size_t k = c.starts.size();
        Elimination<Elimination<std::int32_t>> users(k);
        for (std::size_t j = 0; j < k; ++j) {
            for (const Term& t : start_row(c, j).terms) {
                users[static_cast<std::size_t>(t.col)].push_back(static_cast<std::int32_t>(j));
            }
        }
        Elimination<unsigned char> gone(k, false);
        for (std::size_t j = 0; j < k; ++j) {
            Row& row = start_row(c, j);
            if (!take_out_self(row, static_cast<std::int32_t>(j))) return ChainStatus::never_ends;
            gone[j] = true;
            for (std::int32_t u : users[j]) {
                if (gone[static_cast<std::size_t>(u)]) continue;
                if (!substitute(c, users, u, static_cast<std::int32_t>(j))) return ChainStatus::stopped;
            }
            Elimination<std::int32_t>().swap(users[j]);
            note_bytes();
            if (over_budget()) return ChainStatus::over_work;
        }
        return ChainStatus::solved;
    }

    // Row j's own column taken out, the rest scaled by 1 / (1 - self);
    // false where the state never leaves itself.
    static bool take_out_self(Row& row, std::int32_t j) {
        double self = 0;
        for (std::size_t c = 0; c < row.terms.size(); ++c) {
            if (row.terms[c].col == j) {
                self = row.terms[c].coef;
                row.terms[c] = row.terms.back();
                row.terms.pop_back();
                break;
            }
        }
        if (self == 0) return true;
        if (!chain_parts::escapes(self)) return false;
        const double scale = 1 / (1 - self);
        for (double& x : row.rhs.v) x *= scale;
        for (Term& t : row.terms) t.coef *= scale;
        return true;
    }

    // Row j, eliminated, into user u's row for column j; false when stopped.
    bool substitute(Component& c, Elimination<Elimination<std::int32_t>>& users, std::int32_t u,
                    std::int32_t j) {
        const Row& row = start_row(c, static_cast<std::size_t>(j));
        Row& urow = start_row(c, static_cast<std::size_t>(u));
        // The user's row into the accumulator, without column j.
        double a = 0;
        for (const Term& t : urow.terms) {
            if (t.col == j) {
                a += t.coef;
            } else {
                accumulate(t.col, t.coef);
            }
        }
        if (a == 0) {  // a user listed twice
            for (const Term& t : acc_) at_[static_cast<std::size_t>(t.col)] = -1;
            acc_.clear();
            return true;
        }
        urow.rhs.add(row.rhs, a);
        const std::size_t had = acc_.size();
        for (const Term& t : row.terms) accumulate(t.col, a * t.coef);
        for (std::size_t i = had; i < acc_.size(); ++i) users[static_cast<std::size_t>(acc_[i].col)].push_back(u);
        if (!tick(urow.terms.size() + row.terms.size())) return false;
        store_row(c.row_of[c.starts[static_cast<std::size_t>(u)]]);
        return true;
    }

    // Whether member i's value is read by another component, told that the
    // passes within its own have read it.
    bool read_elsewhere(Component& c, std::size_t i) {
        unsigned char& entries = entries_[c.members[i]];
        if (entries != 255) entries = static_cast<unsigned char>(entries - c.inside[i]);
        return entries != 0;
    }

    // Back substitution: each row holds round starts eliminated after it.
    ChainStatus back_substitute(Component& c) {
        const std::size_t k = c.starts.size();
        c.start_values.resize(k);
        for (std::size_t j = k; j-- > 0;) {
            const Row& row = start_row(c, j);
            Values v = row.rhs;
            for (const Term& t : row.terms) v.add(c.start_values[static_cast<std::size_t>(t.col)], t.coef);
            c.start_values[j] = v;
            if (read_elsewhere(c, c.starts[j])) keep(c.members[c.starts[j]], v);
            if (!tick(row.terms.size() + 1)) return ChainStatus::stopped;
        }
        for (std::uint32_t j : c.starts) free_row(c.row_of[j]);
        return ChainStatus::solved;
    }

    // The others from their successors, in the order their rows were
    // made; a value is held until the states that read it have theirs.
    ChainStatus solve_others(Component& c) {
        for (std::uint32_t i : c.others) {
            for (int b = 0; b < 2; ++b) {
                const Target t = edges_[c.members[i]].to[b];
                if (p_[b] == 0 || !member(t)) continue;
                const std::uint32_t j = local(t);
                if (c.start_of[j] < 0) ++c.readers[j];
            }
        }
        for (std::uint32_t i : c.others) {
            const Values value = value_of_other(c, i);
            if (read_elsewhere(c, i)) keep(c.members[i], value);
            if (c.readers[i] > 0) hold(c, i, value);
            if (!tick()) return ChainStatus::stopped;
        }
        return ChainStatus::solved;
    }

    Values value_of_other(Component& c, std::uint32_t i) {
        const std::uint32_t v = c.members[i];
        Values value = known(v, false);
        for (int b = 0; b < 2; ++b) {
            const Target t = edges_[v].to[b];
            if (p_[b] == 0 || !member(t)) continue;
            const std::uint32_t j = local(t);
            if (c.start_of[j] >= 0) {
                value.add(c.start_values[static_cast<std::size_t>(c.start_of[j])], p_[b]);
            } else {
                value.add(values_[c.row_of[j]], p_[b]);
                if (--c.readers[j] == 0) free_values_.push_back(c.row_of[j]);
            }
        }
        return value;
    }

    // Member i's value, kept for the members that read it, in a place one
    // read out left.
    void hold(Component& c, std::uint32_t i, const Values& value) {
        if (free_values_.empty()) {
            c.row_of[i] = static_cast<std::uint32_t>(values_.size());
            values_.push_back(value);
        } else {
            c.row_of[i] = free_values_.back();
            free_values_.pop_back();
            values_[c.row_of[i]] = value;
        }
    }

    // A component of one state, its own successor at most.
    ChainStatus solve_single(std::uint32_t v) {
        const Edge& e = edges_[v];
        double self = 0;
        for (int b = 0; b < 2; ++b) {
            if (p_[b] != 0 && e.to[b] == static_cast<Target>(v)) self += p_[b];
        }
        Values own = known(v);  // v is a member: its own value is left out
        if (self != 0) {
            if (!chain_parts::escapes(self)) return ChainStatus::never_ends;
            for (double& x : own.v) x /= 1 - self;
        }
        // Read by the passes into it from elsewhere, not by its own.
        unsigned char& entries = entries_[v];
        for (int b = 0; b < 2 && entries != 255; ++b) {
            if (p_[b] != 0 && e.to[b] == static_cast<Target>(v)) --entries;
        }
        if (entries != 0) keep(v, own);
        return ChainStatus::solved;
    }

    // A value other components will read, in a place one that was read
    // out left.
    void keep(std::uint32_t v, const Values& value) {
        if (free_values_of_others_.empty()) {
            low_[v] = static_cast<std::uint32_t>(exported_.size());
            exported_.push_back(value);
        } else {
            low_[v] = free_values_of_others_.back();
            free_values_of_others_.pop_back();
            exported_[low_[v]] = value;
        }
    }

    // others (positions in members) by falling phase, ties in their order:
    // a radix sort, which a Ctrl-C need not wait for.
    template <class Others>
    bool sort_by_phase(const Members& members, Others& others) {
        return chain_parts::sort_by_falling_phase(
            others, [&](std::uint32_t i) { return phases_[members[i]]; },
            [&](std::size_t work) { return tick(work); });
    }

    // Counts every array below; declared first, so it outlives them.
    chain_parts::Meter meter_;
    const SessionRules& r_;
    const double p_[2];
    const std::size_t limit_;
    const std::size_t cap_;  // the states the limit's budget lets this chain hold
    KeepGoing& keep_going_;
    StopSink* stops_ = nullptr;
    Chunked<double> stakes_;  // each state's stake, when built for the distribution
    const long long fold_from_;
    // A round's length beyond the limit (and past fold_from): a chain that
    // holds one round to its end would be over the limit, so the count
    // stops at fold_from, and a round that could go on for ever is refused.
    const bool endless_;
    const bool whole_;         // every amount a whole number: see after_in
    const double loss_floor_;  // (initial_balance - max_loss), summed first as the session does
    const double target_;
    const double spins_per_pass_ = (p_[0] != 0 ? p_[0] : 0) + (p_[1] != 0 ? p_[1] : 0);
    const double work_budget_, byte_budget_;

    Chunked<Key> keys_;
    Zeroed<std::uint32_t> slots_;
    Ahead ahead_[kAhead];
    Chunked<Edge> edges_;
    Chunked<Reward> rewards_;
    Chunked<std::uint32_t> phases_;
    Zeroed<unsigned char> entries_, mark_;
    Zeroed<std::uint32_t> index_, low_;
    Chunked<Values> exported_;  // the values other components read
    chain_parts::Array<std::uint32_t> read_out_, free_values_of_others_;
    Elimination<Values> values_;  // of the component being solved, until read
    Elimination<std::uint32_t> free_values_;
    Elimination<Row> rows_;
    Elimination<std::uint32_t> free_rows_;
    Elimination<Term> acc_;
    Elimination<std::int32_t> at_;
    chain_parts::SharedBytes share_;
    std::size_t work_ = 0;
    chain_parts::Pacer pacer_{4096, std::chrono::milliseconds(10)};
};

}  // namespace session_detail

}  // namespace trekline

#include "session_levels.hpp"
