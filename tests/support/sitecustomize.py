"""Run at the start of every child interpreter the tests make (tests/support
is on a child's path): when a test asks for it through the environment
(child_threads.py), faulthandler writes the child's threads to a file every so
often, so that a child the test gave up on shows where it hung."""
import os

_asked = os.environ.pop("TREKLINE_THREAD_DUMPS", None)
if _asked:
    import faulthandler

    _every, _, _path = _asked.partition("|")
    # A bare descriptor, left to the process's end: no file object to warn
    # about at exit (the dev-mode stage makes every warning an error).
    faulthandler.dump_traceback_later(float(_every), repeat=True,
                                      file=os.open(_path, os.O_WRONLY | os.O_APPEND | os.O_CREAT))
    del faulthandler, _every, _path
del os, _asked
