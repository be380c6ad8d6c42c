"""The demo as a command, with its error handling: bad options, Ctrl-C,
a stop signal and a failure to write the records end it with one line."""
from __future__ import annotations

import contextlib
import io
import json
import os
import signal
import sys
import threading

from trekdemo.context import Context
from trekdemo.command_line import BadInput
from trekdemo.records import INTERRUPTED
from trekdemo.session import main, SCHEMA
from trekdemo.words import plural

# Signals that end the demo as Ctrl-C does, keeping what was played.
STOP_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP")
                     if hasattr(signal, name))


class Stopped(KeyboardInterrupt):
    """Ctrl-C, or a signal the demo takes as one."""

    def __init__(self, signum=signal.SIGINT):
        super().__init__(signum)
        self.signum = signum


def _stop(signum, frame):
    _ignore_the_stop_signals()
    raise Stopped(signum)


def _ignore_the_stop_signals():
    """One message, however many times Ctrl-C is pressed: the first ends the
    demo, the others are ignored while it ends."""
    if threading.current_thread() is threading.main_thread():
        for number in STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)


def take_the_stop_signals():
    if threading.current_thread() is threading.main_thread():
        for number in STOP_SIGNALS:
            signal.signal(number, _stop)


def signal_words(signum):
    return "Ctrl-C" if signum == signal.SIGINT else signal.Signals(signum).name


def wants_json(argv):
    """--json, as the parser would read it (a prefix of it too)."""
    return any(len(a) >= 3 and "--json".startswith(a) for a in argv)


def stopped(made, e):
    """Ctrl-C or a stop signal: the exit status and the one line. What was
    played is kept whole in --out; a run with no spin leaves nothing."""
    _ignore_the_stop_signals()
    signum = getattr(e, "signum", signal.SIGINT)
    how, code = signal_words(signum), 128 + signum
    records, demo = made.get("records"), made.get("demo")
    spins = demo.spins_played() if demo is not None and records.played else 0
    if not spins:
        if records is not None:
            records.partial()  # the page, the form and the copied record only
        return code, f"demo: stopped by {how} before the first spin: nothing was kept"
    # Said at once; the files follow.
    if demo.watch.record is not None:  # the session had ended: the engine's own records
        made["said"] = (f"demo: stopped by {how} after the session's {plural(spins, 'spin')}: "
                        f"its records are kept in {records.out}")
    else:
        made["said"] = (f"demo: stopped by {how} after {plural(spins, 'spin')}: what was "
                        f"played is kept in {records.out}: the spins so far, the balance "
                        f"picture, the summary and a row marked {INTERRUPTED} in sessions.csv")
    say(made["said"])
    try:
        demo.keep_what_was_played()
        records.clear_scratch()
        records.move_into_place()
    except OSError as e:
        return code, not_all_written(records, e)
    return code, None


def say(line):
    """The one line that ends the demo; a terminal gone (SIGHUP) takes it
    with it, and what was played is kept all the same."""
    with contextlib.suppress(OSError):
        print(line, file=sys.stderr, flush=True)


def not_all_written(records, e):
    """A failure writing the records (a full disk): the scratch files go,
    and one line says where what was written whole is."""
    records.clear_scratch()
    where = [str(p) for p in (records.work, records.out) if p.is_dir() and any(p.iterdir())]
    return (f"demo: the records could not all be written ({e.strerror or e}): what was "
            f"written whole is in {' and '.join(where) or 'no folder'}")


def survive_any_text():
    """Every line printed, whatever text it holds (a path's undecodable
    byte, a lone surrogate a client sent): escaped, never an error."""
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(AttributeError, ValueError):
            stream.reconfigure(errors="backslashreplace")


def cli(argv=None, ctx=None):
    """The demo as a command: bad options, Ctrl-C, a stop signal and a
    failure to write the records end it with one line; with --json,
    standard output holds one JSON document whatever happens, with "error"
    when the run failed or was stopped. ctx: the run's context (its own
    streams, for a caller in the same process); a fresh one by default."""
    argv = sys.argv[1:] if argv is None else list(argv)
    caller_goes_on = ctx is not None
    with ctx or Context() as ctx, ctx.streams():
        survive_any_text()
        if caller_goes_on:  # a command keeps ignoring a late Ctrl-C until it has exited
            ctx.keep_the_signal_handlers(STOP_SIGNALS)
        take_the_stop_signals()
        return _run(argv, ctx)


def _run(argv, ctx):
    as_json = wants_json(argv)
    stdout = ctx.stdout
    made = {}
    doc, code, said = None, 0, None
    # Standard output holds the document alone; everything else said goes to
    # standard error, the engine's and the host's own lines too.
    with contextlib.redirect_stdout(ctx.stderr) if as_json else contextlib.nullcontext():
        try:
            doc = main(argv, made, ctx)
        except BadInput as e:
            if "records" in made:
                made["records"].partial()
            code, said = 2, f"demo: {e}"
        except KeyboardInterrupt as e:
            code, said = stopped(made, e)
        except BrokenPipeError:
            # The reader went away (demo | head): nothing more can be shown,
            # and what was played is kept as after Ctrl-C.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            with contextlib.suppress(OSError), contextlib.redirect_stderr(io.StringIO()):
                stopped(made, KeyboardInterrupt())
            return 1
        except OSError as e:
            if "records" not in made:
                raise
            code, said = 1, not_all_written(made["records"], e)
        finally:
            if "records" in made:
                made["records"].release()
        if said:
            say(said)
    if as_json:
        if doc is None:
            doc = {"schema": SCHEMA,
                   "error": (said or made.get("said", "stopped")).removeprefix("demo: ")}
        json.dump(doc, stdout, allow_nan=False)
        stdout.write("\n")
        stdout.flush()
    return code
