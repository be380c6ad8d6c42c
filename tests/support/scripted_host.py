"""A scripted host for the live session: every call the engine makes on the
host, the graph, the clock and the sleeps lands in one log, in order.

The table follows a script of passes. Each pass is (stake, result): whether
``can_I_bet`` is true at the start of the pass, and the winning number read in
that pass (None: ``bet_time_closed`` answers false). Passes end at the
engine's 1-second pause; a session that outlives its script fails loudly
instead of spinning forever.
"""
from __future__ import annotations

import Rotamat
import Trace_Plot


# The base unit searches' three fit tests, in their order: what a candidate
# answers (taken by truth value), which amounts it was compared with, and
# whether it was then rated.
FIT_TEST_CASES = [
    ([False], ["goal"], False),
    ([True, False], ["goal", "balance"], False),
    ([True, True, False], ["goal", "balance", "loss"], False),
    ([True, True, True], ["goal", "balance", "loss"], True),
    ([1, "yes", [0]], ["goal", "balance", "loss"], True),
    ([True, 0], ["goal", "balance"], False),
]


class FitCandidate(float):
    """A base unit of 1.0 that records the fit tests and answers them from a
    list, for the searches that read candidates as floats."""

    def __new__(cls, log, answers):
        self = super().__new__(cls, 1.0)
        self.log, self.answers = log, list(answers)
        return self

    def __le__(self, other):
        self.log.append(other)
        return self.answers.pop(0)


class ScriptExhausted(Exception):
    pass


class FakeGraph:
    def __init__(self, host, *args):
        self.host = host
        host.log.append(("TracePlot", args))

    def update_graph(self, *args):
        self.host.log.append(("update_graph", tuple(list(a) if isinstance(a, list) else a
                                                     for a in args)))

    def keep_alive(self):
        self.host.log.append(("keep_alive", ()))

    def run(self):
        self.host.log.append(("run", ()))


class ScriptedHost:
    def __init__(self, passes, *, history=(5, 5, 5), limits=(1, 2, 3, 4, 1000, 500),
                 light=0, combination=None):
        self.passes = list(passes)
        self.history = list(history)
        self.limits = list(limits)
        self.light = light
        self.combination = combination or (lambda amount: {amount: 1})
        self.log = []
        self.clock = 1000.0
        self.index = 0      # current pass
        self.phase = "start"
        self.hooks = {}     # name -> callable run before answering

    # -- helpers for tests --
    def names(self):
        return [entry[0] for entry in self.log]

    def calls(self, name):
        return [entry[1] for entry in self.log if entry[0] == name]

    def stakes(self):
        return [args[3] for args in self.calls("find_best_combination")]

    def install(self, monkeypatch):
        ops = ["result_check", "can_I_bet", "bet_time_closed", "is_light", "mute",
               "speak_message", "max_bets", "find_best_combination", "click_at_base_unit",
               "click_on_twelve", "format_time", "save_balance", "save_data", "send_email"]
        for op in ops:
            monkeypatch.setattr(Rotamat, op, self._recorder(op, getattr(self, "_" + op)))
        monkeypatch.setattr(Trace_Plot, "TracePlot", lambda *a: FakeGraph(self, *a))
        monkeypatch.setattr("time.sleep", self._sleep)
        monkeypatch.setattr("time.time", lambda: self.clock)
        return self

    def _recorder(self, name, fn):
        def op(*args, **kwargs):
            entry = (name, args) if not kwargs else (name, args, kwargs)
            self.log.append(entry)
            if name in self.hooks:
                self.hooks[name](*args)
            return fn(*args, **kwargs)
        return op

    def _sleep(self, seconds):
        self.log.append(("sleep", (seconds,)))
        self.clock += seconds
        if seconds == 1:
            self.index += 1
            self.phase = "start"

    def _pass(self):
        if self.index >= len(self.passes):
            raise ScriptExhausted(f"the session outlived its {len(self.passes)} passes")
        return self.passes[self.index]

    # -- the table --
    def _can_I_bet(self, casino, table):
        if self.phase == "closed":
            return True
        stake, _ = self._pass()
        self.phase = "bet"
        return stake

    def _bet_time_closed(self, casino, table):
        _, result = self._pass()
        if result is None:
            return False
        self.history.append(result)
        self.phase = "closed"
        return True

    def _result_check(self, casino, table, position):
        return self.history[-position]

    def _is_light(self, casino, table):
        if self.light:
            self.light -= 1
            return True
        return False

    def _mute(self, casino, table):
        return None

    def _speak_message(self):
        return None

    def _max_bets(self, casino, table):
        return list(self.limits)

    def _find_best_combination(self, casino, table, currency, amount, version):
        return self.combination(amount)

    def _click_at_base_unit(self, *args):
        return None

    def _click_on_twelve(self, *args):
        return None

    def _format_time(self, seconds):
        return f"{seconds}s"

    def _save_balance(self, values):
        return None

    def _save_data(self, record):
        return None

    def _send_email(self, *args, from_addr):
        return None
