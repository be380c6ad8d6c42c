// Owned references for the installer's binding code, and C++ unwinding while
// the interpreter's error indicator holds the real exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

namespace pyref {

// Thrown after a C-API call failed; the exception is already set.
struct Error {};

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* o) { return Ref(o); }
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref& other) : ptr_(other.ptr_) { Py_XINCREF(ptr_); }
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~Ref() { Py_XDECREF(ptr_); }

    PyObject* get() const { return ptr_; }
    PyObject* release() { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    explicit Ref(PyObject* o) : ptr_(o) {}
    PyObject* ptr_ = nullptr;
};

inline Ref check(PyObject* o) {
    if (!o) throw Error{};
    return Ref::steal(o);
}

inline void check_int(int rc) {
    if (rc < 0) throw Error{};
}

inline Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

inline Ref str(std::string_view s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

inline Ref tuple_of(std::initializer_list<PyObject*> items) {
    Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        Py_INCREF(item);
        PyTuple_SetItem(tuple.get(), i++, item);  // steals the new reference
    }
    return tuple;
}

inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
    Ref tuple = tuple_of(args);
    return check(PyObject_Call(callable, tuple.get(), nullptr));
}

// callable(*args, name=value): one keyword argument.
inline Ref call_kw(PyObject* callable, std::initializer_list<PyObject*> args, const char* name,
                   PyObject* value) {
    Ref tuple = tuple_of(args);
    Ref kwargs = check(PyDict_New());
    check_int(PyDict_SetItemString(kwargs.get(), name, value));
    return check(PyObject_Call(callable, tuple.get(), kwargs.get()));
}

// A standard-library function looked up at the moment of use, so that one a
// host (or a test) replaced is obeyed.
inline Ref stdlib(const char* module, const char* name) {
    Ref mod = check(PyImport_ImportModule(module));
    return attr(mod.get(), name);
}

inline Ref call_stdlib(const char* module, const char* name, std::initializer_list<PyObject*> args) {
    Ref fn = stdlib(module, name);
    return call(fn.get(), args);
}

// print(text), so that a replaced sys.stdout receives the line.
inline void print_line(PyObject* text) { call_stdlib("builtins", "print", {text}); }

// Runs `cleanup` while an exception travels on: the exception that was
// raised first is the one the caller sees.
template <class Cleanup>
void keeping_exception(Cleanup&& cleanup) noexcept {
    PyObject* pending = PyErr_GetRaisedException();
    try {
        cleanup();
    } catch (...) {
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

template <class Body>
auto guarded(Body&& body, decltype(body()) on_error) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const Error&) {
        return on_error;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return on_error;
    }
}

}  // namespace pyref
