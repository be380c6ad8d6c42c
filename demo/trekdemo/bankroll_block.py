"""Over many sessions: the session as played, again and again from one
bankroll, in a player's words, as a picture and for --json.

Kept apart from demo.py, which only asks for its options, its block and its
picture; it knows nothing of the demo's other figures.
"""
from __future__ import annotations

import argparse
import contextlib
import math

import story

SESSIONS = 30  # a month of nights
BANKROLL_TIMES = 5  # the bankroll, unless given: this many loss limits
RUIN = 1.0  # percent: the chance of ruin the bankroll needed keeps under
MOST_SESSIONS = 100_000  # the engine's own bound

WRITTEN = {"bankroll.png": "the bankroll over many sessions, and its chance of ruin",
           "bankroll.svg": "the bankroll over many sessions, and its chance of ruin"}

# How each option is named on the command line.
OPTION_NAMES = {"sessions": "--sessions", "bankroll": "--bankroll", "max_loss": "--max-loss"}


def add_options(parser):
    parser.add_argument("--sessions", type=int, default=SESSIONS,
                        help="sessions played one after another from the bankroll, for the "
                             "figures over many sessions")
    # SUPPRESS: the default follows the loss limit, which the help names.
    parser.add_argument("--bankroll", type=float, default=argparse.SUPPRESS,
                        help="money set aside for those sessions (default: "
                             f"{BANKROLL_TIMES} x --max-loss)")


def bankroll_for(given, max_loss):
    """The bankroll asked for, else BANKROLL_TIMES loss limits."""
    return amount(given) if given is not None else amount(round(BANKROLL_TIMES * max_loss, 2))


def refusal(sessions, bankroll, max_loss, largest, names=OPTION_NAMES):
    """Why the demo refuses these series options, as (key, words), or None.
    bankroll None: the default, which is always playable."""
    if not 1 <= sessions <= MOST_SESSIONS:
        return "sessions", (f"{names['sessions']} must be from 1 to {MOST_SESSIONS:,}, not "
                            f"{sessions}")
    if bankroll is None:
        return None
    if not math.isfinite(bankroll):
        return "bankroll", f"{names['bankroll']} must be a finite number, not {bankroll}"
    if not bankroll > 0:
        return "bankroll", f"{names['bankroll']} must be above 0, not {shown(bankroll)}"
    if bankroll > largest:
        return "bankroll", (f"{names['bankroll']} {shown(bankroll)} is beyond {largest:g}, "
                            "the largest amount the engine keeps to the cent")
    if round(bankroll, 2) != bankroll:
        return "bankroll", f"{names['bankroll']} {bankroll} is finer than a cent"
    if bankroll < max_loss:
        return "bankroll", (f"{names['bankroll']} {shown(bankroll)} is less than "
                            f"{names['max_loss']} {shown(max_loss)}: not even the first "
                            "session's loss limit would be covered")
    return None


def amount(x):
    return int(x) if float(x).is_integer() else x


def shown(x):
    return str(amount(x)) if math.isfinite(x) and abs(x) < 1e15 else f"{x:g}"


def money(x):
    """An amount as a player reads it, with thousands marked: 1,150."""
    return f"{story.money(x):,}"


def chance(pct):
    """A chance in percent that a small one does not read as none."""
    if pct == 0:
        return "0%"
    if pct < 0.005:
        return "under 0.01%"
    if pct > 99.995 and pct < 100:
        return "over 99.99%"
    return f"{pct:.2f}%"


def between(low, high, currency):
    """Two nets in words: "between 246 EUR down and 65 EUR up"."""
    def side(net):
        return "even" if net == 0 else f"{money(abs(net))} {currency} " + \
            ("down" if net < 0 else "up")
    return f"at {side(low)}" if low == high else f"between {side(low)} and {side(high)}"


UNSOLVED_SESSION = ("too many states for the session's exact distributions: no figures over "
                    "many sessions")


def solve(Trekline, amounts, sessions, bankroll, *, solved=True, working=None,
          is_state_cap=None, state_limit=None):
    """The series' figures for --json and the block: the engine's odds of
    `sessions` sessions from `bankroll` and the bankroll needed to keep the
    chance of ruin under RUIN percent, or the one line that says why not.
    amounts: the session's (casino, table, base unit, balance, goal, loss
    limit, settings); solved: whether the session's own distributions were
    (over the state limit the series, built on them, is not tried);
    state_limit: each solve's, None for the engine's own."""
    working = working or (lambda what: contextlib.nullcontext())
    is_state_cap = is_state_cap or (lambda e: isinstance(e, Trekline.StateLimitError))
    max_loss = amounts[5]
    found = {"sessions": sessions, "bankroll": bankroll, "ruin": RUIN, "odds": None,
             "needed": None, "unsolved": None, "needed_unsolved": None}
    if not solved:
        found["unsolved"] = UNSOLVED_SESSION
        return found
    if bankroll < max_loss:  # the page's loss limit over the command line's bankroll
        found["unsolved"] = (f"the bankroll {money(bankroll)} is less than the loss limit "
                             f"{money(max_loss)}: not even one session could start, no "
                             "figures over many sessions")
        return found
    try:
        with working(f"{sessions} sessions in a row: solving the series"):
            found["odds"] = Trekline.Trekline_Bankroll_Odds(*amounts, bankroll=bankroll,
                                                           sessions=sessions,
                                                           state_limit=state_limit)
    except ValueError as e:
        if not is_state_cap(e):
            raise
        found["unsolved"] = (f"{sessions} sessions in a row are more work than the engine's "
                             "state limit allows: no figures over many sessions")
        return found
    try:
        with working("the bankroll needed: searching"):
            found["needed"] = Trekline.Trekline_Bankroll_Needed(*amounts, sessions=sessions,
                                                               ruin=RUIN,
                                                               state_limit=state_limit)
    except ValueError as e:
        if not is_state_cap(e):
            raise
        found["needed_unsolved"] = ("the search for it is more work than the engine's state "
                                    "limit allows")
    return found


def lines(found, max_loss, currency):
    """The block, in money words; one line where the series is not solved."""
    sessions, bankroll = found["sessions"], found["bankroll"]
    head = (f"Playing this {sessions} times from {money(bankroll)} {currency}, exact:" if
            sessions > 1 else f"Playing this once from {money(bankroll)} {currency}, exact:")
    if found["odds"] is None:
        return [f"Over many sessions: {found['unsolved']}"]
    odds = found["odds"]
    last = odds["by_session"][-1]["net"]  # the 5, 25, 50, 75 and 95 % points
    net = odds["net"]
    ending = "even" if round(net, 2) == 0 else \
        f"{abs(net):,.2f} {currency} {'down' if net < 0 else 'up'}"
    out = [head,
           f"  ruin:       {chance(odds['ruined'])} of the time the bankroll falls below the "
           f"loss limit of {money(max_loss)} {currency} and you stop before playing all "
           f"{sessions}",
           f"  on average: you end {ending}, after {odds['sessions']:.1f} sessions and "
           f"{odds['staked']:,.2f} {currency} staked",
           f"  the range:  half the time you end {between(last[1], last[3], currency)}; 90% "
           f"of the time {between(last[0], last[4], currency)}"]
    needed = found["needed"]
    if found["needed_unsolved"]:
        words = found["needed_unsolved"]
    elif needed is None:
        words = f"no bankroll up to 1e11 {currency} will do"
    else:
        words = f"you need {money(needed)} {currency}"
    out.append(f"  to keep the chance of ruin under {RUIN:g}%: {words}")
    return out


def figure(found, max_loss, currency=""):
    """The bankroll's net by session: its 5-95 % and 25-75 % bands and its
    median, the line under which the loss limit is no longer covered; beside
    it the chance of ruin by session, on a scale that shows a small one.
    Returns the matplotlib Figure, or None with no series solved."""
    odds = found["odds"]
    if odds is None:
        return None
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    by = odds["by_session"]
    ks = list(range(len(by) + 1))
    points = [(0, 0, 0, 0, 0)] + [tuple(item["net"]) for item in by]
    p5, p25, p50, p75, p95 = ([p[i] for p in points] for i in range(5))
    ruined = [0.0] + [item["ruined"] for item in by]
    unit = f" ({currency})" if currency else ""

    picture = Figure(figsize=(10, 4.5), dpi=100, layout="constrained")
    FigureCanvasAgg(picture)
    band, ruin = picture.subplots(1, 2, width_ratios=(3, 2))
    band.fill_between(ks, p5, p95, color="#0969da", alpha=0.15, linewidth=0,
                      label="5 to 95% of the series")
    band.fill_between(ks, p25, p75, color="#0969da", alpha=0.3, linewidth=0,
                      label="25 to 75%")
    band.plot(ks, p50, color="#0969da", linewidth=1.8, label="median")
    band.axhline(0, color="#57606a", linewidth=0.8)
    cover = max_loss - found["bankroll"]
    band.axhline(cover, color="#cf222e", linestyle="--", linewidth=1.2,
                 label=f"below: the loss limit {money(max_loss)} no longer covered")
    band.set_title(f"The bankroll's net over {found['sessions']} sessions from "
                   f"{money(found['bankroll'])}{' ' + currency if currency else ''}")
    band.set_xlabel("sessions played")
    band.set_ylabel(f"net of the bankroll{unit}")
    band.set_xlim(0, ks[-1])
    # Under the axes: inside, it would cover the band or the cover line.
    band.legend(loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2, fontsize=9)
    band.grid(True, alpha=0.3)
    ruin.plot(ks, ruined, color="#cf222e", linewidth=1.8)
    ruin.set_title(f"The chance of ruin: {chance(odds['ruined'])} by the end")
    ruin.set_xlabel("session")
    ruin.set_ylabel("chance it or an earlier one cannot start (%)")
    ruin.set_xlim(0, ks[-1])
    # A scale fitted to the chance, so that 0.16% is not a line on zero.
    top = max(ruined)
    ruin.set_ylim(0, min(100.0, top * 1.15) if top > 0 else 1.0)
    ruin.grid(True, alpha=0.3)
    return picture
