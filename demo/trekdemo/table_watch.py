"""The watch of the host's table: what the engine asks of it, spin by spin."""
from __future__ import annotations

import contextlib
import threading

import story
from trekdemo.status import working


class TableWatch:
    """Follows what the engine asks of the host, as one of the table's and
    the graph's watchers: hands each settled spin to on_spin, keeps the
    session's record, and shows a live status while the host draws the
    balance picture (before_the_picture is called first). rotamat is the
    host's table module, whose table tells a settled spin."""

    def __init__(self, on_spin, rotamat, before_the_picture=None):
        self.on_spin = on_spin
        self.rotamat = rotamat
        self.before_the_picture = before_the_picture
        self.stake = self.dozen = self.before = None
        self.spins = 0
        self.table = False  # the session got past its options
        self.record = self.limits = None
        self.curve = []  # the spins, then the balances, as the host saved them
        self.stakes = []  # every stake asked, in order
        self.seen = {"max_bets": self._limits, "find_best_combination": self._stake,
                     "click_at_base_unit": self._chip, "click_on_twelve": self._dozen,
                     "result_check": self._result, "save_balance": self._curve,
                     "save_data": self._record}
        self.plot = None  # the host's live graph, with the curve so far
        self.last = None  # the latest spin settled

    def __call__(self, name, args, result):
        self.seen[name](args, result)

    def graph_made(self, plot):
        self.plot = plot

    @contextlib.contextmanager
    def drawing(self):
        if self.before_the_picture is not None:
            self.before_the_picture()  # no status: the spins still to show are shown meanwhile
        with working("the host draws the balance picture"):
            yield

    def _limits(self, args, result):
        if threading.current_thread() is not threading.main_thread():
            return  # the page's question for the odds, not the session
        self.table = True
        self.limits = list(result)

    def _stake(self, args, result):
        self.stake = args[3]
        self.stakes.append(args[3])

    def _chip(self, args, result):
        self.before = args[4]

    def _dozen(self, args, result):
        self.dozen = args[2]

    def _result(self, args, result):
        if args[2] != 1 or self.stake is None or self.rotamat.table_state.phase != "settled":
            return
        self.spins += 1
        stake, dozen = self.stake, self.dozen
        won = dozen == (result - 1) // 12 + 1 if 1 <= result <= 36 else False
        after = round(self.before - stake + (3 * stake if won else 0), 2)
        self.last = {"spin": self.spins, "stake": stake, "dozen": dozen, "result": result,
                     "won": won, "balance": after}
        self.on_spin(dict(self.last))
        self.stake = None

    def _curve(self, args, result):
        self.curve.append(list(args[0]))

    def _record(self, args, result):
        self.record = list(args[0])


def spin_line(s):
    chance = s.get("won_chance")
    return (f"spin {s['spin']:4d}  stake {s['stake']:8.2f} on dozen {s['dozen']}  "
            f"result {s['result']:2d}  {'won ' if s['won'] else 'lost'}  "
            f"balance {s['balance']:9.2f}" +
            ("" if chance is None else f"  chance of Won {chance:6.2f}%"))


def told(watch, base_unit, balance, goal, max_loss, settings):
    """Why the session stopped, from the curve, the stakes asked and the limits."""
    spins, balances = watch.curve[0], watch.curve[1]
    return story.replay(spins, balances, watch.stakes + [0], initial_balance=balance,
                        base_unit=base_unit, goal=goal, max_loss=max_loss, rounds=settings[0],
                        mode=settings[2], limits=watch.limits)
