"""The engine as a guest in a long-running, threaded host: exit while a
daemon thread is inside it, a graph flag that changes, a half-made module,
waits that leave the host a core, the form submitted as a session starts,
Ctrl-C in the search, links and odd frozen-host folders."""
import builtins
import errno
import json
import os
import random
import shutil
import subprocess
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from contextlib import nullcontext
from pathlib import Path

import pytest

import Rotamat
import Trekline
from project import SUPPORT, subprocess_env
from installer_fixtures import HOSTPAGE
from hostile import time_bound
from scripted_host import ScriptedHost
import child_threads

WIN = "Follow the winning dozen"
ARGS = ("casino", "table", "EUR")


def run_child(code, *args, timeout=60, cwd=None):
    return child_threads.run_child([sys.executable, "-c", textwrap.dedent(code), *args],
                             capture_output=True, text=True, timeout=timeout, cwd=cwd,
                             env=subprocess_env())


# ---- exit while a daemon thread is inside the engine ----

EXIT_CHILD = SUPPORT / "exit_child.py"

FINALIZER_CASES = [f"{op} {kind} finalizer" for op in ("estimate", "session", "search")
                   for kind in ("busy", "sleeps")]
EXIT_CASES = [
    "form", "is_light", "session", "estimate", "exact", "session odds", "bankroll", "installer",
    "played", "played generator",
    # The interpreter ends the thread inside host code that our release or
    # clean-up ran.
    *FINALIZER_CASES, "estimate failing busy finalizer", "installer slow remove",
    # No exit callback of ours runs before the thread is ended.
    "session after atexit._clear()", "estimate after atexit._clear()",
    pytest.param("subinterpreter", marks=pytest.mark.skipif(
        sys.version_info < (3, 13),
        reason="3.12 itself aborts at exit while a subinterpreter runs")),
]


# Slow, and out of the sanitizer stage too: AddressSanitizer's own stack
# bookkeeping trips over a thread ended by pthread_exit() mid-call.
@pytest.mark.slow
@pytest.mark.parametrize("case", EXIT_CASES)
def test_exit_while_a_daemon_thread_is_inside(case):
    # Timing decides where the thread is when the interpreter ends it, so
    # several runs per case.
    runs = 12
    with ThreadPoolExecutor(4) as pool:
        done = list(pool.map(
            lambda _: subprocess.run([sys.executable, str(EXIT_CHILD), case, str(HOSTPAGE)],
                                     capture_output=True, text=True, timeout=60,
                                     env=subprocess_env()),
            range(runs)))
    failures = [(r.returncode, r.stderr[-400:]) for r in done if r.returncode or r.stderr]
    assert not failures, failures


def test_what_a_failure_unwinds_past_is_let_go_by_the_time_it_arrives(monkeypatch):
    # Released after the failure is caught, not while it unwinds, and still
    # within the call.
    import Oddsbook
    finalized = []

    class Failing(int):
        __ge__ = __le__ = None  # fails in C: no frame of the failure keeps it

        def __del__(self):
            finalized.append(int(self))
    monkeypatch.setattr(Oddsbook, "spin_wheel", lambda: Failing(7))
    with pytest.raises(TypeError, match="'NoneType' object is not callable"):
        Trekline.Trekline_Percentage(1, 100, 50, 60, True)
    assert finalized == [7]


# ---- a live session that could never end ----

ENDLESS = """
    import sys, time, tempfile
    import Rotamat, Trekline
    time.sleep = lambda seconds: None
    Rotamat.speak_message = lambda: None
    Rotamat.configure(out_dir=tempfile.mkdtemp(), seed=1)
    calls = []
    for name in ("max_bets", "can_I_bet", "is_light"):
        def counted(*args, real=getattr(Rotamat, name), name=name):
            calls.append(name)
            return real(*args)
        setattr(Rotamat, name, counted)
    base_unit, balance, goal, loss = map(float, sys.argv[1:])
    try:
        Trekline.Trekline_Strategy("c", "t", "EUR", base_unit, balance, goal, loss,
                                   [5, "Follow the winning dozen", "Normal"], "to", "v", False)
    except ValueError as e:
        print("refused:", e, "| table calls:", len(calls))
"""


@pytest.mark.parametrize("amounts", [("0.01", "1e15", "10", "50"), ("0.01", "100", "1e16", "50")],
                         ids=["a cent lost in 1e15", "goal of 1e16"])
def test_endless_session_on_the_stand_in_table_is_refused_at_once(amounts):
    # On a real table such a session plays for ever: each run must end.
    runs = 10
    with ThreadPoolExecutor(4) as pool:
        done = list(pool.map(lambda _: run_child(ENDLESS, *amounts, timeout=30), range(runs)))
    for r in done:
        assert r.returncode == 0 and not r.stderr, r.stderr[-500:]
        assert r.stdout.startswith("refused: the target initial_balance + goal is ")
        assert r.stdout.rstrip().endswith("| table calls: 0")


# ---- liveStats whose truth changes during the session ----

class Flag:
    def __init__(self, answers):
        self.answers = list(answers)

    def __bool__(self):
        return self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]


def test_graph_made_at_set_up_gets_calls_only_while_the_flag_is_true(monkeypatch):
    host = ScriptedHost([(True, 7), (True, 7)]).install(monkeypatch)
    Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, [5, WIN, "Normal"], "to", "v",
                               Flag([True, True, False]))
    names = host.names()
    assert names.count("TracePlot") == 1
    assert names.count("update_graph") == 1 and "run" not in names


def test_graph_flag_that_turns_true_later_makes_no_graph(tmp_path):
    # A crash case: the graph was never made, so it runs in a child.
    code = """
        import Trekline, Rotamat, Trace_Plot, time
        time.sleep = lambda s: None
        made = []
        Trace_Plot.TracePlot = lambda *a: made.append(a)
        class Flag:
            n = 0
            def __bool__(self):
                Flag.n += 1
                return Flag.n > 1
        Rotamat.is_light = lambda c, t: False
        Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50,
                                   [5, "Follow the winning dozen", "Normal"], "to", "v", Flag())
        print("graphs made:", len(made))
    """
    r = run_child(code, cwd=tmp_path)
    assert r.returncode == 0, r.stderr[-500:]
    assert r.stdout.splitlines()[-1] == "graphs made: 0"


# ---- a half-made module ----

HALF_MADE = """
    import sys, importlib.util
    case = sys.argv[1]
    ops = [
        ("simulator", lambda T: T.Trekline_Simulator(1, 100, 10, 50)),
        ("percentage", lambda T: T.Trekline_Percentage(1, 100, 10, 50, True)),
        ("optimal", lambda T: T.Trekline_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50)),
        ("strategy", lambda T: T.Trekline_Strategy("c", "t", "EUR", 1, 100, 10, 50,
                                                   [5, "Follow the winning dozen", "x"],
                                                   "to", "v", True)),
        ("bet_on_dozen", lambda T: T.bet_on_dozen("c", "t", "Follow the winning dozen")),
    ]

    def use(T):
        for name, op in (ops if case == "circular" else ops[:3]):
            try:
                op(T)
                print(name, "returned")
            except ImportError as e:
                print(name, "ImportError", str(e).split()[3])
        print("dozen", T.dozen(14), T.process_data({"option_menu_mode": "m"}))
        try:  # needs no host module, and the module's error type is not made yet
            T.Trekline_Exact_Percentage(1, 100, 10, 50, state_limit=1)
        except ValueError as e:
            print("over its limit:", type(e).__name__)

    class Loader:
        def create_module(self, spec):
            return None
        def exec_module(self, module):
            if case == "circular":  # Rotamat uses Trekline during its own import
                import Trekline
                use(Trekline)
            else:
                raise ImportError("no Oddsbook here")

    class Finder:
        def find_spec(self, name, path=None, target=None):
            if (name, case) in (("Rotamat", "circular"), ("Oddsbook", "failed")):
                return importlib.util.spec_from_loader(name, Loader())
    sys.meta_path.insert(0, Finder())
    try:
        import Trekline
    except ImportError:
        # A reference kept after the import failed.
        import gc
        (T,) = [m for m in gc.get_objects()
                if type(m).__name__ == "module" and m.__name__ == "Trekline"]
        use(T)
"""


@pytest.mark.parametrize("case, expected", [
    ("circular", {"simulator": "Oddsbook", "percentage": "Oddsbook", "optimal": "Rotamat",
                  "strategy": "Rotamat", "bet_on_dozen": "Rotamat"}),
    # Rotamat and Trace_Plot were bound before the import failed.
    ("failed", {"simulator": "Oddsbook", "percentage": "Oddsbook", "optimal": None}),
])
def test_half_made_module_raises_import_error_and_never_crashes(case, expected):
    r = run_child(HALF_MADE, case)
    assert r.returncode == 0, r.stderr[-800:]
    named = dict(line.split(" ImportError ") for line in r.stdout.splitlines()
                 if " ImportError " in line)
    assert named.keys() == expected.keys()
    assert all(named[op] == module for op, module in expected.items() if module), named
    assert "dozen 2 (None, None, 'm')" in r.stdout.splitlines()
    assert "over its limit: ValueError" in r.stdout.splitlines()


# ---- the interpreter the wheel needs ----

BUILD = """
    import os, sys, shutil, tempfile
    case, page = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    for name in ("index.html", "scripts.js"):
        shutil.copy(os.path.join(page, name), work)
    sys._MEIPASS = work  # the installer patches copies, never the fixture
    before = {name: open(os.path.join(work, name), "rb").read() for name in os.listdir(work)}
    if case == "no sysconfig":  # a frozen host without it
        sys.modules["sysconfig"] = None
    else:
        import sysconfig
        real = sysconfig.get_config_var
        said = {"free-threaded": 1, "with the GIL": 0}[case]
        sysconfig.get_config_var = lambda name: said if name == "Py_GIL_DISABLED" else real(name)
    sys.stdout, shown = open(os.devnull, "w"), sys.stdout
    for name in ("Trekline", "Add_strategy_Trekline"):
        try:
            __import__(name)
            print(name, "imported", file=shown)
        except ImportError as e:
            print(name, "ImportError", e, file=shown)
    after = {name: open(os.path.join(work, name), "rb").read() for name in os.listdir(work)}
    print("page", "untouched" if after == before else "patched", file=shown)
"""


@pytest.mark.parametrize("case, imported", [
    ("free-threaded", False), ("with the GIL", True), ("no sysconfig", True),
])
def test_a_free_threaded_interpreter_refuses_the_import(case, imported):
    # sysconfig's build flag is what a free-threaded build sets on every
    # platform; faked here, since this interpreter has the GIL.
    r = run_child(BUILD, case, str(HOSTPAGE))
    assert r.returncode == 0, r.stderr[-800:]
    lines = r.stdout.splitlines()
    for name in ("Trekline", "Add_strategy_Trekline"):
        (line,) = [x for x in lines if x.startswith(name + " ")]
        if imported:
            assert line == f"{name} imported"
        else:
            assert line == (f"{name} ImportError {name} needs an interpreter with the GIL: this "
                            "wheel (cp312-abi3) cannot run on a free-threaded build of Python")
    # Refused before the installer touched the page.
    assert ("page untouched" in lines) != imported


# ---- waits that cost nothing ----

def cpu_over(seconds, work):
    """The process's CPU time spent while `work` waits in another thread for
    `seconds` of wall time; `work(stop)` must return once `stop` is set."""
    stop = threading.Event()
    t = threading.Thread(target=work, args=(stop,))
    before = time.process_time()  # user and system time, on every platform
    start = time.perf_counter()
    t.start()
    stop.wait(seconds)  # not time.sleep, which the scripted host replaces
    stop.set()
    t.join(5)
    elapsed = time.perf_counter() - start
    cpu = time.process_time() - before
    return cpu / elapsed, t


class Answered(Exception):
    pass


@pytest.fixture
def form_file(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    folder = tmp_path / "Quorvex_Roulette"
    folder.mkdir()
    path = folder / "form_data.txt"
    path.write_text("")
    return path


FORM = {"option_menu_trekline_rounds": "5", "option_menu_trekline_betting": WIN,
        "option_menu_mode": "Normal"}


def waiting_session(host, stop_at):
    """A session that waits, and ends at the table call `stop_at` after the wait."""
    def work():
        def end(*args):
            raise Answered
        host.hooks[stop_at] = end
        number = 0 if stop_at == "max_bets" else [5, WIN, "Normal"]
        with pytest.raises(Answered):
            Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, number, "to", "v", False)
    return work


@pytest.mark.slow
@pytest.mark.parametrize("wait", ["form", "is_light", "zero results"])
def test_waits_leave_the_host_its_core(monkeypatch, form_file, wait):
    host = ScriptedHost([(True, 7)] * 3).install(monkeypatch)

    def work(stop):
        if wait == "form":
            threading.Thread(target=lambda: (stop.wait(), form_file.write_text(json.dumps(FORM))),
                             daemon=True).start()
            waiting_session(host, "max_bets")()
        elif wait == "is_light":
            monkeypatch.setattr(Rotamat, "is_light", lambda c, t: not stop.is_set())
            waiting_session(host, "can_I_bet")()
        else:
            monkeypatch.setattr(Rotamat, "result_check", lambda c, t, p: 7 if stop.is_set() else 0)
            Trekline.bet_on_dozen("c", "t", WIN)

    share, t = cpu_over(1.0, work)
    assert not t.is_alive()
    assert share < 0.20, f"a wait took {share:.0%} of a core"


@pytest.mark.timing
def test_wait_picks_up_a_form_quickly(monkeypatch, form_file):
    host = ScriptedHost([]).install(monkeypatch)
    seen = {}

    def end(*args):
        seen["at"] = time.perf_counter()
        raise Answered
    host.hooks["max_bets"] = end
    t = threading.Thread(target=lambda: pytest.raises(Answered, Trekline.Trekline_Strategy,
                                                      "c", "t", "EUR", 1, 100, 2, 50, 0, "to",
                                                      "v", False))
    t.start()
    threading.Event().wait(0.2)  # not time.sleep, which the scripted host replaces
    written = time.perf_counter()
    form_file.write_text(json.dumps(FORM))
    t.join(5)
    assert seen["at"] - written < 0.5


@pytest.mark.slow
@pytest.mark.timing
@pytest.mark.parametrize("wait", ["form", "is_light", "zero results", "search"])
def test_ctrl_c_ends_a_wait_on_the_main_thread(wait):
    code = """
        import os, sys, time, signal, threading, itertools, tempfile
        import Trekline, Rotamat
        wait = sys.argv[1]
        work = tempfile.mkdtemp()
        os.environ["APPDATA"] = work
        os.makedirs(os.path.join(work, "Quorvex_Roulette"))
        open(os.path.join(work, "Quorvex_Roulette", "form_data.txt"), "w").close()
        Rotamat.is_light = lambda c, t: True
        Rotamat.mute = lambda c, t: None
        Rotamat.speak_message = lambda: None
        Rotamat.result_check = lambda c, t, p: 0
        Rotamat.get_base_units = lambda c, t, cur: itertools.repeat(10**6)
        time.sleep = lambda s: None
        # A real signal from outside, as a terminal's Ctrl-C.
        import ctrl_c
        sent = [time.perf_counter() + 0.5]
        ctrl_c.arm(0.5)
        try:
            if wait == "form":
                Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, 0, "to", "v", False)
            elif wait == "is_light":
                Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50,
                                           [5, "Follow the winning dozen", "x"], "to", "v", False)
            elif wait == "zero results":
                Trekline.bet_on_dozen("c", "t", "Follow the winning dozen")
            else:
                Trekline.Trekline_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50)
        except KeyboardInterrupt:
            print("interrupted after", time.perf_counter() - sent[0])
    """
    r = run_child(code, wait, timeout=30)
    assert r.returncode == 0, r.stderr[-500:]
    (line,) = [x for x in r.stdout.splitlines() if x.startswith("interrupted")]
    assert float(line.split()[-1]) < 0.5


# ---- the form submitted as the session starts ----

def test_form_written_right_after_the_first_read_is_kept(monkeypatch, form_file):
    host = ScriptedHost([(True, 7)]).install(monkeypatch)
    real_stat = os.stat
    queries = []

    def stat(path, *args, **kwargs):
        result = real_stat(path, *args, **kwargs)
        if str(path) == str(form_file):
            queries.append(result.st_size)
            if len(queries) == 1:  # the page submits right after the engine looked
                form_file.write_text(json.dumps(FORM))
            if len(queries) > 1000:
                raise Answered("the form was wiped: the session would wait for ever")
        return result
    monkeypatch.setattr(os, "stat", stat)
    Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, 0, "to", "v", False)
    assert queries[0] == 0
    assert "find_best_combination" in host.names()
    assert json.loads(form_file.read_text()) == FORM  # left for the host, as any form read


@pytest.mark.parametrize("text", [json.dumps(FORM), "{not json"], ids=["a form", "a broken form"])
def test_the_form_file_is_closed_before_it_is_parsed(monkeypatch, form_file, text):
    # On Windows a file open in Python cannot be replaced: the page's
    # os.replace fails for as long as the engine holds the form open.
    ScriptedHost([(True, 7)]).install(monkeypatch)
    form_file.write_text(text)
    real_open, real_loads, opened, parsed = open, json.loads, [], []

    def tracked_open(*args, **kwargs):
        file = real_open(*args, **kwargs)
        opened.append(file)
        return file

    def loads(*args, **kwargs):
        parsed.append([file.closed for file in opened])
        return real_loads(*args, **kwargs)
    monkeypatch.setattr(builtins, "open", tracked_open)
    monkeypatch.setattr(json, "load", lambda *a, **k: pytest.fail("parsed from the open file"))
    monkeypatch.setattr(json, "loads", loads)
    with pytest.raises(json.JSONDecodeError) if text.startswith("{not") else nullcontext():
        Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, 0, "to", "v", False)
    monkeypatch.undo()
    assert parsed and all(parsed[0]) and opened
    assert all(file.closed for file in opened)


class RefusingOpen:
    """builtins.open, refusing the form file as Windows does while an
    os.replace puts a new one in its place: `refusals` times in a row, for
    the opens of `mode` ("r" to read, "w" to empty), then opening it."""

    def __init__(self, path, refusals, mode="r", error=(PermissionError, errno.EACCES)):
        self.path, self.left, self.mode, self.error = str(path), refusals, mode, error
        self.real, self.opens, self.raised = open, [], []

    def __call__(self, file, mode="r", *args, **kwargs):
        if str(file) == self.path:
            self.opens.append(mode)
            if mode == self.mode and self.left:
                self.left -= 1
                kind, code = self.error
                self.raised.append(kind(code, os.strerror(code), self.path))
                raise self.raised[-1]
        return self.real(file, mode, *args, **kwargs)


def submit_on_the_third_look(monkeypatch, form_file):
    """The page writes the form while the session waits for it."""
    real_stat, looks = os.stat, []

    def stat(path, *args, **kwargs):
        if str(path) == str(form_file):
            looks.append(path)
            if len(looks) == 3:
                form_file.write_text(json.dumps(FORM))
        return real_stat(path, *args, **kwargs)
    monkeypatch.setattr(os, "stat", stat)


@pytest.mark.parametrize("moment, refusals, mode, opens, left", [
    pytest.param("first read", 3, "r", ["r"] * 4 + ["w"], "", id="first read, 3 refusals"),
    # Fewer than fit in the bound even with Windows' 15 ms pauses.
    pytest.param("first read", 50, "r", ["r"] * 51 + ["w"], "", id="first read, 50 refusals"),
    pytest.param("the wait", 3, "r", ["r"] * 4, json.dumps(FORM), id="the wait, 3 refusals"),
    pytest.param("the wait", 50, "r", ["r"] * 51, json.dumps(FORM), id="the wait, 50 refusals"),
    pytest.param("emptying", 3, "w", ["r"] + ["w"] * 4, "", id="emptying, 3 refusals"),
])
def test_a_refused_open_of_the_form_is_waited_out(monkeypatch, form_file, moment, refusals, mode,
                                                  opens, left):
    # Windows refuses the open while the page's os.replace is under way: the
    # session takes the form once the replace is done.
    host = ScriptedHost([(True, 7)]).install(monkeypatch)
    if moment == "the wait":
        submit_on_the_third_look(monkeypatch, form_file)
    else:
        form_file.write_text(json.dumps(FORM))
    refusing = RefusingOpen(form_file, refusals, mode)
    monkeypatch.setattr(builtins, "open", refusing)
    with time_bound(30):
        Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, 0, "to", "v", False)
    monkeypatch.undo()
    assert refusing.opens == opens and refusing.left == 0
    assert host.calls("max_bets") and "find_best_combination" in host.names()
    assert form_file.read_text() == left


@pytest.mark.timing
@pytest.mark.parametrize("mode", ["r", "w"], ids=["read", "emptied"])
def test_a_form_file_refused_for_good_fails_the_session_in_two_seconds(monkeypatch, form_file,
                                                                        mode):
    host = ScriptedHost([]).install(monkeypatch)
    form_file.write_text(json.dumps(FORM))
    refusing = RefusingOpen(form_file, 10**9, mode)
    monkeypatch.setattr(builtins, "open", refusing)
    start = time.perf_counter()
    with time_bound(30), pytest.raises(PermissionError) as refused:
        Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, 0, "to", "v", False)
    took = time.perf_counter() - start
    monkeypatch.undo()
    assert refused.value is refusing.raised[-1]  # the interpreter's own, unchanged
    assert 2.0 <= took < 3.5, f"gave up after {took:.2f} s"
    assert len(refusing.raised) > 20  # tried again and again, a pause apart
    assert host.log == []
    assert form_file.read_text() == json.dumps(FORM)


@pytest.mark.parametrize("error, code", [(FileNotFoundError, errno.ENOENT),
                                         (IsADirectoryError, errno.EISDIR), (OSError, errno.EIO)])
def test_only_a_refusal_is_waited_out(monkeypatch, form_file, error, code):
    host = ScriptedHost([]).install(monkeypatch)
    form_file.write_text(json.dumps(FORM))
    refusing = RefusingOpen(form_file, 10**9, error=(error, code))
    monkeypatch.setattr(builtins, "open", refusing)
    with pytest.raises(error) as failed:
        Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, 0, "to", "v", False)
    monkeypatch.undo()
    assert type(failed.value) is error and failed.value is refusing.raised[0]
    assert refusing.opens == ["r"] and host.log == []


def test_read_data_from_file_passes_a_refusal_on_at_once(monkeypatch, form_file):
    # Only the session waits for the page; the operation itself catches nothing.
    form_file.write_text(json.dumps(FORM))
    refusing = RefusingOpen(form_file, 1)
    monkeypatch.setattr(builtins, "open", refusing)
    with pytest.raises(PermissionError):
        Trekline.read_data_from_file(str(form_file))
    assert Trekline.read_data_from_file(str(form_file)) == FORM
    assert refusing.opens == ["r", "r"]


def replace_whole(path, text):
    """As the demo's page server writes: a new file put in the old one's
    place, the replace tried again while a reader's handle refuses it (as
    Windows does)."""
    from trekdemo import page_server
    page_server.write_form(path, json.loads(text))


@pytest.mark.parametrize("write", [Path.write_text, replace_whole], ids=["rewritten", "replaced"])
def test_a_form_written_by_another_thread_at_any_moment_is_taken(monkeypatch, form_file, write):
    # The page writes from a thread of its own, here at random moments around
    # the engine's first read and its emptying of a form it found: whichever
    # comes first, the session plays a form, and never waits for a lost one.
    rng = random.Random(26)
    for attempt in range(200):
        form_file.write_text("")
        host = ScriptedHost([(True, 7)]).install(monkeypatch)
        writer = threading.Timer(rng.uniform(0, 0.001), write, args=(form_file, json.dumps(FORM)))
        writer.start()
        with time_bound(30):
            Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, 0, "to", "v", False)
        writer.join()
        assert "find_best_combination" in host.names(), f"attempt {attempt}"


# ---- the installer ----

@pytest.fixture
def linked_page(tmp_path):
    real = tmp_path / "real"
    real.mkdir()
    served = tmp_path / "served"
    served.mkdir()
    for name in ("index.html", "scripts.js"):
        shutil.copy(HOSTPAGE / name, real / name)
        (served / name).symlink_to(real / name)
    return real, served


@pytest.mark.skipif(sys.platform == "win32", reason="a symbolic link needs a privilege on Windows")
def test_linked_page_is_patched_through_its_link(linked_page):
    import Add_strategy_Trekline as installer
    real, served = linked_page
    before = (real / "index.html").read_text()
    installer.add_code_after_line(str(served / "index.html"), "<!-- added -->",
                                  "option_menu_strategy")
    installer.delete_blocks_from_js_file(served / "scripts.js", [])
    assert (served / "index.html").is_symlink() and (served / "scripts.js").is_symlink()
    assert (real / "index.html").read_text() != before
    assert "<!-- added -->" in (served / "index.html").read_text()
    assert sorted(p.name for p in real.iterdir()) == ["index.html", "scripts.js"]


NOBODY = 65534


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="making the page another user's needs root")
@pytest.mark.parametrize("links, chown_allowed, replaced", [
    (1, True, True),
    (2, True, False),
    (1, False, False),
], ids=["one link: replaced", "two links: in place", "owner not to be given: in place"])
def test_patched_page_keeps_owner_mode_and_links(tmp_path, monkeypatch, links, chown_allowed,
                                                 replaced):
    import Add_strategy_Trekline as installer
    page = tmp_path / "index.html"
    shutil.copy(HOSTPAGE / "index.html", page)
    os.chown(page, NOBODY, NOBODY)  # the host's user, not this process
    os.chmod(page, 0o640)
    names = ["index.html"] + [f"link{i}.html" for i in range(1, links)]
    for name in names[1:]:
        os.link(page, tmp_path / name)
    if not chown_allowed:
        def refuse(*args):
            raise PermissionError(1, "Operation not permitted")
        monkeypatch.setattr(os, "chown", refuse)
    before = page.stat()
    installer.add_code_after_line(str(page), "<!-- added -->", "option_menu_strategy")
    after = page.stat()
    assert (after.st_uid, after.st_gid, after.st_mode) == (NOBODY, NOBODY, before.st_mode)
    assert after.st_nlink == links
    assert all("<!-- added -->" in (tmp_path / name).read_text() for name in names)
    # The atomic replace wherever it keeps all of that.
    assert (after.st_ino != before.st_ino) == replaced
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(names)


MEIPASS = """
    import os, sys, shutil, tempfile, pathlib
    case, page = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    for name in ("index.html", "scripts.js"):
        shutil.copy(os.path.join(page, name), work)
    values = {"none": None, "bytes": os.fsencode(work), "int": 7, "path": pathlib.Path(work),
              "text": work}
    sys._MEIPASS = values[case]
    sys.stdout, real = open(os.devnull, "w"), sys.stdout
    import Add_strategy_Trekline as m
    sys.stdout = real
    patched = "Trekline" in open(os.path.join(work, "index.html")).read()
    print(repr(m.base_path == sys._MEIPASS), type(m.base_path).__name__, patched,
          os.path.dirname(m.__file__) == m.base_path)
"""


@pytest.mark.parametrize("case, expected", [
    ("text", "True str True False"),
    ("path", f"True {type(Path()).__name__} True False"),
    ("bytes", "False str True False"),
    ("none", "False str False True"),
    ("int", "False str False True"),
])
def test_frozen_folder_of_any_kind_never_fails_the_import(case, expected):
    r = run_child(MEIPASS, case, str(HOSTPAGE))
    assert r.returncode == 0, r.stderr[-500:]
    assert r.stdout.split("\n")[-2] == expected


@pytest.mark.parametrize("form, error, field", [
    ({"option_menu_strategy": "Quadrants", "option_menu_mode": "Normal"}, TypeError,
     "option_menu_trekline_rounds"),
    ({"option_menu_trekline_rounds": "5", "option_menu_mode": "Normal"}, ValueError,
     "option_menu_trekline_betting"),
], ids=["another strategy", "no betting option"])
def test_form_without_trekline_options_names_the_field(monkeypatch, form_file, form, error,
                                                        field):
    host = ScriptedHost([]).install(monkeypatch)
    form_file.write_text(json.dumps(form))
    with pytest.raises(error, match=field):
        Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, 0, "to", "v", False)
    assert host.log == []
