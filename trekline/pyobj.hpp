// Small helpers for the binding code: owned references, and C++ unwinding
// while the interpreter's error indicator carries the real exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>
#include <new>
#include <utility>

namespace pyobj {

// Thrown after a C-API call failed: the exception is already set and travels
// on to the caller unchanged once the binding returns NULL.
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

// A new reference from the C API, or unwind with its exception.
inline Ref check(PyObject* o) {
    if (!o) throw Error{};
    return Ref::steal(o);
}

inline int check_int(int rc) {
    if (rc < 0) throw Error{};
    return rc;
}

inline bool truth(PyObject* o) { return check_int(PyObject_IsTrue(o)) != 0; }

inline Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args,
                PyObject* kwnames = nullptr) {
    return check(PyObject_Vectorcall(callable, const_cast<PyObject**>(args.begin()),
                                     args.size() - (kwnames ? PyTuple_Size(kwnames) : 0),
                                     kwnames));
}

inline Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args) {
    Ref fn = attr(o, name);
    return call(fn.get(), args);
}

// A standard-library function, looked up at the moment of use so that a host
// (or a test) that replaced it is obeyed.
inline Ref stdlib(const char* module, const char* name) {
    Ref mod = check(PyImport_ImportModule(module));
    return attr(mod.get(), name);
}

inline Ref str(const char* s) { return check(PyUnicode_FromString(s)); }
inline Ref integer(long long v) { return check(PyLong_FromLongLong(v)); }

inline bool equal(PyObject* a, PyObject* b) {
    return check_int(PyObject_RichCompareBool(a, b, Py_EQ)) != 0;
}

// print(text) through the interpreter, so a replaced sys.stdout receives it.
inline void print_line(PyObject* text) {
    Ref print = stdlib("builtins", "print");
    call(print.get(), {text});
}

template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const Error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// Lets the host's other threads run during a busy wait, and lets Ctrl-C end it.
inline void yield_to_host_threads() {
    Py_BEGIN_ALLOW_THREADS
    Py_END_ALLOW_THREADS
    check_int(PyErr_CheckSignals());
}

}  // namespace pyobj
