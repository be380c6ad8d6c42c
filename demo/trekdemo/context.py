"""What the demo's parts share, held in one object passed to them: the
clock, the output streams, the records' folder, the engine and the host."""
import contextlib
import signal
import sys
import threading
import time
import types

POLL_STEP = 0.5  # host seconds a look at the clock takes when no pause came before it


@contextlib.contextmanager
def faster_clock(speed):
    """The host's clock, the same at any speed and on any machine: it moves
    by the pauses the session's thread takes (each slept speed times faster)
    and by POLL_STEP for each look at it with no pause since the last, as
    when the session polls a table that spins on its own. The machine's own
    time never counts, so a session lasts the host's pace times its spins.
    Other threads' pauses are shortened alike but leave the clock alone."""
    real_sleep, real_time = time.sleep, time.time
    clock, paused, owner = [real_time()], [True], threading.get_ident()

    def sleep(seconds):
        real_sleep(seconds / speed)
        if threading.get_ident() == owner:
            clock[0] += seconds
            paused[0] = True

    def now():
        if threading.get_ident() == owner:
            if not paused[0]:
                clock[0] += POLL_STEP
            paused[0] = False
        return clock[0]

    # The one change the demo makes to the whole process: the engine and the
    # host read time.sleep and time.time from the time module at each call,
    # as a host's interpreter offers them, so a faster clock can only be had
    # there. Put back on the way out, whatever ends the run.
    time.sleep, time.time = sleep, now
    try:
        yield
    finally:
        time.sleep, time.time = real_sleep, real_time


class Context:
    """One run's surroundings. Used as a context manager: what it installed
    (the faster clock) is undone on the way out."""

    def __init__(self, stdout=None, stderr=None, engine=None, host=None):
        self.stdout = stdout or sys.stdout  # the --json document's stream
        self.stderr = stderr or sys.stderr
        self.out = None  # the records' folder, once made
        self._engine = engine
        self._host = host
        self._undo = contextlib.ExitStack()
        self._clock = False

    @property
    def engine(self):
        if self._engine is None:  # imported when first needed, as the host imports it
            import Trekline
            self._engine = Trekline
        return self._engine

    @property
    def host(self):
        """The host's modules, by name."""
        if self._host is None:
            import Oddsbook
            import Rotamat
            import Trace_Plot
            self._host = types.SimpleNamespace(Rotamat=Rotamat, Trace_Plot=Trace_Plot,
                                               Oddsbook=Oddsbook)
        return self._host

    def use_the_faster_clock(self, speed):
        """From now until the context ends; installed once."""
        if not self._clock:
            self._undo.enter_context(faster_clock(speed))
            self._clock = True

    @contextlib.contextmanager
    def streams(self):
        """sys.stdout and sys.stderr are the context's own for the run, where
        they are not the interpreter's: printing still goes through sys.stdout."""
        with contextlib.ExitStack() as swapped:
            if self.stdout is not sys.stdout:
                swapped.enter_context(contextlib.redirect_stdout(self.stdout))
            if self.stderr is not sys.stderr:
                swapped.enter_context(contextlib.redirect_stderr(self.stderr))
            yield

    def keep_the_signal_handlers(self, signals):
        """The handlers of these signals are put back when the context ends,
        for a caller that goes on in the same process."""
        if threading.current_thread() is not threading.main_thread():
            return
        kept = {number: signal.getsignal(number) for number in signals}

        def put_back():
            for number, handler in kept.items():
                if handler is not None:
                    signal.signal(number, handler)
        self._undo.callback(put_back)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._clock = False
        return self._undo.__exit__(*exc)
