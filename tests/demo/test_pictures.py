"""The demo's own pictures: the session's endings and length, and the
comparison of every option, drawn headless."""
import Trekline
import pytest
from trekdemo import pictures


def lines_by_label(axes):
    return {line.get_label(): line for line in axes.get_lines()}


def test_the_outcomes_picture_shows_each_ending_by_label_and_the_length_marked():
    settings = [5, "Follow the winning dozen", "Normal"]
    dist = Trekline.Trekline_Session_Distribution("C", "T", 0.5, 100, 20, 60, settings)
    marks = {50: 30, 90: 60, 99: 84}
    figure = pictures.outcomes_figure(dist["final"], dist["lasting"], marks, "EUR")
    ends, lasts = figure.axes
    bars = {container.get_label(): list(container) for container in ends.containers}
    for label in ("Won", "Lost"):
        items = [(net, c) for lab, net, c in dist["final"] if lab == label and c > 0]
        (name,) = [n for n in bars if n.startswith(label + " ")]
        assert name == f"{label} {sum(c for _, c in items):.2f}%"
        drawn = [(round(b.get_x() + b.get_width() / 2, 9), b.get_height()) for b in bars[name]]
        assert drawn == [(round(net, 9), c) for net, c in items]
        colors = {b.get_facecolor() for b in bars[name]}
        assert len(colors) == 1
    # Nets closer than a unit: each bar 0.8 of their step, so none overlap.
    nets = sorted({net for _, net, _ in dist["final"]})
    step = min(b - a for a, b in zip(nets, nets[1:]))
    assert step < 1
    assert [b.get_width() for b in ends.patches] == pytest.approx([0.8 * step] * len(ends.patches))
    (curve,) = [line for line in lasts.get_lines() if line.get_label() == "still playing"]
    assert list(curve.get_ydata()) == dist["lasting"]
    assert sorted(line.get_xdata()[0] for line in lasts.get_lines() if line is not curve) == \
        [30, 60, 84]


def compare_rows(won):
    """A comparison of two base units, two round lengths and both modes:
    won maps (base unit, rounds, mode) to its chance, or None for a row of
    no figures."""
    return [{"base_unit": unit, "rounds": rounds, "mode": mode, "problem": "over the limit"}
            if won[(unit, rounds, mode)] is None else
            {"base_unit": unit, "rounds": rounds, "mode": mode, "Won": won[(unit, rounds, mode)],
             "Lost": 100 - won[(unit, rounds, mode)], "Table Limit": 0.0, "Tied": 0.0}
            for unit in (0.5, 2) for rounds in (5, 10) for mode in ("Normal", "Agressive")]


KEYS = [(unit, rounds, mode) for unit in (0.5, 2) for rounds in (5, 10)
        for mode in ("Normal", "Agressive")]


@pytest.mark.parametrize("chances, played, scale", [
    ([60, 61, 62, 63, 64, 65, 66, 59], (2, 10, "Normal"), "linear"),
    # Every chance under a tenth of the bound of 50: they would lie flat.
    ([0.2, 0.1, 0.3, 1.5, 0.7, None, 0.4, 0.6], (0.5, 5, "Agressive"), "log"),
    # The row played has no figures: its base unit is marked instead.
    ([60, 61, 62, 63, None, 65, 66, 59], (2, 5, "Normal"), "linear"),
], ids=["near-the-bound", "far-under-it", "played-unsolved"])
def test_the_comparison_picture_draws_each_option_the_bound_and_the_played_one(chances, played,
                                                                               scale):
    won = dict(zip(KEYS, chances))
    rows = compare_rows(won)
    best = max((k for k in KEYS if won[k] is not None), key=won.get)
    best_row = rows[KEYS.index(best)]
    figure = pictures.compare_figure(rows, played, best_row, 50.0, "EUR",
                                     "balance 100, goal 20")
    (axes,) = figure.axes
    lines = lines_by_label(axes)
    for rounds in (5, 10):
        for mode in ("Normal", "Agressive"):
            line = lines[f"rounds of {rounds}, {mode}"]
            assert list(line.get_xdata()) == [0.5, 2]
            assert [None if y != y else y for y in line.get_ydata()] == \
                [won[(unit, rounds, mode)] for unit in (0.5, 2)]
    assert list(lines["fair bound 50.00%"].get_ydata()) == [50.0, 50.0]
    (star,) = [line for name, line in lines.items() if name.startswith("best: ")]
    assert (list(star.get_xdata()), list(star.get_ydata())) == ([best[0]], [won[best]])
    (ring,) = [line for name, line in lines.items() if name.startswith("played: ")]
    if won[played] is None:
        assert ring.get_label().endswith("no figures")
        assert list(ring.get_xdata()) == [played[0]] * 2
    else:
        assert (list(ring.get_xdata()), list(ring.get_ydata())) == ([played[0]], [won[played]])
        assert ring.get_label() == (f"played: base unit {played[0]}, rounds of {played[1]}, "
                                    f"{played[2]}, {won[played]:.2f}%")
    assert (axes.get_xscale(), axes.get_yscale()) == ("log", scale)
    assert [t.get_text() for t in axes.get_xticklabels()] == ["0.5", "2"]
    low, high = axes.get_ylim()
    drawn = [c for c in chances if c is not None] + [50.0]
    assert low < min(drawn) and max(drawn) < high
    assert axes.get_title() == 'The chance of "Won" of every option\nfor balance 100, goal 20'
