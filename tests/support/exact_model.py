"""A plain-Python model of the exact odds, in exact rationals.

Written from the rules of the simulated session, not from the engine's
solver: every state the loop can be in before a spin (balance, stake,
reference, spins into the round) is a state of the chain, spins are taken
one at a time with the interpreter's own float operations (as in
sim_model.py, the amounts taken as float() takes them, as the engine does),
and the linear equations of the chain are solved by eliminating one state
after another in fractions.Fraction. Only for small chains: the fractions
grow with every spin.
"""
from fractions import Fraction

ROUND_LENGTH = 5


def session_states(base_unit, initial_balance, goal, max_loss):
    """(start, plays, spin, reached) of the session with these amounts."""
    base_unit = float(base_unit)
    initial_balance = round(float(initial_balance), 2)
    initial_balance_1 = initial_balance
    balance = round(initial_balance, 2)
    max_loss = round(float(max_loss), 2)
    goal = round(float(goal), 2)

    def plays(state):
        balance, bet_amount, _, _ = state
        return balance >= initial_balance - max_loss + bet_amount and balance < initial_balance + goal

    def spin(state, won):
        balance, bet_amount, initial_balance_1, spun = state
        balance = round(balance - bet_amount, 2)
        if won:
            balance = balance + round(3 * bet_amount, 2)
        spun = (spun + 1) % ROUND_LENGTH
        if spun == 0:
            difference = round(balance - initial_balance_1, 2)
            if difference >= 0:
                bet_amount = round(base_unit, 2)
                initial_balance_1 = balance
            else:
                bet_amount = round(-difference, 2)
        return balance, bet_amount, initial_balance_1, spun

    def reached(state):
        return state[0] >= initial_balance + goal

    return (balance, base_unit, initial_balance_1, 0), plays, spin, reached


def exact_probability(base_unit, initial_balance, goal, max_loss, win_probability=12 / 37,
                      max_states=20_000):
    """The chance, as a Fraction, that the session reaches its target when
    each spin wins, independently, with the exact value of the double
    float(win_probability)."""
    start, plays, spin, reached = session_states(base_unit, initial_balance, goal, max_loss)
    if not plays(start):
        return Fraction(int(reached(start)))
    win = Fraction(float(win_probability))
    chances = [c for c in ((True, win), (False, 1 - win)) if c[1]]

    # Every state that plays a spin, with its equation
    # value = constant + sum of coefficient * value of a playing state.
    rows, order, seen = {}, [start], {start}
    for state in order:
        constant, terms = Fraction(0), {}
        for won, chance in chances:
            after = spin(state, won)
            if not plays(after):
                if reached(after):
                    constant += chance
            else:
                terms[after] = terms.get(after, 0) + chance
                if after not in seen:
                    seen.add(after)
                    order.append(after)
        if len(order) > max_states:
            raise ValueError(f"more than {max_states} states")
        rows[state] = [constant, terms]
    return _solve(rows, order, start)


def _solve(rows, order, start):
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
            constant *= scale
            terms = {t: c * scale for t, c in terms.items()}
        for user in users.pop(state, ()):
            if user not in rows:
                continue
            row = rows[user]
            coefficient = row[1].pop(state)
            row[0] += coefficient * constant
            for t, c in terms.items():
                row[1][t] = row[1].get(t, 0) + coefficient * c
                users.setdefault(t, set()).add(user)
        for t in terms:
            users.get(t, set()).discard(state)
    constant, terms = rows[start]
    own = terms.get(start, 0)
    return constant / (1 - own)
