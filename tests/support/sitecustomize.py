"""Run at the start of every child interpreter the tests make (tests/support
is on a child's path): when a test asks for it through the environment
(child_threads.py), faulthandler writes the child's threads to a file every so
often, so that a child the test gave up on shows where it hung."""
import os
import sys

_asked = os.environ.pop("TREKLINE_THREAD_DUMPS", None)
# Not under the allocators' debug hooks (development mode, PYTHONMALLOC=debug):
# there 3.12 aborted at start now and then with the watchdog's thread
# ("munmap_chunk(): invalid pointer", 19 starts of 900; none of 900 without).
if _asked and not sys.flags.dev_mode and "debug" not in os.environ.get("PYTHONMALLOC", ""):
    import faulthandler

    _every, _, _path = _asked.partition("|")
    # A bare descriptor, left to the process's end: no file object to warn
    # about at exit (the dev-mode stage makes every warning an error).
    _file = os.open(_path, os.O_WRONLY | os.O_APPEND | os.O_CREAT)
    # Once, on demand or close to the test's own bound, never over and over:
    # the watchdog reads other threads' frames without the GIL, and a dump
    # every few seconds now and then crashed a long-lived demo (SIGSEGV while
    # its main thread imported matplotlib).
    if _every == "signal":
        import signal
        if hasattr(signal, "SIGUSR1"):
            faulthandler.register(signal.SIGUSR1, file=_file, all_threads=True)
        del signal
    else:
        faulthandler.dump_traceback_later(float(_every), repeat=False, file=_file)
    del faulthandler, _every, _path, _file
del os, sys, _asked
