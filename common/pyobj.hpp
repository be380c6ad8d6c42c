// What the binding code of both modules stands on: owned references, calls,
// C++ unwinding while the interpreter's error indicator carries the real
// exception, waits that leave the host's threads a core, and the care a
// thread needs while the interpreter ends it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <new>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>


namespace pyobj {

// Thrown after a C-API call failed: the exception is already set and travels
// on to the caller unchanged once the binding returns.
struct Error {};

// ---- A thread the interpreter ends at exit ----
//
// While the interpreter finalizes, a daemon thread that takes the GIL back
// is ended with pthread_exit(); its unwinding runs our destructors with no
// thread state, where a release would crash the process. Such a thread
// lets its references go instead.
//
// A release stands down only when all three hold: the exit callbacks of the
// main interpreter have run (`exit_started`), the interpreter says it is no
// longer initialized, and this is not the thread that finalizes. The
// finalizing thread clears "initialized" while it holds the GIL and never
// hands the GIL to another thread after that (such a thread is ended as it
// tries to take it), so no thread that passes this test can hold the GIL:
// a release is never skipped while the GIL is held. Until the exit
// callbacks run, the test is one relaxed load.
//
// Each module is a shared library of its own and keeps its own copy of this
// state; each registers the callback when it is executed.
inline std::atomic<bool> exit_started{false};
inline std::atomic<unsigned long> finalizing_thread{0};

inline bool thread_is_being_ended() noexcept {
    return exit_started.load(std::memory_order_relaxed) && !Py_IsInitialized() &&
           PyThread_get_thread_ident() != finalizing_thread.load(std::memory_order_relaxed);
}

inline void release(PyObject* o) noexcept {
    if (o && !thread_is_being_ended()) Py_DECREF(o);
}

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
    ~Ref() { pyobj::release(ptr_); }

    PyObject* get() const { return ptr_; }
    PyObject* release() { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    explicit Ref(PyObject* o) : ptr_(o) {}
    PyObject* ptr_ = nullptr;
};

// ---- Results of the C API ----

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

inline bool equal(PyObject* a, PyObject* b) {
    return check_int(PyObject_RichCompareBool(a, b, Py_EQ)) != 0;
}

inline Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

inline Ref str(std::string_view s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline Ref str(const char* s) { return check(PyUnicode_FromString(s)); }
inline Ref integer(long long v) { return check(PyLong_FromLongLong(v)); }

// ---- Calls ----

// callable(*args), the last len(kwnames) of them by those names.
inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args,
                PyObject* kwnames = nullptr) {
    return check(PyObject_Vectorcall(callable, const_cast<PyObject**>(args.begin()),
                                     args.size() - (kwnames ? PyTuple_Size(kwnames) : 0),
                                     kwnames));
}

// callable(*args, name=value).
inline Ref call_kw(PyObject* callable, std::initializer_list<PyObject*> args, const char* name,
                   PyObject* value) {
    Ref key = str(name);
    Ref kwnames = check(PyTuple_Pack(1, key.get()));
    PyObject* all[8];
    Py_ssize_t n = 0;
    for (PyObject* a : args) all[n++] = a;  // callers pass a handful at most
    all[n] = value;
    return check(PyObject_Vectorcall(callable, all, static_cast<size_t>(n), kwnames.get()));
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

inline Ref call_stdlib(const char* module, const char* name, std::initializer_list<PyObject*> args) {
    Ref fn = stdlib(module, name);
    return call(fn.get(), args);
}

// print(text) through the interpreter, so a replaced sys.stdout receives it.
inline void print_line(PyObject* text) { call_stdlib("builtins", "print", {text}); }

// ---- Boundaries between C++ and the interpreter ----

// Runs `cleanup` while an exception travels on: the exception raised first is
// the one the caller sees. Called from a catch block, which also catches a
// thread's exit unwinding: then nothing may touch the interpreter.
template <class Cleanup>
void keeping_exception(Cleanup&& cleanup) noexcept {
    if (thread_is_being_ended()) return;
    PyObject* pending = PyErr_GetRaisedException();
    try {
        cleanup();
    } catch (...) {
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

// The body of a function the interpreter calls: an Error becomes its return
// value for failure, with the exception already set. A thread's exit
// unwinding passes on (stopping it would abort the process); anything else
// that escaped would be a bug and ends the process here rather than in the
// interpreter's C frames.
template <class Body, class Result = decltype(std::declval<Body&>()())>
Result guarded(Body&& body, std::type_identity_t<Result> on_error = Result{}) {
    try {
        return body();
    } catch (const Error&) {
        return on_error;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return on_error;
    } catch (...) {
        // A thread's exit unwinding is a foreign exception: no C++ object
        // stands behind it, so there is no current one.
        if (!std::current_exception()) throw;
        std::terminate();
    }
}

// ---- Waits ----

// Between two polls of something another thread of the host will change:
// a short pause with the GIL released, so that a wait costs next to no CPU
// and the host's threads run at full speed, then a look for Ctrl-C. The
// pause is our own, not the host's time.sleep, whose calls a host may count
// or replace.
inline constexpr std::chrono::milliseconds kPollPause{1};

inline void pause_between_polls() {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::sleep_for(kPollPause);
    Py_END_ALLOW_THREADS
    check_int(PyErr_CheckSignals());
}

// ---- Interpreter exit ----

// The main interpreter's exit callbacks run on the thread that finalizes it,
// just before daemon threads start to be ended.
inline PyObject* note_interpreter_exit(PyObject*, PyObject*) {
    finalizing_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
    exit_started.store(true, std::memory_order_release);
    Py_RETURN_NONE;
}

inline PyMethodDef note_interpreter_exit_def = {"_note_interpreter_exit", note_interpreter_exit,
                                                METH_NOARGS, nullptr};

// Called when a module is executed. Only the main interpreter's exit ends
// daemon threads; a subinterpreter's exit leaves the process running.
inline void watch_interpreter_exit() {
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) return;
    Ref callback = check(PyCFunction_New(&note_interpreter_exit_def, nullptr));
    call_stdlib("atexit", "register", {callback.get()});
}

}  // namespace pyobj
