// The live session's rules on the host's own numbers (session_rules.hpp).
#include "session_rules.hpp"

#include <climits>

#include "amounts.hpp"
#include "converters.hpp"
#include "dozens.hpp"
#include "core/money.hpp"

namespace trekline_py {

using pyobj::check;

namespace {

// The host's own spelling: exactly this text selects the aggressive rules.
const char* const kAggressiveMode = "Agressive";

// The base of the table-limit test, as the rules state it: a session is
// labelled "Table Limit" when this number raised to the settlements of its
// last round, times the base unit, exceeds the table's limit. It is a fixed
// number of the rule, not the round's length (which is a setting).
constexpr long long kTableLimitGrowth = 5;

Ref item(PyObject* container, long long index) {
    Ref key = pyobj::integer(index);
    return check(PyObject_GetItem(container, key.get()));
}

}  // namespace

Ref round2(PyObject* x) {
    if (PyLong_CheckExact(x)) return Ref::borrow(x);  // integers stay the same integer
    if (PyFloat_CheckExact(x)) {
        return check(PyFloat_FromDouble(trekline::round2(PyFloat_AsDouble(x))));
    }
    Ref round = pyobj::stdlib("builtins", "round");
    Ref two = pyobj::integer(2);
    return pyobj::call(round.get(), {x, two.get()});
}

// A round's length that is not a positive integer would fail mid-session,
// and an unknown betting option would give stakes on no dozen.
Settings check_settings(PyObject* number) {
    if (PyUnicode_Check(number) || PyBytes_Check(number) || !PySequence_Check(number)) {
        pyobj::fail(PyExc_TypeError,
                    "settings must be 0 or a list [round's length, betting option, mode]");
    }
    const Py_ssize_t size = PyObject_Size(number);
    if (size < 0) throw pyobj::Error{};
    if (size != 3) {
        pyobj::fail(PyExc_ValueError,
                    "settings must have exactly three elements: round's length, betting option, "
                    "mode");
    }
    Ref length = item(number, 0);
    if (PyBool_Check(length.get()) || !PyIndex_Check(length.get())) {
        pyobj::fail(PyExc_TypeError, "the round's length must be an integer");
    }
    Ref index = check(PyNumber_Index(length.get()));
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw pyobj::Error{};
    if (overflow > 0) n = LLONG_MAX;  // a round that never reaches its boundary
    if (overflow < 0 || n < 1) pyobj::fail(PyExc_ValueError, "the round's length must be at least 1");

    Ref option = item(number, 1);
    if (!pyobj::is_text(option.get(), kFollowWinning) &&
        !pyobj::is_text(option.get(), kFollowSecondToLast)) {
        pyobj::fail(PyExc_ValueError,
                    "the betting option must be 'Follow the winning dozen' or "
                    "'Follow the second to last winning dozen'");
    }
    Ref mode = item(number, 2);
    return {n, option,
            pyobj::is_text(mode.get(), kAggressiveMode) ? trekline::Mode::aggressive
                                                        : trekline::Mode::standard};
}

Settings Converter<As::settings>::read(PyObject* number, const char*) {
    Ref zero = pyobj::integer(0);
    if (pyobj::equal(number, zero.get())) {
        PyErr_SetString(PyExc_ValueError,
                        "number must be the settings list [round's length, betting option, mode]: "
                        "the odds never read the form file");
        throw pyobj::Error{};
    }
    return check_settings(number);
}

void check_base_unit(PyObject* base_unit) {
    // A stake that rounds to nothing would be placed forever.
    if (!(round2(Num::of(base_unit)) > Num(0))) {
        pyobj::fail(PyExc_ValueError, "base_unit must be at least half a cent (0.005)");
    }
}

// Beyond the levels limit a cent may no longer move the balance (0.01 off
// 1e15 leaves it as it was), and a session that plays would then never end.
void refuse_endless(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                    PyObject* max_loss) {
    const Num balance = Num::of(initial_balance);
    const Num floor = balance - Num::of(max_loss);
    const Num target = balance + Num::of(goal);
    // The loop's own first tests: a session that stops at once ends.
    if (!(balance >= floor + Num::of(base_unit) && balance < target)) return;
    const Num limit(largest_amount());
    const struct {
        const char* name;
        const Num& level;
    } levels[] = {{"the target initial_balance + goal", target},
                  {"the loss floor initial_balance - max_loss", floor}};
    for (const auto& l : levels) {
        if (abs(l.level) <= limit) continue;
        PyErr_Format(PyExc_ValueError,
                     "%s is %R, beyond %R of 0: a cent would no longer move the balance, so "
                     "the session might never end",
                     l.name, l.level.get(), limit.get());
        throw pyobj::Error{};
    }
}

bool past_table_limit(long long counter, PyObject* base_unit, PyObject* table_limit) {
    Num growth(check(
        PyNumber_Power(Num(kTableLimitGrowth).get(), Num(counter - 1).get(), Py_None)));
    return growth * Num::of(base_unit) > Num::of(table_limit);
}

}  // namespace trekline_py
