# Draws docs/chain-level.png: one level's template of the session chain (the
# states relative to the level's reference, from its start, with the need of
# each), for docs/chains.md. Run: .venv/bin/python tools/chain_level_figure.py
import pathlib
import heapq
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

UNIT, LENGTH, FLOOR_DEPTH = 1, 5, 80   # base unit, round's length, reference - loss floor at the top level

def settle(b, bet, d0, c, won):
    """Normal mode, in whole units relative to the reference."""
    b -= bet
    c += 1
    if won:
        b += 3 * bet
    diff = b
    if c == 2:
        d0 = diff
    if diff >= 0:
        return ("rise", diff) if diff > 0 else ("state", (0, UNIT, 0, 1))
    if abs(diff) < abs(d0):
        c, bet = 1, -diff
    if (c - 1) % LENGTH == 0:
        bet = -diff
    return ("state", (b, bet, d0 if c >= 2 else 0, c))

def req(s):  # the least depth (reference - floor) whose level lets s play
    b, bet, _, _ = s
    return bet - b

start = (0, UNIT, 0, 1)
need = {start: req(start)}
queue = [(need[start], start)]
done = set()
while queue:
    n, s = heapq.heappop(queue)
    if s in done or n != need[s] or n > FLOOR_DEPTH:
        continue
    done.add(s)
    for won in (True, False):
        kind, t = settle(*s, won)
        if kind != "state":
            continue
        through = max(n, req(t))
        if through < need.get(t, 1 << 60):
            need[t] = through
            heapq.heappush(queue, (through, t))

states = sorted(done)
fig, ax = plt.subplots(figsize=(8, 4.6), dpi=110)
sc = ax.scatter([s[0] for s in states], [(s[3] - 1) % LENGTH + (s[1] % 7) * 0.06 for s in states],
                c=[need[s] for s in states], cmap="viridis", s=18)
fig.colorbar(sc, label="need: least (reference - loss floor) whose level holds it")
ax.set_xlabel("balance - the level's reference (base units)")
ax.set_ylabel("phase: spins since the round's boundary")
ax.set_title(f"One level's template: {len(states)} states (Normal mode, rounds of {LENGTH})")
ax.axvline(0, color="grey", lw=0.6)
ax.annotate("the level's start", (0, 0), xytext=(-12, 3.6), arrowprops=dict(arrowstyle="->"))
fig.tight_layout()
fig.savefig(pathlib.Path(__file__).resolve().parent.parent / "docs" / "chain-level.png")
print(len(states))
