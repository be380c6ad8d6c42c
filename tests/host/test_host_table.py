"""The stand-in table keeps the player's money as a casino does: it takes no
chip the balance cannot cover and pays a winning dozen 3 times its stake."""
import itertools

import pytest

import Rotamat
import Trekline


def place(dozen, *chips):
    for chip in chips:
        Rotamat.click_at_base_unit("C", "T", "EUR", chip, None, None, "v")
        Rotamat.click_on_twelve("C", "T", dozen)


def test_a_stake_beyond_the_balance_is_refused_and_a_win_pays_three_times():
    table = Rotamat.configure(history=[5], balance=2.5, wheel=lambda: 7)
    place(1, 1, 0.5)
    assert Rotamat.bet_time_closed("C", "T")
    assert table.balance_cents == 100 + 450  # 1 off the table, 3 x 1.50 won
    with pytest.raises(Rotamat.StakeRefused, match=r"stake of 6\.00 on dozen 2: .* balance is 5\.50"):
        place(2, 5, 1)
    assert table.balance_cents == 50 and table.on_dozens == {2: 500}


def test_a_session_allowed_to_lose_more_than_the_balance_meets_the_refusal(tmp_path, monkeypatch):
    # Loss limit 60 on a balance of 30.5: only the table stops the session.
    # Each result lands one dozen on from the last: following it always loses.
    table = Rotamat.configure(history=[5, 5, 5], balance=30.5, out_dir=tmp_path,
                              wheel=itertools.cycle([1, 13, 25]).__next__)
    monkeypatch.setattr("time.sleep", lambda seconds: None)
    with pytest.raises(Rotamat.StakeRefused, match="the player's balance is"):
        Trekline.Trekline_Strategy("C", "T", "EUR", 0.25, 30.5, 20, 60, [5, "Follow the winning dozen",
                                   "Normal"], "player@example.org", "v", False)
    assert 0 <= table.balance_cents < 3050
    assert not (tmp_path / "sessions.csv").exists()


def test_an_idle_table_spins_on_the_host_clock_while_the_player_waits(monkeypatch):
    now = [1000.0]
    monkeypatch.setattr("time.time", lambda: now[0])
    table = Rotamat.configure(history=[0, 0, 0], wheel=itertools.count(1).__next__, spin_every=30)
    now[0] += 500  # the clock starts when the player first asks
    assert Rotamat.result_check("C", "T", 3) == 0
    now[0] += 29.9
    assert Rotamat.result_check("C", "T", 3) == 0 and table.history == [0, 0, 0]
    now[0] += 0.1
    # Another position: a player choosing a stake, which no spin may overtake.
    assert Rotamat.result_check("C", "T", 1) == 0 and table.history == [0, 0, 0]
    assert Rotamat.result_check("C", "T", 1) == 1  # the same one again: it waits
    now[0] += 30
    assert Rotamat.result_check("C", "T", 1) == 2
    assert Rotamat.can_I_bet("C", "T") and table.history == [0, 0, 0, 1, 2]
    place(1, 1)
    now[0] += 90
    assert Rotamat.result_check("C", "T", 1) == 2  # the chip holds the wheel for its own spin
    assert Rotamat.result_check("C", "T", 1) == 2
    assert Rotamat.bet_time_closed("C", "T") and table.history[-1] == 3
    assert Rotamat.can_I_bet("C", "T") and Rotamat.can_I_bet("C", "T")  # read, then a new window
    now[0] += 29
    assert Rotamat.result_check("C", "T", 1) == 3 == Rotamat.result_check("C", "T", 1)
    assert table.idle_spins == 2


COMBINATION = Rotamat.find_best_combination


def play_on_a_clock(tmp_path, monkeypatch, seconds_per_call):
    """A whole session whose clocks move on by seconds_per_call at each look,
    the host's and the real one: the table's results and the stakes placed."""
    now = [0.0]

    def clock():
        now[0] += seconds_per_call
        return now[0]
    monkeypatch.setattr("time.time", clock)
    monkeypatch.setattr("time.monotonic", clock)
    monkeypatch.setattr("time.sleep", lambda seconds: None)
    stakes = []
    monkeypatch.setattr(Rotamat, "find_best_combination",
                        lambda *args: stakes.append(args[3]) or COMBINATION(*args))
    # This seed draws 0, 0, 0 early on: the session waits for the table's own spins.
    table = Rotamat.configure(seed=45103, balance=100, out_dir=tmp_path / str(seconds_per_call))
    Trekline.Trekline_Strategy("C", "T", "EUR", 1, 100, 20, 60, [5, "Follow the winning dozen",
                               "Normal"], "player@example.org", "v", False)
    return table.history, stakes, table.idle_spins


def test_a_slow_machine_plays_the_seed_s_own_session(tmp_path, monkeypatch):
    # A window's interval of 45 s passes between any two host calls on the
    # slow machine, and only while the session waits on the quick one.
    slow = play_on_a_clock(tmp_path, monkeypatch, 1000.0)
    quick = play_on_a_clock(tmp_path, monkeypatch, 0.5)
    assert slow == quick and slow[2] > 0


def test_the_table_tells_its_watchers_of_each_call_and_hands_back_what_it_answered(tmp_path,
                                                                                   monkeypatch):
    seen = []
    Rotamat.configure(history=[5, 5, 5], out_dir=tmp_path, seed=3,
                      watchers=[lambda *call: seen.append(call)])
    monkeypatch.setattr("time.sleep", lambda seconds: None)
    Trekline.Trekline_Strategy("C", "T", "EUR", 1, 100, 10, 60, [5, "Follow the winning dozen",
                               "Normal"], "player@example.org", "v", False)
    names = {name for name, _, _ in seen}
    assert names == {"max_bets", "find_best_combination", "click_at_base_unit",
                     "click_on_twelve", "result_check", "save_balance", "save_data"}
    (limits,) = {tuple(result) for name, _, result in seen if name == "max_bets"}
    assert list(limits) == Rotamat.LIMITS
    stakes = [(args[3], result) for name, args, result in seen
              if name == "find_best_combination"]
    assert stakes and all(result == Rotamat.find_best_combination("C", "T", "EUR", amount, "v")
                          for amount, result in stakes)
    (record,) = [args[0] for name, args, _ in seen if name == "save_data"]
    assert Rotamat.table_state.record == record
    assert record[7] in ("Won", "Lost", "Table Limit", "Tied")
    # A table configured afresh has no watchers but those it is given.
    Rotamat.configure(out_dir=tmp_path)
    Rotamat.max_bets("C", "T")
    assert [name for name, _, _ in seen].count("max_bets") == 1
