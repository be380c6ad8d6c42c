// What the binding code of both modules stands on: owned references, calls,
// C++ unwinding while the interpreter's error indicator carries the real
// exception, waits that leave the host's threads a core, the care a thread
// needs while the interpreter ends it, and the interpreter the wheel needs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <array>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>


namespace pyobj {

// Thrown after a C-API call failed: the exception is already set and travels
// on to the caller unchanged once the binding returns.
struct Error {};

// ---- A thread the interpreter ends ----
//
// While the interpreter finalizes, any other thread that takes a GIL back is
// ended (pthread_exit(), which unwinds the thread's stack as a foreign
// exception) wherever it is: in a host call, in a wait, or in a finalizer
// that a release of ours ran. Two rules make that end harmless.
//
// No release without a thread state. The interpreter ends a thread while it
// takes the GIL back, before its thread state is current again, so a thread
// being ended has none. A release asks for the current thread's state
// (PyThreadState_GetDict(), in the limited API on every version: NULL when
// there is none, never a fatal error) and lets the reference go without one.
// A thread that holds the GIL always has one, so no release is skipped while
// the GIL is held. The test is the interpreter's own state at the moment of
// release, so it holds whichever interpreter imported the engine and
// whatever became of the exit callbacks.
//
// No abort while the unwinding passes. It aborts the process only where it
// meets a frame that must not unwind: a noexcept function, a destructor run
// by another unwinding, or a catch block that does not rethrow it. So:
// - Ref's destructor and assignment, whose release may run host code, are
//   noexcept(false), and so is everything that holds a Ref. A standard
//   container's destructor may be noexcept whatever it holds, so no
//   standard container, optional, variant or unique_ptr holds a Ref or a
//   holder of one: references are collected in a Refs, which releases them
//   in its holder's frame, and a value that may be missing is an empty Ref
//   (tests/engine/test_binding_types.py reads the binding for any other);
// - a Ref destroyed while an Error unwinds does not release then: it hands
//   the reference to `guarded`, which releases it once the Error is caught,
//   in an ordinary frame;
// - our catch blocks take Error and bad_alloc only, and clean-ups run after
//   the catch block (`cleaning_up`), never inside it.
// The unwinding therefore only ever meets ordinary frames of ours, and their
// Refs, having no thread state, let their references go.
//
// Asking costs a call: about 5 ns a release, measured on an estimate whose
// wheel gives floats from C; none on the usual small ints, which are
// immortal and never asked about (see held_for_good).
inline bool has_thread_state() { return PyThreadState_GetDict() != nullptr; }

// Whether o's count is so large that a release of ours cannot matter: an
// immortal object (None, a small int), whose count the interpreter gives
// as a very large number and which Py_DECREF leaves as it is. Read through
// Py_REFCNT, not the interpreter's own immortality test, which is private
// and tied to one version's layout of the count. At least 2**31 covers
// the immortals of 64-bit builds from 3.12 on (a 32-bit build's are asked
// about like any other); a mortal object with so many references would
// merely keep one more.
inline bool held_for_good(PyObject* o) {
    return Py_REFCNT(o) >= (static_cast<Py_ssize_t>(1) << 31);
}

// References of this thread whose release waits for the Error that unwinds
// past them to be caught: made when the first is handed over, let go once
// empty again. A plain pointer, not a thread_local with a destructor: with
// such destructors on many threads, Windows' interpreter (seen under Wine)
// could hang at its exit after solves on a pool of threads.
inline std::vector<PyObject*>*& deferred_releases() {
    thread_local std::vector<PyObject*>* deferred = nullptr;
    return deferred;
}

inline std::size_t deferred_count() {
    const std::vector<PyObject*>* deferred = deferred_releases();
    return deferred ? deferred->size() : 0;
}

// Hands o to the list of deferred releases; false when there is no memory
// to wait with. Kept out of line: inlined, it sat in every loop that lets a
// Ref go and cost the estimates' spin on a C-level wheel 4 to 15 %.
[[gnu::cold, gnu::noinline]] inline bool defer_release(PyObject* o) {
    try {
        std::vector<PyObject*>*& deferred = deferred_releases();
        if (!deferred) deferred = new std::vector<PyObject*>();
        deferred->push_back(o);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

inline void release(PyObject* o) {
    // Nothing is asked for an immortal object: it is the estimates' usual
    // wheel result.
    if (!o || held_for_good(o) || !has_thread_state()) return;
    // Only a last reference can run code as it goes; with no memory to
    // wait with, it is released now, as before.
    if (Py_REFCNT(o) == 1 && std::uncaught_exceptions() > 0 && defer_release(o)) return;
    Py_DECREF(o);
}

// Releases what was handed over since the list held `mark` entries, the
// latest first: nested calls leave the outer call's references alone.
inline void release_deferred(std::size_t mark) {
    // Read again after each release: the code it runs may call us, and
    // the list's last user lets it go.
    while (deferred_count() > mark) {
        std::vector<PyObject*>& deferred = *deferred_releases();
        PyObject* o = deferred.back();
        deferred.pop_back();
        // Not release(): called during some other unwinding, it would hand
        // the reference straight back.
        if (has_thread_state()) Py_DECREF(o);
    }
    std::vector<PyObject*>*& deferred = deferred_releases();
    if (deferred && deferred->empty()) {
        delete deferred;
        deferred = nullptr;
    }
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
    // The old value goes when `other` does.
    Ref& operator=(Ref other) noexcept(false) {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~Ref() noexcept(false) { pyobj::release(ptr_); }

    PyObject* get() const { return ptr_; }
    PyObject* release() { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    explicit Ref(PyObject* o) : ptr_(o) {}
    PyObject* ptr_ = nullptr;
};

// Owned references collected one by one, released in its own destructor,
// which may throw like Ref's, in the order they came; the container to
// collect references in.
class Refs {
public:
    Refs() = default;
    Refs(const Refs&) = delete;
    Refs& operator=(const Refs&) = delete;
    ~Refs() noexcept(false) { clear(); }

    void push_back(Ref r) {
        items_.push_back(r.get());
        r.release();
    }
    // Borrowed: the list keeps its reference.
    PyObject* operator[](std::size_t i) const { return items_[i]; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    // Releases them all now, the first first.
    void clear() noexcept(false) {
        for (PyObject*& o : items_) pyobj::release(std::exchange(o, nullptr));
        items_.clear();
    }

private:
    std::vector<PyObject*> items_;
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

// The truth of the interpreter's `a op b`. Not PyObject_RichCompareBool:
// its identity shortcut would make a NaN equal to itself.
inline bool holds(PyObject* a, PyObject* b, int op) {
    Ref r = check(PyObject_RichCompare(a, b, op));
    return truth(r.get());
}

inline Ref attr(PyObject* o, const char* name) { return check(PyObject_GetAttrString(o, name)); }

inline Ref str(std::string_view s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline Ref str(const char* s) { return check(PyUnicode_FromString(s)); }
inline Ref integer(long long v) { return check(PyLong_FromLongLong(v)); }

// Whether o is a str equal to this ASCII text (no comparison of the host's).
inline bool is_text(PyObject* o, const char* text) {
    return PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, text) == 0;
}

// Raises type(message).
[[noreturn]] inline void fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw Error{};
}

// ---- Calls ----

// callable(*args), the last len(kwnames) of them by those names.
inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args,
                PyObject* kwnames = nullptr) {
    return check(PyObject_Vectorcall(callable, const_cast<PyObject**>(args.begin()),
                                     args.size() - (kwnames ? PyTuple_Size(kwnames) : 0),
                                     kwnames));
}

// callable(*args, name=value), with as many positional arguments as given.
template <std::size_t N>
Ref call_kw(PyObject* callable, PyObject* const (&args)[N], const char* name, PyObject* value) {
    Ref key = str(name);
    Ref kwnames = check(PyTuple_Pack(1, key.get()));
    std::array<PyObject*, N + 1> all;
    for (std::size_t i = 0; i < N; ++i) all[i] = args[i];
    all[N] = value;
    return check(PyObject_Vectorcall(callable, all.data(), N, kwnames.get()));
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
// the one the caller sees. Not from a catch block: see cleaning_up.
template <class Cleanup>
void keeping_exception(Cleanup&& cleanup) {
    PyObject* pending = PyErr_GetRaisedException();
    try {
        cleanup();
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

// body(); when it fails, `cleanup` with body's exception kept, then the
// failure travels on. The clean-up runs after the catch block has ended, so a
// thread the interpreter ends inside it unwinds through ordinary frames; and
// that unwinding is never caught here, so a thread ended in body skips the
// clean-up, which could not touch the interpreter anyway.
template <class Body, class Cleanup>
decltype(auto) cleaning_up(Body&& body, Cleanup&& cleanup) {
    try {
        return body();
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    keeping_exception(cleanup);
    throw Error{};
}

// The body of a function the interpreter calls: an Error becomes its return
// value for failure, with the exception already set, and the references its
// unwinding handed over are released. A thread's exit unwinding is not
// caught and passes on; any other exception would be a bug, and with no
// handler for it the process ends at the throw, not in the interpreter's C
// frames.
template <class Body, class Result = decltype(std::declval<Body&>()())>
Result guarded(Body&& body, std::type_identity_t<Result> on_error = Result{}) {
    // Made now if missing: made later, a failure to make it would clear the
    // exception of the call.
    if (!PyThreadState_GetDict()) {
        PyErr_NoMemory();
        return on_error;
    }
    const std::size_t mark = deferred_count();
    Result result = on_error;
    try {
        result = body();
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    release_deferred(mark);
    return result;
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

// A long stretch of C++ work that holds the GIL (reading an iterator the
// host gave) lets the interpreter's own loop run a moment now and then:
// there a thread that has waited a switch interval for the GIL is handed it,
// as between two bytecodes of a Python loop, and signal handlers, pending
// calls and asynchronous exceptions run (their exception comes back as an
// Error). Letting the GIL go and taking it back would not do: the waiting
// thread is woken, but this one takes the GIL again first.
class InterpreterTurn {
public:
    void take() {
        if (!code_) {
            code_ = check(Py_CompileString("None", "<interpreter's turn>", Py_eval_input));
            globals_ = check(PyDict_New());
        }
        Ref none = check(PyEval_EvalCode(code_.get(), globals_.get(), globals_.get()));
    }

private:
    Ref code_, globals_;
};

// ---- The interpreter this wheel can run in ----

// A free-threaded build lays out every object's header otherwise than the
// stable ABI of a GIL build, which this cp312-abi3 wheel is compiled for:
// the module would misread every object and crash. On POSIX its loader
// never picks an abi3 file, but a .pyd's name carries no ABI tag, so the
// module's init must refuse the import itself, before the interpreter is
// handed anything of ours. Two tests, either enough:
// - sysconfig's Py_GIL_DISABLED, the build flag the interpreter's own
//   documentation recommends for this (on every platform from 3.13),
//   looked up now so that a host, or a test, that replaced it is obeyed.
//   Not sys._is_gil_enabled(): a free-threaded build may run with the GIL
//   enabled, and enables it itself when it imports a module like this one;
//   its layout stays the free-threaded one. Not sys.abiflags: Windows, the
//   host's platform, had none before 3.14;
// - for a host without a working sysconfig (a frozen one), whether an
//   object's type read through our compiled-in layout is the one the
//   interpreter gives.
// Only function calls: nothing here reads an object through the layout but
// the second test itself.
inline bool built_with_the_gil() {
    if (PyObject* sysconfig = PyImport_ImportModule("sysconfig")) {
        PyObject* value = PyObject_CallMethod(sysconfig, "get_config_var", "s", "Py_GIL_DISABLED");
        Py_DecRef(sysconfig);
        const int disabled = value ? PyObject_IsTrue(value) : -1;
        Py_XDECREF(value);
        if (disabled == 1) return false;
    }
    PyErr_Clear();
    PyObject* type = PyObject_Type(Py_None);
    const bool same = type == reinterpret_cast<PyObject*>(Py_TYPE(Py_None));
    Py_XDECREF(type);
    return same;
}

// NULL with ImportError set on a free-threaded interpreter, else the
// module's definition made ready: the body of PyInit_<module>.
inline PyObject* init_unless_free_threaded(PyModuleDef* def) {
    if (!built_with_the_gil()) {
        PyErr_Format(PyExc_ImportError,
                     "%s needs an interpreter with the GIL: this wheel (cp312-abi3) cannot run on "
                     "a free-threaded build of Python",
                     def->m_name);
        return nullptr;
    }
    return PyModuleDef_Init(def);
}

}  // namespace pyobj
