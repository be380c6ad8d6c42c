"""A fast scripted table for playing the real Trekline_Strategy many times.

Every pass places one stake and reads one spin: can_I_bet and
bet_time_closed always answer true, and bet_time_closed spins a seeded
wheel of pockets 0 to 36. time.sleep is a no-op, the records go nowhere but
the label and the spins read, which are kept per session.
"""
import random
import time

import Rotamat
import Trekline

POCKETS = 37


class FastTable:
    def __init__(self, seed, limits):
        self.rng = random.Random(seed)
        self.limits = list(limits)
        self.history = [5, 17, 29]
        self.spins = 0
        self.label = None
        self.final_balance = None
        self.largest_stake = 0

    def install(self):
        """Puts the table in the host's place; returns what to put back."""
        saved = {name: getattr(Rotamat, name) for name in OPERATIONS}
        saved_sleep = time.sleep
        for name in OPERATIONS:
            setattr(Rotamat, name, getattr(self, name))
        time.sleep = _no_sleep

        def restore():
            for name, op in saved.items():
                setattr(Rotamat, name, op)
            time.sleep = saved_sleep
        return restore

    # -- the table --
    def can_I_bet(self, casino, table):
        return True

    def bet_time_closed(self, casino, table):
        self.history.append(self.rng.randrange(POCKETS))
        if len(self.history) > 64:
            del self.history[:-8]
        self.spins += 1
        return True

    def result_check(self, casino, table, position):
        # Behind two zeros the dozen's choice waits on an older position;
        # a real table would go on spinning meanwhile.
        while position >= 3 and self.history[-position] == 0:
            self.history.append(self.rng.randrange(POCKETS))
        return self.history[-position]

    def is_light(self, casino, table):
        return False

    def max_bets(self, casino, table):
        return list(self.limits)

    def find_best_combination(self, casino, table, currency, amount, version):
        self.largest_stake = max(self.largest_stake, amount)
        return {amount: 1}

    def click_at_base_unit(self, *args):
        return None

    def click_on_twelve(self, *args):
        return None

    def format_time(self, seconds):
        return ""

    def save_balance(self, values):
        return None

    def save_data(self, record):
        self.final_balance, self.label = record[6], record[7]

    def send_email(self, *args, from_addr=None):
        return None

    # -- sessions --
    def play(self, base_unit, initial_balance, goal, max_loss, settings):
        """(label, spins read) of one real session."""
        self.spins, self.label, self.largest_stake = 0, None, 0
        Trekline.Trekline_Strategy(None, None, None, base_unit, initial_balance, goal, max_loss,
                                   settings, "", None, False)
        return self.label, self.spins


OPERATIONS = ["can_I_bet", "bet_time_closed", "result_check", "is_light", "max_bets",
              "find_best_combination", "click_at_base_unit", "click_on_twelve", "format_time",
              "save_balance", "save_data", "send_email"]


def _no_sleep(seconds):
    return None


def play_sessions(seed, sessions, args, limits):
    """{label: count}, the sum of spins and of their squares over sessions."""
    table = FastTable(seed, limits)
    restore = table.install()
    counts, total, squares = {}, 0, 0
    try:
        for _ in range(sessions):
            label, spins = table.play(*args)
            counts[label] = counts.get(label, 0) + 1
            total += spins
            squares += spins * spins
    finally:
        restore()
    return counts, total, squares


def play_distribution(seed, sessions, args, limits):
    """What sessions played: [label, net, count] of each ending, [spins,
    count] and [largest stake, count], each sorted."""
    table = FastTable(seed, limits)
    restore = table.install()
    ends, spins, largest = {}, {}, {}
    try:
        for _ in range(sessions):
            label, read = table.play(*args)
            end = (label, table.final_balance - args[1])
            ends[end] = ends.get(end, 0) + 1
            spins[read] = spins.get(read, 0) + 1
            largest[table.largest_stake] = largest.get(table.largest_stake, 0) + 1
    finally:
        restore()
    return ([[*end, n] for end, n in sorted(ends.items())], sorted(map(list, spins.items())),
            sorted(map(list, largest.items())))


def play_series(seed, count, args, limits, bankroll, sessions, target=None):
    """What `count` series of real sessions played, each of up to `sessions`
    sessions from `bankroll`, stopped before a session the bankroll cannot
    cover (ruined) or after one that leaves it `target` or more above its
    start (reached): [net, count] of each final net, sorted, and the counts
    ruined and reached."""
    table = FastTable(seed, limits)
    restore = table.install()
    max_loss = args[3]
    ends, ruined, reached = {}, 0, 0
    try:
        for _ in range(count):
            net = 0
            for _ in range(sessions):
                if bankroll + net < max_loss:
                    ruined += 1
                    break
                table.play(*args)
                net += table.final_balance - args[1]
                if target is not None and net >= target:
                    reached += 1
                    break
            ends[net] = ends.get(net, 0) + 1
    finally:
        restore()
    return sorted(map(list, ends.items())), ruined, reached
