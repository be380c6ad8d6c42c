// Tests of the session odds against the session's loop played literally:
// many sessions on a seeded wheel, wheels that always or never win, Wald's
// identity, and the chain's limit and its stop.
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "check.hpp"
#include "seeded_wheel.hpp"
#include "session_chain.hpp"

using trekline::ChainStatus;
using trekline::Mode;
using trekline::Outcome;
using trekline::RoundState;
using trekline::SessionRules;

constexpr std::size_t kNoLimit = 100'000'000;

// A solve that is never stopped.
trekline::SessionOdds solve(const SessionRules& rules, double win_probability,
                            std::size_t state_limit) {
    return trekline::solve_session_odds(rules, win_probability, state_limit, [] { return true; });
}

struct Played {
    Outcome outcome;
    long long spins;
    double net, staked;
};

// One session as the live loop plays it with one stake and one spin per
// pass; table_limit is the label's limit, tested as 5^(count-1) * base unit.
template <class Wheel>
Played play(const SessionRules& r, double table_limit, Wheel&& wins) {
    RoundState<double> s{r.initial_balance, trekline::round2(r.base_unit), r.initial_balance};
    Played out{Outcome::tied, 0, 0, 0};
    while (s.balance >= r.initial_balance - r.max_loss + s.bet_amount &&
           s.balance < r.initial_balance + r.goal && trekline::round2(s.bet_amount) <= r.max_dozen) {
        out.staked += trekline::round2(s.bet_amount);
        s.balance = trekline::round2(s.balance - s.bet_amount);
        ++out.spins;
        trekline::settle(s, wins(), r.base_unit, r.round_length, r.mode);
    }
    out.net = s.balance - r.initial_balance;
    if (s.balance >= r.initial_balance + r.goal) {
        out.outcome = Outcome::won;
    } else if (s.balance < r.initial_balance - r.max_loss + trekline::round2(s.bet_amount) &&
               s.balance != r.initial_balance) {
        out.outcome = Outcome::lost;
    } else {
        out.outcome = std::pow(5.0, static_cast<double>(s.counter - 1)) * r.base_unit > table_limit
                          ? Outcome::table_limit
                          : Outcome::tied;
    }
    return out;
}

// The first count whose label test passes, as the binding finds it.
long long first_count(double base_unit, double table_limit) {
    for (long long c = 1; c <= 600; ++c) {
        if (std::pow(5.0, static_cast<double>(c - 1)) * base_unit > table_limit) return c;
    }
    return trekline::kNeverTableLimit;
}

struct Case {
    const char* name;
    double base_unit, initial_balance, goal, max_loss, max_dozen, table_limit;
    long long round_length;
    Mode mode;
};

const Case kCases[] = {
    {"standard, 5", 1, 100, 10, 50, 500, 1000, 5, Mode::standard},
    {"aggressive, 10, binding", 1, 100, 10, 50, 8, 100, 10, Mode::aggressive},
    {"standard, 10, binding", 1, 60, 8, 40, 6, 1e6, 10, Mode::standard},
    {"aggressive, 5, fractional", 0.5, 50.25, 4.5, 20.75, 4.5, 20, 5, Mode::aggressive},
    {"standard, 3, tied", 1, 100, 12, 60, 3, 1e9, 3, Mode::standard},
};

SessionRules rules_of(const Case& c) {
    return {c.base_unit, c.initial_balance, c.goal,          c.max_loss, c.max_dozen,
            c.round_length, c.mode,         first_count(c.base_unit, c.table_limit)};
}

constexpr int kFigures = trekline::kOutcomes + 3;

// Figures of the solver as it was before its rows were ordered by phase,
// which summed in another order: the sets above, and two of long rounds.
const Case kLongRounds[] = {
    {"standard, 40", 1, 100, 20, 60, 500, 500, 40, Mode::standard},
    {"aggressive, 40", 1, 100, 20, 60, 500, 500, 40, Mode::aggressive},
};
struct Recorded {
    int set;  // in kCases, then kLongRounds
    double win;
    double figures[kFigures];  // the four chances, spins, net, staked
};
const Recorded kRecorded[] = {
    {0, 0x1.4c1bacf914c1cp-2, {0x1.6e82d9e92b47bp-1, 0x1.22fa4c2da9709p-2, 0x0p+0, 0x0p+0, 0x1.6b477a8b16f6fp+4, -0x1.3bd9b73eb02b6p+0, 0x1.6d33bbe07bb3p+5}},  // standard, 5, 356 states
    {0, 0x1p-1, {0x1.f75d1db604003p-1, 0x1.145c493f7ff12p-6, 0x0p+0, 0x0p+0, 0x1.f632441ae33e9p+3, 0x1.3d8f91617b3ddp+3, 0x1.3d8f91617b3ddp+4}},  // standard, 5, 356 states
    {0, 0x1.999999999999ap-3, {0x1.09b5a365046f1p-2, 0x1.7b252e4d7dc91p-1, 0x0p+0, 0x0p+0, 0x1.41155f8f1d777p+4, -0x1.60c7ca93203f1p+4, 0x1.b8f9bd37e84eap+5}},  // standard, 5, 356 states
    {1, 0x1.4c1bacf914c1cp-2, {0x1.3c7a53b44ac36p-1, 0x1.48213ebd6b4b3p-3, 0x1.c5f5727169a74p-3, 0x0p+0, 0x1.9a6a85bfb0aap+4, -0x1.4a68e720727d4p+0, 0x1.7e094b3d84616p+5}},  // aggressive, 10, binding, 1611 states
    {1, 0x1p-1, {0x1.f67a4607c4346p-1, 0x1.0fd6b9f31af1fp-8, 0x1.d9832115656cp-7, 0x0p+0, 0x1.18040d3e89c1ep+4, 0x1.4590a57b71abap+3, 0x1.4590a57b71abap+4}},  // aggressive, 10, binding, 1611 states
    {1, 0x1.999999999999ap-3, {0x1.42dfe3578e7fp-3, 0x1.cd09655f8642ap-2, 0x1.9186a8f4b27f6p-2, 0x0p+0, 0x1.5be22283643ecp+4, -0x1.4b79654634f79p+4, 0x1.9e57be97c2357p+5}},  // aggressive, 10, binding, 1611 states
    {2, 0x1.4c1bacf914c1cp-2, {0x1.c4e7d1aeb54cfp-2, 0x1.5a8199c3b1948p-5, 0x1.07e3fd8c6a406p-1, 0x0p+0, 0x1.5d49adb5b2f19p+4, -0x1.7f5cb6e90f4dep-1, 0x1.bb43337d79b31p+4}},  // standard, 10, binding, 831 states
    {2, 0x1p-1, {0x1.e3fbc5fc798abp-1, 0x1.04d1153ebd6b1p-10, 0x1.b81d178e7169bp-5, 0x0p+0, 0x1.ce2a3bf4d8e82p+3, 0x1.ea6131e37cff9p+2, 0x1.ea6131e37cff9p+3}},  // standard, 10, binding, 831 states
    {2, 0x1.999999999999ap-3, {0x1.a7271a44845a4p-5, 0x1.abc8724ebbe73p-4, 0x1.b0148011e03e2p-1, 0x0p+0, 0x1.12c61ad29a771p+4, -0x1.2ab5f30e9a312p+3, 0x1.75636fd240bd8p+4}},  // standard, 10, binding, 831 states
    {3, 0x1.4c1bacf914c1cp-2, {0x1.2197220bdcdccp-1, 0x1.c799c5d712c26p-4, 0x1.4aeb4a728195dp-2, 0x0p+0, 0x1.05000dece106ep+4, -0x1.a7b1efec3f2f9p-2, 0x1.e9e5bd6929102p+3}},  // aggressive, 5, fractional, 731 states
    {3, 0x1p-1, {0x1.e47f7bb4071bap-1, 0x1.f110a1d5169e7p-8, 0x1.79e63084eb728p-5, 0x0p+0, 0x1.a3a94e6dffc1p+3, 0x1.1253e69a4e266p+2, 0x1.1253e69a4e266p+3}},  // aggressive, 5, fractional, 731 states
    {3, 0x1.999999999999ap-3, {0x1.68ccc63c7075ep-3, 0x1.466abf9d55dc6p-2, 0x1.02976ea238f4cp-1, 0x0p+0, 0x1.d160c908e2177p+3, -0x1.ac5bb632bd09ep+2, 0x1.0bb951dfb6263p+4}},  // aggressive, 5, fractional, 731 states
    {4, 0x1.4c1bacf914c1cp-2, {0x1.663716ad3254bp-2, 0x0p+0, 0x1.14a3600f5ce2cp-9, 0x1.4bcfd14957788p-1, 0x1.0e7f8e24f3744p+4, -0x1.6652dde81378cp-1, 0x1.9e4fd0945683ep+4}},  // standard, 3, tied, 192 states
    {4, 0x1p-1, {0x1.b878dabb181c2p-1, 0x0p+0, 0x1.1e1c95139f8eap-12, 0x1.1d8d86c915beep-3, 0x1.f4b204e257399p+3, 0x1.38ef430d7684p+3, 0x1.38ef430d7684p+4}},  // standard, 3, tied, 192 states
    {4, 0x1.999999999999ap-3, {0x1.6ecb70e912b1dp-5, 0x0p+0, 0x1.06920073dc6b2p-9, 0x1.e80cb6f0faf8fp-1, 0x1.89c4ebe18a893p+3, -0x1.120b9055586c8p+3, 0x1.568e746aae87ap+4}},  // standard, 3, tied, 192 states
    {5, 0x1.4c1bacf914c1cp-2, {0x1.4b81932a37cap-1, 0x1.68fcd9ab906b1p-2, 0x0p+0, 0x0p+0, 0x1.9d34859a62ecp+6, -0x1.fdccfed9ab0a2p+1, 0x1.26ba8355d6e24p+7}},  // standard, 40, 33382 states
    {5, 0x1p-1, {0x1.ffc8bce23396cp-1, 0x1.ba18ee634abcfp-12, 0x0p+0, 0x0p+0, 0x1.4362dc46b50c6p+5, 0x1.45d1f4febf241p+4, 0x1.45d1f4febf241p+5}},  // standard, 40, 33382 states
    {5, 0x1.999999999999ap-3, {0x1.4d3b0df9670a5p-3, 0x1.acb13c81a63f9p-1, 0x0p+0, 0x0p+0, 0x1.c9699bac95e5bp+5, -0x1.2abe01f67ed86p+5, 0x1.756d82741e8e8p+6}},  // standard, 40, 33382 states
    {6, 0x1.4c1bacf914c1cp-2, {0x1.47082eab0d02cp-1, 0x1.71efa2a9e5fa8p-2, 0x0p+0, 0x0p+0, 0x1.5105b9416575fp+6, -0x1.d624ef078c8e4p+1, 0x1.0fcd5a305d42cp+7}},  // aggressive, 40, 39698 states
    {6, 0x1p-1, {0x1.ffb6044afcf8cp-1, 0x1.27eed40c1c53fp-11, 0x0p+0, 0x0p+0, 0x1.420066b11c49ap+5, 0x1.461a31247d416p+4, 0x1.461a31247d416p+5}},  // aggressive, 40, 39698 states
    {6, 0x1.999999999999ap-3, {0x1.6a0d3079345b1p-3, 0x1.a57cb3e1b2ebp-1, 0x0p+0, 0x0p+0, 0x1.9acd1276211b9p+5, -0x1.244f9b3eba64p+5, 0x1.6d63820e68fd3p+6}},  // aggressive, 40, 39698 states
};

void the_figures_stay_those_recorded() {
    constexpr int kSets = sizeof kCases / sizeof kCases[0];
    for (const Recorded& r : kRecorded) {
        const Case& c = r.set < kSets ? kCases[r.set] : kLongRounds[r.set - kSets];
        const auto odds = solve(rules_of(c), r.win, kNoLimit);
        CHECK(odds.status == ChainStatus::solved);
        const double got[kFigures] = {odds.chance[0], odds.chance[1], odds.chance[2],
                                               odds.chance[3], odds.spins,     odds.net,
                                               odds.staked};
        for (int i = 0; i < kFigures; ++i) {
            const double bound = i < trekline::kOutcomes ? 1e-13 : 1e-13 * std::fabs(r.figures[i]);
            CHECK(std::fabs(got[i] - r.figures[i]) <= bound);
        }
    }
}

// A chain whose later states lead into a component solved before them: a
// member met again was visited as new and solved twice, reading values let go.
const Case kMetAgain = {"aggressive, 9, met again", 0.1, 191, 15.3, 16.6, 500, 500, 9,
                        Mode::aggressive};

void many_sessions_agree() {
    const double p = 12.0 / 37.0;
    // Its sessions are some 140 spins long: fewer of them.
    std::vector<std::pair<Case, long long>> cases;
    for (const Case& c : kCases) cases.emplace_back(c, 400'000);
    cases.emplace_back(kMetAgain, 50'000);
    for (const auto& [c, kSessions] : cases) {
        const SessionRules r = rules_of(c);
        const auto odds = solve(r, p, kNoLimit);
        CHECK(odds.status == ChainStatus::solved);
        SeededWheel wheel(7);
        long long counts[trekline::kOutcomes] = {};
        double spins = 0, squares = 0;
        for (long long i = 0; i < kSessions; ++i) {
            const Played s = play(r, c.table_limit, wheel);
            ++counts[static_cast<int>(s.outcome)];
            spins += static_cast<double>(s.spins);
            squares += static_cast<double>(s.spins) * static_cast<double>(s.spins);
        }
        for (int o = 0; o < trekline::kOutcomes; ++o) {
            const double q = odds.chance[o];
            if (q == 0) {
                CHECK(counts[o] == 0);
                continue;
            }
            const double n = static_cast<double>(kSessions);
            const double z = (static_cast<double>(counts[o]) - n * q) / std::sqrt(n * q * (1 - q));
            std::printf("%s: outcome %d exact %.6f z %+.2f\n", c.name, o, q, z);
            CHECK(std::fabs(z) < 5);
        }
        const double n = static_cast<double>(kSessions);
        const double mean = spins / n;
        const double sd = std::sqrt(squares / n - mean * mean);
        const double z = (mean - odds.spins) / (sd / std::sqrt(n));
        std::printf("%s: spins exact %.4f z %+.2f\n", c.name, odds.spins, z);
        CHECK(std::fabs(z) < 5);
    }
}

// A wheel that always or never wins plays one session: the chain gives it
// all the chance, and its spins, net and stakes.
void sure_wheels_play_one_session() {
    for (const Case& c : kCases) {
        const SessionRules r = rules_of(c);
        for (int always = 0; always < 2; ++always) {
            const auto odds = solve(r, always, kNoLimit);
            CHECK(odds.status == ChainStatus::solved);
            const Played s = play(r, c.table_limit, [&] { return always == 1; });
            CHECK(odds.chance[static_cast<int>(s.outcome)] == 1);
            CHECK(odds.spins == static_cast<double>(s.spins));
            CHECK(std::fabs(odds.net - s.net) <= 1e-9 * std::fabs(s.net));
            CHECK(std::fabs(odds.staked - s.staked) <= 1e-9 * s.staked);
        }
    }
}

void walds_identity_holds() {
    for (const Case& c : kCases) {
        for (double p : {12.0 / 37.0, 0.5, 0.2}) {
            const auto odds = solve(rules_of(c), p, kNoLimit);
            CHECK(std::fabs(odds.net - (3 * p - 1) * odds.staked) <= 1e-9 * odds.staked);
        }
    }
}

void the_limit_and_the_stop() {
    const SessionRules r = rules_of(kCases[1]);
    const auto full = solve(r, 0.4, kNoLimit);
    CHECK(full.status == ChainStatus::solved && full.states > 100);
    CHECK(solve(r, 0.4, full.states).status == ChainStatus::solved);
    const auto refused = solve(r, 0.4, full.states - 1);
    CHECK(refused.status == ChainStatus::over_limit);
    CHECK(solve(r, 0.4, 0).status == ChainStatus::over_limit);

    // Some 10 million states: the clock asks to go on many times, even
    // in an optimised build.
    const SessionRules big{1, 20000, 2000, 10000, 1000, 10, Mode::standard, 6};
    int asked = 0;
    const auto stopped = trekline::solve_session_odds(big, 12.0 / 37.0, kNoLimit, [&] {
        return ++asked < 2;
    });
    CHECK(stopped.status == ChainStatus::stopped && asked == 2);
}

// The limit holds exactly over a grid of sets, where the count of one
// level could refuse them early; a chain far over it is refused by that
// count before a state is built.
void the_count_of_a_level_refuses_only_what_is_over() {
    int sets = 0;
    for (double unit : {0.1, 0.5, 1.0}) {
        for (double goal : {4.0, 15.0, 40.0}) {  // in base units
            for (long long length : {1, 3, 10}) {
                for (Mode mode : {Mode::standard, Mode::aggressive}) {
                    for (double max_dozen : {4.0, 500.0}) {
                        const SessionRules r{unit, 60, goal * unit, 30 * unit, max_dozen, length, mode,
                                             first_count(unit, 50 * unit)};
                        for (double p : {12.0 / 37.0, 0.5}) {
                            const auto full = solve(r, p, kNoLimit);
                            CHECK(full.status == ChainStatus::solved);
                            if (full.states < 2) continue;
                            ++sets;
                            CHECK(solve(r, p, full.states).status == ChainStatus::solved);
                            CHECK(solve(r, p, full.states - 1).status == ChainStatus::over_limit);
                        }
                    }
                }
            }
        }
    }
    CHECK(sets > 100);
    // Some 50,000 levels a cent apart, of some 400 states each: refused
    // from the levels' count, holding a level's template and a bit a level.
    const SessionRules far{0.01, 1000, 500, 1000, 500, 5, Mode::standard, first_count(0.01, 500)};
    const auto refused = solve(far, 12.0 / 37.0, 16'000'000);
    CHECK(refused.status == ChainStatus::over_limit && refused.states == 0 && refused.bytes < 1'000'000);
    // Rounds of 1,000 from near the loss floor, some 2,000 levels of a large
    // template above the start's: refused from the levels the template's
    // first states already give, before the rest of it is built.
    const SessionRules near_floor{1, 100, 2000, 20, 500, 1000, Mode::standard, first_count(1, 1000)};
    const auto early = solve(near_floor, 12.0 / 37.0, 16'000'000);
    CHECK(early.status == ChainStatus::over_limit && early.bytes < 16'000'000);
}

// A round's length beyond the limit: refused at once where a round can go
// on for ever, else answered as a round that never reaches its end.
void rounds_longer_than_the_limit() {
    SessionRules r = rules_of(kCases[0]);
    r.round_length = std::numeric_limits<long long>::max();
    for (Mode mode : {Mode::standard, Mode::aggressive}) {
        r.mode = mode;
        const auto refused = solve(r, 12.0 / 37.0, kNoLimit);
        CHECK(refused.status == ChainStatus::over_limit && refused.states < 10'000);
        const auto never_wins = solve(r, 0, kNoLimit);
        SessionRules shorter = r;
        shorter.round_length = 1'000'000;
        const auto same = solve(shorter, 0, kNoLimit);
        CHECK(never_wins.status == ChainStatus::solved && same.status == ChainStatus::solved);
        CHECK(never_wins.chance[static_cast<int>(Outcome::lost)] == 1 && never_wins.spins == same.spins &&
              never_wins.net == same.net && never_wins.staked == same.staked);
    }
}

void a_session_without_a_spin() {
    SessionRules r = rules_of(kCases[0]);
    r.goal = 0;
    auto odds = solve(r, 0.5, 0);  // builds nothing
    CHECK(odds.status == ChainStatus::solved && odds.chance[0] == 1 && odds.spins == 0);
    r = rules_of(kCases[0]);
    r.max_dozen = 0.5;
    odds = solve(r, 0.5, 0);
    CHECK(odds.chance[static_cast<int>(Outcome::tied)] == 1 && odds.states == 0);
    r.table_limit_from = 1;
    odds = solve(r, 0.5, 0);
    CHECK(odds.chance[static_cast<int>(Outcome::table_limit)] == 1);
}

// Solves running at once share one memory budget, what one solve's limit
// allows: a solve that finds the others holding it is refused, not kept
// waiting, by levels and by the general solver alike (a balance in half
// cents), and solved once they let it go.
void solves_at_once_share_one_budget() {
    for (double balance : {100.0, 100.005}) {
        SessionRules r = rules_of(kCases[0]);
        r.initial_balance = balance;
        constexpr std::size_t kLimit = 10'000;
        CHECK(solve(r, 0.4, kLimit).status == ChainStatus::solved);
        {
            trekline::chain_parts::SharedBytes others;
            others.set(static_cast<std::size_t>(kLimit * trekline::chain_parts::kBytesPerState));
            CHECK(solve(r, 0.4, kLimit).status == ChainStatus::over_work);
        }
        CHECK(solve(r, 0.4, kLimit).status == ChainStatus::solved);
    }
}

int main() {
    many_sessions_agree();
    sure_wheels_play_one_session();
    walds_identity_holds();
    the_limit_and_the_stop();
    the_count_of_a_level_refuses_only_what_is_over();
    a_session_without_a_spin();
    rounds_longer_than_the_limit();
    the_figures_stay_those_recorded();
    solves_at_once_share_one_budget();
    return verdict("session chain tests");
}
