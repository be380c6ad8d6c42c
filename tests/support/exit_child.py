"""Child process of the exit tests: `python exit_child.py CASE PAGE` starts a
daemon thread that works inside the engine or the installer for good, then
lets the interpreter exit while the thread is somewhere inside. A clean exit
(status 0, nothing on stderr) is the only right outcome.

Cases: the plain ones (form, is_light, session, estimate, exact, session odds, bankroll,
installer, an endless `played` of C or of a generator: `played`, `played generator`),
host finalizers that our releases run (`<estimate|session|search> <busy|sleeps>
finalizer`, and `estimate failing busy finalizer`, released while a failure
unwinds), the installer's clean-up running a slow host `os.remove`, exit
callbacks cleared by the host, and the engine only in a subinterpreter."""
import os
import random
import shutil
import sys
import tempfile
import threading
import time

CASE, PAGE = sys.argv[1], sys.argv[2]
# "<case> after atexit._clear()": the host cleared the exit callbacks first.
CLEARED = CASE.endswith(" after atexit._clear()")
CASE = CASE.removesuffix(" after atexit._clear()")
WORK = tempfile.mkdtemp()
for name in ("index.html", "scripts.js"):
    shutil.copy(os.path.join(PAGE, name), WORK)

# Run in the thread's own interpreter: the main one, or a subinterpreter.
BODY = """
import os, sys, time, random
sys._MEIPASS = work  # the installer patches copies, never the fixture
# CPython 3.12.1's own _datetime aborts in a second isolated interpreter; the
# stand-in's report imports it.
if sub:
    sys.modules["_datetime"] = None
import Rotamat, Oddsbook, Trekline, Add_strategy_Trekline

class Sink:  # the installer's lines; nothing to close at exit
    def write(self, text):
        return len(text)
    def flush(self):
        pass
sys.stdout = Sink()

real_sleep = time.sleep
time.sleep = lambda seconds: real_sleep(0.0005)
Rotamat.speak_message = lambda: None
Rotamat.mute = lambda casino, table: None
Rotamat.configure(out_dir=work)
os.environ["APPDATA"] = work
os.makedirs(os.path.join(work, "Quorvex_Roulette"), exist_ok=True)
open(os.path.join(work, "Quorvex_Roulette", "form_data.txt"), "w").close()

def busy():
    for _ in range(2000000):
        pass

def nap():
    real_sleep(0.001)

# A result whose finalizer does Python work when the engine lets it go.
class Result(int):
    def __del__(self):
        work_of_finalizer()

work_of_finalizer = nap if "sleeps" in case else busy

def session(number):
    started()
    while True:
        Trekline.Trekline_Strategy("c", "t", "EUR", 0.1, 1000, 10**6, 999, number,
                                   "to", "v", False)

# One whose comparison fails too (in C, so that no frame of the failure keeps
# it): the engine lets it go while that failure unwinds.
class Failing(Result):
    __ge__ = __le__ = None

def estimate():
    started()
    while True:
        try:
            Trekline.Trekline_Percentage(1, 100, 50, 60, True)
        except TypeError:
            pass

if case == "form":
    session(0)
elif case == "is_light":
    Rotamat.is_light = lambda casino, table: True
    session([5, "Follow the winning dozen", "Normal"])
elif case in ("session", "subinterpreter"):
    session([5, "Follow the winning dozen", "Normal"])
elif case == "estimate":
    Oddsbook.spin_wheel = lambda: random.randint(0, 36)
    estimate()
elif case.startswith("estimate"):
    kind = Failing if "failing" in case else Result
    Oddsbook.spin_wheel = lambda: kind(random.randint(0, 36))
    estimate()
elif case.startswith("search"):
    # A host's own estimate, whose ratings the search lets go at its end.
    class Rating(float):
        def __del__(self):
            work_of_finalizer()
    Rotamat.get_base_units = lambda *a: [0.5, 1, 2]
    Trekline.Trekline_Percentage = lambda *a: Rating(random.random())
    started()
    while True:
        Trekline.Trekline_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50)
elif case == "session odds":
    Rotamat.get_base_units = lambda *a: [0.5, 1, 2]
    Rotamat.max_bets = lambda casino, table: [1, 2, 3, 4, 100, 50]
    settings = [10, "Follow the winning dozen", "Normal"]
    started()
    while True:
        Trekline.Trekline_Session_Odds("c", "t", 0.5, 100.25, 7.5, 30, settings)
        Trekline.Trekline_Session_Optimal_Base_Unit("c", "t", "EUR", 100.25, 7.5, 30, settings)
        Trekline.Trekline_Session_Distribution("c", "t", 0.5, 100.25, 7.5, 30, settings,
                                               played=[False, True])
elif case == "bankroll":
    Rotamat.max_bets = lambda casino, table: [1, 2, 3, 4, 100, 50]
    settings = [10, "Follow the winning dozen", "Normal"]
    started()
    while True:
        Trekline.Trekline_Bankroll_Odds("c", "t", 0.5, 100.25, 7.5, 30, settings,
                                        bankroll=200, sessions=40, target=60)
        Trekline.Trekline_Bankroll_Needed("c", "t", 0.5, 100.25, 7.5, 30, settings, sessions=40)
elif case.startswith("played"):
    # An endless played=: the reading lets other threads have the GIL, and
    # a generator's own code runs in between.
    import itertools
    Rotamat.max_bets = lambda casino, table: [1, 2, 3, 4, 100, 50]
    settings = [5, "Follow the winning dozen", "Normal"]

    def by_turns():
        while True:
            yield True
            yield False
    spins = by_turns if case == "played generator" else lambda: itertools.cycle([True, False])
    started()
    while True:
        Trekline.Trekline_Session_Odds("c", "t", 1, 100, 10**9, 50, settings, played=spins())
elif case.startswith("session"):
    real_check = Rotamat.result_check
    Rotamat.result_check = lambda *args: Result(real_check(*args))
    session([5, "Follow the winning dozen", "Normal"])
elif case == "exact":
    Rotamat.get_base_units = lambda *a: [0.5, 1, 2]
    started()
    while True:
        Trekline.Trekline_Exact_Percentage(0.5, 100.25, 7.5, 30)
        Trekline.Trekline_Exact_Optimal_Base_Unit("c", "t", "EUR", 100.25, 7.5, 30)
elif case.startswith("installer"):
    target = os.path.join(work, "index.html")
    if case == "installer slow remove":
        # A full disk fails the write; the clean-up then runs the host's remove.
        real_remove = os.remove
        def remove(path):
            busy()
            real_remove(path)
        def fsync(fd):
            raise OSError(28, "No space left on device")
        os.remove, os.fsync = remove, fsync
        started()
        while True:  # each call prints its failure
            Add_strategy_Trekline.add_code_after_line(target, "x", "option_menu_strategy")
    started()
    while True:
        Add_strategy_Trekline.add_code_after_line(target, "x", "option_menu_strategy")
        Add_strategy_Trekline.add_code_after_line(target, "y", "no such anchor")
        Add_strategy_Trekline.delete_blocks_from_js_file(
            os.path.join(work, "scripts.js"), ["no such marker"])
else:
    raise SystemExit(f"unknown case {case!r}")
"""

STARTED = os.path.join(WORK, "started")
SETUP = f"case, work, sub = {CASE!r}, {WORK!r}, {CASE == 'subinterpreter'!r}\n" + f"""
def started():
    open({STARTED!r}, "w").close()
"""


def in_subinterpreter():
    try:
        import _interpreters  # 3.13 on
    except ImportError:
        import _xxsubinterpreters as xx
        xx.run_string(xx.create(isolated=True), SETUP + BODY)
        return
    interp = _interpreters.create(_interpreters.new_config("isolated"))
    _interpreters.exec(interp, SETUP + BODY)


if CASE == "subinterpreter":
    import warnings
    # The interpreter's own note at exit about the interpreter still running.
    warnings.filterwarnings("ignore", "remaining subinterpreters", RuntimeWarning)
    target = in_subinterpreter
else:
    if CLEARED:
        sys._MEIPASS = WORK
        import Add_strategy_Trekline, Trekline  # noqa: F401
        import atexit
        atexit._clear()
    code = compile(SETUP + BODY, "exit body", "exec")
    target = lambda: exec(code, {})  # noqa: E731

sleep = time.sleep  # the thread's host scales time.sleep down
threading.Thread(target=target, daemon=True).start()
deadline = time.monotonic() + 30
while not os.path.exists(STARTED) and time.monotonic() < deadline:
    sleep(0.005)
sleep(0.05 + 0.1 * random.random())
