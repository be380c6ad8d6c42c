"""Child process of the subinterpreter tests.

`python subinterpreter_child.py CASE WORKDIR` imports both modules in its main
interpreter, runs CASE in isolated subinterpreters with their own GIL, and
prints one JSON line: what the main interpreter's modules held and whom its
engine called before and after, and what the case saw on each side.
"""
import contextlib
import hashlib
import io
import json
import sys
import tempfile
import threading
from pathlib import Path

from installer_fixtures import place_host_files

WORKDIR = Path(sys.argv[2])
MAIN_PAGE = place_host_files(WORKDIR / "main-page")
sys._MEIPASS = str(MAIN_PAGE)  # the main interpreter's import patches its own copy

import Add_strategy_Trekline  # noqa: E402
import Oddsbook  # noqa: E402
import Rotamat  # noqa: E402
import Trekline  # noqa: E402

WIN = "Follow the winning dozen"
SEED = 2024
MODULES = ("Trekline", "Add_strategy_Trekline", "Rotamat", "Oddsbook", "Trace_Plot")
INSTALLER_VALUES = ("base_path", "file_path_html", "file_path_js")

# Code every subinterpreter starts with; `args` (JSON text) is shared into it.
PRELUDE = """
import json, sys
# CPython 3.12.1's own _datetime aborts in a second isolated interpreter, and
# the stand-in's report imports email, which imports datetime: the
# pure-Python twin serves instead.
sys.modules["_datetime"] = None
args = json.loads(args)
sys._MEIPASS = args["page"]  # this interpreter's import patches its own copy
import Add_strategy_Trekline, Oddsbook, Rotamat, Trekline

def answer(value):
    with open(args["answer"], "w") as f:
        json.dump(value, f)
"""

# A clock that moves only with the session's sleeps, in the interpreter that
# runs this: a session plays at once, and alike in every interpreter.
SCRIPTED_CLOCK = """
import time
clock = [1000.0]
time.time = lambda: clock[0]
time.sleep = lambda seconds: clock.__setitem__(0, clock[0] + seconds)
"""


def new_interpreter():
    """(run, destroy) for a new isolated interpreter with its own GIL."""
    try:
        import _interpreters  # 3.13 on
    except ImportError:
        import _xxsubinterpreters as xx
        interp = xx.create(isolated=True)
        return (lambda code, shared: xx.run_string(interp, code, shared)), lambda: xx.destroy(interp)

    config = _interpreters.new_config("isolated")
    assert config.gil == "own" and config.check_multi_interp_extensions, config
    interp = _interpreters.create(config)

    def run(code, shared):
        failure = _interpreters.exec(interp, code, shared)  # a description, not a raise
        if failure is not None:
            raise RuntimeError(f"the subinterpreter failed:\n{failure.formatted}")
    return run, lambda: _interpreters.destroy(interp)


def in_subinterpreter(code, name="sub", **args):
    """Runs PRELUDE + code in a new isolated interpreter, with its own copy of
    the host page, and returns what it passed to answer()."""
    run, destroy = new_interpreter()
    folder = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=WORKDIR))
    args.update(page=str(place_host_files(folder / "page")), answer=str(folder / "answer.json"))
    try:
        run(PRELUDE + code, {"args": json.dumps(args)})
    finally:
        destroy()
    return json.loads(Path(args["answer"]).read_text()), folder


def digest(*paths):
    return hashlib.sha256(b"".join(Path(p).read_bytes() for p in paths)).hexdigest()


def main_state():
    """What the main interpreter's modules hold, and whose wheel and table
    its engine calls."""
    calls = []
    spin, result_check = Oddsbook.spin_wheel, Rotamat.result_check
    Oddsbook.spin_wheel = lambda: calls.append("Oddsbook.spin_wheel") or 7
    Rotamat.result_check = lambda casino, table, position: calls.append("Rotamat.result_check") or 14
    try:
        answers = [Trekline.Trekline_Simulator(1, 100, 2, 50), Trekline.bet_on_dozen("c", "t", WIN)]
    finally:
        Oddsbook.spin_wheel, Rotamat.result_check = spin, result_check
    return {
        "modules": {name: id(sys.modules[name]) for name in MODULES},
        "names": {name: sorted(vars(sys.modules[name])) for name in ("Trekline", "Add_strategy_Trekline")},
        "sender_address": Trekline.sender_address,
        "installer": {name: getattr(Add_strategy_Trekline, name) for name in INSTALLER_VALUES},
        "page": digest(MAIN_PAGE / "index.html", MAIN_PAGE / "scripts.js"),
        "wheel": hashlib.sha256(repr(Oddsbook._rng.getstate()).encode()).hexdigest(),
        "calls": calls,
        "answers": answers,
    }


ESTIMATE = """
Oddsbook.seed(args["seed"])
percentage = Trekline.Trekline_Percentage(1, 100, 10, 50, True)
spins = []
Oddsbook.spin_wheel = lambda: spins.append(1) or 7
answer({"percentage": percentage, "simulated": Trekline.Trekline_Simulator(1, 100, 2, 50),
        "spins": len(spins)})
"""


@contextlib.contextmanager
def main_wheel_seeded(seed):
    """The main interpreter's own wheel seeded for a while, then back where
    it was: what the subinterpreters did to it stays visible."""
    state = Oddsbook._rng.getstate()
    Oddsbook.seed(seed)
    try:
        yield
    finally:
        Oddsbook._rng.setstate(state)


def case_estimate():
    sub, _ = in_subinterpreter(ESTIMATE, seed=SEED)
    with main_wheel_seeded(SEED):
        main = Trekline.Trekline_Percentage(1, 100, 10, 50, True)
    return {"main": main, "sub": sub}


def case_estimates_at_once():
    """Two subinterpreters and the main one estimate at the same time, each
    under its own GIL."""
    answers, errors = {}, []

    def estimate(name):
        try:
            answers[name], _ = in_subinterpreter(ESTIMATE, name, seed=SEED)
        except BaseException as e:  # reported below
            errors.append(f"{name}: {e!r}")

    threads = [threading.Thread(target=estimate, args=(name,)) for name in ("first", "second")]
    for thread in threads:
        thread.start()
    with main_wheel_seeded(SEED):
        main = Trekline.Trekline_Percentage(1, 100, 10, 50, True)
    for thread in threads:
        thread.join()
    assert not errors, errors
    return {"main": main, "sub": answers}


SESSION = SCRIPTED_CLOCK + """
Oddsbook.seed(args["seed"])
Rotamat.configure(history=[8, 30, 19], out_dir=args["records"], seed=args["seed"])
Trekline.sender_address = "sub@example.org"
Trekline.Trekline_Strategy("Casino", "Table", "EUR", 1, 100, 10, 50,
                           [5, "Follow the winning dozen", "Normal"], "player@example.org", "v", False)
answer(Rotamat.table_state.history)
"""


def records(folder):
    """The last session row without its date, and the report's sender."""
    row = (folder / "sessions.csv").read_text().splitlines()[-1].split(",")[1:]
    sender = next(line for line in (folder / "report.eml").read_text().splitlines()
                  if line.startswith("From: "))
    return {"row": row, "from": sender}


def case_session():
    sub_history, _ = in_subinterpreter(SESSION, seed=SEED, records=str(WORKDIR / "sub-records"))
    sub = records(WORKDIR / "sub-records")
    # The same session in the main interpreter, after the subinterpreter's.
    exec(SCRIPTED_CLOCK, {})
    table = Rotamat.table_state
    with main_wheel_seeded(SEED):
        Rotamat.configure(history=[8, 30, 19], out_dir=WORKDIR / "main-records", seed=SEED)
        Trekline.Trekline_Strategy("Casino", "Table", "EUR", 1, 100, 10, 50, [5, WIN, "Normal"],
                                   "player@example.org", "v", False)
    main = records(WORKDIR / "main-records")
    main_history, Rotamat.table_state = Rotamat.table_state.history, table
    return {"main": dict(main, history=main_history), "sub": dict(sub, history=sub_history)}


INSTALLER = """
import contextlib, io
printed = io.StringIO()
with contextlib.redirect_stdout(printed):  # this interpreter's sys.stdout
    Add_strategy_Trekline.add_code_after_line(Add_strategy_Trekline.file_path_js, "\\n// again\\n",
                                              "toggleTreklineOptions();")
    Add_strategy_Trekline.add_code_after_line(Add_strategy_Trekline.file_path_js, "// never\\n",
                                              "no such line")
answer({"printed": printed.getvalue(),
        "installer": {name: getattr(Add_strategy_Trekline, name)
                      for name in ("base_path", "file_path_html", "file_path_js")}})
"""


def case_installer():
    sub, folder = in_subinterpreter(INSTALLER)
    page = folder / "page"
    sub.update(page=str(page), files=digest(page / "index.html", page / "scripts.js"))
    # The same calls on a copy of the main interpreter's patched page.
    again = place_host_files(WORKDIR / "main-again", (MAIN_PAGE / "index.html").read_text(),
                             (MAIN_PAGE / "scripts.js").read_text())
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        Add_strategy_Trekline.add_code_after_line(str(again / "scripts.js"), "\n// again\n",
                                                  "toggleTreklineOptions();")
        Add_strategy_Trekline.add_code_after_line(str(again / "scripts.js"), "// never\n",
                                                  "no such line")
    main = {"printed": printed.getvalue(), "files": digest(again / "index.html", again / "scripts.js"),
            "installer": {name: getattr(Add_strategy_Trekline, name) for name in INSTALLER_VALUES},
            "page": str(MAIN_PAGE)}
    return {"main": main, "sub": sub}


CASES = {"estimate": case_estimate, "estimates at once": case_estimates_at_once,
         "session": case_session, "installer": case_installer}

if __name__ == "__main__":
    Oddsbook.seed(7)
    Trekline.sender_address = "main@example.org"
    before = main_state()
    seen = CASES[sys.argv[1]]()
    after = main_state()
    print(json.dumps({"before": before, "after": after, "case": seen}))
