"""A Ctrl-C from outside the interpreter's threads, for a child interpreter
that waits inside the engine: a Python timer thread could not run while the
engine holds the GIL, so the signal comes from the system, through the C
runtime's own handler."""
import signal
import sys


def arm(seconds):
    """KeyboardInterrupt in the main thread once `seconds` have passed."""
    if sys.platform == "win32":
        _arm_windows(seconds)
        return
    signal.signal(signal.SIGALRM, signal.default_int_handler)
    signal.setitimer(signal.ITIMER_REAL, seconds)


def _arm_windows(seconds):
    # A timer-queue thread calls the C runtime's raise(SIGINT) itself, with
    # no Python code in between: the interpreter's SIGINT handler trips, as
    # a console's Ctrl-C would make it.
    import ctypes
    from ctypes import wintypes
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    crt_raise = ctypes.cast(ctypes.CDLL("ucrtbase")["raise"], ctypes.c_void_p)
    kernel32.CreateTimerQueueTimer.argtypes = [
        ctypes.POINTER(wintypes.HANDLE), wintypes.HANDLE, ctypes.c_void_p, ctypes.c_void_p,
        wintypes.DWORD, wintypes.DWORD, wintypes.ULONG]
    timer = wintypes.HANDLE()
    execute_once = 0x8  # WT_EXECUTEONLYONCE
    if not kernel32.CreateTimerQueueTimer(ctypes.byref(timer), None, crt_raise,
                                          ctypes.c_void_p(signal.SIGINT), int(seconds * 1000), 0,
                                          execute_once):
        raise ctypes.WinError(ctypes.get_last_error())
    _timers.append(timer)


_timers = []
