"""Stand-in for the host's Rotamat module: a simulated roulette table.

Only what the Trekline engine calls is here. Every stake is followed by
exactly one spin: a chip on a dozen closes the betting window, the next
``bet_time_closed`` spins the wheel, and the next ``can_I_bet`` opens a new
window in which the result can be read. A table nobody stakes on goes on
spinning on its own clock (every ``spin_every`` seconds of the host's
clock), as a real one does: a player waiting for a result other than 0 sees
new results come.
"""
from __future__ import annotations

import csv
import functools
import json
import os
import random
import time
from pathlib import Path

CHIP_VALUES = (500, 100, 25, 10, 5, 1, 0.5, 0.25, 0.1, 0.05, 0.01)
BASE_UNITS = [0.1, 0.2, 0.5, 1, 2, 5]
# Index 5: largest stake on one dozen; index 4: the table-limit reference.
LIMITS = [0.1, 5000, 2500, 1000, 500, 500]
SPIN_EVERY = 45.0  # host seconds a window stays open before an unstaked spin


class StakeRefused(ValueError):
    """The table takes no chip that the player's balance cannot cover."""


def _cents(x):
    return round(x * 100)


class _Table:
    def __init__(self, history=(), light_answers=0, limits=None, out_dir=None, balance=None,
                 seed=None, wheel=None, spin_every=SPIN_EVERY, watchers=()):
        # The table's own wheel, apart from the host's simulated one (Oddsbook)
        # that the estimates draw from: they never move the table's results.
        self.wheel = wheel or functools.partial(random.Random(seed).randint, 0, 36)
        self.history = list(history) or [self.wheel() for _ in range(5)]
        self.phase = "open"  # open -> staked -> spun -> settled -> open
        self.spin_every = spin_every
        self.opened = None  # host time the window opened; None: nobody came yet
        self.asked = None  # the position the player last read in this window
        self.idle_spins = 0  # spins with no stake of the player's
        self.light_answers = light_answers
        self.limits = list(limits or LIMITS)
        self.out_dir = Path(out_dir or os.environ.get("ROTAMAT_OUT", "rotamat-output"))
        self.clicks = []
        self.messages = 0
        self.muted = False
        self.balance_files = 0
        self.on_spin = None  # callback(number) for a live display
        # The player's money off the table, in cents, as the casino keeps it;
        # None: a table that does not check (credit without end).
        self.balance_cents = None if balance is None else _cents(balance)
        self.chip = None
        self.on_dozens = {}  # dozen -> cents staked on it for the coming spin
        # Told after each of the table's operations below: watcher(name, args, result),
        # as a host's own display follows its table.
        self.watchers = tuple(watchers)
        self.record = None  # the last session's row, as save_data saved it


table_state = _Table()


def configure(**kwargs):
    """Reset the simulated table (history, light_answers, limits, out_dir;
    balance: the player's money, which then bounds every stake; seed of the
    table's own wheel, or wheel: a callable giving each winning number;
    spin_every: the idle table's interval between spins, host seconds;
    watchers: callables told (name, args, result) after each watched call)."""
    global table_state
    table_state = _Table(**kwargs)
    return table_state


def _watched(op):
    @functools.wraps(op)
    def watched(*args, **kwargs):
        result = op(*args, **kwargs)
        for watcher in table_state.watchers:
            watcher(op.__name__, args, result)
        return result
    return watched


def _spin_if_idle(position=None):
    """A window open with no chip on it closes on its own once its interval
    has passed, and the wheel spins, while the player shows it is waiting
    for a result: it reads the same position again. A player about to stake
    reads each position once (the winning dozen's, or behind zeros the ones
    before it), so no spin slips between a window opening and its stake
    however slow the machine is: a seed plays one session. The clock starts
    when the player first asks the table something."""
    t = table_state
    if t.phase != "open":
        return
    now = time.time()  # looked up here: a scaled host clock drives it
    waiting = position is not None and position == t.asked
    t.asked = position
    if t.opened is None:
        t.opened = now
    elif waiting and now - t.opened >= t.spin_every:
        t.history.append(t.wheel())
        t.opened = now
        t.idle_spins += 1


@_watched
def result_check(casino, table, position):
    _spin_if_idle(position)
    return table_state.history[-position]


def can_I_bet(casino, table):
    _spin_if_idle()
    # After a spin the window opens again: the first answer lets the result
    # be read, the next one starts a new stake.
    if table_state.phase == "spun":
        table_state.phase = "settled"
        return True
    if table_state.phase == "settled":
        table_state.phase = "open"
        table_state.opened, table_state.asked = time.time(), None
    return table_state.phase == "open"


def bet_time_closed(casino, table):
    if table_state.phase == "staked":
        number = table_state.wheel()
        table_state.history.append(number)
        table_state.phase = "spun"
        won = (number - 1) // 12 + 1 if 1 <= number <= 36 else None
        if table_state.balance_cents is not None and won in table_state.on_dozens:
            table_state.balance_cents += 3 * table_state.on_dozens[won]
        table_state.on_dozens = {}
        if table_state.on_spin:
            table_state.on_spin(number)
    return table_state.phase == "spun"


def is_light(casino, table):
    if table_state.light_answers > 0:
        table_state.light_answers -= 1
        return True
    return False


def mute(casino, table):
    table_state.muted = True


def speak_message():
    table_state.messages += 1


@_watched
def max_bets(casino, table):
    return list(table_state.limits)


@_watched
def find_best_combination(casino, table, currency, amount, version):
    """Chips that make up the stake, largest first, as {chip value: count}."""
    cents = round(amount * 100)
    combination = {}
    for chip in CHIP_VALUES:
        chip_cents = round(chip * 100)
        count, cents = divmod(cents, chip_cents)
        if count:
            combination[chip] = count
    return combination


@_watched
def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    table_state.clicks.append(("chip", chip))
    table_state.chip = chip


@_watched
def click_on_twelve(casino, table, dozen):
    t = table_state
    if t.balance_cents is not None:
        chip = _cents(t.chip)
        if chip > t.balance_cents:
            staked = sum(t.on_dozens.values())
            raise StakeRefused(
                f"the table refuses a stake of {(staked + chip) / 100:.2f} on dozen {dozen}: "
                f"the player's balance is {(staked + t.balance_cents) / 100:.2f}")
        t.balance_cents -= chip
        t.on_dozens[dozen] = t.on_dozens.get(dozen, 0) + chip
    t.clicks.append(("dozen", dozen))
    t.phase = "staked"


def format_time(seconds):
    return time.strftime("%H:%M:%S", time.gmtime(seconds))


def _out(name):
    table_state.out_dir.mkdir(parents=True, exist_ok=True)
    return table_state.out_dir / name


@_watched
def save_balance(values):
    table_state.balance_files += 1
    name = "balance_spins.json" if table_state.balance_files % 2 else "balance_values.json"
    _out(name).write_text(json.dumps(values))


@_watched
def save_data(record):
    table_state.record = list(record)
    path = _out("sessions.csv")
    new = not path.exists()
    with path.open("a", newline="") as f:
        writer = csv.writer(f)
        if new:
            writer.writerow(["date", "casino", "strategy", "base_unit", "initial_balance",
                             "goal", "final_balance", "outcome", "duration"])
        writer.writerow(record)


def send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance,
               balance, goal, total_time, strategy, *, from_addr):
    """Writes the report as a message file; nothing is sent."""
    # Imported here: email is a third of this module's import, and most
    # interpreters that load the host never write a report.
    from email.message import EmailMessage
    msg = EmailMessage()
    msg["From"] = from_addr
    msg["To"] = to_addr
    msg["Subject"] = f"{strategy} session at {casino}: {outcome}"
    msg.set_content(
        f"Casino: {casino}\nTable: {table}\nStrategy: {strategy}\nOutcome: {outcome}\n"
        f"Base unit: {base_unit} {currency}\nStarting balance: {initial_balance} {currency}\n"
        f"Final balance: {balance} {currency}\nGoal: {goal} {currency}\nDuration: {total_time}\n")
    _out("report.eml").write_bytes(bytes(msg))


def get_base_units(casino, table, currency):
    return list(BASE_UNITS)
