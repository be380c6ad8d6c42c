"""A plain-Python model of the simulator and the estimates, and the wheels
the engine and the model are compared on.

Written from the rules, not from the engine, with the interpreter's own
round(x, 2) and its own int/float arithmetic. The differential tests compare
the engine with it spin for spin; the benchmark times it as the plain-Python
(and Cython-compiled) version of the same algorithm. The wheel is passed in,
so that its spins can be counted. Used by tests/ and bench/ alike.
"""
import random

import Trekline

REPETITION = 10000
ROUND_LENGTH = 5
# Beyond it a cent no longer moves the balance for sure; the engine's own figure.
LARGEST_LEVEL = Trekline.largest_level


def simulator(base_unit, initial_balance, goal, max_loss, spin_wheel):
    if not round(base_unit, 2) > 0:
        raise ValueError("base_unit rounds to no stake")
    initial_balance = round(initial_balance, 2)
    initial_balance_1 = initial_balance
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    bet_amount = base_unit
    counter = 1
    plays = balance >= initial_balance - max_loss + bet_amount and balance < initial_balance + goal
    if plays and not (abs(initial_balance - max_loss) <= LARGEST_LEVEL
                      and abs(initial_balance + goal) <= LARGEST_LEVEL):
        raise ValueError("a session between these levels might never end")
    while balance >= initial_balance - max_loss + bet_amount and balance < initial_balance + goal:
        result = spin_wheel()
        counter += 1
        balance = round(balance - bet_amount, 2)
        if 1 <= result <= 12:
            balance = balance + round(3 * bet_amount, 2)
        if (counter - 1) % ROUND_LENGTH == 0:
            # stake_rules.simulated_round_end, written out: the benchmark times
            # this loop, compiled by Cython too, and a call of another
            # module's function each round cost it some 20 %.
            difference = round(balance - initial_balance_1, 2)
            if difference >= 0:
                bet_amount = round(base_unit, 2)
                initial_balance_1 = balance
            else:
                bet_amount = round(-difference, 2)
    if balance >= initial_balance + goal:
        return "yes"
    return "no"


def percentage(base_unit, initial_balance, goal, max_loss, spin_wheel):
    result = 0
    for _ in range(REPETITION):
        if simulator(base_unit, initial_balance, goal, max_loss, spin_wheel) == "yes":
            result += 1
    return round(result * 100 / REPETITION, 2)


def optimal_base_unit(base_units, initial_balance, goal, max_loss, spin_wheel):
    success_rates = []
    for base_unit in base_units:
        if (base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss
                and round(base_unit, 2) > 0):
            success_rates.append(percentage(base_unit, initial_balance, goal, max_loss, spin_wheel))
        else:
            success_rates.append(0.0)
    max_percentage = max(success_rates)
    return base_units[success_rates.index(max_percentage)], max_percentage


# ---- wheels ----

def seeded_draw(seed):
    """Numbers 0 to 36 from `random` seeded with `seed`, as the stand-in
    host's wheel draws them."""
    rng = random.Random(seed)
    return lambda: rng.randint(0, 36)


def counting(draw):
    """A wheel that spins `draw` and counts: (spin_wheel, spins so far)."""
    calls = 0

    def spin_wheel():
        nonlocal calls
        calls += 1
        return draw()

    return spin_wheel, lambda: calls
