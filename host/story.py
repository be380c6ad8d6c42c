"""Why a session ended, told from what the session handed the host: the
balance curve (a point before each stake and one at the end), the stakes it
asked the table to place, and the table's limits.

The host replays the round rules on that curve to know what the player
cannot see on the table: the round's reference, its count and the stake the
session would have placed next. It never asks the engine.
"""
from __future__ import annotations

from dataclasses import dataclass, field

AGGRESSIVE = "Agressive"  # the host's spelling; any other text plays the normal rules


def _r2(x):
    return round(x, 2)  # half to even on the stored value; an int stays an int


def money(x):
    """An amount as a player reads it: 120.30000000000001 as 120.3, 32.0 as 32."""
    x = _r2(x)
    return int(x) if float(x).is_integer() else x


@dataclass
class Story:
    references: list = field(default_factory=list)  # the round's reference at each point
    counts: list = field(default_factory=list)  # the round's count at each point
    stakes_due: list = field(default_factory=list)  # the stake the rules give at each point
    next_stake: float = 0
    dozen_limit: float = 0
    count: int = 1
    label: str = ""
    stop: str = ""  # "goal", "floor" or "limit"
    why_stopped: str = ""
    why_label: str = ""


def replay(spins, balances, stakes, *, initial_balance, base_unit, goal, max_loss, rounds,
           mode, limits):
    """The round rules replayed on the curve: one settlement per spin read,
    a win where the balance after it is above the balance less the stake."""
    bet = _r2(base_unit)
    count, reference, first_difference = 1, initial_balance, None
    story = Story()
    for i, balance_before in enumerate(balances):
        story.references.append(reference)
        story.counts.append(count)
        story.stakes_due.append(bet)
        if i + 1 == len(balances):
            break
        left = _r2(balance_before - stakes[i])
        after = balances[i + 1]
        for read in range(spins[i + 1] - spins[i]):
            count += 1
            balance = after if read == 0 else left
            difference = balance - reference
            if count == 2:
                first_difference = difference
            if mode == AGGRESSIVE:
                if difference > 0:
                    count, bet, reference = 1, _r2(base_unit), balance
                elif difference < 0 and (count - 1) % rounds == 0:
                    bet = _r2(-difference)
            elif difference >= 0:
                count, bet, reference = 1, _r2(base_unit), balance
            else:
                if abs(difference) < abs(first_difference):
                    count, bet = 1, _r2(-difference)
                if (count - 1) % rounds == 0:
                    bet = _r2(-difference)
    story.next_stake, story.count = bet, count
    _tell(story, balances[-1], initial_balance=initial_balance, base_unit=base_unit, goal=goal,
          max_loss=max_loss, limits=limits, rounds=rounds)
    return story


def _tell(story, final, *, initial_balance, base_unit, goal, max_loss, limits, rounds):
    bet, count = story.next_stake, story.count
    floor, target, dozen_limit = initial_balance - max_loss, initial_balance + goal, limits[5]
    story.dozen_limit = dozen_limit
    if not final >= floor + bet:
        story.stop = "floor"
        story.why_stopped = (f"the next stake {money(bet)} would take the balance from "
                             f"{money(final)} to {money(_r2(final - bet))}, below the floor "
                             f"{money(floor)}")
    elif not final < target:
        story.stop = "goal"
        story.why_stopped = f"goal {money(target)} reached: balance {money(final)}"
    elif not _r2(bet) <= dozen_limit:
        story.stop = "limit"
        story.why_stopped = (f"the next stake {money(bet)} is over the table's dozen limit "
                             f"{money(dozen_limit)}")
    settled = count - 1
    # Past 5^300 the product is beyond any table and any float.
    reach = 5 ** settled * base_unit if settled < 300 else float("inf")
    if final >= target:
        story.label, story.why_label = "Won", "the balance is at or above the goal"
    elif final < floor + _r2(bet) and final != initial_balance:
        story.label = "Lost"
        story.why_label = "the balance is below the floor plus the next stake"
    elif reach > limits[4]:
        story.label = "Table Limit"
        if story.stop == "limit":  # one stop, one reason: the table's limit said above
            story.why_label = f"ended by the table's limit, as above, {_lasted(settled, rounds)}"
        else:
            story.why_label = (f"{_lasted(settled, rounds)}: long enough to count as ended by "
                               f"the table, as the base unit {money(base_unit)} made five times "
                               f"larger for each of those spins {_would_be(reach)}, past the "
                               f"table's limit {money(limits[4])}")
    else:
        story.label = "Tied"
        if final == initial_balance and story.stop == "floor":
            story.why_label = "the balance is back at the start, which never counts as lost"
        else:
            story.why_label = (f"{_lasted(settled, rounds)}: too short to count as ended by the "
                               f"table, as the base unit {money(base_unit)} made five times "
                               f"larger for each of those spins {_would_be(reach)}, within the "
                               f"table's limit {money(limits[4])}")


def _spins(n):
    return f"{n} {'spin' if n == 1 else 'spins'}"


def _lasted(settled, rounds):
    """The spins since the rounds last started over, told in the option's
    own rounds: "20 spins since the rounds last started over (4 rounds of 5
    spins)"."""
    full, rest = divmod(settled, rounds)
    told = [f"{full} {'round' if full == 1 else 'rounds'} of {rounds} spins"] if full else []
    told += [_spins(rest)] if rest else []
    return (f"{_spins(settled)} since the rounds last started over"
            + (f" ({' and '.join(told)})" if full else ""))


def _would_be(reach):
    # A player reads 9.54e+13 as noise: past a million the size is enough.
    return f"would be {money(reach)}" if reach < 1e6 else "would be over a million"
