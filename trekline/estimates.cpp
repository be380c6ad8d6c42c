// The estimates: one simulated session on the host's wheel, the share of
// 10,000 sessions that reach the goal, and the best of the host's base units.
#include <array>
#include <bit>
#include <cstdint>

#include "amounts.hpp"
#include "converters.hpp"
#include "host.hpp"
#include "operations.hpp"
#include "search.hpp"
#include "core/money.hpp"
#include "core/simulator.hpp"

namespace trekline_py {

namespace {

using pyobj::check;
using pyobj::check_int;

constexpr int kRepetition = 10000;
// A wheel written in C never enters the eval loop, so Ctrl-C is looked for here.
constexpr int kSpinsPerSignalCheck = 4096;

const char* const kProbabilityLine = "Please wait while calculating the probability ...";
const char* const kOptimalLine = "Please wait while calculating the optimal base unit ...";

// `1 <= result <= 12`, the interpreter's chained comparison: the second
// comparison only when the first held, each taken by its truth value.
class FirstDozen {
public:
    FirstDozen() : one_(pyobj::integer(1)), twelve_(pyobj::integer(12)) {}
    FirstDozen(const FirstDozen&) = delete;
    FirstDozen& operator=(const FirstDozen&) = delete;
    ~FirstDozen() {
        for (std::uint64_t left = occupied_; left; left &= left - 1) {
            pyobj::release(numbers_[std::countr_zero(left)]);
        }
    }

    bool operator()(PyObject* result) {
        const unsigned at = slot(result);
        const std::uint64_t bit = std::uint64_t{1} << at;
        if ((occupied_ & bit) && numbers_[at] == result) return (wins_ & bit) != 0;
        if (PyLong_CheckExact(result)) {
            int overflow = 0;
            const long v = PyLong_AsLongAndOverflow(result, &overflow);
            if (v == -1 && PyErr_Occurred()) throw pyobj::Error{};
            const bool wins = overflow == 0 && 1 <= v && v <= 12;
            if (!(occupied_ & bit)) {
                numbers_[at] = Py_NewRef(result);
                occupied_ |= bit;
                if (wins) wins_ |= bit;
            }
            return wins;
        }
        if (PyFloat_CheckExact(result)) {
            const double v = PyFloat_AsDouble(result);
            return 1.0 <= v && v <= 12.0;  // NaN fails both, as in the interpreter
        }
        return compared(result);
    }

private:
    // Any other type, compared as the interpreter compares it. Out of line:
    // inlined, its two calls made the loop of every spin longer.
    [[gnu::noinline]] bool compared(PyObject* result) const {
        return pyobj::holds(one_.get(), result, Py_LE) && pyobj::holds(result, twelve_.get(), Py_LE);
    }

    // The interpreter shares one object per small int, so a wheel hands out
    // the same few int objects again and again. Each is remembered by its
    // address with its answer; holding it keeps any other object from
    // taking that address, so a match needs no call at all. Measured: -4 %
    // per spin (1.3 ns) on a C-level wheel, nothing seen on the host's;
    // A/B of 12+12 bench runs and of 48+48 over four code layouts.
    static constexpr unsigned kSlots = 64;
    static constexpr std::uintptr_t kSmallIntSize = 32;  // neighbours land in neighbouring slots
    static unsigned slot(PyObject* o) {
        return static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(o) / kSmallIntSize) % kSlots);
    }

    Ref one_, twelve_;
    std::array<PyObject*, kSlots> numbers_;  // owned where `occupied_` has the slot's bit
    std::uint64_t occupied_ = 0;
    std::uint64_t wins_ = 0;
};

// Oddsbook.spin_wheel as getattr() finds it. A plain module keeps its
// attributes in its dict (the module type has no descriptor of that name),
// so the dict answers first; anything else, or a miss, asks getattr().
// Looked up once a session, the dict saves about 20 ns over getattr():
// -2 % per spin on a C-level wheel with integer amounts, whose sessions
// are short; A/B as for FirstDozen.
class WheelLookup {
public:
    explicit WheelLookup(PyObject* module)
        : oddsbook_(Ref::borrow(host(module, Host::oddsbook))),
          name_(pyobj::str("spin_wheel")),
          plain_dict_(Py_IS_TYPE(oddsbook_.get(), &PyModule_Type)
                          ? PyModule_GetDict(oddsbook_.get())
                          : nullptr) {}

    Ref operator()() const {
        if (plain_dict_) {
            PyObject* found = PyDict_GetItemWithError(plain_dict_, name_.get());
            if (found) return Ref::borrow(found);
            if (PyErr_Occurred()) throw pyobj::Error{};
        }
        return check(PyObject_GetAttr(oddsbook_.get(), name_.get()));
    }

private:
    Ref oddsbook_, name_;
    PyObject* plain_dict_;  // borrowed: a module keeps its dict for its lifetime
};

// A simulated wheel for one or many sessions: what the hot loop needs from
// the interpreter is made once, so a spin costs the host's call and little
// else.
class SimulatedWheel {
public:
    explicit SimulatedWheel(PyObject* module) : lookup_(module) {}

    // One session on Oddsbook.spin_wheel, looked up at its first spin.
    bool reaches_goal(const trekline::SessionPlan& plan) {
        Ref wheel;
        auto spin_wins = [&]() -> bool {
            // Counted across sessions, so an estimate of short sessions is
            // interruptible too.
            if (--until_signal_check_ == 0) {
                until_signal_check_ = kSpinsPerSignalCheck;
                check_int(PyErr_CheckSignals());
            }
            if (!wheel) wheel = lookup_();
            // No argument tuple of ours: a wheel without vectorcall gets the
            // interpreter's shared empty one.
            Ref result = check(PyObject_CallNoArgs(wheel.get()));
            return first_dozen_(result.get());
        };
        return trekline::play_session(plan, spin_wins).reached_goal;
    }

private:
    WheelLookup lookup_;
    FirstDozen first_dozen_;
    int until_signal_check_ = kSpinsPerSignalCheck;
};

Ref answer_text(bool reached_goal) { return pyobj::str(reached_goal ? "yes" : "no"); }

bool is_own_simulator(PyObject* module, PyObject* fn) {
    return PyCFunction_Check(fn) && PyCFunction_GetSelf(fn) == module &&
           PyCFunction_GetFunction(fn) == entry_of(operation("Trekline_Simulator"));
}

// What an estimate works on: the session's plan, the host's own amounts,
// handed unchanged to a simulator the host put in place of ours, and
// whether to say it is working.
struct EstimateRequest {
    PlannedSession session;
    bool quiet;
};

// Every session of our own starts from this plan: the amounts are converted
// and rounded once, as the first session would.
EstimateRequest estimate_request(const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Percentage");
    static_assert(operation("Trekline_Simulator").keywords_lead(op));
    const PlannedSession session = planned_session(a);
    return {session, take<key(op, "quiet")>(a)};
}

// Refused before the line: a caller told to wait would wait for nothing.
Ref percentage_of(PyObject* module, const EstimateRequest& r) {
    if (!r.quiet) {
        Ref line = pyobj::str(kProbabilityLine);
        pyobj::print_line(line.get());
    }
    // Looked up on the module, so a host that replaced the simulator is
    // obeyed; our own one is run without a round trip through its arguments.
    Ref simulator = pyobj::attr(module, "Trekline_Simulator");
    const bool own = is_own_simulator(module, simulator.get());
    SimulatedWheel wheel(module);
    Ref yes = pyobj::str("yes");
    const PlannedSession& s = r.session;
    PyObject* args[] = {s.base_unit.given, s.initial_balance.given, s.goal.given, s.max_loss.given};
    long long result = 0;
    for (int i = 0; i < kRepetition; ++i) {
        bool reached;
        if (own) {
            reached = wheel.reaches_goal(s.plan);
        } else {
            check_int(PyErr_CheckSignals());  // a replacement may never enter the eval loop
            Ref answer = check(PyObject_Vectorcall(simulator.get(), args, 4, nullptr));
            reached = pyobj::equal(answer.get(), yes.get());
        }
        if (reached) ++result;
    }
    // result * 100 / repetition: both exact in a double, so one correctly
    // rounded division, as the interpreter's true division of two ints.
    const double share = static_cast<double>(result * 100) / static_cast<double>(kRepetition);
    return check(PyFloat_FromDouble(trekline::round2(share)));
}

// What the search on estimates works on: the host's table and currency and
// the bounds of its candidates.
struct SearchRequest {
    PyObject *casino, *table, *currency, *initial_balance, *goal, *max_loss;
};

// The bounds are refused before the line, in the order the session first
// uses them.
SearchRequest search_request(const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Optimal_Base_Unit");
    SearchRequest r{};
    r.casino = take<key(op, "casino")>(a);
    r.table = take<key(op, "table")>(a);
    r.currency = take<key(op, "currency")>(a);
    r.initial_balance = take<key(op, "initial_balance")>(a);
    r.max_loss = take<key(op, "max_loss")>(a);
    r.goal = take<key(op, "goal")>(a);
    return r;
}

Ref best_estimate(PyObject* module, const SearchRequest& r) {
    Ref line = pyobj::str(kOptimalLine);
    pyobj::print_line(line.get());
    return search_base_unit(module, r.casino, r.table, r.currency, r.initial_balance, r.goal,
                            r.max_loss, [&](PyObject* base_unit) {
                                Ref estimate = pyobj::attr(module, "Trekline_Percentage");
                                return pyobj::call(estimate.get(), {base_unit, r.initial_balance,
                                                                    r.goal, r.max_loss, Py_True});
                            });
}

}  // namespace

Ref simulator(PyObject* module, const Arguments& a) {
    const auto plan = planned_session(a).plan;
    SimulatedWheel wheel(module);
    return answer_text(wheel.reaches_goal(plan));
}

Ref percentage(PyObject* module, const Arguments& a) {
    return percentage_of(module, estimate_request(a));
}

Ref optimal_base_unit(PyObject* module, const Arguments& a) {
    return best_estimate(module, search_request(a));
}

}  // namespace trekline_py
