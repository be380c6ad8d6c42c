// The live session's rules on the host's own numbers, shared by the session
// and its odds: the settings list as the session takes it, its refusals of
// a base unit and of levels beyond the limit, and the "Table Limit" test.
#pragma once

#include <utility>

#include "pyobj.hpp"
#include "core/progression.hpp"

namespace trekline_py {

using pyobj::Ref;

// round(x, 2) as the interpreter computes it, for any number the host gives.
Ref round2(PyObject* x);

// The host's own numbers, so that an integer session stays integer and a
// fractional one gives exactly the interpreter's doubles. Each operation is
// the interpreter's operator; a failure unwinds with its exception.
class Num {
public:
    Num(long long v) : v_(pyobj::integer(v)) {}  // NOLINT: literals as in the rules
    explicit Num(Ref v) : v_(std::move(v)) {}
    static Num of(PyObject* o) { return Num(Ref::borrow(o)); }
    PyObject* get() const { return v_.get(); }

    friend Num operator+(const Num& a, const Num& b) { return op(PyNumber_Add(a.get(), b.get())); }
    friend Num operator-(const Num& a, const Num& b) {
        return op(PyNumber_Subtract(a.get(), b.get()));
    }
    friend Num operator*(const Num& a, const Num& b) {
        return op(PyNumber_Multiply(a.get(), b.get()));
    }
    Num operator-() const { return op(PyNumber_Negative(get())); }
    friend bool operator<(const Num& a, const Num& b) { return pyobj::holds(a.get(), b.get(), Py_LT); }
    friend bool operator<=(const Num& a, const Num& b) { return pyobj::holds(a.get(), b.get(), Py_LE); }
    friend bool operator>(const Num& a, const Num& b) { return pyobj::holds(a.get(), b.get(), Py_GT); }
    friend bool operator>=(const Num& a, const Num& b) { return pyobj::holds(a.get(), b.get(), Py_GE); }
    friend bool operator==(const Num& a, const Num& b) { return pyobj::holds(a.get(), b.get(), Py_EQ); }
    friend bool operator!=(const Num& a, const Num& b) { return pyobj::holds(a.get(), b.get(), Py_NE); }
    friend Num round2(const Num& x) { return Num(trekline_py::round2(x.get())); }
    friend Num abs(const Num& x) { return op(PyNumber_Absolute(x.get())); }

private:
    static Num op(PyObject* result) { return Num(pyobj::check(result)); }
    Ref v_;
};

// The settings list [round's length, betting option, mode] as the session
// takes it: checked before the first call on the table.
struct Settings {
    long long round_length;
    Ref betting_option;
    trekline::Mode mode;
};
Settings check_settings(PyObject* number);

// The session's refusals before it plays, in its order: a base unit that
// rounds to no stake, then, when the loop's first tests let it play, a
// target or loss floor beyond the limit.
void check_base_unit(PyObject* base_unit);
void refuse_endless(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                    PyObject* max_loss);

// The "Table Limit" label's test for a round's count.
bool past_table_limit(long long counter, PyObject* base_unit, PyObject* table_limit);

}  // namespace trekline_py
