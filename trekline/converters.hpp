// The converters the records name: each turns one argument into the C++
// value a request holds, with that argument's own refusals. An operation's
// request step takes its arguments through them, in its order of checks,
// and its body then works on the request alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "amounts.hpp"
#include "chain.hpp"
#include "operations.hpp"
#include "pyobj.hpp"
#include "session_rules.hpp"

namespace trekline_py {

template <As>
struct Converter;

template <>
struct Converter<As::object> {
    static PyObject* read(PyObject* o, const char*) { return o; }
};

template <>
struct Converter<As::amount> {
    static Amount read(PyObject* o, const char* name) { return {o, finite_amount(o, name)}; }
};

template <>
struct Converter<As::search_amount> {
    static PyObject* read(PyObject* o, const char* name) {
        refuse_non_finite_bound(o, name);
        return o;
    }
};

template <>
struct Converter<As::session_amount> {
    static Amount read(PyObject* o, const char* name) { return {o, session_amount(o, name)}; }
};

// session_rules.cpp: the odds never read the form file, so 0 is refused.
template <>
struct Converter<As::settings> {
    static Settings read(PyObject* o, const char* name);
};

// session.cpp: 0 waits for the form the page writes, and reads it.
template <>
struct Converter<As::live_settings> {
    static Settings read(PyObject* o, const char* name);
};

template <>
struct Converter<As::win_probability> {
    static double read(PyObject* o, const char*) { return win_probability(o); }
};

template <>
struct Converter<As::state_limit> {
    static StateLimit read(PyObject* o, const char*) { return given_state_limit(o); }
};

// session_odds.cpp: the iterator, made at once, so that what is no list of
// spins is refused with the other arguments; an empty Ref for none.
template <>
struct Converter<As::spins> {
    static Ref read(PyObject* o, const char* name);
};

// bankroll.cpp
template <>
struct Converter<As::bankroll> {
    static double read(PyObject* o, const char* name);
};
template <>
struct Converter<As::sessions> {
    static long long read(PyObject* o, const char* name);
};
template <>
struct Converter<As::target> {
    static std::optional<double> read(PyObject* o, const char* name);
};
template <>
struct Converter<As::ruin> {
    static double read(PyObject* o, const char* name);
};

template <>
struct Converter<As::truth> {
    static bool read(PyObject* o, const char*) { return pyobj::truth(o); }
};

template <>
struct Converter<As::real> {
    static double read(PyObject* o, const char*) {
        const double v = PyFloat_AsDouble(o);
        if (v == -1.0 && PyErr_Occurred()) throw pyobj::Error{};
        return v;
    }
};

// A keyword of an operation's record, as a template argument.
struct Key {
    std::size_t operation, position;
};
consteval Key key(const Operation& op, std::string_view name) {
    return {static_cast<std::size_t>(&op - kOperations), op[name]};
}

// The argument of that keyword, read through its record's converter: a
// name the record lacks does not compile.
template <Key K>
auto take(const Arguments& a) {
    constexpr const Keyword& k = kOperations[K.operation].keywords[K.position];
    return Converter<k.as>::read(a[K.position], k.name);
}

// A session of the estimates and of the exact percentage: its amounts, as
// given and as values, and the plan they make.
struct PlannedSession {
    Amount base_unit, initial_balance, goal, max_loss;
    trekline::SessionPlan plan;
};

// From the amounts their records lead with (the simulator's four), taken
// in the order the session first uses them.
inline PlannedSession planned_session(const Arguments& a) {
    constexpr const Operation& op = operation("Trekline_Simulator");
    PlannedSession s{};
    s.initial_balance = take<key(op, "initial_balance")>(a);
    s.max_loss = take<key(op, "max_loss")>(a);
    s.goal = take<key(op, "goal")>(a);
    s.base_unit = take<key(op, "base_unit")>(a);
    s.plan = plan_of(s.base_unit, s.initial_balance, s.goal, s.max_loss);
    return s;
}

}  // namespace trekline_py
