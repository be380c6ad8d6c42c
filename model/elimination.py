"""The reference models' one solver of a chain's linear equations, in
exact rationals.

Each state that plays has the equation value = constant + sum of
coefficient * value of a playing state, the constant a list of columns
(one figure each). States are eliminated one after another, from the last
found back to the start, so only small chains are for it: the fractions grow
with every step. The steps run in gmpy2's rationals where it is installed
(the same exact figures, many times faster); they come back as Fractions.
"""
from fractions import Fraction

try:
    from gmpy2 import mpq as _rational
except ImportError:
    _rational = Fraction


def solve_chain(start, moves, plays, figures, width, max_states):
    """The columns of start's value in the chain found from start:
    moves(state) gives the (next state, chance) of each outcome of one step,
    plays(state) whether a state steps again, figures(state, after, chance)
    the `width` figures the step adds to the state's constant. More than
    max_states states that play is a ValueError."""
    rows, order, seen = {}, [start], {start}
    for state in order:
        constant, terms = [Fraction(0)] * width, {}
        for after, chance in moves(state):
            constant = [c + f for c, f in zip(constant, figures(state, after, chance))]
            if plays(after):
                terms[after] = terms.get(after, 0) + chance
                if after not in seen:
                    seen.add(after)
                    order.append(after)
        if len(order) > max_states:
            raise ValueError(f"more than {max_states} states")
        rows[state] = [constant, terms]
    return solve(rows, order, start)


def solve(rows, order, start):
    """The columns of start's value. rows: {state: [constant, {state: coefficient}]},
    left as they are; order: the states in the order they were found,
    start first."""
    rows = {state: [[_rational(c) for c in constant], {t: _rational(c) for t, c in terms.items()}]
            for state, (constant, terms) in rows.items()}
    users = {}
    for state, (_, terms) in rows.items():
        for after in terms:
            users.setdefault(after, set()).add(state)
    for state in reversed(order):
        if state == start:
            continue
        constant, terms = rows.pop(state)
        own = terms.pop(state, 0)
        if own:
            scale = 1 / (1 - own)
            constant = [c * scale for c in constant]
            terms = {t: c * scale for t, c in terms.items()}
        for user in users.pop(state, ()):
            if user not in rows:
                continue
            row = rows[user]
            coefficient = row[1].pop(state)
            row[0] = [a + coefficient * b for a, b in zip(row[0], constant)]
            for t, c in terms.items():
                row[1][t] = row[1].get(t, 0) + coefficient * c
                users.setdefault(t, set()).add(user)
        for t in terms:
            users.get(t, set()).discard(state)
    constant, terms = rows[start]
    own = terms.get(start, 0)
    return [Fraction(int(v.numerator), int(v.denominator)) for v in (c / (1 - own) for c in constant)]
