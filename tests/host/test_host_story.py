"""The host's account of why a session stopped, replayed from the curve, the
stakes asked and the table's limits, held to the engine's own sessions: the
stake it expects at every point, its label and its stop reason."""
import random

import pytest

import Rotamat
import Trace_Plot
import Trekline
import story

MODES = ("Normal", "Agressive")


def play(tmp_path, monkeypatch, *, seed, base_unit, balance, goal, max_loss, rounds, mode,
         limits):
    """One real session on the stand-in table; returns what the host was handed."""
    monkeypatch.setattr("time.sleep", lambda seconds: None)
    graphs, stakes = [], []

    class KeptGraph(Trace_Plot.TracePlot):
        def __init__(self, *args):
            super().__init__(*args)
            graphs.append(self)

        def run(self):
            pass  # no picture: only the points matter here
    monkeypatch.setattr(Trace_Plot, "TracePlot", KeptGraph)
    real = Rotamat.find_best_combination

    def combination(*args):
        stakes.append(args[3])
        return real(*args)
    monkeypatch.setattr(Rotamat, "find_best_combination", combination)
    records = []
    monkeypatch.setattr(Rotamat, "save_data", records.append)
    # The idle table spins at once for a player who waits: a seed meeting
    # three zeros goes on quickly.
    Rotamat.configure(out_dir=tmp_path, seed=seed, limits=limits, spin_every=0)
    Trekline.Trekline_Strategy("C", "T", "EUR", base_unit, balance, goal, max_loss,
                               [rounds, "Follow the winning dozen", mode], "p@example.org", "v",
                               True)
    (graph,) = graphs
    spins, balances, named = graph.curve()
    return spins, balances, stakes, named, records[0]


def random_sessions(n):
    rng = random.Random(2026)
    for i in range(n):
        balance = rng.choice([50, 100, 250.5, 1000])
        dozen_limit = rng.choice([6, 25, 80, 500])
        yield pytest.param(dict(
            seed=i, base_unit=rng.choice([0.1, 0.25, 1, 2]), balance=balance,
            goal=rng.choice([3, 10, 20.5, 60]), max_loss=rng.choice([balance, balance / 2, 30]),
            rounds=rng.choice([5, 10]), mode=rng.choice(MODES),
            limits=[0.1, 5000, 2500, 1000, rng.choice([1, 30, 500, 10**6]), dozen_limit]), id=str(i))


@pytest.mark.parametrize("options", list(random_sessions(200)))
def test_the_replay_matches_the_engine_s_stakes_label_and_stop(tmp_path, monkeypatch, options):
    spins, balances, asked, stakes, record = play(tmp_path, monkeypatch, **options)
    told = story.replay(spins, balances, stakes,
                        initial_balance=options["balance"],
                        **{k: options[k] for k in ("base_unit", "goal", "max_loss", "rounds",
                                                   "mode", "limits")})
    assert told.stakes_due[:len(asked)] == asked
    assert told.label == record[7]
    final, floor = balances[-1], options["balance"] - options["max_loss"]
    assert told.stop == ("floor" if final < floor + told.next_stake
                         else "goal" if final >= options["balance"] + options["goal"]
                         else "limit")
    if told.stop == "limit":
        assert told.next_stake > options["limits"][5]
    assert told.why_stopped and told.why_label


CURVE = dict(initial_balance=100, goal=20, max_loss=60, rounds=5,
             limits=[0.1, 5000, 2500, 1000, 500, 500])


@pytest.mark.parametrize("base_unit, spins, balances, stakes, mode, references, counts, why", [
    # Lose 1, win 1 (+2): above the reference of 100, a new round from 101.
    (1, [0, 1, 2, 2], [100, 99, 101, 101], [1, 1, 0, 0], "Normal", [100, 100, 101, 101],
     [1, 2, 1, 1], None),
    # Lose 1, lose 1, win 1 back to 100: the normal rules start a new round
    # at the reference, the aggressive ones go on counting.
    (1, [0, 1, 2, 3], [100, 99, 98, 100], [1, 1, 1, 0], "Normal", [100] * 4, [1, 2, 3, 1], None),
    (1, [0, 1, 2, 3], [100, 99, 98, 100], [1, 1, 1, 0], "Agressive", [100] * 4, [1, 2, 3, 4],
     None),
    # The stake of 30 was placed and the session ended before its spin: the
    # next stake, still 30, cannot be lost above the floor of 40.
    (30, [0, 1, 1], [100, 70, 40], [30, 30, 0], "Normal", [100] * 3, [1, 2, 2],
     "the next stake 30 would take the balance from 40 to 10, below the floor 40"),
], ids=["new-round", "back-to-the-reference", "back-to-the-reference-aggressive",
        "stake-left-unread"])
def test_a_curve_tells_its_references_and_its_stop(base_unit, spins, balances, stakes, mode,
                                                   references, counts, why):
    told = story.replay(spins, balances, stakes, mode=mode, base_unit=base_unit, **CURVE)
    assert (told.references, told.counts) == (references, counts)
    if why:
        assert told.why_stopped == why and told.label == "Lost"


@pytest.mark.parametrize("count, rounds, label, says", [
    (6, 5, "Table Limit", "ended by the table's limit, as above, 5 spins since the rounds last "
                          "started over (1 round of 5 spins)"),
    (4, 5, "Tied", "3 spins since the rounds last started over: too short to count as ended by "
                   "the table, as the base unit 1 made five times larger for each of those "
                   "spins would be 125, within the table's limit 500"),
    (21, 5, "Table Limit", "ended by the table's limit, as above, 20 spins since the rounds "
                           "last started over (4 rounds of 5 spins)"),
    (24, 10, "Table Limit", "ended by the table's limit, as above, 23 spins since the rounds "
                            "last started over (2 rounds of 10 spins and 3 spins)"),
], ids=["table-limit", "tied", "table-limit-past-a-million", "rounds-of-10"])
def test_a_stake_over_the_dozen_limit_says_which_label_and_why(count, rounds, label, says):
    # Five losses from 1 then a shortfall; the dozen limit of 4 refuses it.
    told = story.Story(count=count, next_stake=5)
    story._tell(told, 95, initial_balance=100, base_unit=1, goal=20, max_loss=60,
                limits=[0.1, 5000, 2500, 1000, 500, 4], rounds=rounds)
    assert told.why_stopped == "the next stake 5 is over the table's dozen limit 4"
    assert (told.label, told.why_label) == (label, says)
    # One stop, one reason: the table's limit, not a second rule beside it;
    # a round is the option's rounds of spins, not the whole losing run.
    if label == "Table Limit":
        assert "five times" not in told.why_label and "last round" not in told.why_label
    assert "^" not in told.why_label and "e+" not in told.why_label


def test_table_limit_at_another_stop_says_why_it_counts_as_ended_by_the_table():
    # Back at the start with a stake the floor cannot take: the stop is the
    # floor's, and the label the table's, each with its own reason.
    told = story.Story(count=21, next_stake=70)
    story._tell(told, 100, initial_balance=100, base_unit=1, goal=20, max_loss=60,
                limits=[0.1, 5000, 2500, 1000, 500, 500], rounds=5)
    assert told.stop == "floor" and told.label == "Table Limit"
    assert told.why_label == ("20 spins since the rounds last started over (4 rounds of 5 "
                              "spins): long enough to count as ended by the table, as the base "
                              "unit 1 made five times larger for each of those spins would be "
                              "over a million, past the table's limit 500")
