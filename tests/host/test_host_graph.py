"""The stand-in host's balance picture: axes, labelled levels, stakes, wins
and losses marked, the outcome as its title; drawn headless at the end."""
import bisect
import struct
import subprocess
import sys

import Rotamat
import Trace_Plot
import Trekline
import pytest
import story
from project import subprocess_env

# 100: lose 1, win 1 (+2), lose 1, end.
SPINS, BALANCES, STAKES = [0, 1, 2, 3], [100, 99, 101, 100], [1, 1, 1, 0]


def lines_by_label(axes):
    return {line.get_label(): line for line in axes.get_lines()}


def stake_bars(axes):
    """(centre, height, width) of each stake's bar in the stakes panel."""
    (bars,) = [c for c in axes.collections if c.get_label() == "stakes"]
    boxes = [path.get_extents() for path in bars.get_paths()]
    return [(round(box.x0 + box.width / 2, 9), round(box.height, 9), round(box.width, 9))
            for box in boxes]


def test_the_picture_has_axes_levels_stakes_and_marked_results():
    figure = Trace_Plot.balance_figure(SPINS, BALANCES, STAKES, initial_balance=100, goal=20,
                                       max_loss=60, outcome="Tied", currency="EUR")
    top, bottom = figure.axes
    lines = lines_by_label(top)
    assert {"start 100", "goal 120", "loss floor 40", "balance"} <= lines.keys()
    assert [lines[k].get_ydata()[0] for k in ("start 100", "goal 120", "loss floor 40")] == \
        [100, 120, 40]
    assert list(lines["balance"].get_xdata()) == SPINS
    assert list(lines["win (1)"].get_xdata()) == [2]
    assert list(lines["loss (2)"].get_xdata()) == [1, 3]
    # Each stake's bar stands under the marker of the spin it was played on.
    assert stake_bars(bottom) == [(1, 1, 0.8), (2, 1, 0.8), (3, 1, 0.8)]
    assert top.get_title() == "Trekline: Tied, final balance 100 after 3 spins"
    assert (top.get_ylabel(), bottom.get_ylabel(), bottom.get_xlabel()) == \
        ("balance (EUR)", "stake (EUR)", "spins")
    assert len(top.get_yticks()) > 2 and len(bottom.get_xticks()) > 2
    # Without the session's details there is no story, but spins were played.
    assert list(top.texts) == []


def test_the_live_chance_of_won_is_a_third_panel_of_steps_over_the_spins():
    chances = [64.4, 60.1, None, 100.0]  # a chance not known leaves a gap
    figure = Trace_Plot.balance_figure(SPINS, BALANCES, STAKES, initial_balance=100, goal=20,
                                       max_loss=60, currency="EUR", won_chance=chances)
    top, bottom, odds = figure.axes
    lines = lines_by_label(odds)
    step = lines["chance of Won from here"]
    assert step.get_drawstyle() == "steps-post"
    assert list(step.get_xdata()) == SPINS
    assert [None if y != y else y for y in step.get_ydata()] == chances
    assert list(lines["at the start 64.40%"].get_ydata()) == [64.4, 64.4]
    assert list(lines["after the last spin 100.00%"].get_xdata()) == [3]
    assert odds.get_ylim() == (-4, 104) and odds.get_ylabel() == "chance of\nWon (%)"
    assert list(odds.get_yticks()) == [0, 25, 50, 75, 100]
    assert (odds.get_xlabel(), bottom.get_xlabel()) == ("spins", "")
    # The balance and the stakes are as without it, on the same spins.
    assert stake_bars(bottom) == [(1, 1, 0.8), (2, 1, 0.8), (3, 1, 0.8)]
    assert odds.get_shared_x_axes().joined(top, odds)


@pytest.mark.parametrize("chances, top", [
    ([64.4, 60.1, None, 100.0], 100), ([1.25, 1.21, 0.9, 0.0], 2.5), ([0.16, 0.15, 0.2], 0.25),
    ([None, None], 100), ([0.0, 0.0], 100)],
    ids=["large", "one-percent", "tenth-of-a-percent", "none-known", "all-zero"])
def test_the_chance_panel_s_scale_shows_small_chances(chances, top):
    figure = Trace_Plot.balance_figure(SPINS[:len(chances)], BALANCES[:len(chances)],
                                       STAKES[:len(chances) - 1] + [0], initial_balance=100,
                                       goal=20, max_loss=60, won_chance=chances)
    odds = figure.axes[2]
    low, high = odds.get_ylim()
    assert low < 0 < high and max(c or 0 for c in chances) * 1.04 <= high
    assert high == pytest.approx(top * 1.04)
    # A small chance spans a good part of the panel, not a line on zero.
    known = [c for c in chances if c]
    if known:
        assert max(known) / (high - low) > 0.3


@pytest.mark.parametrize("balance, goal, max_loss, curve", [
    (100, 20, 60, [100, 99, 98, 97, 96, 95, 90, 85, 75, 60, 40]),
    (50, 10, 50, [50, 49, 48, 46, 42, 34, 18, 2]),
    (10000, 5000, 5000, [10000, 9999, 9998, 9990, 9960, 9460])],
    ids=["floor-40", "floor-0", "floor-5000"])
def test_the_balance_axis_starts_at_the_floor_s_side_of_0_with_the_note_clear(
        balance, goal, max_loss, curve):
    spins = list(range(len(curve)))
    stakes = [max(1, round(a - b, 2)) for a, b in zip(curve, curve[1:])] + [0]
    told = story.replay(spins, curve, stakes, initial_balance=balance, base_unit=1, goal=goal,
                        max_loss=max_loss, rounds=5, mode="Normal", limits=LIMITS)
    figure = Trace_Plot.balance_figure(spins, curve, stakes, initial_balance=balance, goal=goal,
                                       max_loss=max_loss, outcome=told.label, told=told)
    top = figure.axes[0]
    (note,) = top.texts
    assert top.get_ylim()[0] >= 0
    assert_the_note_clears_everything(figure, top, note)


def assert_the_note_clears_everything(figure, top, note):
    """The note lies inside the axes, in a band under every line or over
    every line."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    FigureCanvasAgg(figure)
    figure.draw_without_rendering()
    renderer = figure.canvas.get_renderer()
    box = note.get_bbox_patch().get_window_extent(renderer)
    area = top.get_window_extent(renderer)
    assert area.x0 + 2 < box.x0 < box.x1 < area.x1 - 2
    assert area.y0 + 2 < box.y0 < box.y1 < area.y1 - 2
    ys = [top.transData.transform((0, y))[1] for line in top.get_lines()
          for y in line.get_ydata() if area.y0 <= top.transData.transform((0, y))[1]]
    assert box.y1 < min(ys) - 2 or box.y0 > max(ys) + 2


def test_a_long_session_draws_its_stakes_as_a_line_not_a_band_of_bars():
    n = Trace_Plot.DENSE + 500
    stakes = [1 + i % 7 for i in range(n)] + [0]
    balances = [1000 + (i % 3) for i in range(n + 1)]
    figure = Trace_Plot.balance_figure(list(range(n + 1)), balances, stakes,
                                       initial_balance=1000, goal=500, max_loss=1000)
    _, bottom = figure.axes
    assert list(bottom.collections) == []
    line = lines_by_label(bottom)["stakes"]
    assert list(line.get_xdata()) == list(range(1, n + 1))
    assert list(line.get_ydata()) == stakes[:-1]



@pytest.mark.parametrize("every", [2, 7, 500], ids=["every-2nd", "every-7th", "every-500th"])
def test_a_long_session_s_unsolved_spins_are_shaded_as_merged_runs(tmp_path, every):
    # One shaded span per gap took minutes and gigabytes for a million spins.
    n = 40_000
    chances = [None if k % every == 0 else 50 + k % 13 for k in range(n + 1)]
    figure = Trace_Plot.balance_figure(list(range(n + 1)), [1000 + k % 3 for k in range(n + 1)],
                                       [1] * n + [0], initial_balance=1000, goal=500,
                                       max_loss=1000, won_chance=chances)
    odds = figure.axes[2]
    (spans,) = [c for c in odds.collections if c.get_label() == "not solved"]
    runs = [(p.vertices[:, 0].min(), p.vertices[:, 0].max()) for p in spans.get_paths()]
    assert len(runs) <= Trace_Plot.SPAN_PIXELS
    # Every spin without a chance is shaded, and no two runs are within a pixel.
    closest = (n + 1) / Trace_Plot.SPAN_PIXELS
    assert all(b - a >= closest for (_, a), (b, _) in zip(runs, runs[1:]))
    starts = [a for a, _ in runs]
    for k in range(0, n + 1, every):
        a, b = runs[bisect.bisect_right(starts, k) - 1]
        assert a <= k < b
    # The curve keeps each pixel's lowest and highest chance, not every spin.
    step = lines_by_label(odds)["chance of Won from here"]
    known = [y for y in step.get_ydata() if y == y]
    assert len(step.get_xdata()) <= 3 * Trace_Plot.SPAN_PIXELS + 1
    assert (min(known), max(known)) == (50, 62)
    Trace_Plot.save_picture(figure, tmp_path / "balance")
    assert (tmp_path / "balance.svg").stat().st_size < 2_000_000


def test_a_long_session_s_curve_and_markers_keep_what_shows_of_each_pixel():
    n = 200_000
    balances = [1000 + (k * 7919) % 301 - 150 for k in range(n + 1)]  # up and down, every spin
    figure = Trace_Plot.balance_figure(list(range(n + 1)), balances, [1] * n + [0],
                                       initial_balance=1000, goal=500, max_loss=1000)
    top, bottom = figure.axes
    lines = lines_by_label(top)
    curve = lines["balance"]
    assert len(curve.get_xdata()) <= 3 * Trace_Plot.SPAN_PIXELS
    assert (min(curve.get_ydata()), max(curve.get_ydata())) == (min(balances), max(balances))
    assert (curve.get_xdata()[0], curve.get_ydata()[0]) == (0, balances[0])
    width, low = n // Trace_Plot.SPAN_PIXELS, min(balances)
    step = (max(balances) - low) / 1000
    for label in ("win", "loss"):
        (marks,) = [line for name, line in lines.items() if name.startswith(label + " (")]
        kept = {(int(x // width), int((y - low) // step))
                for x, y in zip(marks.get_xdata(), marks.get_ydata())}
        assert len(kept) == len(marks.get_xdata())  # one marker a spot
        won = label == "win"
        every = {(int(k // width), int((balances[k] - low) // step))
                 for k in range(1, n + 1) if (balances[k] > balances[k - 1]) == won}
        assert kept == every  # and every spot marked
    assert len(lines_by_label(bottom)["stakes"].get_xdata()) <= 3 * Trace_Plot.SPAN_PIXELS


def test_merged_runs_join_runs_closer_than_the_given_spins():
    assert Trace_Plot.merged_runs([(0, 1), (2, 3), (10, 12), (13, 14)], 2) == [(0, 3), (10, 14)]
    assert Trace_Plot.merged_runs([(0, 1), (5, 6)], 2) == [(0, 1), (5, 6)]
    assert Trace_Plot.merged_runs([], 2) == []


LIMITS = [0.1, 5000, 2500, 1000, 500, 500]


@pytest.mark.parametrize("spins, balances, stakes, limits, stop", [
    # Lose 1 four times, then 5 twice from 96: the next stake, the shortfall
    # still 5, cannot be lost above the floor of 82.
    ([0, 1, 2, 3, 4, 5, 6, 7], [100, 99, 98, 97, 96, 95, 90, 85], [1, 1, 1, 1, 1, 5, 5, 0],
     LIMITS, "the next stake 5 would take the balance from 85 to 80, below the floor 82"),
    # A win of 2 from 100 moves the reference to 102; the goal is 102.
    ([0, 1, 2], [100, 99, 102, 102][:3], [1, 1, 0], LIMITS, "goal 102 reached: balance 102"),
    # Five losses: the shortfall 5 is over a dozen limit of 4.
    ([0, 1, 2, 3, 4, 5], [100, 99, 98, 97, 96, 95], [1, 1, 1, 1, 1, 0], LIMITS[:5] + [4],
     "the next stake 5 is over the table's dozen limit 4"),
], ids=["floor", "goal", "dozen-limit"])
def test_the_picture_steps_the_reference_and_marks_the_stop(spins, balances, stakes, limits,
                                                           stop):
    told = story.replay(spins, balances, stakes, initial_balance=100, base_unit=1, goal=2,
                        max_loss=18, rounds=5, mode="Normal", limits=limits)
    figure = Trace_Plot.balance_figure(spins, balances, stakes, initial_balance=100, goal=2,
                                       max_loss=18, outcome=told.label, told=told)
    top, bottom = figure.axes
    lines = lines_by_label(top)
    reference = lines["round's reference"]
    assert list(reference.get_xdata()) == spins
    assert list(reference.get_ydata()) == told.references
    assert reference.get_drawstyle() == "steps-post"
    assert list(lines["stop"].get_xdata()) == [spins[-1]]
    (note,) = top.texts
    assert note.get_text().replace("\n", " ").startswith(stop)
    refused = [bar for bar in bottom.patches if not bar.get_fill()]
    assert [(bar.get_x() + 0.4, bar.get_height()) for bar in refused] == \
        ([(spins[-1] + 1, 5)] if "dozen" in stop else [])
    assert_the_note_covers_nothing(figure, top, note)


def assert_the_note_covers_nothing(figure, top, note):
    """The stop's note lies inside the balance axes, above its ticks, and
    under the floor line and every point of the curve."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    FigureCanvasAgg(figure)
    figure.draw_without_rendering()
    renderer = figure.canvas.get_renderer()
    box = note.get_bbox_patch().get_window_extent(renderer)
    area = top.get_window_extent(renderer)
    assert area.x0 + 2 < box.x0 < box.x1 < area.x1 - 2
    assert area.y0 + 2 < box.y0 < box.y1 < area.y1 - 2
    lowest = min(top.transData.transform((0, y))[1] for line in top.get_lines()
                 for y in line.get_ydata())
    assert box.y1 < lowest - 2


@pytest.mark.parametrize("label, count, final", [("Table Limit", 21, 95), ("Tied", 4, 95)])
def test_a_long_reason_stays_inside_the_axes_clear_of_the_floor(label, count, final):
    told = story.Story(count=count, next_stake=5)
    story._tell(told, final, initial_balance=100, base_unit=1, goal=20, max_loss=60,
                limits=[0.1, 5000, 2500, 1000, 500, 4], rounds=5)
    told.references = [100] * 6
    assert told.label == label
    spins, balances, stakes = list(range(6)), [100, 99, 98, 97, 96, 95], [1, 1, 1, 1, 1, 0]
    figure = Trace_Plot.balance_figure(spins, balances, stakes, initial_balance=100, goal=20,
                                       max_loss=60, outcome=label, told=told)
    top, _ = figure.axes
    (note,) = top.texts
    assert note.get_text().replace("\n", " ").endswith(told.why_label)
    assert_the_note_covers_nothing(figure, top, note)


def test_a_session_without_a_spin_says_so_instead_of_a_curve():
    figure = Trace_Plot.balance_figure([0], [50], [0], initial_balance=50, goal=10, max_loss=0.5,
                                       outcome="Tied")
    top, _ = figure.axes
    assert "balance" not in lines_by_label(top)
    assert [t.get_text() for t in top.texts] == ["No spin was played"]
    assert top.get_title().endswith("after 0 spins")


def test_a_live_session_draws_its_stakes_to_a_png(tmp_path, monkeypatch):
    monkeypatch.setattr("time.sleep", lambda seconds: None)
    # The host knows nothing of the session beside its points.
    monkeypatch.setattr(Trace_Plot, "settings", Trace_Plot.Settings())
    graphs, stakes = [], []

    class KeptGraph(Trace_Plot.TracePlot):
        def __init__(self, *args):
            super().__init__(*args)
            graphs.append(self)
    monkeypatch.setattr(Trace_Plot, "TracePlot", KeptGraph)
    real = Rotamat.find_best_combination

    def combination(*args):
        stakes.append(args[3])
        return real(*args)
    monkeypatch.setattr(Rotamat, "find_best_combination", combination)
    Rotamat.configure(out_dir=tmp_path, seed=5)
    Trekline.Trekline_Strategy("C", "T", "EUR", 1, 100, 10, 60, [5, "Follow the winning dozen",
                               "Normal"], "player@example.org", "v", True)
    (graph,) = graphs
    assert [s for s in graph.curve()[2] if s] == stakes
    png, svg = graph.pictures
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    width, height = struct.unpack(">II", data[16:24])
    assert 600 <= width <= 2000 and 400 <= height <= 1500
    assert "<svg" in svg.read_text()


def test_importing_the_host_modules_leaves_matplotlib_unloaded():
    code = ("import sys, Rotamat, Trace_Plot, Oddsbook, trekdemo.page_server, trekdemo.pictures; "
            "print(sorted(m for m in sys.modules if m.split('.')[0] in ('matplotlib', 'numpy')))")
    run = subprocess.run([sys.executable, "-c", code], env=subprocess_env(), capture_output=True,
                         text=True, check=True)
    assert run.stdout == "[]\n"
