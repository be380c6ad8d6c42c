"""A live status on the terminal while a step of seconds runs."""
from __future__ import annotations

import contextlib
import sys
import threading


@contextlib.contextmanager
def working(what):
    """A live status with the elapsed time while a step of seconds runs, on
    a terminal only: a pipe or a file gets no status lines."""
    if not sys.stderr.isatty() or threading.current_thread() is not threading.main_thread():
        yield  # the page's questions are answered on other threads, silently
        return
    from rich.console import Console
    from rich.progress import Progress, SpinnerColumn, TextColumn, TimeElapsedColumn

    with Progress(SpinnerColumn(), TextColumn("{task.description}"), TimeElapsedColumn(),
                  console=Console(stderr=True), transient=True) as progress:
        progress.add_task(what, total=None)
        yield
