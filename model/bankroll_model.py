"""A plain-Python model of a series of sessions from one bankroll, in exact
rationals.

Written from the rules of the series, not from the engine's array: each
series is followed by its net and its state (still playing, ruined,
reached). Before each session a series still playing whose bankroll
(bankroll + net) is below the loss limit is ruined; after each session
one whose net is the target or more has reached it; the others go on.
One session's nets and chances come from session_chain_model, whose
chances are exact; money is exact too: an int as it is, a float as the
decimal it is written as (20.3 is 203/10), and a float session's nets
taken to the cent.
"""
from fractions import Fraction

import session_chain_model

POINTS = (Fraction(5, 100), Fraction(25, 100), Fraction(50, 100), Fraction(75, 100),
          Fraction(95, 100))


def exact_money(x):
    """An amount as the decimal it is written as."""
    return Fraction(x) if isinstance(x, int) else Fraction(repr(float(x)))


def session_nets(base_unit, initial_balance, goal, max_loss, settings, limits,
                 win_probability=12 / 37):
    """({net: chance} of one session, its expected stake, whether its money is int)."""
    d = session_chain_model.session_distribution(base_unit, initial_balance, goal, max_loss,
                                                 settings, limits, win_probability)
    staked = session_chain_model.session_odds(base_unit, initial_balance, goal, max_loss,
                                              settings, limits, win_probability)["staked"]
    int_session = isinstance(base_unit, int) and isinstance(initial_balance, int)
    nets = {}
    for (_, net), chance in d["final"].items():
        net = Fraction(net) if int_session else Fraction(round(net * 100), 100)
        nets[net] = nets.get(net, 0) + chance
    return nets, staked, int_session


def point(distribution, q):
    """The smallest net whose cumulative chance is q or more."""
    total = 0
    for net in sorted(distribution):
        total += distribution[net]
        if total >= q:
            return net
    return max(distribution)


def series(nets, bankroll, max_loss, sessions, target=None, staked=0):
    """The series' odds from one session's {net: chance}: {"ruined",
    "reached", "played_out", "sessions", "net", "staked"} as Fractions
    (chances from 0 to 1), "final" {net: chance}, and "by_session", for
    each session (ruined by then, reached by then, (5, 25, 50, 75, 95 %
    points of the net))."""
    bankroll, max_loss = exact_money(bankroll), exact_money(max_loss)
    target = None if target is None else exact_money(target)
    playing, ended = {Fraction(0): Fraction(1)}, {}
    ruined = reached = played = Fraction(0)
    by_session = []
    for _ in range(sessions):
        for net in [n for n in playing if bankroll + n < max_loss]:
            chance = playing.pop(net)
            ruined += chance
            ended[net] = ended.get(net, 0) + chance
        played += sum(playing.values())
        after = {}
        for net, chance in playing.items():
            for step, p in nets.items():
                after[net + step] = after.get(net + step, 0) + chance * p
        playing = after
        if target is not None:
            for net in [n for n in playing if n >= target]:
                chance = playing.pop(net)
                reached += chance
                ended[net] = ended.get(net, 0) + chance
        everything = dict(ended)
        for net, chance in playing.items():
            everything[net] = everything.get(net, 0) + chance
        by_session.append((ruined, reached, tuple(point(everything, q) for q in POINTS)))
    final = dict(ended)
    for net, chance in playing.items():
        final[net] = final.get(net, 0) + chance
    final = {net: c for net, c in final.items() if c}
    return {"ruined": ruined, "reached": reached, "played_out": sum(playing.values()),
            "sessions": played, "net": sum(n * c for n, c in final.items()),
            "staked": played * staked, "final": final, "by_session": by_session}
