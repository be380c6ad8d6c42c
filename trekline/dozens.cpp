// The dozen of a winning number and the dozen a betting option follows (dozens.hpp).
#include "dozens.hpp"

#include "host.hpp"

namespace trekline_py {

const char* const kFollowWinning = "Follow the winning dozen";
const char* const kFollowSecondToLast = "Follow the second to last winning dozen";

int dozen_of(PyObject* result) {
    if (PyLong_CheckExact(result)) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(result, &overflow);
        if (v == -1 && PyErr_Occurred()) throw pyobj::Error{};
        if (overflow || v < 1 || v > 36) return 0;
        return static_cast<int>((v - 1) / 12 + 1);
    }
    // Anything else is matched the way `result in range(1, 13)` would match
    // it: by equality with each integer, so 7.0 and True count and a text
    // never does.
    for (int n = 1; n <= 36; ++n) {
        Ref number = pyobj::integer(n);
        if (pyobj::equal(number.get(), result)) return (n - 1) / 12 + 1;
    }
    return 0;
}

Ref dozen_object(int d) {
    return d ? pyobj::integer(d) : Ref::borrow(Py_None);
}

int choose_dozen(PyObject* module, PyObject* casino, PyObject* table, PyObject* betting_option) {
    int first;
    if (pyobj::is_text(betting_option, kFollowWinning)) {
        first = 1;
    } else if (pyobj::is_text(betting_option, kFollowSecondToLast)) {
        first = 2;
    } else {
        return 0;
    }
    Ref zero = pyobj::integer(0);
    auto read = [&](int position) {
        Ref pos = pyobj::integer(position);
        return rotamat(module, "result_check", {casino, table, pos.get()});
    };
    Ref result = read(first);
    if (pyobj::check_int(PyObject_RichCompareBool(result.get(), zero.get(), Py_NE))) {
        return dozen_of(result.get());
    }
    result = read(first + 1);
    // Behind two zeros the host is asked for one fixed older position until
    // it holds a number other than 0.
    while (pyobj::equal(result.get(), zero.get())) {
        pyobj::pause_between_polls();
        result = read(first + 2);
    }
    return dozen_of(result.get());
}

}  // namespace trekline_py
