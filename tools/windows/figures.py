"""Prints every operation's result on fixed arguments and seeds, one line
each, so that two interpreters (Linux and Windows, 3.12 and 3.13) can be
compared byte for byte. Floats are printed by repr, which tells every bit.

    python tools/windows/figures.py
"""
import hashlib
import importlib.machinery
import importlib.util
import io
import json
import os
import random
import shutil
import sys
import tempfile
import threading
from contextlib import redirect_stdout
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / p) for p in ("host", "demo", "tests/support")]

import pytest  # noqa: E402  (its MonkeyPatch serves the scripted host)

import Oddsbook  # noqa: E402
import Rotamat  # noqa: E402
import Trekline  # noqa: E402
from scripted_host import ScriptedHost  # noqa: E402

WIN = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"
CASINO, TABLE, CURRENCY = "casino-1", "table-7", "EUR"


def show(name, compute):
    try:
        value = compute()
    except Exception as e:  # the failure is a figure too
        value = f"{type(e).__name__}: {e}"
    print(f"{name}: {value!r}", flush=True)


def seeded(seed, compute):
    def run():
        Oddsbook.seed(seed)
        return compute()
    return run


def engine_figures():
    show("dozen", lambda: [Trekline.dozen(n) for n in (0, 1, 12, 13, 24, 25, 36, 37)])
    show("round2", lambda: [Trekline._round2(x) for x in (0.125, 2.675, 1.005, -0.005, 1e15 + 0.3)])
    for seed in (1, 7, 2024):
        show(f"simulator seed {seed}", seeded(seed, lambda: [
            Trekline.Trekline_Simulator(*a) for a in ((1, 100, 10, 50), (0.1, 20.1, 1.1, 5.3))]))
        show(f"percentage seed {seed}", seeded(seed, lambda: Trekline.Trekline_Percentage(
            0.5, 100, 20, 60, True)))
    show("optimal base unit seed 3", seeded(3, lambda: Trekline.Trekline_Optimal_Base_Unit(
        CASINO, TABLE, CURRENCY, 100, 20, 60)))
    for args in ((1, 100, 10, 50), (0.1, 20.1, 1.1, 5.3), (0.01, 200, 100, 100)):
        show(f"exact chain {args}", lambda: Trekline._exact_chain_size(*args))
        show(f"exact {args}", lambda: Trekline.Trekline_Exact_Percentage(*args))
    show("exact p=0.5", lambda: Trekline.Trekline_Exact_Percentage(1, 100, 10, 50, 0.5))
    show("exact optimal base unit", lambda: Trekline.Trekline_Exact_Optimal_Base_Unit(
        CASINO, TABLE, CURRENCY, 100, 20, 60))
    for settings in ([5, WIN, "Normal"], [10, SECOND, "Agressive"]):
        show(f"session odds {settings}", lambda: Trekline.Trekline_Session_Odds(
            CASINO, TABLE, 1, 1000, 200, 500, settings))
        show(f"session chain {settings}", lambda: Trekline._session_chain_size(
            CASINO, TABLE, 1, 1000, 200, 500, settings))
    show("session optimal base unit", lambda: Trekline.Trekline_Session_Optimal_Base_Unit(
        CASINO, TABLE, CURRENCY, 100, 20, 60, [5, WIN, "Normal"]))
    show("bankroll odds", lambda: Trekline.Trekline_Bankroll_Odds(
        CASINO, TABLE, 0.5, 100.25, 7.5, 30, [5, WIN, "Normal"], bankroll=120, sessions=12,
        target=40))
    show("bankroll needed", lambda: Trekline.Trekline_Bankroll_Needed(
        CASINO, TABLE, 1, 100, 20, 60, [10, SECOND, "Agressive"], sessions=30, ruin=2.5))
    show("refused amount", lambda: Trekline.Trekline_Exact_Percentage(1, 100, float("nan"), 50))


def threads_figures():
    cases = [(0.01, 100, 50, 100), (0.02, 300, 100, 300), (0.05, 500, 100, 500), (0.1, 20.1, 1.1, 5.3)]
    results = [None] * len(cases)

    def solve(i):
        results[i] = Trekline.Trekline_Exact_Percentage(*cases[i])

    threads = [threading.Thread(target=solve, args=(i,)) for i in range(len(cases))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    show("4 threads at once", lambda: results)
    show("the same one by one", lambda: [Trekline.Trekline_Exact_Percentage(*c) for c in cases])


def live_session(scratch, name, number, live, passes, history):
    host = ScriptedHost(passes, history=history)
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("APPDATA", str(scratch))
        host.install(mp)
        printed = io.StringIO()

        def play():
            with redirect_stdout(printed):
                return Trekline.Trekline_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 6, 50, number,
                                                  "to@example.org", "v3", live)
        show(f"live {name}", play)
    for entry in host.log:
        if entry[0] == "save_data":  # its first field is today's date
            entry = (entry[0], (["<date>"] + list(entry[1][0])[1:],))
        print(f"  {entry!r}")
    print(f"  printed {printed.getvalue()!r}")


def sessions_figures(scratch):
    rng = random.Random(11)
    passes = [(True, rng.randint(0, 36)) for _ in range(60)]
    live_session(scratch, "settings given", [5, WIN, "Normal"], False, passes, (3, 3, 20))
    folder = scratch / "Quorvex_Roulette"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "form_data.txt").write_text(json.dumps({
        "option_menu_trekline_rounds": "10", "option_menu_trekline_betting": SECOND,
        "option_menu_mode": "Agressive"}), encoding="utf-8")
    live_session(scratch, "settings from the form file", 0, False, passes, (3, 20, 3))
    live_session(scratch, "live graph", [5, WIN, "Normal"], True, passes, (3, 3, 20))


PAGE = (ROOT / "host" / "page" / "index.html").read_text(encoding="utf-8")
SCRIPT = (ROOT / "host" / "page" / "scripts.js").read_text(encoding="utf-8")


def installer_figures(scratch):
    # The locale of a Western Windows host on both sides: a page that says
    # nothing of its encoding and is not UTF-8 is read in it.
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr("locale.getpreferredencoding", lambda do_setlocale=True: "cp1252")
        installer_pages(scratch)


def installer_pages(scratch):
    # Found, not imported: importing it runs the installer beside it.
    built = Path(importlib.util.find_spec("Add_strategy_Trekline").origin)
    pages = {
        "LF": (PAGE.encode("utf-8"), SCRIPT.encode("utf-8")),
        "CRLF": (PAGE.replace("\n", "\r\n").encode("utf-8"), SCRIPT.replace("\n", "\r\n").encode("utf-8")),
        "UTF-8 Cyrillic": (PAGE.replace("<title>", "<title>Рулетка ").encode("utf-8"),
                           ("// Рулетка\n" + SCRIPT).encode("utf-8")),
        "BOM": (b"\xef\xbb\xbf" + PAGE.encode("utf-8"), b"\xef\xbb\xbf" + SCRIPT.encode("utf-8")),
        "cp1252": (PAGE.replace('<meta charset="utf-8">', '<meta charset="windows-1252">')
                   .replace("<title>", "<title>Caf\u00e9 ").encode("cp1252"),
                   ("// Caf\u00e9\r\n" + SCRIPT.replace("\n", "\r\n")).encode("cp1252")),
    }
    for n, (name, (page, script)) in enumerate(pages.items()):
        folder = scratch / f"installer-{n}"
        folder.mkdir()
        copy = folder / built.name
        shutil.copyfile(built, copy)
        (folder / "index.html").write_bytes(page)
        (folder / "scripts.js").write_bytes(script)
        printed = io.StringIO()
        loader = importlib.machinery.ExtensionFileLoader("Add_strategy_Trekline", str(copy))
        spec = importlib.util.spec_from_file_location("Add_strategy_Trekline", copy, loader=loader)
        with redirect_stdout(printed):
            loader.exec_module(importlib.util.module_from_spec(spec))
        digests = [hashlib.sha256((folder / f).read_bytes()).hexdigest()[:16]
                   for f in ("index.html", "scripts.js")]
        show(f"installer {name}", lambda: (digests, printed.getvalue()))


def main():
    engine_figures()
    threads_figures()
    # A loaded module cannot be removed on Windows: its copy stays behind.
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as scratch:
        sessions_figures(Path(scratch))
        installer_figures(Path(scratch))


if __name__ == "__main__":
    main()
