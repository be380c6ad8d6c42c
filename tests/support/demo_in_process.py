"""The demo called in this process through its context, for what needs no
child process: its streams are the caller's, and what it installed (the
clock, its signal handlers) is put back when it returns."""
import io
import subprocess

import Oddsbook
import Rotamat
import Trace_Plot
from trekdemo.context import Context
from trekdemo.run import cli


def call_demo(*args):
    """cli(args) with streams of its own: a CompletedProcess of its exit
    status and what it wrote on each stream."""
    out, err = io.StringIO(), io.StringIO()
    # The host set up for the run is this process's host: the next test
    # finds it as it was.
    table, graphs, wheel = Rotamat.table_state, Trace_Plot.settings, Oddsbook._rng.getstate()
    try:
        code = cli(list(args), ctx=Context(stdout=out, stderr=err))
    finally:
        Rotamat.table_state, Trace_Plot.settings = table, graphs
        Oddsbook._rng.setstate(wheel)
    return subprocess.CompletedProcess(["demo", *args], code, out.getvalue(), err.getvalue())
