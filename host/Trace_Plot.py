"""Stand-in for the host's live graph: it keeps the points the session hands
it and, at run(), draws the balance picture with matplotlib, headless (Agg,
the object API: no window, no show or pause). matplotlib is imported only
when a picture is drawn, so importing the host modules stays light."""
import contextlib
import os
import textwrap
from pathlib import Path

import Rotamat


class Settings:
    """What the host knows of the session beside the points the engine
    hands the graph: the levels it asked for and the options played (for
    the round's reference and why it stopped), and where its chance of
    "Won" after each spin comes from (won_chance() -> a list, item 0 at the
    start, or None when it asked none). watchers: objects told of the
    graph, each with graph_made(plot) and drawing(), a context manager
    around run(). The table's limits, its records' folder and the outcome
    saved come from the host's own table (Rotamat)."""

    def __init__(self, goal=None, max_loss=None, currency="", base_unit=None, rounds=None,
                 mode=None, won_chance=None, watchers=()):
        self.goal, self.max_loss, self.currency = goal, max_loss, currency
        self.base_unit, self.rounds, self.mode = base_unit, rounds, mode
        self.won_chance = won_chance or (lambda: None)
        self.watchers = tuple(watchers)


settings = Settings()


def configure(**kwargs):
    """The host's settings for its graphs from now on (see Settings)."""
    global settings
    settings = Settings(**kwargs)
    return settings


class TracePlot:
    def __init__(self, title, series, icon, initial_balance):
        self.settings = settings
        self.title, self.series, self.icon = title, series, icon
        self.initial_balance = initial_balance
        self.updates = 0
        self.alive = 0
        self.pictures = []
        # The curve as the last update gave it, and the stake each update
        # named at its last point (0 where none did).
        self.spins, self.balances, self.stakes = [], [], []
        self._handed = (None, None)  # the lists the session last handed over
        for watcher in self.settings.watchers:
            watcher.graph_made(self)

    def update_graph(self, series, spins, balances, stake):
        """The session hands the same two lists each time, a point longer:
        only the new points are copied, so that every spin costs the same
        however long the session grows."""
        self.updates += 1
        kept = len(self.spins)
        if (spins is self._handed[0] and balances is self._handed[1]
                and kept <= len(spins) == len(balances)):
            self.spins += spins[kept:]
            self.balances += balances[kept:]
        else:  # lists of its own, as at the set-up
            self.spins, self.balances = list(spins), list(balances)
        self._handed = (spins, balances)
        del self.stakes[len(self.spins):]
        self.stakes += [0] * (len(self.spins) - len(self.stakes))
        if self.stakes:
            self.stakes[-1] = stake

    def curve(self):
        """The points of the last update and the stake named at each; the
        first (set-up) and the last carry 0."""
        return self.spins, self.balances, self.stakes

    def keep_alive(self):
        self.alive += 1

    def run(self):
        with contextlib.ExitStack() as watched:
            for watcher in self.settings.watchers:
                watched.enter_context(watcher.drawing())
            self._draw()

    def _draw(self):
        if not self.updates:
            return
        s, table = self.settings, Rotamat.table_state
        spins, balances, stakes = self.curve()
        figure = balance_figure(spins, balances, stakes,
                                initial_balance=self.initial_balance, goal=s.goal,
                                max_loss=s.max_loss,
                                outcome=table.record[7] if table.record else None,
                                currency=s.currency,
                                told=told(spins, balances, stakes, self.initial_balance, s),
                                won_chance=s.won_chance())
        self.pictures = save_picture(figure, table.out_dir / "balance")


def told(spins, balances, stakes, initial_balance, s):
    """The session's story when the host knows what it needs for one."""
    needed = {"goal": s.goal, "max_loss": s.max_loss, "base_unit": s.base_unit,
              "rounds": s.rounds, "mode": s.mode, "limits": Rotamat.table_state.limits}
    if any(v is None for v in needed.values()):
        return None
    import story as story_module  # here: only a session's end needs it
    return story_module.replay(spins, balances, stakes, initial_balance=initial_balance,
                               **needed)


BAR_WIDTH = 0.8
DENSE = 2000  # stakes beyond which the markers are a bitmap in the SVG and the stakes a line


def _money(x):
    return round(x, 2)  # 120.30000000000001 reads as 120.3


def _plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def balance_figure(spins, balances, stakes, *, initial_balance, goal=None, max_loss=None,
                   outcome=None, currency="", told=None, won_chance=None):
    """The balance over the spins with the start, the target and the loss
    floor as labelled lines, each stake's win or loss marked, and the stakes
    in a panel below, each under its spin's marker. With the session's story
    (told), the round's reference as a step line and the stop with its
    reason. With won_chance (item k the chance of "Won" in percent after
    spin k, item 0 at the start, None where unknown), a third panel of that
    chance over the session. Returns the matplotlib Figure."""
    from matplotlib.figure import Figure
    from matplotlib.ticker import MaxNLocator

    if won_chance is None:
        figure = Figure(figsize=(9, 6), dpi=100, layout="constrained")
        top, bottom = figure.subplots(2, 1, sharex=True, height_ratios=[3, 1])
        last = bottom
    else:
        figure = Figure(figsize=(9, 7.6), dpi=100, layout="constrained")
        top, bottom, last = figure.subplots(3, 1, sharex=True, height_ratios=[3, 1, 1.3])
        _plot_the_chance(last, won_chance)
    unit = f" ({currency})" if currency else ""

    levels = [(initial_balance, "start", "#6e7781", "--")]
    if goal is not None:
        levels.append((initial_balance + goal, "goal", "#1a7f37", "-"))
    if max_loss is not None:
        levels.append((initial_balance - max_loss, "loss floor", "#cf222e", "-"))
    for y, label, color, style in levels:
        top.axhline(y, color=color, linestyle=style, linewidth=1.2, label=f"{label} {_money(y)}")

    staked = _plot_the_stakes(top, bottom, spins, balances, stakes)
    played = spins[-1] if spins else 0
    note = None
    if told is not None:
        top.step(spins, told.references, where="post", color="#8250df", linewidth=1,
                 linestyle="-.", label="round's reference")
        note = _mark_the_stop(top, bottom, spins, balances, told)
    if not staked:
        top.text(0.5, 0.5, "No spin was played",
                 transform=top.transAxes, ha="center", va="center", fontsize=12)
        bottom.text(0.5, 0.5, "no stake", transform=bottom.transAxes, ha="center",
                    va="center")
        top.set_xlim(-1, 1)

    final = balances[-1] if balances else initial_balance
    head = f"Trekline: {outcome}" if outcome else "Trekline"
    top.set_title(f"{head}, final balance {_money(final)} after {_plural(played, 'spin')}")
    top.set_ylabel(f"balance{unit}")
    # Beside the plot, so that it hides no point of the curve.
    top.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)
    top.grid(True, alpha=0.3)
    bottom.set_ylabel(f"stake{unit}")
    last.set_xlabel("spins")
    bottom.grid(True, axis="y", alpha=0.3)
    last.xaxis.set_major_locator(MaxNLocator(integer=True))
    if not staked:
        last.set_xticks([0])
    lowest = min([final] + [y for y, label, _, _ in levels if label == "loss floor"])
    lowest = min([lowest] + list(balances))
    if staked:
        _keep_above_zero(top, lowest)
    if note is not None:
        _make_room_below(figure, top, note, lowest)
    return figure


def _plot_the_chance(axes, won_chance):
    """The chance of "Won" from each spin on: it holds from one spin's
    result to the next's, so it is drawn as steps; a chance not known
    leaves a gap."""
    nan = float("nan")
    ys = [nan if c is None else c for c in won_chance]
    dense = len(ys) > DENSE
    # Past a few thousand spins a step is under a pixel: each pixel's lowest
    # and highest chance draw the same curve from thousands of points, not
    # a million (minutes and gigabytes in the drawing library).
    xs, shown = _thinned(ys, len(ys) / SPAN_PIXELS) if dense else (range(len(ys)), ys)
    axes.step(xs, shown, where="post", color="#8250df", linewidth=1.6,
              label="chance of Won from here")
    if ys and ys[0] == ys[0]:
        axes.axhline(ys[0], color="#6e7781", linestyle="--", linewidth=1,
                     label=f"at the start {ys[0]:.2f}%")
    if len(ys) > 1 and ys[-1] == ys[-1]:
        axes.plot([len(ys) - 1], [ys[-1]], "o", color="#8250df", markersize=5,
                  label=f"after the last spin {ys[-1]:.2f}%")
    gaps = _runs_of_nan(ys)
    if gaps and not dense:  # a chance between two gaps, a dash of a spin's width: a dot too
        known = [(k, y) for k, y in enumerate(ys) if y == y]
        axes.plot([k for k, _ in known], [y for _, y in known], ".", color="#8250df",
                  markersize=4)
    if gaps:
        # Runs closer than a pixel merge, all in one collection: one span per
        # gap made a long session's picture take minutes and gigabytes.
        axes.add_collection(_spans(merged_runs(gaps, len(ys) / SPAN_PIXELS), axes))
    top = chance_scale(ys)
    axes.set_ylim(-top * 0.04, top * 1.04)
    if top == 100:
        axes.set_yticks([0, 25, 50, 75, 100])
    else:
        from matplotlib.ticker import MaxNLocator

        axes.yaxis.set_major_locator(MaxNLocator(5))
    axes.set_ylabel("chance of\nWon (%)")
    axes.grid(True, alpha=0.3)
    axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)


def chance_scale(ys):
    """The top of the chance panel: 100, or for small chances the least of
    1, 2.5, 5 times a power of ten that is above every chance known, so
    that 1.25 % or 0.16 % does not draw a flat line on zero."""
    known = [y for y in ys if y == y]
    highest = max(known, default=100)
    if highest <= 0:
        return 100
    for power in range(-3, 3):
        for step in (1, 2.5, 5):
            top = step * 10.0 ** power
            if highest <= top * 0.96:  # kept off the panel's edge
                return min(top, 100)
    return 100


SPAN_PIXELS = 2000  # more than the chance panel is wide: runs closer than a pixel merge


def _thinned(ys, width):
    """The points of ys kept in each run of `width` spins: its first, its
    lowest and its highest, in their order; a run without a chance known
    keeps one NaN, so the curve breaks there."""
    xs, kept = [], []
    step = max(1, int(width))
    for start in range(0, len(ys), step):
        run = [(k, y) for k, y in enumerate(ys[start:start + step], start) if y == y]
        if not run:
            xs.append(start)
            kept.append(float("nan"))
            continue
        low, high = min(run, key=lambda p: p[1]), max(run, key=lambda p: p[1])
        for k, y in sorted({run[0], low, high}):
            xs.append(k)
            kept.append(y)
    return xs, kept


def _spots(balances, width, rows=1000):
    """points -> (xs, ys) with one point for each spot of `width` spins by a
    thousandth of the balances' range: markers drawn on one spot look as one."""
    low, high = min(balances), max(balances)
    step = (high - low) / rows or 1

    def spots(points):
        seen, xs, ys = set(), [], []
        for x, y in points:
            spot = (int(x // width), int((y - low) // step))
            if width == 1 or spot not in seen:
                seen.add(spot)
                xs.append(x)
                ys.append(y)
        return xs, ys
    return spots


def merged_runs(runs, closest):
    """(first, end) runs, sorted, with those less than `closest` spins apart
    made one."""
    merged = []
    for first, end in runs:
        if merged and first - merged[-1][1] < closest:
            merged[-1] = (merged[-1][0], end)
        else:
            merged.append((first, end))
    return merged


def _spans(runs, axes):
    """The spins not solved, shaded the axes' full height."""
    from matplotlib.collections import PolyCollection

    return PolyCollection([((a, 0), (a, 1), (b, 1), (b, 0)) for a, b in runs],
                          transform=axes.get_xaxis_transform(), facecolors="#d0d7de",
                          alpha=0.6, linewidths=0, label="not solved")


def _runs_of_nan(ys):
    """(first, end) of each run of NaN items: a run ends where the chance is
    known again, the last one a spin past the last item."""
    runs, first = [], None
    for k, y in enumerate(ys):
        if y != y and first is None:
            first = k
        elif y == y and first is not None:
            runs.append((first, k))
            first = None
    if first is not None:
        runs.append((first, len(ys)))
    return runs


NOTE_GAP = 8  # pixels between the stop's note and what it must not cover


def _make_room_below(figure, axes, note, lowest):
    """Lowers the balance axis so that the stop's note sits in a band of its
    own under everything drawn: inside the axes, clear of the floor line,
    the curve and the ticks. Where that band would take the axis below 0
    with nothing drawn there, the axis starts at 0: the note keeps its band
    under the lowest point when it fits there, else it moves to a band over
    the highest."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    FigureCanvasAgg(figure)
    figure.draw_without_rendering()  # the layout places the axes first
    renderer = figure.canvas.get_renderer()
    box = note.get_bbox_patch().get_window_extent(renderer)
    area = axes.get_window_extent(renderer)
    share = min(0.6, (box.y1 - area.y0 + 2 * NOTE_GAP) / area.height)
    low, high = axes.get_ylim()
    lowered = high - (high - low) / (1 - share)
    drawn_low, drawn_high = max(lowest, axes.dataLim.y0), axes.dataLim.y1
    if lowered >= 0 or lowest < 0:
        axes.set_ylim(lowered, high)
    elif drawn_low / high >= share:  # the band fits between 0 and the lowest point
        axes.set_ylim(0, high)
    else:
        low = max(low, 0)
        axes.set_ylim(low, low + (drawn_high - low) / (1 - share))
        note.set_verticalalignment("top")
        note.xyann = (-NOTE_GAP, -NOTE_GAP)
        note.set_anncoords(_corner(axes, (1, 1)))


def _keep_above_zero(axes, lowest):
    """The balance axis starts at 0 or above when neither the balance nor
    the floor is below 0 (a refused stake's line below the floor is cut)."""
    low, high = axes.get_ylim()
    if low < 0 <= lowest:
        axes.set_ylim(0, high)


def _plot_the_stakes(top, bottom, spins, balances, stakes):
    """The curve, each stake's win or loss marked, and its bar below;
    returns the points staked at."""
    # A stake's result shows at the next point: up by twice the stake on a
    # win, down by the stake on a loss (also one left unread at the end).
    staked = [i for i in range(len(spins) - 1) if stakes[i]]
    wins = [i for i in staked if balances[i + 1] > balances[i]]
    won = set(wins)
    losses = [i for i in staked if i not in won]
    # Past a few thousand stakes each marker and bar is under a pixel: the
    # SVG then holds them as one bitmap instead of megabytes of shapes.
    dense = len(staked) > DENSE
    # Past a pixel a spin, each pixel keeps what shows of it: the curve's
    # first, lowest and highest point, one marker for each spot, so that a
    # million spins draw in seconds, not minutes and gigabytes.
    width = max(1, int(len(spins) / SPAN_PIXELS)) if dense else 1
    if staked:
        xs, ys = _thinned(balances, width) if width > 1 else (range(len(spins)), balances)
        top.plot([spins[k] for k in xs], ys, color="#0969da", linewidth=1.6, label="balance")
        spots = _spots(balances, width)
        top.plot(*spots([(spins[i + 1], balances[i + 1]) for i in wins]), "^",
                 color="#1a7f37", markersize=6, label=f"win ({len(wins)})", rasterized=dense)
        top.plot(*spots([(spins[i + 1], balances[i + 1]) for i in losses]), "v",
                 color="#cf222e", markersize=6, label=f"loss ({len(losses)})",
                 rasterized=dense)
        # A stake is played on the spin read after it: its bar stands under
        # that spin's marker. Bars under a pixel each smear into a band: a
        # long session's stakes read as a line.
        xs, heights = [spins[i + 1] for i in staked], [stakes[i] for i in staked]
        if dense:
            if width > 1:
                kept, heights = _thinned(heights, width)
                xs = [xs[k] for k in kept]
            bottom.plot(xs, heights, color="#57606a", linewidth=0.8, label="stakes")
        else:
            bottom.add_collection(stake_bars(xs, heights, ["#1a7f37" if i in won else "#cf222e"
                                                           for i in staked]))
        bottom.margins(x=0.02)
        bottom.autoscale_view()
    return staked


def stake_bars(xs, heights, colors, **options):
    """Bars 0.8 wide centred on xs, as one collection: a bar patch each
    takes seconds to make for a long session."""
    from matplotlib.collections import PolyCollection

    half = BAR_WIDTH / 2
    return PolyCollection([((x - half, 0), (x - half, h), (x + half, h), (x + half, 0))
                           for x, h in zip(xs, heights)], facecolors=colors,
                          edgecolors="none", label="stakes", **options)


def _mark_the_stop(top, bottom, spins, balances, told):
    x, y = (spins[-1] if spins else 0), balances[-1]
    top.plot([x], [y], "o", color="#1f2328", markersize=8, fillstyle="none", label="stop")
    if told.stop == "floor":
        # The stake that would have been lost, reaching under the floor.
        top.plot([x, x], [y, y - told.next_stake], ":", color="#cf222e", linewidth=1.5)
    if told.stop == "limit":
        bottom.bar([x + 1], [told.next_stake], width=BAR_WIDTH, fill=False, hatch="//",
                   edgecolor="#cf222e", label="refused stake")
        bottom.axhline(told.dozen_limit, color="#cf222e", linewidth=1, linestyle="--",
                       label=f"dozen limit {_money(told.dozen_limit)}")
        bottom.legend(loc="upper left", fontsize=8)
    lines = [told.why_stopped]
    if told.label in ("Table Limit", "Tied"):
        lines.append(f"{told.label}: {told.why_label}")
    text = "\n".join(textwrap.fill(line, NOTE_WIDTH) for line in lines)
    # In the lower right corner, in a band kept for it, pointing at the stop.
    return top.annotate(text, xy=(x, y), xytext=(-NOTE_GAP, NOTE_GAP),
                        textcoords=_corner(top), ha="right", va="bottom", ma="left", fontsize=9,
                        color="#1f2328", annotation_clip=False,
                        bbox={"boxstyle": "round", "fc": "white", "ec": "#d0d7de"},
                        arrowprops={"arrowstyle": "->", "color": "#57606a"})


NOTE_WIDTH = 72  # characters a line of the stop's note holds within the axes


def _corner(axes, where=(1, 0)):
    """Offsets in pixels from a corner of the axes (the lower right one
    unless told), wherever the layout puts it."""
    from matplotlib.text import OffsetFrom

    return OffsetFrom(axes, where, unit="pixels")


HALF_MADE = ".writing-"  # a picture being written: renamed once whole


def save_picture(figure, stem):
    """Writes stem.png and stem.svg, each whole or not at all (a full disk
    leaves the file before, or none); returns their paths."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    stem = Path(stem)
    stem.parent.mkdir(parents=True, exist_ok=True)
    FigureCanvasAgg(figure)
    paths = [stem.with_suffix(".png"), stem.with_suffix(".svg")]
    for path in paths:
        part = path.with_name(f"{HALF_MADE}{os.getpid()}-{path.name}")
        try:
            figure.savefig(part, format=path.suffix[1:])
            os.replace(part, path)
        except BaseException:
            with contextlib.suppress(OSError):
                part.unlink()
            raise
    return paths
