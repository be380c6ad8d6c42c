"""Stand-in for the host's simulated wheel: a single-zero wheel, 0 to 36."""
import random

_rng = random.Random()


def seed(value):
    _rng.seed(value)


def spin_wheel():
    return _rng.randint(0, 36)
