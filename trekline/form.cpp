// Reading the page's form file and waiting for it (form.hpp).
#include "form.hpp"

#include <chrono>
#include <cstddef>

namespace trekline_py {

using pyobj::call;
using pyobj::check;
using pyobj::check_int;
using pyobj::truth;

namespace {

// The form file's text, or None while it is empty (then it is not opened).
Ref read_text(PyObject* file_path, bool* was_empty) {
    Ref stat = pyobj::stdlib("os", "stat");
    Ref status = pyobj::call(stat.get(), {file_path});
    Ref size = pyobj::attr(status.get(), "st_size");
    Ref zero = pyobj::integer(0);
    const bool empty = pyobj::equal(size.get(), zero.get());
    if (was_empty) *was_empty = empty;
    if (empty) return Ref::borrow(Py_None);  // nothing submitted yet

    // Read whole and closed before it is parsed: on Windows a file open in
    // Python cannot be replaced (open() shares no delete), so the page's
    // os.replace of a new form fails for as long as we hold it.
    Ref open = pyobj::stdlib("builtins", "open");
    Ref file = pyobj::call(open.get(), {file_path});
    Ref text = pyobj::cleaning_up([&] { return pyobj::call_method(file.get(), "read", {}); },
                                  [&] { pyobj::call_method(file.get(), "close", {}); });
    pyobj::call_method(file.get(), "close", {});
    return text;
}

Ref parsed(Ref text) {
    if (text.get() == Py_None) return text;
    Ref loads = pyobj::stdlib("json", "loads");
    return pyobj::call(loads.get(), {text.get()});
}

// Windows refuses to open a file while an os.replace puts another in its
// place (PermissionError), and the page replaces the form file whole. A
// refusal is therefore waited out like a form not there yet, but only for
// as long as the page's writer itself tries its refused replace: past that,
// refusal after refusal, the file is unreadable and the caller is told.
constexpr std::chrono::seconds kRefusedFor{2};

template <class Body>
Ref waiting_out_refusals(Body&& body) {
    const auto first = std::chrono::steady_clock::now();
    for (;;) {
        const std::size_t mark = pyobj::deferred_count();
        try {
            return body();
        } catch (const pyobj::Error&) {
        }
        // What the failed try let go of, released now, not when the wait ends.
        pyobj::release_deferred(mark);
        if (!PyErr_ExceptionMatches(PyExc_PermissionError) ||
            std::chrono::steady_clock::now() - first >= kRefusedFor) {
            throw pyobj::Error{};
        }
        PyErr_Clear();
        pyobj::pause_between_polls();
    }
}

// The session's read: a refused open is the form not there yet.
Ref read_form_when_open(PyObject* file_path, bool* was_empty = nullptr) {
    return parsed(waiting_out_refusals([&] { return read_text(file_path, was_empty); }));
}

}  // namespace

Ref read_form(PyObject* file_path, bool* was_empty) {
    return parsed(read_text(file_path, was_empty));
}

Ref form_options(PyObject* data) {
    static const char* const keys[] = {"option_menu_trekline_rounds",
                                       "option_menu_trekline_betting", "option_menu_mode"};
    Ref triple = check(PyTuple_New(3));
    for (Py_ssize_t i = 0; i < 3; ++i) {
        Ref key = pyobj::str(keys[i]);
        Ref value = pyobj::call_method(data, "get", {key.get()});
        check_int(PyTuple_SetItem(triple.get(), i, value.release()));
    }
    return triple;
}

namespace {

Ref join(PyObject* a, const char* b) {
    Ref join = pyobj::stdlib("os.path", "join");
    Ref name = pyobj::str(b);
    return call(join.get(), {a, name.get()});
}

}  // namespace

Ref options_from_form_file() {
    Ref environment = pyobj::stdlib("os", "environ");
    Ref key = pyobj::str("APPDATA");
    Ref appdata = pyobj::call_method(environment.get(), "get", {key.get()});
    if (!truth(appdata.get())) {  // unset or empty
        pyobj::fail(PyExc_RuntimeError,
                    "APPDATA is not set: the per-user data folder Quorvex_Roulette cannot be found");
    }
    Ref folder = join(appdata.get(), "Quorvex_Roulette");
    Ref makedirs = pyobj::stdlib("os", "makedirs");
    Ref exist_ok = pyobj::str("exist_ok");
    Ref kwnames = check(PyTuple_Pack(1, exist_ok.get()));
    call(makedirs.get(), {folder.get(), Py_True}, kwnames.get());
    Ref file_path = join(folder.get(), "form_data.txt");

    bool was_empty = false;
    Ref data = read_form_when_open(file_path.get(), &was_empty);
    // An empty file has nothing to clear; emptying it anyway would wipe a
    // form the page wrote since that read, and the session would wait for
    // ever.
    if (!was_empty) {
        waiting_out_refusals([&] {
            Ref open = pyobj::stdlib("builtins", "open");
            Ref mode = pyobj::str("w");
            Ref file = call(open.get(), {file_path.get(), mode.get()});
            pyobj::call_method(file.get(), "close", {});
            return Ref::borrow(Py_None);
        });
    }
    // The page writes the form from another thread of the host.
    while (data.get() == Py_None) {
        pyobj::pause_between_polls();
        data = read_form_when_open(file_path.get());
    }
    Ref triple = form_options(data.get());
    // A form of another strategy holds none of our fields: say so, with the
    // exception the conversion or the check would have raised.
    if (PyTuple_GetItem(triple.get(), 0) == Py_None) {
        pyobj::fail(PyExc_TypeError,
                    "the submitted form holds no Trekline options: the round's length "
                    "(option_menu_trekline_rounds) is missing; choose Trekline on the page");
    }
    if (PyTuple_GetItem(triple.get(), 1) == Py_None) {
        pyobj::fail(PyExc_ValueError,
                    "the submitted form holds no Trekline betting option "
                    "(option_menu_trekline_betting is missing); choose Trekline on the page");
    }
    Ref round_length = check(PyNumber_Long(PyTuple_GetItem(triple.get(), 0)));
    Ref settings = check(PyList_New(0));
    for (PyObject* item : {round_length.get(), PyTuple_GetItem(triple.get(), 1),
                           PyTuple_GetItem(triple.get(), 2)}) {
        check_int(PyList_Append(settings.get(), item));
    }
    return settings;
}

}  // namespace trekline_py
