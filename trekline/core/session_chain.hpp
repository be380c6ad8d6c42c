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
// gives each after all it leads to); each is solved by sparse elimination,
// whose rows only ever hold states of the component.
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
#include <utility>
#include <vector>

#include "money.hpp"
#include "progression.hpp"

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

// An edge's target: a state's position, or -1 - the outcome where it stops.
using Target = std::int32_t;
inline constexpr Target stop(Outcome o) { return -1 - static_cast<Target>(o); }

// Values carried per state: the four outcome chances, then spins, net, staked.
inline constexpr int kValues = kOutcomes + 3;
struct Values {
    double v[kValues];  // trivial, for Chunked; Values{} is all zeros
    void add(const Values& o, double c) {
        for (int i = 0; i < kValues; ++i) v[i] += c * o.v[i];
    }
};

// An array grown in fixed chunks: no growth step copies the whole, so
// none keeps a Ctrl-C waiting. A chunk is made when first written and left
// unfilled (T is trivial, every element written before it is read), so the
// system gives its pages only as they are touched.
template <class T>
class Chunked {
public:
    static constexpr std::size_t kShift = 15;
    static constexpr std::size_t kSize = std::size_t{1} << kShift;

    std::size_t size() const { return n_; }
    T& operator[](std::size_t i) {
        std::unique_ptr<T[]>& chunk = chunks_[i >> kShift];
        if (!chunk) chunk.reset(new T[kSize]);
        return chunk[i & (kSize - 1)];
    }
    const T& operator[](std::size_t i) const { return chunks_[i >> kShift][i & (kSize - 1)]; }
    void push_back(const T& v) {
        if ((n_ >> kShift) == chunks_.size()) chunks_.emplace_back();
        (*this)[n_++] = v;
    }
    // n elements, each chunk made as it is written.
    void resize(std::size_t n) {
        chunks_.resize((n + kSize - 1) >> kShift);
        n_ = n;
    }
    void release() {
        std::vector<std::unique_ptr<T[]>>().swap(chunks_);
        n_ = 0;
    }
    // What its elements have touched: the rest of a chunk is never given pages.
    std::size_t bytes() const { return n_ * sizeof(T) + chunks_.capacity() * sizeof(chunks_[0]); }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t n_ = 0;
};

// An array of zeros got from the system as it is touched, not filled at
// once: a fill of hundreds of MB would keep a Ctrl-C waiting.
template <class T>
class Zeroed {
public:
    Zeroed() = default;
    explicit Zeroed(std::size_t n) : p_(static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)))), n_(n) {
        if (!p_) throw std::bad_alloc();
    }
    Zeroed(const Zeroed&) = delete;
    Zeroed& operator=(const Zeroed&) = delete;
    ~Zeroed() { std::free(p_); }
    void swap(Zeroed& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
    }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    std::size_t size() const { return n_; }
    std::size_t bytes() const { return n_ * sizeof(T); }

private:
    T* p_ = nullptr;
    std::size_t n_ = 0;
};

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
          keep_going_(keep_going),
          fold_from_(rules.table_limit_from == kNeverTableLimit
                         ? 3
                         : std::max<long long>(3, rules.table_limit_from)),
          loss_floor_(rules.initial_balance - rules.max_loss),
          target_(rules.initial_balance + rules.goal) {}

    SessionOdds run() { return run(first()); }

    // ---- for what else is read off the chain (session_distribution.hpp) ----

    // The odds from any state at the loop's test.
    SessionOdds run(const Key& start) {
        SessionOdds out;
        if (!plays(start)) {
            out.chance[static_cast<int>(label(start))] = 1;
            return out;
        }
        out.status = limit_ < 1 ? ChainStatus::over_limit : explore(start);
        out.states = edges_.size();
        if (out.status == ChainStatus::solved) out.status = solve();
        out.bytes = peak_bytes_;
        if (out.status != ChainStatus::solved) return out;
        const Values& v = values_[0];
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
        stops_ = &stops;
        const ChainStatus s = limit_ < 1 ? ChainStatus::over_limit : explore(start);
        stops_ = nullptr;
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
        return k.balance >= loss_floor_ + k.bet && k.balance < target_ && round2(k.bet) <= r_.max_dozen;
    }

    // The label rules at the end, given a state that stopped.
    Outcome label(const Key& k) const {
        if (k.balance >= target_) return Outcome::won;
        if (k.balance < loss_floor_ + round2(k.bet) && k.balance != r_.initial_balance) return Outcome::lost;
        return k.counter >= r_.table_limit_from ? Outcome::table_limit : Outcome::tied;
    }

    // One pass: the stake is paid, then the spin read is settled.
    Key after(const Key& k, bool won) const {
        RoundState<double> s{round2(k.balance - k.bet), k.bet, k.reference};
        s.counter = k.counter;
        // At count 1 the settlement sets it before anything reads it.
        s.difference_0 = k.difference_0;
        settle(s, won, r_.base_unit, r_.round_length, r_.mode);
        Key next{s.balance, s.bet_amount, s.initial_balance_1, 0, s.counter};
        if (next.counter >= fold_from_) {
            next.counter = fold_from_ + (next.counter - fold_from_) % r_.round_length;
        }
        // Read only outside the aggressive mode, and overwritten at count 2.
        if (r_.mode == Mode::standard && next.counter >= 2) next.difference_0 = *s.difference_0;
        return next;
    }

private:
    // Some 15 ms of work between checks, found by the clock: the cost of a
    // unit of work varies with the component sizes.
    bool tick() {
        if (++ticks_ % 1024 != 0) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_check_ < std::chrono::milliseconds(15)) return true;
        last_check_ = now;
        return keep_going_();
    }

    void note_bytes() {
        const std::size_t held = keys_.bytes() + slots_.bytes() + edges_.bytes() +
                                 stakes_.bytes() + values_.bytes() + work_bytes_;
        peak_bytes_ = std::max(peak_bytes_, held);
    }

    // ---- the states ----

    // A slot holds a state's position + 1, 0 when empty.

    std::size_t locate(const Key& k) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash(k) & mask;
        while (slots_[at] != 0 && !same(keys_[slots_[at] - 1], k)) at = (at + 1) & mask;
        return at;
    }

    // False when stopped halfway, the set then of no more use.
    bool grow() {
        Zeroed<std::uint32_t> old(slots_.size() ? slots_.size() * 2 : 1024);
        old.swap(slots_);
        for (std::size_t at = 0; at < old.size(); ++at) {
            if (!tick()) return false;
            if (old[at] != 0) slots_[locate(keys_[old[at] - 1])] = old[at];
        }
        return true;
    }

    static constexpr long long kFull = -1, kStopped = -2;

    // The position of a state, added when new; kFull when over the limit.
    long long find_or_add(const Key& k) {
        if ((keys_.size() + 1) * 2 > slots_.size() && !grow()) return kStopped;
        const std::size_t at = locate(k);
        if (slots_[at] != 0) return slots_[at] - 1;
        if (keys_.size() >= limit_) return kFull;  // refused before the memory is spent
        keys_.push_back(k);
        slots_[at] = static_cast<std::uint32_t>(keys_.size());
        if ((keys_.size() & (Chunked<Key>::kSize - 1)) == 1) note_bytes();
        return static_cast<long long>(keys_.size() - 1);
    }

    struct Edge {
        Target to[2];      // after a win, after a loss
        double delta[2];   // the balance's change over the pass
    };

    ChainStatus explore(const Key& start) {
        if (find_or_add(start) < 0) return ChainStatus::over_limit;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (!tick()) return ChainStatus::stopped;
            const Key k = keys_[i];
            Edge e{{stop(Outcome::tied), stop(Outcome::tied)}, {0, 0}};
            for (int b = 0; b < 2; ++b) {
                if (p_[b] == 0) continue;  // a wheel that always or never wins
                const Key next = after(k, b == 0);
                e.delta[b] = next.balance - k.balance;
                if (!plays(next)) {
                    e.to[b] = stop(label(next));
                    if (stops_) stops_->stop(i, b, label(next), next.balance);
                    continue;
                }
                const long long at = find_or_add(next);
                if (at == kStopped) return ChainStatus::stopped;
                if (at == kFull) return ChainStatus::over_limit;
                e.to[b] = static_cast<Target>(at);
            }
            edges_.push_back(e);
            stakes_.push_back(round2(k.bet));
        }
        note_bytes();
        return ChainStatus::solved;
    }

    // ---- the values ----

    // What one pass from state i brings besides the values of states of its
    // own component: rewards, stops and states already solved.
    Values known(std::size_t i, const Zeroed<std::int32_t>& local) const {
        Values out{};
        const Edge& e = edges_[i];
        for (int b = 0; b < 2; ++b) {
            if (p_[b] == 0) continue;
            out.v[kOutcomes] += p_[b];
            out.v[kOutcomes + 1] += p_[b] * e.delta[b];
            out.v[kOutcomes + 2] += p_[b] * stakes_[i];
            const Target t = e.to[b];
            if (t < 0) {
                out.v[-1 - t] += p_[b];
            } else if (local[static_cast<std::size_t>(t)] == 0) {
                out.add(values_[static_cast<std::size_t>(t)], p_[b]);
            }
        }
        return out;
    }

    ChainStatus solve() {
        // The states themselves are no longer needed, only their edges.
        Zeroed<std::uint32_t>().swap(slots_);
        const std::size_t n = keys_.size();
        keys_.release();
        values_.resize(n);
        Zeroed<std::int32_t> local(n);  // position + 1 within the component being solved, else 0
        Zeroed<std::uint32_t> index(n), low(n);  // Tarjan's, 0 for unvisited
        std::vector<std::uint32_t> stack, component;
        struct Frame {
            std::uint32_t v;
            int next;
        };
        std::vector<Frame> calls;
        work_bytes_ = n * (sizeof(std::int32_t) + 2 * sizeof(std::uint32_t) + 1);
        note_bytes();
        std::uint32_t counter = 0;
        Zeroed<unsigned char> on_stack(n);

        calls.push_back({0, 0});
        index[0] = low[0] = ++counter;
        stack.push_back(0);
        on_stack[0] = true;
        while (!calls.empty()) {
            if (!tick()) return ChainStatus::stopped;
            Frame& f = calls.back();
            const std::uint32_t v = f.v;
            if (f.next < 2) {
                const int b = f.next++;
                if (p_[b] == 0) continue;
                const Target t = edges_[v].to[b];
                if (t < 0) continue;
                const auto w = static_cast<std::uint32_t>(t);
                if (index[w] == 0) {
                    index[w] = low[w] = ++counter;
                    stack.push_back(w);
                    on_stack[w] = true;
                    calls.push_back({w, 0});
                } else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            calls.pop_back();
            if (!calls.empty()) low[calls.back().v] = std::min(low[calls.back().v], low[v]);
            if (low[v] != index[v]) continue;
            component.clear();
            std::uint32_t w;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[w] = false;
                component.push_back(w);
            } while (w != v);
            const ChainStatus s = solve_component(component, local);
            if (s != ChainStatus::solved) return s;
        }
        return ChainStatus::solved;
    }

    struct Term {
        std::int32_t col;
        double coef;
    };

    // The component's values, every state outside it that they rest on
    // already solved.
    ChainStatus solve_component(const std::vector<std::uint32_t>& members,
                                Zeroed<std::int32_t>& local) {
        if (!tick()) return ChainStatus::stopped;
        if (members.size() == 1) {
            const std::uint32_t v = members[0];
            const Edge& e = edges_[v];
            double self = 0;
            for (int b = 0; b < 2; ++b) {
                if (p_[b] != 0 && e.to[b] == static_cast<Target>(v)) self += p_[b];
            }
            local[v] = self != 0 ? 1 : 0;
            Values own = known(v, local);
            local[v] = 0;
            if (self != 0) {
                if (!(1 - self > 0)) return ChainStatus::never_ends;
                for (double& x : own.v) x /= 1 - self;
            }
            values_[v] = own;
            return ChainStatus::solved;
        }

        // value(i) = rhs(i) + sum of coef * value(col), cols within the component.
        const std::size_t m = members.size();
        for (std::size_t i = 0; i < m; ++i) local[members[i]] = static_cast<std::int32_t>(i + 1);
        std::vector<Values> rhs(m);
        std::vector<std::vector<Term>> rows(m);
        std::vector<std::vector<std::int32_t>> users(m);
        bool leaves = false;
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t v = members[i];
            rhs[i] = known(v, local);
            const Edge& e = edges_[v];
            for (int b = 0; b < 2; ++b) {
                const Target t = e.to[b];
                if (p_[b] == 0) continue;
                if (t < 0 || local[static_cast<std::size_t>(t)] == 0) {
                    leaves = true;
                    continue;
                }
                add_term(rows[i], local[static_cast<std::size_t>(t)] - 1, p_[b]);
            }
            for (const Term& t : rows[i]) users[static_cast<std::size_t>(t.col)].push_back(static_cast<std::int32_t>(i));
        }
        if (!leaves) return ChainStatus::never_ends;
        // Members come last found first: the deepest states go first, which
        // keeps the rows short.
        std::vector<bool> gone(m, false);
        for (std::size_t i = 0; i < m; ++i) {
            if (!tick()) return ChainStatus::stopped;
            std::vector<Term>& row = rows[i];
            double self = 0;
            for (std::size_t k = 0; k < row.size(); ++k) {
                if (row[k].col == static_cast<std::int32_t>(i)) {
                    self = row[k].coef;
                    row[k] = row.back();
                    row.pop_back();
                    break;
                }
            }
            if (self != 0) {
                if (!(1 - self > 1e-300)) return ChainStatus::never_ends;
                const double scale = 1 / (1 - self);
                for (double& x : rhs[i].v) x *= scale;
                for (Term& t : row) t.coef *= scale;
            }
            gone[i] = true;
            for (std::int32_t u : users[i]) {
                const auto uu = static_cast<std::size_t>(u);
                if (gone[uu]) continue;
                std::vector<Term>& urow = rows[uu];
                double a = 0;
                for (std::size_t k = 0; k < urow.size(); ++k) {
                    if (urow[k].col == static_cast<std::int32_t>(i)) {
                        a = urow[k].coef;
                        urow[k] = urow.back();
                        urow.pop_back();
                        break;
                    }
                }
                if (a == 0) continue;  // a user listed twice
                rhs[uu].add(rhs[i], a);
                for (const Term& t : row) {
                    if (add_term(urow, t.col, a * t.coef)) users[static_cast<std::size_t>(t.col)].push_back(u);
                }
            }
            std::vector<std::int32_t>().swap(users[i]);
        }
        // Back substitution: each row holds states eliminated after it.
        for (std::size_t i = m; i-- > 0;) {
            Values v = rhs[i];
            for (const Term& t : rows[i]) v.add(values_[members[static_cast<std::size_t>(t.col)]], t.coef);
            values_[members[i]] = v;
        }
        for (std::uint32_t v : members) local[v] = 0;
        return ChainStatus::solved;
    }

    // Whether the column is new to the row.
    static bool add_term(std::vector<Term>& row, std::int32_t col, double c) {
        for (Term& t : row) {
            if (t.col == col) {
                t.coef += c;
                return false;
            }
        }
        row.push_back({col, c});
        return true;
    }

    const SessionRules& r_;
    const double p_[2];
    const std::size_t limit_;
    KeepGoing& keep_going_;
    StopSink* stops_ = nullptr;
    const long long fold_from_;
    const double loss_floor_;  // (initial_balance - max_loss), summed first as the session does
    const double target_;

    Chunked<Key> keys_;
    Zeroed<std::uint32_t> slots_;
    Chunked<Edge> edges_;
    Chunked<double> stakes_;
    Chunked<Values> values_;
    std::size_t work_bytes_ = 0;
    std::size_t peak_bytes_ = 0;
    unsigned ticks_ = 0;
    std::chrono::steady_clock::time_point last_check_ = std::chrono::steady_clock::now();
};

}  // namespace session_detail

// The odds of the live session with these rules when every stake's dozen
// wins with win_probability (0 to 1), independently. At most state_limit
// states are built; keep_going() is asked every 15 ms or so of work and
// stops the solve when it says no. Needs amounts within 1e11 and a base
// unit that rounds to a cent or more (the session's own refusal).
template <class KeepGoing>
SessionOdds solve_session_odds(const SessionRules& rules, double win_probability,
                               std::size_t state_limit, KeepGoing&& keep_going) {
    session_detail::Chain<std::remove_reference_t<KeepGoing>> chain(rules, win_probability, state_limit,
                                                                    keep_going);
    return chain.run();
}

}  // namespace trekline
