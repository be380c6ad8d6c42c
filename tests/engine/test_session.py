"""The live session against a scripted table: exact host calls, stop rules,
labels, the progression, and the money kept as the interpreter keeps it."""
import os
import random
import threading

import pytest

import Trekline
from live_model import model
from scripted_host import ScriptedHost, ScriptExhausted

WIN = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"
CASINO, TABLE, CURRENCY, VERSION, TO = "casino-1", "table-7", "EUR", "v3", "user@example.org"


@pytest.fixture
def appdata(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return tmp_path


def play(host, monkeypatch, *, base_unit=1, initial_balance=100, goal=10, max_loss=50,
         number=(5, WIN, "Normal"), live=False):
    host.install(monkeypatch)
    number = list(number) if isinstance(number, tuple) else number
    return Trekline.Trekline_Strategy(CASINO, TABLE, CURRENCY, base_unit, initial_balance, goal,
                                      max_loss, number, TO, VERSION, live)


def record(host):
    (args,) = host.calls("save_data")
    return args[0]


# ---- the exact sequence of host calls ----

def test_one_stake_and_its_spin_in_order(monkeypatch):
    host = ScriptedHost([(True, 14)], history=(3, 3, 20))  # follows 20: dozen 2, and 14 wins
    play(host, monkeypatch, goal=2)
    t = (CASINO, TABLE)
    assert host.log == [
        ("max_bets", t),
        ("is_light", t),
        ("can_I_bet", t),
        ("result_check", t + (1,)),
        ("find_best_combination", (CASINO, TABLE, CURRENCY, 1, VERSION)),
        ("click_at_base_unit", (CASINO, TABLE, CURRENCY, 1, 100, 100, VERSION)),
        ("click_on_twelve", t + (2,)),
        ("sleep", (0.1,)),
        ("bet_time_closed", t),
        ("can_I_bet", t),
        ("result_check", t + (1,)),
        ("sleep", (1,)),
        ("format_time", (1,)),  # the scripted clock moves with the sleeps: 1.1 s
        ("save_balance", ([0, 1],)),
        ("save_balance", ([100, 102],)),
        ("save_data", ([record(host)[0], CASINO, "Trekline", 1, 100, 2, 102, "Won", "1s"],)),
        ("send_email", (CASINO, TABLE, TO, "Won", CURRENCY, 1, 100, 102, 2, "1s", "Trekline"),
         {"from_addr": "support@trekline.example"}),
    ]


def test_live_graph_calls(monkeypatch):
    host = ScriptedHost([(True, 14)], history=(3, 3, 20))
    play(host, monkeypatch, goal=2, live=True)
    graph = [entry for entry in host.log if entry[0] in ("TracePlot", "update_graph", "keep_alive", "run")]
    assert graph == [
        ("TracePlot", ("Live Stats", "Trekline", "assets/Rotamat_logo.ico", 100)),
        ("update_graph", ("Trekline", [0], [100], 0)),
        ("keep_alive", ()),
        ("update_graph", ("Trekline", [0], [100], 1)),
        ("keep_alive", ()),
        ("update_graph", ("Trekline", [0, 1], [100, 102], 0)),
        ("keep_alive", ()),
        ("run", ()),
    ]
    assert host.log[-1] == ("run", ())


def test_is_light_wait_mutes_once_and_speaks_twice(monkeypatch):
    host = ScriptedHost([(True, 14)], history=(3, 3, 20), light=3)
    play(host, monkeypatch, goal=2, live=True)
    before_bet = host.names()[: host.names().index("can_I_bet")]
    assert before_bet == ["max_bets", "is_light", "mute", "speak_message", "sleep",
                          "speak_message", "is_light", "is_light", "is_light", "TracePlot",
                          "update_graph", "keep_alive"]
    assert host.calls("sleep")[0] == (7.0,)


def test_no_wait_no_mute(monkeypatch):
    host = ScriptedHost([(True, 14)], history=(3, 3, 20))
    play(host, monkeypatch, goal=2)
    assert "mute" not in host.names() and "speak_message" not in host.names()


def test_two_stakes_before_a_spin_settle_against_the_second_dozen(monkeypatch):
    # The first stake follows 20 (dozen 2); the table then shows a 30, so the
    # second follows dozen 3, and the 30 read afterwards wins it.
    host = ScriptedHost([(True, None), (True, 30)], history=(3, 3, 20))

    def table_moves_on(*args):
        if len(host.stakes()) == 1:
            host.history.append(30)
    host.hooks["find_best_combination"] = table_moves_on
    play(host, monkeypatch, goal=1)
    assert host.calls("click_on_twelve") == [(CASINO, TABLE, 2), (CASINO, TABLE, 3)]
    spins, balances = [c[0] for c in host.calls("save_balance")]
    assert spins == [0, 0, 1]
    assert balances == [100, 99, 98 + 3]
    assert record(host)[7] == "Won"


def test_chip_count_zero_selects_without_clicking(monkeypatch):
    host = ScriptedHost([(True, 14)], history=(3, 3, 20),
                        combination=lambda amount: {5: 0, 1: 1})
    play(host, monkeypatch, goal=2)
    chips = [n for n in host.names() if n in ("click_at_base_unit", "click_on_twelve")]
    assert chips == ["click_at_base_unit", "click_at_base_unit", "click_on_twelve"]
    assert [c[3] for c in host.calls("click_at_base_unit")] == [5, 1]


def test_stop_test_runs_between_a_stake_and_its_spin(monkeypatch):
    # Loss floor 98: a lost stake leaves 99, the next stake 98, and the rule
    # (98 >= 98 + 1) fails before that stake's spin is read.
    host = ScriptedHost([(True, 1), (True, None), (True, 13)], history=(3, 3, 20))
    play(host, monkeypatch, max_loss=2)
    assert record(host)[6] == 98
    assert host.names().count("bet_time_closed") == 2
    assert record(host)[7] == "Lost"
    assert host.calls("save_balance")[0][0] == [0, 1, 1]


# ---- outcome labels ----

@pytest.mark.parametrize(
    "kwargs, limits, label",
    [
        pytest.param(dict(goal=0), (1, 2, 3, 4, 1000, 500), "Won", id="goal-0-won"),
        pytest.param(dict(max_loss=0.5), (1, 2, 3, 4, 1000, 500), "Tied", id="loss-below-stake-tied"),
        pytest.param(dict(base_unit=600), (1, 2, 3, 4, 100, 500), "Table Limit", id="above-dozen-limit"),
        pytest.param(dict(base_unit=600), (1, 2, 3, 4, 1000, 500), "Tied", id="above-dozen-not-table"),
    ],
)
def test_session_that_never_bets(monkeypatch, kwargs, limits, label):
    host = ScriptedHost([], limits=limits)
    play(host, monkeypatch, **kwargs)
    assert "can_I_bet" not in host.names()
    assert [c[0] for c in host.calls("save_balance")] == [[0], [100]]
    assert record(host)[7] == label


LOSSES = [1, 13, 1, 13, 1]  # each in another dozen than the one it follows


def test_table_limit_counts_the_rounds_power(monkeypatch):
    # Five losses bring the stake to the shortfall 5 > dozen limit 4; counter
    # is 6, so 5**5 * 1 = 3125 against element 4 of a fresh max_bets.
    passes = [(True, r) for r in LOSSES]
    for limit4, label in [(3124, "Table Limit"), (3125, "Tied")]:
        host = ScriptedHost(passes, history=(3, 3, 20), limits=(0, 0, 0, 0, limit4, 4))
        with monkeypatch.context() as m:
            play(host, m, max_loss=50)
        assert host.names().count("max_bets") == 2
        assert record(host)[7] == label


def test_lost_and_never_lost_at_the_start_balance(monkeypatch):
    host = ScriptedHost([(True, r) for r in LOSSES[:3]], history=(3, 3, 20))
    play(host, monkeypatch, max_loss=3)
    assert record(host)[6:8] == [97, "Lost"]
    # Won back to exactly the start: 99, then 98 + 2 * 1 ... not lost
    host = ScriptedHost([(True, 1), (True, 13), (True, 14), (True, 1)], history=(3, 3, 20))
    with monkeypatch.context() as m:
        play(host, m, max_loss=2, number=(5, WIN, "Agressive"))
    assert record(host)[6] == 98


def test_duration_is_truncated(monkeypatch):
    host = ScriptedHost([], limits=(1, 2, 3, 4, 1000, 500))
    host.hooks["format_time"] = lambda s: None
    clock = iter([1000.0, 1059.9])
    host.install(monkeypatch)
    monkeypatch.setattr("time.time", lambda: next(clock))
    Trekline.Trekline_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 0, 50, [5, WIN, "x"], TO, VERSION, False)
    assert host.calls("format_time") == [(59,)]


@pytest.mark.parametrize(
    "base_unit, initial_balance, goal, stakes, final",
    [
        pytest.param(1, 100, 2, [1, 1, 1, 1, 1, 5], 105, id="integers"),
        pytest.param(0.1, 10.7, 0.3, [0.1] * 5 + [0.5], 11.2, id="fractions"),
    ],
)
def test_five_losses_then_a_win(monkeypatch, base_unit, initial_balance, goal, stakes, final):
    host = ScriptedHost([(True, r) for r in LOSSES] + [(True, 5)], history=(3, 3, 20))
    play(host, monkeypatch, base_unit=base_unit, initial_balance=initial_balance, goal=goal)
    assert host.stakes() == stakes
    rec = record(host)
    assert rec[6] == final and type(rec[6]) is type(final)
    assert rec[3] is base_unit and rec[4] is initial_balance


# ---- options ----

def test_options_from_a_list_touch_no_file(monkeypatch, appdata):
    host = ScriptedHost([(True, 14)], history=(3, 3, 20))
    play(host, monkeypatch, goal=2)
    assert not (appdata / "Quorvex_Roulette").exists()


def test_options_from_the_form_file(monkeypatch, appdata):
    folder = appdata / "Quorvex_Roulette"
    folder.mkdir()
    form = folder / "form_data.txt"
    form.write_text('{"option_menu_trekline_rounds": "10", "option_menu_trekline_betting": '
                    '"Follow the second to last winning dozen", "option_menu_mode": "Agressive", '
                    '"other": 1}')
    host = ScriptedHost([(True, 14)], history=(3, 20, 3))
    host.hooks["max_bets"] = lambda *a: sizes.append(form.stat().st_size)
    sizes = []
    play(host, monkeypatch, goal=2, number=0)
    assert sizes == [0]
    # second to last: position 2 holds 20 -> dozen 2
    assert host.calls("result_check")[0] == (CASINO, TABLE, 2)
    assert host.calls("click_on_twelve") == [(CASINO, TABLE, 2)]


def test_form_written_later_by_another_thread_is_picked_up(monkeypatch, appdata):
    folder = appdata / "Quorvex_Roulette"
    folder.mkdir()
    form = folder / "form_data.txt"
    form.write_text("")  # the page has not submitted yet
    document = ('{"option_menu_trekline_rounds": 5, "option_menu_trekline_betting": '
                '"Follow the winning dozen", "option_menu_mode": "Normal"}')
    host = ScriptedHost([(True, 14)], history=(3, 3, 20))
    writer = threading.Timer(0.2, lambda: form.write_text(document))
    result = {}

    def session():
        try:
            result["value"] = play(host, monkeypatch, goal=2, number=0)
        except BaseException as e:  # reported below
            result["error"] = e

    writer.start()
    worker = threading.Thread(target=session, daemon=True)
    worker.start()
    worker.join(timeout=5)
    writer.cancel()
    assert not worker.is_alive(), "the session never saw the form"
    assert "error" not in result
    assert form.read_text() == document  # left in the file
    assert host.calls("click_on_twelve") == [(CASINO, TABLE, 2)]


@pytest.mark.parametrize(
    "number, error",
    [
        pytest.param([5, WIN], ValueError, id="two-elements"),
        pytest.param([0, WIN, "x"], ValueError, id="length-0"),
        pytest.param([-5, WIN, "x"], ValueError, id="length-negative"),
        pytest.param(["5", WIN, "x"], TypeError, id="length-text"),
        pytest.param([5.0, WIN, "x"], TypeError, id="length-float"),
        pytest.param([True, WIN, "x"], TypeError, id="length-bool"),
        pytest.param([5, WIN + " ", "x"], ValueError, id="unknown-option"),
        pytest.param([5, None, "x"], ValueError, id="no-option"),
        pytest.param("abc", TypeError, id="text"),
        pytest.param(7, TypeError, id="number-not-0"),
    ],
)
def test_bad_settings_fail_before_the_table(monkeypatch, number, error):
    host = ScriptedHost([])
    with pytest.raises(error):
        play(host, monkeypatch, number=number)
    assert host.log == []


@pytest.mark.parametrize("base_unit", [0, -1, 0.004, float("nan")])
def test_base_unit_that_rounds_to_nothing_is_refused(monkeypatch, base_unit):
    host = ScriptedHost([])
    with pytest.raises(ValueError):
        play(host, monkeypatch, base_unit=base_unit)
    assert host.log == []


# A cent no longer moves a balance of 1e15; the estimates' limit on levels.
@pytest.mark.parametrize("kwargs, level, value", [
    pytest.param(dict(base_unit=0.01, initial_balance=1e15, goal=10), "target", 1e15 + 10,
                 id="cent-lost-in-1e15"),
    pytest.param(dict(goal=1e11), "target", 1e11 + 100, id="target-just-beyond"),
    pytest.param(dict(goal=float("inf")), "target", float("inf"), id="infinite-goal"),
    pytest.param(dict(max_loss=1e11 + 101), "loss floor", -1e11 - 1, id="floor-just-beyond"),
    pytest.param(dict(initial_balance=10**15, goal=10), "target", 10**15 + 10,
                 id="integer-amounts"),
])
def test_levels_beyond_the_limit_are_refused_before_the_table(monkeypatch, kwargs, level,
                                                               value):
    host = ScriptedHost([(True, 7)] * 5)
    with pytest.raises(ValueError, match=level) as info:
        play(host, monkeypatch, **kwargs)
    assert repr(value) in str(info.value)
    assert host.log == []


@pytest.mark.parametrize("kwargs", [
    pytest.param(dict(initial_balance=1e11 - 10, goal=10), id="target-at-the-limit"),
    pytest.param(dict(initial_balance=50, max_loss=1e11 + 50), id="floor-at-the-limit"),
    # A session that stops at once has nothing to play.
    pytest.param(dict(initial_balance=1e15, goal=0), id="no-spin-won"),
    pytest.param(dict(initial_balance=float("nan")), id="no-spin-nan"),
])
def test_levels_within_the_limit_play(monkeypatch, kwargs):
    host = ScriptedHost([(True, 7)])
    try:
        play(host, monkeypatch, **kwargs)
    except ScriptExhausted:
        pass
    assert host.names()[0] == "max_bets"


@pytest.mark.parametrize("value", [None, ""])
def test_missing_appdata_is_named(monkeypatch, tmp_path, value):
    monkeypatch.chdir(tmp_path)
    if value is None:
        monkeypatch.delenv("APPDATA", raising=False)
    else:
        monkeypatch.setenv("APPDATA", value)
    host = ScriptedHost([])
    with pytest.raises(RuntimeError, match="APPDATA"):
        play(host, monkeypatch, number=0)
    assert host.log == [] and list(tmp_path.iterdir()) == []


def test_sender_address_is_a_setting(monkeypatch):
    host = ScriptedHost([], limits=(1, 2, 3, 4, 1000, 500))
    monkeypatch.setenv("TREKLINE_SENDER_ADDRESS", "desk@example.net")
    play(host, monkeypatch, goal=0)
    assert host.log[-1][2] == {"from_addr": "desk@example.net"}
    monkeypatch.setattr(Trekline, "sender_address", "host@example.com")
    host = ScriptedHost([], limits=(1, 2, 3, 4, 1000, 500))
    play(host, monkeypatch, goal=0)
    assert host.log[-1][2] == {"from_addr": "host@example.com"}


# ---- failures ----

@pytest.mark.parametrize("op", ["max_bets", "can_I_bet", "find_best_combination",
                                "click_on_twelve", "result_check", "bet_time_closed",
                                "format_time", "save_balance"])
def test_host_failure_reaches_the_caller_unchanged(monkeypatch, op):
    host = ScriptedHost([(True, 14)], history=(3, 3, 20))
    boom = LookupError("host says no")

    def fail(*args):
        raise boom
    host.hooks[op] = fail
    with pytest.raises(LookupError) as info:
        play(host, monkeypatch, goal=2)
    assert info.value is boom
    closing = {"save_data", "send_email"}
    assert not closing & set(host.names())


def test_spin_before_the_first_stake_is_not_settled(monkeypatch):
    host = ScriptedHost([(False, 14), (True, 14)], history=(3, 3, 20))
    play(host, monkeypatch, goal=2)
    assert record(host)[6:8] == [102, "Won"]


# ---- the progression, against a plain model of the rules ----

def _random_case(rng):
    results = []
    for _ in range(rng.randint(1, 60)):
        n = rng.randint(0, 36)
        results.append(7 if n == 0 and results[-1:] == [0] else n)
    passes = [(rng.random() < 0.9, r if rng.random() < 0.9 else None) for r in results]
    fractional = rng.random() < 0.5
    amount = (lambda a, b: round(rng.uniform(a, b), rng.choice((2, 3)))) if fractional else rng.randint
    return dict(
        passes=passes, history=(rng.randint(1, 36), rng.randint(0, 36), rng.randint(1, 36)),
        base_unit=amount(1, 5), initial_balance=amount(50, 200), goal=amount(1, 40),
        max_loss=amount(5, 120), length=rng.choice((1, 2, 5, 10)),
        option=rng.choice((WIN, SECOND)), mode=rng.choice(("Agressive", "Normal", "agressive")),
        limits=(0, 0, 0, 0, 1000, rng.choice((20, 60, 500))))


@pytest.mark.parametrize("seed", range(300))
def test_session_matches_a_plain_model(monkeypatch, seed):
    case = _random_case(random.Random(seed))
    host = ScriptedHost(case["passes"], history=case["history"], limits=case["limits"])
    expected_stakes, expected_balance = model(**case)
    try:
        play(host, monkeypatch, base_unit=case["base_unit"], initial_balance=case["initial_balance"],
             goal=case["goal"], max_loss=case["max_loss"],
             number=(case["length"], case["option"], case["mode"]))
    except ScriptExhausted:
        assert expected_balance is None
    else:
        assert record(host)[6] == expected_balance
        assert type(record(host)[6]) is type(expected_balance)
    assert host.stakes() == expected_stakes
