"""A plain-Python model of the exact odds, in exact rationals.

Written from the rules of the simulated session, not from the engine's
solver: every state the loop can be in before a spin (balance, stake,
reference, spins into the round) is a state of the chain, spins are taken
one at a time with the interpreter's own float operations (as in
sim_model.py, the amounts taken as float() takes them, as the engine does),
and the linear equations of the chain are solved by elimination.py in
exact rationals, the result a fractions.Fraction. Only for small chains:
the fractions grow with every spin.
"""
from fractions import Fraction

import stake_rules
from elimination import solve_chain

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
            bet_amount, initial_balance_1 = stake_rules.simulated_round_end(
                base_unit, balance, initial_balance_1)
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

    [value] = solve_chain(
        start, lambda state: [(spin(state, won), chance) for won, chance in chances], plays,
        lambda state, after, chance: [chance if not plays(after) and reached(after) else 0],
        1, max_states)
    return value

