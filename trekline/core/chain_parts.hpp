// What every solver of the session chain shares: the self-loop test, one
// search for strongly connected components, and money in whole cents for
// the session's own settle(). Plain C++: no Python here.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "state_limit.hpp"

namespace trekline::chain_parts {

// A state that returns to itself with chance self can still leave it: its
// value is its other passes' over 1 - self. Below this it is taken as one
// the session never leaves.
inline constexpr double kLeastEscape = 1e-300;
inline bool escapes(double self) { return 1 - self > kLeastEscape; }

// What one solve's arrays hold, counted by the arrays themselves as they
// get and let go of memory (Counted, Zeroed, Chunked): an array a solve
// adds is counted with no list of members to keep. A meter counts while
// one of its Use scopes is the innermost on the thread; memory got outside
// any is not counted. A meter must outlive the memory counted by it.
// Counted memory comes from malloc, never operator new, which a test
// watches for arrays that escape the count.
enum class Part { other, elimination };  // elimination: what its memory budget bounds

class Meter {
public:
    Meter() = default;
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // Bytes held now, in all or in one part; the most held at once.
    std::size_t held() const { return held_[0] + held_[1]; }
    std::size_t held(Part part) const { return held_[static_cast<int>(part)]; }
    std::size_t peak() const { return peak_; }

    void add(Part part, std::size_t n) {
        held_[static_cast<int>(part)] += n;
        peak_ = std::max(peak_, held());
    }
    void remove(Part part, std::size_t n) { held_[static_cast<int>(part)] -= n; }

    // The meter that counts on this thread, nullptr for none.
    static Meter* current() { return innermost(); }

    // While it lives, m counts what this thread's arrays get.
    class Use {
    public:
        explicit Use(Meter& m) : outer_(innermost()) { innermost() = &m; }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() { innermost() = outer_; }

    private:
        Meter* outer_;
    };

private:
    static Meter*& innermost() {
        static thread_local Meter* m = nullptr;
        return m;
    }
    std::size_t held_[2] = {0, 0};
    std::size_t peak_ = 0;
};

namespace counted_detail {

// Before each counted block, keeping the system's alignment of 16: the
// meter it was counted by, its bytes and its part.
struct alignas(16) Header {
    Meter* meter;
    std::uint64_t bytes : 63;
    std::uint64_t elimination : 1;
};
static_assert(sizeof(Header) == 16);

// n bytes, zeroed or not, counted by the current meter; nullptr never.
inline void* get(std::size_t n, Part part, bool zeroed) {
    if (n > (static_cast<std::size_t>(-1) >> 2)) throw std::bad_alloc();
    const std::size_t total = n + sizeof(Header);
    void* raw = zeroed ? std::calloc(1, total) : std::malloc(total);
    if (!raw) throw std::bad_alloc();
    Meter* m = Meter::current();
    ::new (raw) Header{m, total, part == Part::elimination};
    if (m) m->add(part, total);
    return static_cast<Header*>(raw) + 1;
}

inline void put(void* p) noexcept {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (h->meter) h->meter->remove(h->elimination ? Part::elimination : Part::other, h->bytes);
    std::free(h);
}

}  // namespace counted_detail

// An allocator whose memory the current meter counts, in part P.
template <class T, Part P = Part::other>
struct Counted {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = Counted<U, P>;
    };
    Counted() = default;
    template <class U>
    Counted(const Counted<U, P>&) {}  // NOLINT: rebound copies
    T* allocate(std::size_t n) {
        if (n > (static_cast<std::size_t>(-1) >> 2) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(counted_detail::get(n * sizeof(T), P, false));
    }
    void deallocate(T* p, std::size_t) noexcept { counted_detail::put(p); }
    template <class U>
    bool operator==(const Counted<U, P>&) const { return true; }
    template <class U>
    bool operator!=(const Counted<U, P>&) const { return false; }
};

// A solve's growing arrays: vectors whose memory its meter counts.
template <class T, Part P = Part::other>
using Array = std::vector<T, Counted<T, P>>;

// An array of zeros got from the system as it is touched, not filled at
// once: a fill of hundreds of MB would keep a Ctrl-C waiting. Counted.
template <class T>
class Zeroed {
public:
    Zeroed() = default;
    explicit Zeroed(std::size_t n) : p_(zeros(n ? n : 1)), n_(n) {}
    Zeroed(const Zeroed&) = delete;
    Zeroed& operator=(const Zeroed&) = delete;
    ~Zeroed() { counted_detail::put(p_); }
    void swap(Zeroed& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
    }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    std::size_t size() const { return n_; }
    std::size_t bytes() const { return n_ * sizeof(T); }

private:
    static T* zeros(std::size_t n) {
        if (n > (static_cast<std::size_t>(-1) >> 2) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(counted_detail::get(n * sizeof(T), Part::other, true));
    }
    T* p_ = nullptr;
    std::size_t n_ = 0;
};

// The strongly connected components of the states reached from root, each
// handed to on_component (its states, the last found first) after every
// component it leads to. to(v, k) for k = 0, 1 is a successor, or a
// negative number for none. tick() false stops the search (false back);
// so does on_component returning false. Members: the list's type.
template <class Members = std::vector<std::uint32_t>, class To, class OnComponent, class Tick>
bool strong_components(std::size_t n, std::uint32_t root, To&& to, OnComponent&& on_component,
                       Tick&& tick) {
    Zeroed<std::uint32_t> index(n), low(n);
    Zeroed<unsigned char> on_stack(n);
    Array<std::uint32_t> stack;
    Members members;
    struct Frame {
        std::uint32_t v;
        int next;
    };
    Array<Frame> calls{{root, 0}};
    std::uint32_t counter = 0;
    index[root] = low[root] = ++counter;
    stack.push_back(root);
    on_stack[root] = 1;
    while (!calls.empty()) {
        if (!tick()) return false;
        Frame& f = calls.back();
        const std::uint32_t v = f.v;
        if (f.next < 2) {
            const long long t = to(v, f.next++);
            if (t < 0) continue;
            const auto w = static_cast<std::uint32_t>(t);
            if (index[w] == 0) {
                index[w] = low[w] = ++counter;
                stack.push_back(w);
                on_stack[w] = 1;
                calls.push_back({w, 0});
            } else if (on_stack[w]) {
                low[v] = std::min(low[v], index[w]);
            }
            continue;
        }
        calls.pop_back();
        if (!calls.empty()) low[calls.back().v] = std::min(low[calls.back().v], low[v]);
        if (low[v] != index[v]) continue;
        members.clear();
        std::uint32_t w;
        do {
            w = stack.back();
            stack.pop_back();
            on_stack[w] = 0;
            members.push_back(w);
        } while (w != v);
        if (!on_component(members)) return false;
    }
    return true;
}

// The bytes a solve's elimination may hold, per state of its limit: a
// chain within the limit whose elimination would need more is refused.
inline constexpr double kBytesPerState = 160;

// The bytes every solve running at once holds, as each last counted them.
// Solves share one memory budget: what one solve's state limit allows its
// elimination. A solve that finds the others' bytes and its own elimination's
// over its budget is refused (over_work) at once, not kept waiting: a wait
// while holding its own bytes could wait for ever on another that waits too.
class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;
    ~SharedBytes() { set(0); }
    // This solve now holds n bytes.
    void set(std::size_t n) {
        total().fetch_add(n - mine_, std::memory_order_relaxed);  // wraps back for a fall
        mine_ = n;
    }
    // What the other solves hold.
    std::size_t others() const { return total().load(std::memory_order_relaxed) - mine_; }

private:
    static std::atomic<std::size_t>& total() {
        static std::atomic<std::size_t> bytes{0};
        return bytes;
    }
    std::size_t mine_ = 0;
};

// Money in whole cents, exact: the session's settle() run on it moves a
// state relative to its round's reference the same at every reference.
// Money(3) and Money(0) are the numbers 3 and 0; round2 leaves cents as
// they are.
struct Cents {
    long long v = 0;
    Cents(long long x = 0) : v(x) {}  // NOLINT: settle() builds Money(3), Money(0)
    friend Cents operator+(Cents a, Cents b) { return a.v + b.v; }
    friend Cents operator-(Cents a, Cents b) { return a.v - b.v; }
    friend Cents operator*(Cents a, Cents b) { return a.v * b.v; }
    friend Cents operator-(Cents a) { return -a.v; }
    friend bool operator==(Cents a, Cents b) { return a.v == b.v; }
    friend bool operator!=(Cents a, Cents b) { return a.v != b.v; }
    friend bool operator<(Cents a, Cents b) { return a.v < b.v; }
    friend bool operator>(Cents a, Cents b) { return a.v > b.v; }
    friend bool operator<=(Cents a, Cents b) { return a.v <= b.v; }
    friend bool operator>=(Cents a, Cents b) { return a.v >= b.v; }
    friend Cents round2(Cents a) { return a; }
    friend Cents abs(Cents a) { return a.v < 0 ? -a.v : a.v; }
};

// A double holding a whole number (below 2^40): the session's arithmetic on
// such numbers gives whole numbers, which round2 would give back unchanged,
// so here it is skipped. Bit for bit the double's own results.
struct Whole {
    double v = 0;
    Whole(double x = 0) : v(x) {}  // NOLINT: settle() builds Money(3), Money(0)
    friend Whole operator+(Whole a, Whole b) { return a.v + b.v; }
    friend Whole operator-(Whole a, Whole b) { return a.v - b.v; }
    friend Whole operator*(Whole a, Whole b) { return a.v * b.v; }
    friend Whole operator-(Whole a) { return -a.v; }
    friend bool operator==(Whole a, Whole b) { return a.v == b.v; }
    friend bool operator!=(Whole a, Whole b) { return a.v != b.v; }
    friend bool operator<(Whole a, Whole b) { return a.v < b.v; }
    friend bool operator>(Whole a, Whole b) { return a.v > b.v; }
    friend bool operator<=(Whole a, Whole b) { return a.v <= b.v; }
    friend bool operator>=(Whole a, Whole b) { return a.v >= b.v; }
    friend Whole round2(Whole a) { return a; }
    friend Whole abs(Whole a) { return std::fabs(a.v); }
};

inline double value(double x) { return x; }
inline double value(Whole x) { return x.v; }

// items by falling phase(item), ties in their order: a radix sort on large
// sets, which a Ctrl-C need not wait for, as tick(work) is asked after each
// pass. False when tick said no.
template <class Items, class Phase, class Tick>
bool sort_by_falling_phase(Items& items, Phase phase, Tick tick) {
    if (items.size() < 2048) {  // by (falling phase, place): stable, and no buffer of the library's
        Array<std::uint64_t> keys(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            keys[i] = (std::uint64_t{~static_cast<std::uint32_t>(phase(items[i]))} << 32) | i;
        }
        std::sort(keys.begin(), keys.end());
        Items sorted(items.size());
        for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = items[keys[i] & 0xFFFFFFFFu];
        items.swap(sorted);
        return true;
    }
    Items out(items.size());
    Array<std::size_t> count(1 << 16);
    for (int shift = 0; shift < 32; shift += 16) {
        std::fill(count.begin(), count.end(), 0);
        const auto digit = [&](std::uint32_t v) {
            return (~static_cast<std::uint32_t>(phase(v)) >> shift) & 0xFFFF;
        };
        for (std::uint32_t v : items) ++count[digit(v)];
        std::size_t sum = 0;
        for (std::size_t& c : count) sum += std::exchange(c, sum);
        for (std::uint32_t v : items) out[count[digit(v)]++] = v;
        items.swap(out);
        if (!tick(items.size())) return false;
    }
    return true;
}

// When a long solve looks at the clock and asks keep_going(): the clock is
// read once `every` units of the caller's work have gone by, and the answer
// is yes at most once an `interval`.
class Pacer {
public:
    Pacer(double every, std::chrono::milliseconds interval) : every_(every), interval_(interval) {}

    // Whether keep_going() is due after `work` more units.
    bool due(double work) {
        if ((since_ += work) < every_) return false;
        since_ = 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < interval_) return false;
        last_ = now;
        return true;
    }

private:
    double every_, since_ = 0;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace trekline::chain_parts
