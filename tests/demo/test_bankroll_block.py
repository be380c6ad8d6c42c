"""The demo over many sessions: the block's money words against the engine's
series, its picture, its --json fields against the documented schema, and
the one line where the series cannot be solved."""
import json
import subprocess
import sys

import pytest

import Trekline
from trekdemo import bankroll_block
from trekdemo import session
from demo_in_process import call_demo
from project import ROOT, bound, subprocess_env

SETTINGS = [5, "Follow the winning dozen", "Normal"]
AMOUNTS = ("Demo Casino", "Table 1", 1, 100, 20, 60, SETTINGS)
QUICK = ["--no-estimates", "--speed", "20000"]


@pytest.fixture(scope="module")
def validator():
    # Not in the Windows runtime stage: its compiled helper (rpds) does not
    # load under Wine.
    jsonschema = pytest.importorskip("jsonschema")
    schema = json.loads((ROOT / "docs" / "demo-schema.json").read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def assert_valid(validator, doc):
    errors = [f"{e.json_path}: {e.message[:200]}" for e in validator.iter_errors(doc)]
    assert errors == []


def words(net):
    net = int(net) if float(net).is_integer() else net  # 166.0 reads as 166
    return "even" if net == 0 else f"{abs(net):,} EUR {'down' if net < 0 else 'up'}"


@pytest.mark.parametrize("amounts, sessions, bankroll", [
    (AMOUNTS, 30, 300),
    (AMOUNTS, 1, 60),
    (("Demo Casino", "Table 1", 0.5, 100.0, 20, 60, [10, SETTINGS[1], "Agressive"]), 12, 1500.5),
], ids=["defaults", "one-session", "cents"])
def test_the_block_says_the_engine_s_series_in_money_words(amounts, sessions, bankroll):
    found = bankroll_block.solve(Trekline, amounts, sessions, bankroll)
    odds = Trekline.Trekline_Bankroll_Odds(*amounts, bankroll=bankroll, sessions=sessions)
    needed = Trekline.Trekline_Bankroll_Needed(*amounts, sessions=sessions, ruin=1.0)
    assert found == {"sessions": sessions, "bankroll": bankroll, "ruin": 1.0, "odds": odds,
                     "needed": needed, "unsolved": None, "needed_unsolved": None}
    head, ruin, average, spread, need = bankroll_block.lines(found, amounts[5], "EUR")
    times = f"{sessions} times" if sessions > 1 else "once"
    assert head == f"Playing this {times} from {bankroll:,} EUR, exact:"
    assert ruin.startswith(f"  ruin:       {bankroll_block.chance(odds['ruined'])} of the time")
    assert f"the loss limit of {amounts[5]} EUR" in ruin
    assert average == (f"  on average: you end {abs(odds['net']):,.2f} EUR "
                       f"{'down' if odds['net'] < 0 else 'up'}, after {odds['sessions']:.1f} "
                       f"sessions and {odds['staked']:,.2f} EUR staked")
    p5, p25, _, p75, p95 = odds["by_session"][-1]["net"]
    assert spread == (f"  the range:  half the time you end between {words(p25)} and "
                      f"{words(p75)}; 90% of the time between {words(p5)} and {words(p95)}")
    assert need == f"  to keep the chance of ruin under 1%: you need {needed:,} EUR"
    # The bankroll it names does keep the ruin under 1 %, and one base unit less does not.
    ruined = [Trekline.Trekline_Bankroll_Odds(*amounts, bankroll=b, sessions=sessions)["ruined"]
              for b in (needed, round(needed - amounts[2], 2))]
    assert ruined[0] <= 1.0 < ruined[1]


@pytest.mark.parametrize("pct, shown", [(0, "0%"), (0.004, "under 0.01%"), (0.16, "0.16%"),
                                        (28.445, "28.45%"), (99.999, "over 99.99%"),
                                        (100, "100.00%")])
def test_a_small_chance_never_reads_as_none(pct, shown):
    assert bankroll_block.chance(pct) == shown


def test_no_bankroll_up_to_the_engine_s_bound_is_said_so():
    found = {"sessions": 30, "bankroll": 300, "ruin": 1.0, "odds": bankroll_block.solve(
        Trekline, AMOUNTS, 30, 300)["odds"], "needed": None, "unsolved": None,
        "needed_unsolved": None}
    assert bankroll_block.lines(found, 60, "EUR")[-1] == \
        "  to keep the chance of ruin under 1%: no bankroll up to 1e11 EUR will do"


@pytest.mark.parametrize("bankroll, small", [(300, False), (700, True)])
def test_the_picture_draws_the_band_the_median_and_a_ruin_scale_that_shows_it(tmp_path,
                                                                            bankroll, small):
    import Trace_Plot

    found = bankroll_block.solve(Trekline, AMOUNTS, 30, bankroll)
    figure = bankroll_block.figure(found, 60, "EUR")
    band, ruin = figure.axes
    by = found["odds"]["by_session"]
    median = band.lines[0]
    assert list(median.get_xdata()) == list(range(31))
    assert list(median.get_ydata()) == [0] + [item["net"][2] for item in by]
    # The cover line: under it the bankroll no longer covers the loss limit.
    assert any(list(line.get_ydata()) == [60 - bankroll] * 2 for line in band.lines)
    assert list(ruin.lines[0].get_ydata()) == [0.0] + [item["ruined"] for item in by]
    top = ruin.get_ylim()[1]
    assert max(item["ruined"] for item in by) <= top
    assert (top < 2) == small  # a chance under 1 % fills the panel, not a line on zero
    paths = Trace_Plot.save_picture(figure, tmp_path / "bankroll")
    assert paths[0].read_bytes().startswith(b"\x89PNG") and "<svg" in paths[1].read_text()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bankroll.png", "bankroll.svg"]


def test_json_has_the_series_and_validates_against_the_documented_schema(tmp_path, validator):
    run = call_demo("--json", *QUICK, "--compare", "--sessions", "12", "--bankroll", "250.5",
                    "--out", str(tmp_path))
    assert run.returncode == 0, run.stderr
    doc = json.loads(run.stdout)
    assert_valid(validator, doc)
    assert doc["schema"] == session.SCHEMA == 2
    assert (doc["options"]["sessions"], doc["options"]["bankroll"]) == (12, 250.5)
    series = doc["series"]
    odds = Trekline.Trekline_Bankroll_Odds(*AMOUNTS, bankroll=250.5, sessions=12)
    assert series["odds"] == json.loads(json.dumps(odds))
    assert series["needed"] == Trekline.Trekline_Bankroll_Needed(*AMOUNTS, sessions=12)
    block = bankroll_block.lines(bankroll_block.solve(Trekline, AMOUNTS, 12, 250.5), 60, "EUR")
    assert "\n".join(block) in run.stderr
    assert {"bankroll.png", "bankroll.svg"} <= set(doc["files"]["written"])
    # The schema holds what it documents: a wrong type is caught.
    doc["series"]["odds"]["by_session"][0]["net"] = [1, 2]
    assert not validator.is_valid(doc)


def test_the_defaults_play_30_sessions_from_five_loss_limits(tmp_path, validator):
    run = call_demo("--json", *QUICK, "--max-loss", "45.5", "--out", str(tmp_path))
    assert run.returncode == 0, run.stderr
    doc = json.loads(run.stdout)
    assert_valid(validator, doc)
    assert doc["options"]["bankroll"] is None
    assert (doc["series"]["sessions"], doc["series"]["bankroll"]) == (30, 227.5)
    assert "Playing this 30 times from 227.5 EUR, exact:" in run.stderr
    listed = run.stderr.split("Files written by the host")[1]
    assert f"bankroll.png          {bankroll_block.WRITTEN['bankroll.png']}" in listed


def test_a_refused_option_s_document_validates_too(tmp_path, validator):
    run = call_demo("--json", "--bankroll", "0", "--out", str(tmp_path / "out"))
    assert run.returncode == 2
    doc = json.loads(run.stdout)
    assert doc == {"schema": 2, "error": "--bankroll must be above 0, not 0"}
    assert_valid(validator, doc)


UNSOLVED_CHILD = ("import sys, Trekline, demo; Trekline.exact_state_limit = int(sys.argv[1]); "
                  "sys.exit(demo.cli(sys.argv[2:]))")


@pytest.mark.parametrize("limit, args, says", [
    (10, [], bankroll_block.UNSOLVED_SESSION),
    # The odds are solved, the distributions the series is built on are not.
    (Trekline.exact_state_limit, ["--balance", "10000", "--goal", "5000", "--max-loss", "5000"],
     bankroll_block.UNSOLVED_SESSION),
    (5000, ["--sessions", "300"], "300 sessions in a row are more work than the engine's state "
                                  "limit allows: no figures over many sessions"),
], ids=["session-over-the-limit", "distributions-over-the-limit", "series-over-the-work"])
def test_a_series_that_cannot_be_solved_is_one_line_and_the_demo_goes_on(tmp_path, validator,
                                                                         limit, args, says):
    run = subprocess.run([sys.executable, "-c", UNSOLVED_CHILD, str(limit), "--json", *QUICK,
                          *args, "--out", str(tmp_path)],
                         env=subprocess_env(), capture_output=True, text=True,
                         timeout=bound(120))
    assert run.returncode == 0, run.stderr
    assert run.stderr.count(f"Over many sessions: {says}\n") == 1
    assert "Playing this" not in run.stderr and "Outcome: " in run.stderr
    doc = json.loads(run.stdout)
    assert_valid(validator, doc)
    assert (doc["series"]["odds"], doc["series"]["unsolved"]) == (None, says)
    assert not (tmp_path / "bankroll.png").exists()
    assert (tmp_path / "balance.png").exists()


def test_a_page_s_loss_limit_over_the_bankroll_given_is_one_line():
    found = bankroll_block.solve(Trekline, AMOUNTS, 30, 50)
    assert (found["odds"], found["needed"]) == (None, None)
    assert bankroll_block.lines(found, 60, "EUR") == [
        "Over many sessions: the bankroll 50 is less than the loss limit 60: not even one "
        "session could start, no figures over many sessions"]
    assert bankroll_block.figure(found, 60, "EUR") is None
