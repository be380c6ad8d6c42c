"""How the demo words what it says."""


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"
