"""The demo's own pictures, drawn headless with matplotlib's object API:
the session's endings and length, and the comparison of every option.
The host draws only the balance picture; these are the demo's."""
import textwrap

from trekdemo.command_line import CURRENCY
from trekdemo.questions import best_row, distribution_summary, fair_bound
from trekdemo.words import plural

BAR_WIDTH = 0.8  # of the step between two nets


LABEL_COLORS = {"Won": "#1a7f37", "Lost": "#cf222e", "Table Limit": "#9a6700",
                "Tied": "#6e7781"}


def outcomes_figure(final, lasting, marks, currency=""):
    """The session's endings as bars of their chance by net, coloured by
    label, and beside them the chance of still playing after each spin with
    the spins by which 50, 90 and 99 % of sessions have ended marked.
    final: (label, net, chance) items; lasting: the chance of reading more
    than k spins; marks: {share: spins}. Returns the matplotlib Figure."""
    from matplotlib.figure import Figure

    figure = Figure(figsize=(10, 4.5), dpi=100, layout="constrained")
    ends, lasts = figure.subplots(1, 2)
    unit = f" ({currency})" if currency else ""
    # Nets a cent apart in a session of cents: each bar as wide as the step.
    nets = sorted({net for _, net, _ in final})
    width = BAR_WIDTH * min((b - a for a, b in zip(nets, nets[1:])), default=1)
    for label, color in LABEL_COLORS.items():
        items = [(net, chance) for name, net, chance in final if name == label and chance > 0]
        if items:
            ends.bar([net for net, _ in items], [chance for _, chance in items], width=width,
                     color=color, label=f"{label} {sum(c for _, c in items):.2f}%")
    ends.set_title("How the session ends")
    ends.set_xlabel(f"net at the end{unit}")
    ends.set_ylabel("chance (%)")
    ends.legend(loc="upper center", fontsize=9)
    ends.grid(True, axis="y", alpha=0.3)
    lasts.plot(range(len(lasting)), lasting, color="#0969da", linewidth=1.6,
               label="still playing")
    for share, spins in sorted(marks.items()):
        lasts.axvline(spins, color="#57606a", linestyle=":", linewidth=1,
                      label=f"{share}% ended by spin {spins}")
    lasts.set_title("How long it lasts")
    lasts.set_xlabel("spins")
    lasts.set_ylabel("chance of still playing (%)")
    lasts.set_ylim(0, 102)
    lasts.legend(loc="upper right", fontsize=9)
    lasts.grid(True, alpha=0.3)
    return figure


# One colour per round's length, one line and marker style per mode.
ROUNDS_COLORS = {5: "#0969da", 10: "#bc4c00"}
MODE_STYLES = {"Normal": ("-", "o"), "Agressive": ("--", "s")}


def compare_figure(rows, played, best, fair_bound, currency="", amounts=""):
    """The chance of "Won" of every option compared, by base unit (log
    scale): a line for each round's length and mode, broken where a row has
    no figures (its "problem"), the fair bound as a line, the played and the
    best options marked with their chance. rows: the comparison's rows
    (base_unit, rounds, mode, and "Won" or "problem"); played: (base unit,
    rounds, mode); best: the row the comparison found best, or None;
    fair_bound in percent; amounts: the session's amounts, for the title.
    Returns the matplotlib Figure."""
    from matplotlib.figure import Figure
    from matplotlib.ticker import FixedLocator, NullLocator

    figure = Figure(figsize=(9, 5), dpi=100, layout="constrained")
    axes = figure.subplots()
    unit = f" ({currency})" if currency else ""
    lines = {}
    for row in rows:
        lines.setdefault((row["rounds"], row["mode"]), []).append(row)
    for (rounds, mode), items in lines.items():
        style, marker = MODE_STYLES.get(mode, ("-", "o"))
        axes.plot([row["base_unit"] for row in items],
                  [row.get("Won", float("nan")) for row in items], linestyle=style,
                  marker=marker, color=ROUNDS_COLORS.get(rounds), linewidth=1.6, markersize=5,
                  label=f"rounds of {rounds}, {mode}")
    axes.axhline(fair_bound, color="#1f2328", linestyle=":", linewidth=1.2,
                 label=f"fair bound {fair_bound:.2f}%")
    rated = [row for row in rows if "Won" in row]
    _mark_the_best_and_the_played(axes, rows, tuple(played), best)
    units = sorted({row["base_unit"] for row in rows})
    axes.set_xscale("log")
    axes.xaxis.set_major_locator(FixedLocator(units))
    axes.xaxis.set_minor_locator(NullLocator())
    axes.set_xticklabels([str(u) for u in units])
    if units:
        axes.set_xlim(units[0] / 1.25, units[-1] * 1.25)
    notes = _the_chances_axis(axes, [row["Won"] for row in rated], fair_bound)
    title = 'The chance of "Won" of every option'
    axes.set_title(f"{title}\nfor {amounts}" if amounts else title)
    axes.set_xlabel(f"base unit{unit}")
    axes.set_ylabel('chance of "Won" (%)')
    axes.grid(True, alpha=0.3)
    missing = len(rows) - len(rated)
    if missing:
        notes.append(f"{plural(missing, 'option')} without figures (over the state limit, or "
                     "not playable): no point")
    axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)
    if notes:  # under the legend, clear of every line
        text = "\n".join(textwrap.fill(note, 44) for note in notes)
        axes.text(1.01, 0, text, transform=axes.transAxes, ha="left", va="bottom", fontsize=9,
                  color="#57606a")
    return figure


def _mark_the_best_and_the_played(axes, rows, played, best):
    """The best row starred and the row played ringed, with their chance;
    a row without figures is marked by a line at its base unit."""
    chosen = next((row for row in rows
                   if (row["base_unit"], row["rounds"], row["mode"]) == played), None)
    # The best first: where it is the one played, the played ring is drawn over it.
    for row, name, look in ((best, "best", {"marker": "*", "markersize": 16, "color": "#1a7f37"}),
                            (chosen, "played", {"marker": "o", "markersize": 14,
                                                "fillstyle": "none", "color": "#cf222e",
                                                "markeredgewidth": 2})):
        if row is None:
            continue
        option = f"{name}: base unit {row['base_unit']}, rounds of {row['rounds']}, {row['mode']}"
        if "Won" in row:
            axes.plot([row["base_unit"]], [row["Won"]], linestyle="none", zorder=3,
                      label=f"{option}, {row['Won']:.2f}%", **look)
        else:  # no point to ring: its base unit instead
            axes.axvline(row["base_unit"], color=look["color"], linestyle="-.", linewidth=1.2,
                         label=f"{option}, no figures")


def _the_chances_axis(axes, chances, fair_bound):
    """The chances' axis: a log one when every chance is far under the
    bound, which would lie flat on a linear one; returns its notes."""
    from matplotlib.ticker import FuncFormatter

    if chances and 0 < min(chances) and max(chances) < fair_bound / 10:
        axes.set_yscale("log")
        axes.set_ylim(min(chances) / 2, min(100, fair_bound * 2))
        axes.yaxis.set_major_formatter(FuncFormatter(lambda y, _: f"{y:g}"))
        return ["log scale: every chance is under a tenth of the fair bound"]
    axes.set_ylim(0, min(100, max([fair_bound] + chances) * 1.12) or 1)
    return []


def comparison_figure(rows, played, balance, goal, max_loss):
    """The comparison's picture, its best option the table's."""
    return compare_figure(
        rows, played, best_row(rows), fair_bound(goal, max_loss), CURRENCY,
        f"balance {balance}, goal {goal}, loss limit {max_loss} {CURRENCY}")


def png_data_url(figure):
    """A picture for the page, drawn in memory."""
    import base64
    import io

    png = io.BytesIO()
    figure.savefig(png, format="png")
    return "data:image/png;base64," + base64.b64encode(png.getvalue()).decode()


def session_outcomes_figure(dist):
    """The endings by net and the lasting curve, the median, 90 % and 99 % marked."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    d = distribution_summary(dist)
    marks = {50: d["median_spins"], 90: d["spins_90"], 99: d["spins_99"]}
    figure = outcomes_figure(dist["final"], dist["lasting"], marks, CURRENCY)
    FigureCanvasAgg(figure)
    return figure


# The pictures of the odds the page shows when the session wrote them.
PICTURES = ("compare.png", "outcomes.png", "bankroll.png")


def preload_pictures():
    """Imports what the pictures are drawn with, on the main thread before
    any other starts: a compiled module loading while a thread starts hung
    the demo, or crashed it, on the host's platform."""
    import matplotlib.backends.backend_agg  # noqa: F401 - the compiled modules with it
    import matplotlib.backends.backend_svg  # noqa: F401
    import matplotlib.collections  # noqa: F401
    import matplotlib.figure  # noqa: F401
    import matplotlib.ticker  # noqa: F401
