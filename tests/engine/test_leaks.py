"""Calling an operation thousands of times on the same objects leaves their
reference counts and the process's memory where they were, on success and
on failure alike."""
import gc
import sys
import tracemalloc
from pathlib import Path

import pytest

import itertools

import Oddsbook
import Rotamat
import Trekline
from hostile import Boom, RaisingCompare
from scripted_host import ScriptedHost

WIN = "Follow the winning dozen"


def _working_set_bytes():
    """The process's resident memory on Windows: psapi's working set."""
    import ctypes
    from ctypes import wintypes

    class Counters(ctypes.Structure):
        _fields_ = [("cb", wintypes.DWORD), ("PageFaultCount", wintypes.DWORD)] + [
            (name, ctypes.c_size_t) for name in (
                "PeakWorkingSetSize", "WorkingSetSize", "QuotaPeakPagedPoolUsage",
                "QuotaPagedPoolUsage", "QuotaPeakNonPagedPoolUsage", "QuotaNonPagedPoolUsage",
                "PagefileUsage", "PeakPagefileUsage")]

    counters = Counters(cb=ctypes.sizeof(Counters))
    psapi = ctypes.WinDLL("psapi")
    kernel32 = ctypes.WinDLL("kernel32")
    kernel32.GetCurrentProcess.restype = wintypes.HANDLE
    psapi.GetProcessMemoryInfo.argtypes = [wintypes.HANDLE, ctypes.POINTER(Counters), wintypes.DWORD]
    if not psapi.GetProcessMemoryInfo(kernel32.GetCurrentProcess(), ctypes.byref(counters),
                                      counters.cb):
        return None
    return counters.WorkingSetSize


def rss_bytes():
    if sys.platform == "win32":
        return _working_set_bytes()
    statm = Path("/proc/self/statm")
    if not statm.exists():
        return None
    import os
    return int(statm.read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def assert_flat(call, watched, n=4000):
    """call() n times; the watched objects' refcounts and memory stay put.

    Caches of the interpreter and of pytest still settle during the first
    rounds, at times for more than two, so memory is judged on the calmest
    of five rounds: a leak of even one float per call shows in every round.
    """
    for _ in range(max(1, n // 4)):
        call()
    gc.collect()
    refs = [sys.getrefcount(o) for o in watched]
    objects, process = [], []
    tracemalloc.start()
    for _ in range(5):
        start, rss = tracemalloc.get_traced_memory()[0], rss_bytes()
        for _ in range(n):
            call()
        gc.collect()
        objects.append(tracemalloc.get_traced_memory()[0] - start)
        if rss is not None:
            process.append(rss_bytes() - rss)
    tracemalloc.stop()
    assert [sys.getrefcount(o) for o in watched] == refs
    # Under a float (24 bytes) a call: what the interpreter's own caches
    # still take in a round (9.4 KB once in a thousand calls, under Wine)
    # stays below it.
    assert min(objects) < max(8 * 1024, 16 * n), f"Python objects kept per round: {objects}"
    if process:
        assert min(process) < 2 * 1024 * 1024, f"process memory grown per round: {process}"


def swallow(fn, *args, **kwargs):
    def call():
        try:
            fn(*args, **kwargs)
        except Exception:
            pass
    return call


@pytest.fixture
def form(tmp_path):
    path = tmp_path / "form_data.txt"
    path.write_text('{"option_menu_trekline_rounds": "5", "option_menu_mode": "Normal"}')
    bad = tmp_path / "bad.txt"
    bad.write_text("{")
    return str(path), str(bad)


def test_dozen_and_form_operations(form):
    good, bad = form
    big, nan, text, hostile = 10**30, float("nan"), "seven", RaisingCompare()
    data = {"option_menu_trekline_rounds": big}
    assert_flat(lambda: [Trekline.dozen(v) for v in (7, 24.0, big, nan, text)], [big, nan, text])
    assert_flat(swallow(Trekline.dozen, hostile), [hostile])
    assert_flat(lambda: Trekline.process_data(data), [data, big])
    assert_flat(swallow(Trekline.process_data, [text]), [text])
    assert_flat(lambda: Trekline.read_data_from_file(good), [good], n=1000)
    assert_flat(swallow(Trekline.read_data_from_file, bad), [bad], n=1000)


def test_bet_on_dozen(monkeypatch):
    casino, table = object(), ["t"]
    answers = {1: 0, 2: 0, 3: 30}
    monkeypatch.setattr(Rotamat, "result_check", lambda c, t, p: answers[p])
    assert_flat(lambda: Trekline.bet_on_dozen(casino, table, WIN), [casino, table])

    def fails(c, t, p):
        raise Boom("no table")
    monkeypatch.setattr(Rotamat, "result_check", fails)
    assert_flat(swallow(Trekline.bet_on_dozen, casino, table, WIN), [casino, table])


@pytest.mark.parametrize("failing", [None, "find_best_combination", "send_email"])
def test_session(monkeypatch, failing):
    casino, table, currency, version = object(), object(), object(), object()
    base_unit, balance, goal = 1.5, 100.25, 2.0
    settings = [5, WIN, "Normal"]
    watched = [casino, table, currency, version, base_unit, balance, goal, settings]

    def session():
        host = ScriptedHost([(True, 14)], history=(3, 3, 20))
        if failing:
            host.hooks[failing] = lambda *a: (_ for _ in ()).throw(Boom(failing))
        with monkeypatch.context() as m:
            host.install(m)
            try:
                Trekline.Trekline_Strategy(casino, table, currency, base_unit, balance, goal, 50,
                                           settings, "to", version, True)
            except Boom:
                pass
    assert_flat(session, watched, n=1000)


def test_estimates(monkeypatch):
    wheel = itertools.cycle([3, 17, 0, 30, 12, 25, 36, 1]).__next__
    monkeypatch.setattr(Oddsbook, "spin_wheel", wheel)
    base_unit, balance, goal, loss = 0.5, 100.25, 7.5, 30
    watched = [base_unit, balance, goal, loss]
    assert_flat(lambda: Trekline.Trekline_Simulator(base_unit, balance, goal, loss), watched)
    assert_flat(swallow(Trekline.Trekline_Simulator, 0.001, balance, goal, loss), watched)
    assert_flat(lambda: Trekline.Trekline_Percentage(base_unit, balance, goal, loss, True),
                watched, n=8)
    units = [0.5, 1, 200]
    monkeypatch.setattr(Rotamat, "get_base_units", lambda c, t, cur: units)
    casino = object()
    assert_flat(lambda: Trekline.Trekline_Optimal_Base_Unit(casino, "t", "EUR", balance, goal, loss),
                watched + units + [casino], n=3)

    def fails():
        raise Boom("wheel broke")
    monkeypatch.setattr(Oddsbook, "spin_wheel", fails)
    assert_flat(swallow(Trekline.Trekline_Percentage, base_unit, balance, goal, loss, True),
                watched, n=500)


def test_exact_odds(monkeypatch):
    base_unit, balance, goal, loss, win = 0.5, 100.25, 7.5, 30, 0.4
    watched = [base_unit, balance, goal, loss, win]
    exact = Trekline.Trekline_Exact_Percentage
    assert_flat(lambda: exact(base_unit, balance, goal, loss, win), watched, n=1000)
    assert_flat(swallow(exact, base_unit, balance, goal, loss, 1.5), watched)
    units = [0.5, 1, 200]
    casino = object()
    monkeypatch.setattr(Rotamat, "get_base_units", lambda c, t, cur: units)
    search = Trekline.Trekline_Exact_Optimal_Base_Unit
    watched += units + [casino]
    assert_flat(lambda: search(casino, "t", "EUR", balance, goal, loss), watched, n=500)
    monkeypatch.setattr(Trekline, "exact_state_limit", 10)  # every chain over it
    assert_flat(swallow(search, casino, "t", "EUR", balance, goal, loss), watched, n=500)


def test_session_odds(monkeypatch):
    base_unit, balance, goal, loss, win = 0.5, 100.25, 7.5, 30, 0.4
    settings = [5, WIN, "Agressive"]
    table_limits = [1, 2, 3, 4, 40.5, 20]
    casino = object()
    monkeypatch.setattr(Rotamat, "max_bets", lambda c, t: table_limits)
    watched = [base_unit, balance, goal, loss, win, settings, casino] + table_limits
    odds = Trekline.Trekline_Session_Odds
    assert_flat(lambda: odds(casino, "t", base_unit, balance, goal, loss, settings, win), watched,
                n=1000)
    assert_flat(swallow(odds, casino, "t", base_unit, balance, goal, loss, settings, 1.5), watched)
    assert_flat(swallow(odds, casino, "t", base_unit, balance, goal, loss, [0, WIN, ""], win), watched)
    units = [0.5, 1, 200]
    monkeypatch.setattr(Rotamat, "get_base_units", lambda c, t, cur: units)
    search = Trekline.Trekline_Session_Optimal_Base_Unit
    watched += units
    assert_flat(lambda: search(casino, "t", "EUR", balance, goal, loss, settings), watched, n=500)
    monkeypatch.setattr(Trekline, "exact_state_limit", 10)  # every chain over it
    assert_flat(swallow(search, casino, "t", "EUR", balance, goal, loss, settings), watched, n=500)


def test_session_distribution_and_played(monkeypatch):
    base_unit, balance, goal, loss, win = 0.5, 100.25, 7.5, 30, 0.4
    settings = [5, WIN, "Agressive"]
    table_limits = [1, 2, 3, 4, 40.5, 20]
    played = [False, True, 0, 1.0]
    casino = object()
    monkeypatch.setattr(Rotamat, "max_bets", lambda c, t: table_limits)
    watched = [base_unit, balance, goal, loss, win, settings, casino, played] + table_limits + played
    dist = Trekline.Trekline_Session_Distribution
    odds = Trekline.Trekline_Session_Odds
    assert_flat(lambda: dist(casino, "t", base_unit, balance, goal, loss, settings, win, played=played),
                watched, n=400)
    assert_flat(lambda: odds(casino, "t", base_unit, balance, goal, loss, settings, win, played=played),
                watched, n=1000)
    past = [True] * 40  # the goal is reached well before
    watched.append(past)
    assert_flat(swallow(dist, casino, "t", base_unit, balance, goal, loss, settings, win, played=past),
                watched)
    assert_flat(swallow(odds, casino, "t", base_unit, balance, goal, loss, settings, win, played="TF"),
                watched)
    monkeypatch.setattr(Trekline, "exact_state_limit", 10)  # every chain over it
    assert_flat(swallow(dist, casino, "t", base_unit, balance, goal, loss, settings, win), watched, n=500)


def test_bankroll_series_and_needed(monkeypatch):
    base_unit, balance, goal, loss, win = 0.5, 100.25, 7.5, 30, 0.4
    bankroll, target = 95.5, 40.25
    settings = [5, WIN, "Agressive"]
    table_limits = [1, 2, 3, 4, 40.5, 20]
    casino = object()
    monkeypatch.setattr(Rotamat, "max_bets", lambda c, t: table_limits)
    watched = [base_unit, balance, goal, loss, win, settings, casino, bankroll, target] + table_limits
    series = Trekline.Trekline_Bankroll_Odds
    needed = Trekline.Trekline_Bankroll_Needed
    assert_flat(lambda: series(casino, "t", base_unit, balance, goal, loss, settings, win,
                               bankroll=bankroll, sessions=6, target=target), watched, n=200)
    assert_flat(lambda: needed(casino, "t", base_unit, balance, goal, loss, settings, win,
                               sessions=6, target=target), watched, n=100)
    assert_flat(swallow(series, casino, "t", base_unit, balance, goal, loss, settings, win,
                        bankroll=-bankroll, sessions=6), watched)
    monkeypatch.setattr(Trekline, "exact_state_limit", 10)  # every chain over it
    assert_flat(swallow(needed, casino, "t", base_unit, balance, goal, loss, settings, win,
                        sessions=6), watched, n=500)
