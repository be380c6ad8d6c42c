// The session chain's memory is counted by its arrays themselves: a meter
// holds the sum of what its arrays got, and no array a solve holds escapes
// it. Counted arrays get their memory from malloc; this program replaces
// operator new, so that any other array a solve makes (a std::vector, a
// std::unordered_map left out of the count) is seen while a solve runs.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "check.hpp"
#include "session_distribution.hpp"

// The replacements below pair malloc with free, which GCC's check of
// new against delete cannot tell once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> watching{false};
std::atomic<std::size_t> uncounted{0};
}  // namespace

void* operator new(std::size_t n) {
    if (watching.load(std::memory_order_relaxed)) uncounted.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using trekline::ChainStatus;
using trekline::Mode;
using trekline::SessionRules;
namespace parts = trekline::chain_parts;

constexpr std::size_t kNoLimit = 100'000'000;

// The meter holds exactly what its arrays got (each block with its header),
// nothing once they are gone, and nothing got outside its scope.
void the_meter_is_the_sum_of_its_arrays() {
    constexpr std::size_t kHeader = 16;
    parts::Meter m;
    {
        parts::Array<double> outside(100);  // no meter current: not counted
        parts::Meter::Use use(m);
        parts::Array<double, parts::Part::elimination> a(1000);
        parts::Zeroed<int> z(500);
        trekline::session_detail::Chunked<long long> c;
        for (int i = 0; i < 100; ++i) c.push_back(i);
        std::size_t want = 1000 * sizeof(double) + kHeader;
        CHECK(m.held(parts::Part::elimination) == want);
        want += 500 * sizeof(int) + kHeader + 100 * sizeof(long long) + sizeof(long long*) + kHeader;
        CHECK(m.held() == want);
        a.reserve(4000);  // the old block let go once the new one holds the elements
        CHECK(m.held(parts::Part::elimination) == 4000 * sizeof(double) + kHeader);
        CHECK(m.peak() == want - 1000 * sizeof(double) + 5000 * sizeof(double) + kHeader);
        std::vector<parts::Array<int>> nested(3, parts::Array<int>(10));
        CHECK(m.held() > want);
    }
    CHECK(m.held() == 0 && m.peak() > 0);
}

// Solves by levels (cyclic components or not), by the general solver (half
// cents), after spins played and refused over the limit: every byte got
// while they run is counted.
void no_array_of_a_solve_escapes_its_meter() {
    struct Case {
        SessionRules rules;
        std::size_t limit;
        std::vector<bool> played;
        ChainStatus want;
    };
    const Case cases[] = {
        {{1, 100, 20, 60, 1000, 30, Mode::standard, 6}, kNoLimit, {}, ChainStatus::solved},
        {{1, 100, 20, 60, 1000, 300, Mode::aggressive, 6}, kNoLimit, {}, ChainStatus::solved},
        {{1, 100.005, 10, 50, 1000, 5, Mode::standard, 6}, kNoLimit, {}, ChainStatus::solved},
        {{1, 100.005, 10, 50, 1000, 10, Mode::aggressive, 6}, kNoLimit, {}, ChainStatus::solved},
        {{1, 100, 10, 50, 1000, 5, Mode::standard, 6}, kNoLimit, {false, false, true}, ChainStatus::solved},
        {{0.01, 1000, 500, 1000, 500, 5, Mode::standard, 6}, 16'000'000, {}, ChainStatus::over_limit},
        {{1, 100, 2000, 20, 500, 1000, Mode::standard, 6}, 16'000'000, {}, ChainStatus::over_limit},
        {{1, 100.005, 10, 50, 1000, 5, Mode::standard, 6}, 20, {}, ChainStatus::over_limit},
    };
    for (const Case& c : cases) {
        uncounted = 0;
        watching = true;
        const auto got = trekline::solve_session_odds_after(c.rules, 12.0 / 37.0, c.played, c.limit,
                                                            [] { return true; });
        watching = false;
        CHECK(got.odds.status == c.want);
        CHECK(got.odds.bytes > 0);
        if (uncounted != 0) {
            std::printf("balance %g, rounds of %lld: %zu bytes not counted\n", c.rules.initial_balance,
                        c.rules.round_length, uncounted.load());
        }
        CHECK(uncounted == 0);
    }
}

// The distribution, on the levels and by the general solver (half cents):
// what it gets beyond its meters is only the result it hands back, whose
// vectors grow as they are filled.
void no_array_of_a_distribution_escapes_its_meter() {
    const SessionRules sets[] = {
        {1, 100, 20, 60, 1000, 30, Mode::standard, 6},
        {1, 100, 20, 60, 1000, 10, Mode::aggressive, 6},
        {1, 300, 100, 200, 1000, 5, Mode::standard, 6},
        {1, 100.005, 20, 60, 1000, 10, Mode::standard, 6},
        {1, 100.005, 20, 60, 1000, 30, Mode::aggressive, 6},
    };
    for (const SessionRules& rules : sets) {
        uncounted = 0;
        watching = true;
        const auto got = trekline::solve_session_distribution(rules, 12.0 / 37.0, {}, kNoLimit,
                                                              [] { return true; });
        watching = false;
        CHECK(got.status == ChainStatus::solved);
        const std::size_t result = got.endings.capacity() * sizeof(got.endings[0]) +
                                   got.largest.capacity() * sizeof(got.largest[0]) +
                                   got.lasting.capacity() * sizeof(double);
        if (uncounted > 2 * result + 4096) {
            std::printf("distribution, balance %g, rounds of %lld: %zu bytes not counted, result %zu\n",
                        rules.initial_balance, rules.round_length, uncounted.load(), result);
        }
        CHECK(uncounted <= 2 * result + 4096);
    }
}

int main() {
    the_meter_is_the_sum_of_its_arrays();
    no_array_of_a_solve_escapes_its_meter();
    no_array_of_a_distribution_escapes_its_meter();
    return verdict("chain memory tests");
}
