"""Stand-in for the host's live graph: records the points, draws an SVG at run()."""
import os
from pathlib import Path


class TracePlot:
    def __init__(self, title, series, icon, initial_balance):
        self.title, self.series, self.icon = title, series, icon
        self.initial_balance = initial_balance
        self.updates = []
        self.alive = 0
        self.picture = None

    def update_graph(self, series, spins, balances, stake):
        self.updates.append((series, list(spins), list(balances), stake))

    def keep_alive(self):
        self.alive += 1

    def run(self):
        if not self.updates:
            return
        _, xs, ys, _ = self.updates[-1]
        out = Path(os.environ.get("ROTAMAT_OUT", "rotamat-output"))
        out.mkdir(parents=True, exist_ok=True)
        self.picture = out / "balance.svg"
        self.picture.write_text(_svg(self.title, xs, ys))


def _svg(title, xs, ys, width=640, height=360, pad=40):
    x0, x1 = min(xs), max(xs) or 1
    y0, y1 = min(ys), max(ys)
    if y0 == y1:
        y0, y1 = y0 - 1, y1 + 1
    sx = lambda x: pad + (x - x0) / ((x1 - x0) or 1) * (width - 2 * pad)
    sy = lambda y: height - pad - (y - y0) / (y1 - y0) * (height - 2 * pad)
    points = " ".join(f"{sx(x):.1f},{sy(y):.1f}" for x, y in zip(xs, ys))
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}">'
        f'<rect width="100%" height="100%" fill="white"/>'
        f'<text x="{pad}" y="24" font-family="sans-serif" font-size="16">{title}</text>'
        f'<text x="4" y="{sy(y1):.0f}" font-size="11">{y1}</text>'
        f'<text x="4" y="{sy(y0):.0f}" font-size="11">{y0}</text>'
        f'<text x="{width - pad}" y="{height - 8}" font-size="11">{x1} spins</text>'
        f'<polyline fill="none" stroke="#1f6feb" stroke-width="2" points="{points}"/></svg>')
