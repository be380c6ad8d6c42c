"""Stand-in for the host's live graph: it keeps the points the session hands
it and, at run(), draws the balance picture with matplotlib, headless (Agg,
the object API: no window, no show or pause). matplotlib is imported only
when a picture is drawn, so importing the host modules stays light."""
import os
from pathlib import Path

# What the host knows of the session beside the points the engine hands the
# graph: the levels it asked for and, once the record is saved, the outcome.
session = {"goal": None, "max_loss": None, "outcome": None, "currency": ""}


class TracePlot:
    def __init__(self, title, series, icon, initial_balance):
        self.title, self.series, self.icon = title, series, icon
        self.initial_balance = initial_balance
        self.updates = []
        self.alive = 0
        self.pictures = []

    def update_graph(self, series, spins, balances, stake):
        self.updates.append((series, list(spins), list(balances), stake))

    def keep_alive(self):
        self.alive += 1

    def run(self):
        if not self.updates:
            return
        _, spins, balances, _ = self.updates[-1]
        figure = balance_figure(spins, balances, stakes_of(self.updates),
                                initial_balance=self.initial_balance, goal=session["goal"],
                                max_loss=session["max_loss"], outcome=session["outcome"],
                                currency=session["currency"])
        out = Path(os.environ.get("ROTAMAT_OUT", "rotamat-output"))
        self.pictures = save_picture(figure, out / "balance")


def stakes_of(updates):
    """The stake placed at each point: an update at a stake adds its point
    and names its stake; the first (set-up) and the last carry 0."""
    stakes = {}
    for _, spins, _, stake in updates:
        stakes[len(spins) - 1] = stake
    length = len(updates[-1][1])
    return [stakes.get(i, 0) for i in range(length)]


def _money(x):
    return round(x, 2)  # 120.30000000000001 reads as 120.3


def _plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def balance_figure(spins, balances, stakes, *, initial_balance, goal=None, max_loss=None,
                   outcome=None, currency=""):
    """The balance over the spins with the start, the target and the loss
    floor as labelled lines, each stake's win or loss marked, and the stakes
    in a panel below. Returns the matplotlib Figure."""
    from matplotlib.figure import Figure
    from matplotlib.ticker import MaxNLocator

    figure = Figure(figsize=(9, 6), dpi=100, layout="constrained")
    top, bottom = figure.subplots(2, 1, sharex=True, height_ratios=[3, 1])
    unit = f" ({currency})" if currency else ""

    levels = [(initial_balance, "start", "#6e7781", "--")]
    if goal is not None:
        levels.append((initial_balance + goal, "goal", "#1a7f37", "-"))
    if max_loss is not None:
        levels.append((initial_balance - max_loss, "loss floor", "#cf222e", "-"))
    for y, label, color, style in levels:
        top.axhline(y, color=color, linestyle=style, linewidth=1.2, label=f"{label} {_money(y)}")

    # A stake's result shows at the next point: up by twice the stake on a
    # win, down by the stake on a loss (also one left unread at the end).
    staked = [i for i in range(len(spins) - 1) if stakes[i]]
    wins = [i for i in staked if balances[i + 1] > balances[i]]
    losses = [i for i in staked if balances[i + 1] <= balances[i]]
    played = spins[-1] if spins else 0
    if staked:
        top.plot(spins, balances, color="#0969da", linewidth=1.6, label="balance")
        top.plot([spins[i + 1] for i in wins], [balances[i + 1] for i in wins], "^",
                 color="#1a7f37", markersize=6, label=f"win ({len(wins)})")
        top.plot([spins[i + 1] for i in losses], [balances[i + 1] for i in losses], "v",
                 color="#cf222e", markersize=6, label=f"loss ({len(losses)})")
        bottom.bar([spins[i] for i in staked], [stakes[i] for i in staked], width=0.8,
                   color=["#1a7f37" if i in wins else "#cf222e" for i in staked])
        bottom.margins(x=0.02)
    else:
        top.text(0.5, 0.5, "No spin was played",
                 transform=top.transAxes, ha="center", va="center", fontsize=12)
        bottom.text(0.5, 0.5, "no stake", transform=bottom.transAxes, ha="center",
                    va="center")
        top.set_xlim(-1, 1)

    final = balances[-1] if balances else initial_balance
    head = f"Trekline: {outcome}" if outcome else "Trekline"
    top.set_title(f"{head}, final balance {_money(final)} after {_plural(played, 'spin')}")
    top.set_ylabel(f"balance{unit}")
    top.legend(loc="best", fontsize=9)
    top.grid(True, alpha=0.3)
    bottom.set_ylabel(f"stake{unit}")
    bottom.set_xlabel("spins")
    bottom.grid(True, axis="y", alpha=0.3)
    bottom.xaxis.set_major_locator(MaxNLocator(integer=True))
    if not staked:
        bottom.set_xticks([0])
    return figure


def save_picture(figure, stem):
    """Writes stem.png and stem.svg; returns their paths."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    stem = Path(stem)
    stem.parent.mkdir(parents=True, exist_ok=True)
    FigureCanvasAgg(figure)
    paths = [stem.with_suffix(".png"), stem.with_suffix(".svg")]
    for path in paths:
        figure.savefig(path)
    return paths
