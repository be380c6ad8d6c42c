"""No argument and no host answer crashes the engine: each call works as the
interpreter's own operators would, or raises one of its exceptions."""
import gc
import time

import pytest
from hypothesis import HealthCheck, assume, example, given, settings, strategies as st

import Rotamat
import Trekline
from hostile import Boom, interpreter_exception, time_bound, values
from scripted_host import ScriptedHost, ScriptExhausted

WIN = "Follow the winning dozen"
SETTINGS = settings(max_examples=150, deadline=None,
                    suppress_health_check=[HealthCheck.function_scoped_fixture])


def outcome(fn, *args):
    with time_bound():
        try:
            return ("ok", fn(*args))
        except BaseException as exc:  # judged by the caller
            assert interpreter_exception(exc), repr(exc)
            return ("raised", exc)


@SETTINGS
@given(values)
def test_dozen_any_value(value):
    kind, result = outcome(Trekline.dozen, value)
    if kind == "ok":
        assert result in (None, 1, 2, 3)


@SETTINGS
@given(values, values, st.lists(values, min_size=1, max_size=6))
def test_bet_on_dozen_any_host_answer(monkeypatch, casino, table, answers):
    feed = iter(answers)

    def result_check(c, t, position):
        try:
            return next(feed)
        except StopIteration:
            raise Boom("no more results") from None
    monkeypatch.setattr(Rotamat, "result_check", result_check)
    kind, result = outcome(Trekline.bet_on_dozen, casino, table, WIN)
    if kind == "ok":
        assert result in (None, 1, 2, 3)


@SETTINGS
@given(st.one_of(st.none(), st.text(max_size=5), st.binary(max_size=5), st.lists(st.text())))
def test_read_data_from_file_any_path(path):
    outcome(Trekline.read_data_from_file, path)


@SETTINGS
@given(values)
def test_process_data_any_value(data):
    kind, result = outcome(Trekline.process_data, data)
    if kind == "ok":
        assert isinstance(result, tuple) and len(result) == 3


AMOUNT_ARGS = ["base_unit", "initial_balance", "goal", "max_loss"]


@SETTINGS
@given(st.sampled_from(range(11)), values)
@example(3, float("nan")).via("nan base unit")
@example(6, float("inf")).via("no loss limit")
@example(7, [5, WIN]).via("two settings")
def test_session_any_argument(monkeypatch, position, value):
    args = ["casino", "table", "EUR", 1, 100, 10, 50, [5, WIN, "Normal"], "to@example.org",
            "v1", False]
    args[position] = value
    host = ScriptedHost([(True, 14), (True, 1), (True, 13), (True, 2)], history=(3, 3, 20))
    with monkeypatch.context() as m:
        m.setenv("APPDATA", "/nonexistent-trekline-test")
        host.install(m)
        m.setattr("os.makedirs", lambda *a, **k: (_ for _ in ()).throw(Boom("no folders")))
        with time_bound():
            try:
                Trekline.Trekline_Strategy(*args)
            except ScriptExhausted:
                pass
            except BaseException as exc:
                assert interpreter_exception(exc), repr(exc)


HOST_OPS = ["max_bets", "can_I_bet", "bet_time_closed", "is_light", "find_best_combination",
            "result_check", "format_time"]


# A hundred polls show the pause as well as ten thousand would, in a tenth of a
# second instead of eleven; the pause is a millisecond, and the system's sleep
# never returns early.
POLLS, PAUSE = 100, 0.00095


def _many_chips(answer):
    counts = answer.values() if isinstance(answer, dict) else ()
    return any(isinstance(c, int) and c > 1000 for c in counts)


@pytest.fixture
def collections_of_new_objects():
    """gc.collect() traverses only what is made from here on: each example's
    collection visits the example's objects, not the worker's whole heap
    again (a tenth of a second each in a worker that has run the suite)."""
    gc.freeze()
    yield
    gc.unfreeze()


@SETTINGS
@given(st.sampled_from(HOST_OPS), values)
def test_session_any_host_answer(monkeypatch, collections_of_new_objects, op, answer):
    # The host answers wrongly once; answering "wait" forever (is_light true,
    # zeros) or asking for billions of chips would be the host's own choice.
    assume(not (op == "find_best_combination" and _many_chips(answer)))
    host = ScriptedHost([(True, 14), (True, 1), (True, 13)], history=(3, 3, 20))
    with monkeypatch.context() as m:
        host.install(m)
        original = getattr(Rotamat, op)
        answered = []

        def wrong(*args, **kwargs):
            right = original(*args, **kwargs)
            if answered:
                return right
            answered.append(True)
            return answer
        m.setattr(Rotamat, op, wrong)
        with time_bound():
            try:
                Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, [5, WIN, "x"], "to",
                                           "v", False)
            except ScriptExhausted:
                pass
            except BaseException as exc:
                assert interpreter_exception(exc), repr(exc)
    gc.collect()


@pytest.mark.parametrize("op", ["is_light", "result_check"])
def test_busy_waits_pause_between_polls_and_end_when_the_host_fails(monkeypatch, op):
    # Both loops ask again after a pause of their own (a millisecond, with the
    # GIL released); a host that then fails ends them. A loop that asked again
    # at once would show gaps of microseconds.
    host = ScriptedHost([(True, 14)], history=(0, 0, 0))
    host.install(monkeypatch)
    asked = []

    def fail_after_many(*args):
        asked.append(time.perf_counter())  # not time.time, which the scripted host replaces
        if len(asked) > POLLS:
            raise Boom("enough")
        return True if op == "is_light" else 0
    monkeypatch.setattr(Rotamat, op, fail_after_many)
    with time_bound(), pytest.raises(Boom):
        Trekline.Trekline_Strategy("c", "t", "EUR", 1, 100, 2, 50, [5, WIN, "x"], "to", "v", False)
    gaps = [later - earlier for earlier, later in zip(asked, asked[1:])]
    # The first reads of the zero results come before the wait starts.
    unpaused = [gap for gap in gaps if gap < PAUSE]
    assert len(unpaused) <= 2, f"{len(unpaused)} of {len(gaps)} polls came without a pause"
