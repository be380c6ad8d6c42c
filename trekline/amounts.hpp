// Amounts the host hands in, as the estimates and the exact chains take
// them, and the one limit on the levels a session may keep to the cent.
#pragma once

#include "pyobj.hpp"
#include "core/simulator.hpp"

namespace trekline_py {

using pyobj::Ref;

// trekline::kLargestLevel bounds the levels (loss floor, target) of every
// session and the amounts the session chain holds; some refusals name it
// as "1e11".
static_assert(trekline::kLargestLevel == 1e11, "the refusals name the limit as 1e11");
// The limit as a float, as Trekline.largest_level shows it.
Ref largest_amount();

// An amount as the interpreter's float() would see it: ints converted,
// too large an int an OverflowError, a non-number a TypeError.
double amount(PyObject* o);

// An amount as a request holds it: its value, and the host's own object,
// which goes back unchanged and is compared as the interpreter compares it.
struct Amount {
    PyObject* given;  // borrowed from the call
    double value;
};

// amount(o), refused when NaN or infinite; `name` names it in the refusal.
double finite_amount(PyObject* o, const char* name);

// The plan of a session of the estimates and the exact percentage from its
// finite amounts, with their refusals: a base unit of no stake, levels
// beyond the limit.
trekline::SessionPlan plan_of(const Amount& base_unit, const Amount& initial_balance,
                              const Amount& goal, const Amount& max_loss);
// The amounts converted in the order the session first uses them (balance,
// loss, goal, base unit), then their plan.
trekline::SessionPlan plan_from(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                                PyObject* max_loss);
// A search's bound on its candidates: a float NaN or infinite is refused,
// naming it; any other type is compared and converted where the search uses it.
void refuse_non_finite_bound(PyObject* o, const char* name);
// The searches' three fit tests of a candidate, in their order.
bool fits(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);

// An amount of the session chain: an int or a float (not a bool), finite,
// within the limit; `name` names it in the refusal.
double session_amount(PyObject* o, const char* name);

// A host's number (numpy's, Decimal, Fraction, a bool) as the int or float
// of the very same value, with which the session's arithmetic agrees; an
// empty Ref for one that has none (Decimal("0.1"), Fraction(1, 3), no
// number at all).
Ref same_value(PyObject* o);

// The largest double at most o, a real number of the host's: a double is at
// most o exactly when it is at most this. A failure of o's comparison
// (a Decimal NaN) unwinds, as in the session's own comparison.
double double_at_most(PyObject* o);

}  // namespace trekline_py
