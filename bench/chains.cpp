// The session chain's engine timed side by side with the frozen hash-based
// solver (tests/reference/), in one run: the odds' ns a state, the
// distribution's time over the odds', the lasting curve's ns a state and
// spin, and the floor of the work any solver does per state. Built and run
// by bench/estimates.py; prints one JSON object a line.
//
//   chains times REPEAT [large]   the timed rows ("large": the distribution at 10^7 states too)
//   chains memory SOLVER OP CASE  one solve; its rise of resident memory (Linux's VmHWM)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "session_distribution.hpp"
#include "../tests/reference/session_distribution.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kWin = 12.0 / 37.0;
constexpr std::size_t kNoLimit = 200'000'000;

struct Case {
    const char* name;
    const char* group;  // which row of the table it is timed for
    double unit, balance, goal, loss;
    long long length;
    bool aggressive;
};

// The session tables' limits: 1000 for the dozen, "Table Limit" from count 6.
constexpr double kDozen = 1000;
constexpr long long kTableFrom = 6;

const Case kCases[] = {
    {"1, 1000, 1000, 2000, Normal, 10", "odds 1e6", 1, 1000, 1000, 2000, 10, false},
    {"1, 1000, 1000, 2000, Agressive, 10", "odds 1e6", 1, 1000, 1000, 2000, 10, true},
    {"1, 6000, 6000, 12000, Normal, 10", "odds 1e7", 1, 6000, 6000, 12000, 10, false},
    {"1, 7000, 7000, 14000, Agressive, 10", "odds 1e7", 1, 7000, 7000, 14000, 10, true},
    {"1, 100, 20, 60, Normal, 300", "long rounds", 1, 100, 20, 60, 300, false},
    {"1, 100, 20, 60, Agressive, 300", "long rounds", 1, 100, 20, 60, 300, true},
    {"1, 100, 20, 60, Normal, 1000", "long rounds", 1, 100, 20, 60, 1000, false},
    {"1, 100, 20, 60, Agressive, 1000", "long rounds", 1, 100, 20, 60, 1000, true},
    {"1, 100, 10, 50, Normal, 5", "typical", 1, 100, 10, 50, 5, false},
    {"1, 100, 10, 50, Agressive, 5", "typical", 1, 100, 10, 50, 5, true},
    {"1, 100, 10, 50, Normal, 10", "typical", 1, 100, 10, 50, 10, false},
    {"1, 100, 10, 50, Agressive, 10", "typical", 1, 100, 10, 50, 10, true},
    {"1, 300, 50, 250, Normal, 5", "typical", 1, 300, 50, 250, 5, false},
    {"1, 300, 50, 250, Agressive, 5", "typical", 1, 300, 50, 250, 5, true},
    {"1, 300, 50, 250, Normal, 10", "typical", 1, 300, 50, 250, 10, false},
    {"1, 300, 50, 250, Agressive, 10", "typical", 1, 300, 50, 250, 10, true},
    {"1, 1000, 100, 500, Normal, 5", "typical", 1, 1000, 100, 500, 5, false},
    {"1, 1000, 100, 500, Agressive, 5", "typical", 1, 1000, 100, 500, 5, true},
    {"1, 1000, 100, 500, Normal, 10", "typical", 1, 1000, 100, 500, 10, false},
    {"1, 1000, 100, 500, Agressive, 10", "typical", 1, 1000, 100, 500, 10, true},
};

template <class Rules, class Mode>
Rules rules_of(const Case& c) {
    return {c.unit, c.balance, c.goal, c.loss, kDozen, c.length,
            c.aggressive ? Mode::aggressive : Mode::standard, kTableFrom};
}

struct Engine {
    static constexpr const char* kName = "engine";
    static auto odds(const Case& c) {
        return trekline::solve_session_odds(rules_of<trekline::SessionRules, trekline::Mode>(c), kWin,
                                            kNoLimit, [] { return true; });
    }
    static auto distribution(const Case& c) {
        return trekline::solve_session_distribution(rules_of<trekline::SessionRules, trekline::Mode>(c),
                                                    kWin, {}, kNoLimit, [] { return true; });
    }
};

struct Reference {
    static constexpr const char* kName = "reference";
    static auto odds(const Case& c) {
        return chain_reference::solve_session_odds(
            rules_of<chain_reference::SessionRules, chain_reference::Mode>(c), kWin, kNoLimit,
            [] { return true; });
    }
    static auto distribution(const Case& c) {
        return chain_reference::solve_session_distribution(
            rules_of<chain_reference::SessionRules, chain_reference::Mode>(c), kWin, {}, kNoLimit,
            [] { return true; });
    }
};

template <class F>
double seconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one solver measured on one case.
struct Measured {
    double odds = 1e300, distribution = 1e300;  // best seconds
    std::size_t states = 0, lasting = 0, passes = 0;  // passes: the engine's only
    bool solved = true;
};

// Both solvers in turns, so that the machine's drift hits both alike.
void time_case(const Case& c, int repeat, bool distribution, Measured& ref, Measured& eng) {
    for (int i = 0; i < repeat; ++i) {
        const double r = seconds([&] {
            const auto o = Reference::odds(c);
            ref.states = o.states;
            ref.solved = ref.solved && o.status == chain_reference::ChainStatus::solved;
        });
        const double e = seconds([&] {
            const auto o = Engine::odds(c);
            eng.states = o.states;
            eng.solved = eng.solved && o.status == trekline::ChainStatus::solved;
        });
        ref.odds = std::min(ref.odds, r);
        eng.odds = std::min(eng.odds, e);
        if (!distribution) continue;
        const double rd = seconds([&] { ref.lasting = Reference::distribution(c).lasting.size(); });
        const double ed = seconds([&] {
            const auto d = Engine::distribution(c);
            eng.lasting = d.lasting.size();
            eng.passes = d.passes;
        });
        ref.distribution = std::min(ref.distribution, rd);
        eng.distribution = std::min(eng.distribution, ed);
    }
}

void print_case(const Case& c, const Measured& ref, const Measured& eng) {
    std::printf("{\"row\": \"case\", \"group\": \"%s\", \"case\": \"%s\", \"states\": %zu, "
                "\"engine_states\": %zu, \"solved\": %s",
                c.group, c.name, ref.states, eng.states, ref.solved && eng.solved ? "true" : "false");
    const Measured* both[2] = {&ref, &eng};
    const char* names[2] = {"reference", "engine"};
    for (int k = 0; k < 2; ++k) {
        const Measured& m = *both[k];
        std::printf(", \"%s\": {\"odds_s\": %.6g", names[k], m.odds);
        if (m.distribution < 1e300) {
            std::printf(", \"distribution_s\": %.6g, \"lasting\": %zu", m.distribution, m.lasting);
            if (m.passes) std::printf(", \"passes\": %zu", m.passes);
        }
        std::printf("}");
    }
    std::printf("}\n");
    std::fflush(stdout);
}

// The floor: what any solver pays per state however it finds its states,
// its seven figures (four chances, spins, net, stakes) from its two
// successors' by 14 multiply-adds, with each successor's position read
// from a template and the successors in a rolling window of one level's
// width (a few thousand states, in the caches), written in order.
double floor_ns(std::size_t n, int repeat) {
    constexpr std::size_t kWidth = 4096, kFigures = 7;
    std::vector<std::uint32_t> win(kWidth), loss(kWidth);
    for (std::size_t i = 0; i < kWidth; ++i) {
        win[i] = static_cast<std::uint32_t>((i * 2654435761u) % kWidth);
        loss[i] = static_cast<std::uint32_t>((i * 40503u + 17) % kWidth);
    }
    std::vector<double> now(kWidth * kFigures, 0.5), higher(kWidth * kFigures, 0.25);
    const double p = kWin, q = 1 - kWin;
    volatile double sink = 0;
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        best = std::min(best, seconds([&] {
            for (std::size_t done = 0; done < n; done += kWidth) {
                for (std::size_t i = 0; i < kWidth; ++i) {
                    const double* a = &higher[win[i] * kFigures];
                    const double* b = &higher[loss[i] * kFigures];
                    double* out = &now[i * kFigures];
                    for (std::size_t f = 0; f < kFigures; ++f) out[f] = p * a[f] + q * b[f];
                    out[kFigures - 2] += 1;  // a pass's net and stake
                }
                now.swap(higher);
            }
            sink = sink + higher[0];
        }));
    }
    return best * 1e9 / static_cast<double>(n);
}

std::size_t peak_resident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

template <class Solver>
int memory(const Case& c, bool distribution) {
    const std::size_t before = peak_resident();
    std::size_t states = 0;
    if (distribution) {
        states = Solver::distribution(c).states;
    } else {
        states = Solver::odds(c).states;
    }
    std::printf("{\"states\": %zu, \"resident\": %zu}\n", states, peak_resident() - before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "memory") == 0) {
        for (const Case& c : kCases) {
            if (std::strcmp(c.name, argv[4]) != 0) continue;
            const bool distribution = std::strcmp(argv[3], "distribution") == 0;
            return std::strcmp(argv[2], "engine") == 0 ? memory<Engine>(c, distribution)
                                                       : memory<Reference>(c, distribution);
        }
        std::fprintf(stderr, "no case %s\n", argv[4]);
        return 2;
    }
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool large = argc > 3 && std::strcmp(argv[3], "large") == 0;
    for (const Case& c : kCases) {
        const bool huge = std::strcmp(c.group, "odds 1e7") == 0;
        Measured ref, eng;
        // Some seconds a solve at 10^7 states: fewer runs; the distribution
        // there only when asked, minutes and GBs for the reference.
        time_case(c, huge ? std::min(repeat, 2) : repeat,
                  std::strcmp(c.group, "typical") == 0 || (huge && large), ref, eng);
        print_case(c, ref, eng);
        if (&c == &kCases[0]) {
            std::printf("{\"row\": \"floor\", \"states\": %zu, \"ns\": %.3f}\n", ref.states,
                        floor_ns(ref.states, repeat));
            std::fflush(stdout);
        }
    }
    return 0;
}
