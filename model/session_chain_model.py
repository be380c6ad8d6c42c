"""A plain-Python model of the live session's odds, in exact rationals.

Written from the session's rules, not from the engine's solver: a state is
every variable the loop carries (balance, stake, reference, count and the
difference of the round's first settlement, kept in both modes), taken at
the loop's test; one pass places the stake and settles the next spin.
Money is Python's own numbers, so an int session stays int and a float one
gives the interpreter's floats; chances are fractions.Fraction, and the
linear equations are solved by eliminating one state after another. Only
for small chains.

The count is folded: past the first count whose "Table Limit" test holds
(and past 2, which the rules test for) only its remainder by the round's
length matters.

`played` (the spins so far, true where the stake won) starts the chain at
the state they leave. The distributions are solved each their own way:
the endings by one column per ending, the largest stake by one chain per
stake s in which a stake of s or more ends the session, and the lasting
curve by pushing the chances forward one spin at a time, kept to 2**-200.
"""
from fractions import Fraction

import stake_rules
from elimination import solve, solve_chain

LABELS = ("Won", "Lost", "Table Limit", "Tied")


def session_rules(base_unit, initial_balance, goal, max_loss, settings, limits, fold=True):
    """(start, plays, passes, label) of the session with these arguments;
    without fold the count is kept whole (a chain that may not be finite)."""
    round_length, _, mode = settings
    max_dozen, table_limit = limits[5], limits[4]
    limit_from = stake_rules.first_table_limit_count(base_unit, table_limit)
    fold_from = 3 if limit_from is None else max(3, limit_from)

    def plays(state):
        balance, bet_amount, _, _, _ = state
        return (balance >= initial_balance - max_loss + bet_amount
                and balance < initial_balance + goal and round(bet_amount, 2) <= max_dozen)

    def label(state):
        balance, bet_amount, _, counter, _ = state
        if balance >= initial_balance + goal:
            return "Won"
        if balance < initial_balance - max_loss + round(bet_amount, 2) and balance != initial_balance:
            return "Lost"
        return "Table Limit" if limit_from is not None and counter >= limit_from else "Tied"

    def one_pass(state, won):
        balance, bet_amount, initial_balance_1, counter, difference_0 = state
        balance, bet_amount, initial_balance_1, counter, difference_0 = stake_rules.settle(
            round(balance - bet_amount, 2), bet_amount, initial_balance_1, counter, difference_0,
            won, base_unit, round_length, mode)
        if fold and counter >= fold_from:
            counter = fold_from + (counter - fold_from) % round_length
        return balance, bet_amount, initial_balance_1, counter, difference_0

    start = (initial_balance, round(base_unit, 2), initial_balance, 1, None)
    return start, plays, one_pass, label


def replay(start, plays, one_pass, played):
    """The state the spins played leave; ValueError naming the first spin
    (1 on) the session could not have played."""
    state = start
    for number, won in enumerate(played or (), 1):
        if not plays(state):
            raise ValueError(f"spin {number}")
        state = one_pass(state, bool(won))
    return state


def session_odds(base_unit, initial_balance, goal, max_loss, settings, limits,
                 win_probability=12 / 37, max_states=5_000, fold=True, played=None):
    """{label: chance, "spins", "net", "staked"} as Fractions: chances from
    0 to 1, the expected spins, final balance minus the starting one, and
    total stake, when each stake wins with the exact value of the double
    float(win_probability); spins and staked count what follows played."""
    start, plays, one_pass, label = session_rules(base_unit, initial_balance, goal, max_loss,
                                                  settings, limits, fold)
    start = replay(start, plays, one_pass, played)
    offset = Fraction(start[0]) - Fraction(initial_balance)
    width = len(LABELS) + 3
    if not plays(start):
        value = [Fraction(0)] * width
        value[LABELS.index(label(start))] = Fraction(1)
        value[-2] = offset
        return _named(value)
    win = Fraction(float(win_probability))
    chances = [c for c in ((True, win), (False, 1 - win)) if c[1]]

    def figures(state, after, chance):
        # The label where it stops, then the spin read, the net it moves and the stake.
        step = [Fraction(0)] * width
        if not plays(after):
            step[LABELS.index(label(after))] = chance
        step[len(LABELS):] = [chance, chance * (Fraction(after[0]) - Fraction(state[0])),
                              chance * Fraction(round(state[1], 2))]
        return step

    value = solve_chain(start, lambda state: [(one_pass(state, won), chance)
                                              for won, chance in chances],
                        plays, figures, width, max_states)
    value[-2] += offset
    return _named(value)


def session_distribution(base_unit, initial_balance, goal, max_loss, settings, limits,
                         win_probability=12 / 37, played=None, max_states=2_000):
    """{"final": {(label, net): chance}, "largest_stake": {stake: chance},
    "lasting": [chance of more than k spins]} of the rest of the session,
    chances as Fractions from 0 to 1; the curve ends at its first item
    below 1e-11."""
    start, plays, one_pass, label = session_rules(base_unit, initial_balance, goal, max_loss,
                                                  settings, limits)
    start = replay(start, plays, one_pass, played)
    if not plays(start):
        return {"final": {(label(start), start[0] - initial_balance): Fraction(1)},
                "largest_stake": {0: Fraction(1)}, "lasting": [Fraction(0)]}
    win = Fraction(float(win_probability))
    chances = [c for c in ((True, win), (False, 1 - win)) if c[1]]
    order, seen, moves = [start], {start}, {}
    for state in order:
        moves[state] = [(one_pass(state, won), chance) for won, chance in chances]
        for after, _ in moves[state]:
            if plays(after) and after not in seen:
                seen.add(after)
                order.append(after)
        if len(order) > max_states:
            raise ValueError(f"more than {max_states} states")
    ends = sorted({(label(a), a[0] - initial_balance) for m in moves.values() for a, _ in m
                   if not plays(a)}, key=lambda e: (e[1], e[0]))

    def solved(constant_of, absorbing=lambda state: False, width=1):
        rows = {}
        for state in order:
            constant, terms = [Fraction(0)] * width, {}
            if absorbing(state):
                constant[0] = Fraction(1)
            else:
                for after, chance in moves[state]:
                    if plays(after):
                        terms[after] = terms.get(after, 0) + chance
                    else:
                        constant[constant_of(after)] += chance
            rows[state] = [constant, terms]
        return solve(rows, order, start)

    final = dict(zip(ends, solved(lambda a: ends.index((label(a), a[0] - initial_balance)),
                                  width=len(ends))))
    stakes = sorted({round(state[1], 2) for state in order})
    # Column 0 the chance of a stake of s or more, column 1 the stops.
    at_least = [solved(lambda a: 1, lambda state, s=s: round(state[1], 2) >= s, width=2)[0]
                if s > stakes[0] else Fraction(1) for s in stakes] + [Fraction(0)]
    largest = {s: at_least[k] - at_least[k + 1] for k, s in enumerate(stakes)
               if at_least[k] != at_least[k + 1]}

    grid = 2 ** 200
    mass, lasting = {start: Fraction(1)}, []
    while True:
        alive = sum(mass.values())
        lasting.append(alive)
        if alive < Fraction(1, 10**11):
            break
        moved = {}
        for state, m in mass.items():
            for after, chance in moves[state]:
                if plays(after):
                    moved[after] = moved.get(after, 0) + m * chance
        mass = {s: Fraction(round(m * grid), grid) for s, m in moved.items()}
    return {"final": final, "largest_stake": largest, "lasting": lasting}


def _named(value):
    named = dict(zip(LABELS, value[:len(LABELS)]))
    named.update(spins=value[-3], net=value[-2], staked=value[-1])
    return named

