// The checks and conversions of the amounts the host hands in (amounts.hpp).
#include "amounts.hpp"

#include <cmath>

namespace trekline_py {

using pyobj::check;

// Turns Python numbers into the doubles the sessions compute with, and refuses bad ones by setting
// a Python exception and throwing pyobj::Error. The plan route goes from plan_from through
// finite_amount and amount to plan_of, which checks the base unit, builds the plan and then checks
// its levels. session_amount is the stricter route, taking ints and floats within the limit.
// same_value and double_at_most work the other way round: they compare the converted float with
// the host's own number to learn what the conversion lost.
Ref largest_amount() { return check(PyFloat_FromDouble(trekline::kLargestLevel)); }

double amount(PyObject* o) {
    // An exact int is read directly: float(int) would make a float object first.
    const double v = PyLong_CheckExact(o) ? PyLong_AsDouble(o) : PyFloat_AsDouble(o);
    // -1.0 is also a legal amount, so only a pending exception makes it a failure.
    if (v == -1.0 && PyErr_Occurred()) throw pyobj::Error{};
    return v;
}

namespace {

// A figure computed from NaN or an infinite amount would be a wrong answer
// reported as a result.
void refuse_non_finite(PyObject* o, double value, const char* name) {
    // One test covers NaN and both infinities.
    if (!std::isfinite(value)) {
        PyErr_Format(PyExc_ValueError, "%s must be a finite amount, not %R", name, o);
        throw pyobj::Error{};
    }
}

// Takes the host's object beside its value so that the message shows what the caller wrote.
void refuse_unplayable(PyObject* base_unit, double value) {
    if (!trekline::playable_base_unit(value)) {
        PyErr_Format(PyExc_ValueError,
                     "base_unit must be a stake of at least one cent at 2 decimals, not %R",
                     base_unit);
        throw pyobj::Error{};
    }
}

}  // namespace

double finite_amount(PyObject* o, const char* name) {
    const double v = amount(o);
    refuse_non_finite(o, v, name);
    return v;
}

// Float subclasses are checked too, and reading a float as a double cannot fail. An int or a
// Decimal passes through untouched.
void refuse_non_finite_bound(PyObject* o, const char* name) {
    if (PyFloat_Check(o)) refuse_non_finite(o, PyFloat_AsDouble(o), name);
}

trekline::SessionPlan plan_from(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                                PyObject* max_loss) {
    // Separate statements fix the order: with several bad amounts, the balance is the one
    // reported, then the loss, the goal and the base unit.
    const Amount balance{initial_balance, finite_amount(initial_balance, "initial_balance")};
    const Amount loss{max_loss, finite_amount(max_loss, "max_loss")};
    const Amount target{goal, finite_amount(goal, "goal")};
    return plan_of({base_unit, finite_amount(base_unit, "base_unit")}, balance, target, loss);
}

trekline::SessionPlan plan_of(const Amount& base_unit, const Amount& initial_balance,
                              const Amount& goal, const Amount& max_loss) {
    refuse_unplayable(base_unit.given, base_unit.value);
    const auto plan = trekline::plan_session(base_unit.value, initial_balance.value, goal.value,
                                             max_loss.value);
    // The levels matter only once a spin is played, so a plan that ends before its first spin is
    // returned even with levels beyond the limit.
    if (trekline::plays_a_spin(plan) && !trekline::levels_keep_cents(plan)) {
        Ref largest = largest_amount();
        Ref floor = check(PyFloat_FromDouble(plan.loss_floor));
        Ref top = check(PyFloat_FromDouble(plan.target));
        PyErr_Format(PyExc_ValueError,
                     "initial_balance, goal and max_loss must keep the loss floor and the target "
                     "within %R of 0 for a session to end, not %R and %R",
                     largest.get(), floor.get(), top.get());
        throw pyobj::Error{};
    }
    return plan;
}

bool fits(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    // Compares the host's objects, not their doubles, so large ints keep every digit. The first
    // test that fails skips the rest.
    return pyobj::holds(base_unit, goal, Py_LE) && pyobj::holds(base_unit, initial_balance, Py_LE) &&
           pyobj::holds(base_unit, max_loss, Py_LE);
}

double session_amount(PyObject* o, const char* name) {
    // A bool is a subclass of int and would pass the PyLong_Check below.
    if (PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "%s must be a number, not a bool", name);
        throw pyobj::Error{};
    }
    double v;
    if (PyLong_Check(o)) {
        v = PyLong_AsDouble(o);
        if (v == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pyobj::Error{};
            PyErr_Clear();
            // An int too large for a double becomes infinity, so the range test below refuses it
            // with the same ValueError as 200000000000. The lost sign does not matter, as the
            // message prints the object itself.
            v = HUGE_VAL;
        }
    } else if (PyFloat_Check(o)) {
        v = PyFloat_AsDouble(o);
        if (!std::isfinite(v)) {
            PyErr_Format(PyExc_ValueError, "%s must be a finite amount, not %R", name, o);
            throw pyobj::Error{};
        }
    } else {
        // The session would compute on any number type; the chain reproduces
        // the interpreter's ints and floats.
        PyErr_Format(PyExc_TypeError, "%s must be an int or a float, not %R", name, o);
        throw pyobj::Error{};
    }
    // The limit itself is accepted, on either side of 0.
    if (!(std::fabs(v) <= trekline::kLargestLevel)) {
        PyErr_Format(PyExc_ValueError,
                     "%s must be within 1e11, where the balance is still kept to the cent, not %R",
                     name, o);
        throw pyobj::Error{};
    }
    return v;
}

namespace {

// PyNumber_Float would parse a text such as "0.5"; PyNumber_Check keeps texts out.
bool real_number(PyObject* o) { return PyNumber_Check(o) && !PyComplex_Check(o); }

}  // namespace

Ref same_value(PyObject* o) {
    // Only an exact float is handed back as it is; a subclass goes on to be converted.
    if (PyFloat_CheckExact(o)) return Ref::borrow(o);
    // Comes before the float conversion, which would round an int beyond 2**53.
    if (PyIndex_Check(o)) return check(PyNumber_Index(o));  // an int, True, numpy's integers
    if (!real_number(o)) return Ref();
    Ref f = Ref::steal(PyNumber_Float(o));
    if (!f) {
        // No float at all (a signalling NaN): nothing of the same value.
        if (!PyErr_ExceptionMatches(PyExc_ArithmeticError) &&
            !PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError)) {
            throw pyobj::Error{};
        }
        PyErr_Clear();
        return Ref();
    }
    // Decimal("0.5") equals its float and gives 0.5; Decimal("0.1") differs from the double
    // nearest to it and gives an empty Ref. A NaN equals nothing, so it is empty too.
    return pyobj::holds(f.get(), o, Py_EQ) ? f : Ref();
}

double double_at_most(PyObject* o) {
    Ref f = check(PyNumber_Float(o));
    const double d = PyFloat_AsDouble(f.get());
    // Conversion rounds to the nearest double, which may lie above o. Decimal("0.1") becomes a
    // double slightly over 0.1, so the next one down is returned; Fraction(1, 3) rounds down
    // already and keeps its double.
    return pyobj::holds(f.get(), o, Py_GT) ? std::nextafter(d, -HUGE_VAL) : d;
}

}  // namespace trekline_py
