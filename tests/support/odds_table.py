"""A scripted table for the session's odds: max_bets (and get_base_units
when the test gives candidates) logging their calls, every other host
operation failing the test."""
import Rotamat

PLAYING = ("can_I_bet", "bet_time_closed", "result_check", "find_best_combination",
           "save_data", "send_email", "is_light")


class OddsTable:
    def __init__(self, monkeypatch, limits=(1, 2, 3, 4, 1000, 500), units=None):
        self.limits, self.units, self.calls = list(limits), units, []
        for name in PLAYING + (("get_base_units",) if units is None else ()):
            monkeypatch.setattr(Rotamat, name, self.forbidden(name))
        monkeypatch.setattr(Rotamat, "max_bets", self.max_bets)
        if units is not None:
            monkeypatch.setattr(Rotamat, "get_base_units", self.get_base_units)

    @staticmethod
    def forbidden(name):
        def op(*args):
            raise AssertionError(f"the odds called {name}")
        return op

    def max_bets(self, *args):
        self.calls.append(("max_bets", args))
        return self.limits

    def get_base_units(self, *args):
        self.calls.append(("get_base_units", args))
        return self.units
