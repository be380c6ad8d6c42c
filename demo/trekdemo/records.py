"""The records' folder: its lock, files written whole, and the move into
place once the run is done."""
from __future__ import annotations

import contextlib
import errno
import io
import os
import shutil
from pathlib import Path

import Trace_Plot
from trekdemo import bankroll_block
from trekdemo.command_line import BadInput
from trekdemo.status import working


class FolderLock:
    """Held while a demo writes for --out: a second demo on the same folder
    would copy the same sessions.csv and one row would be lost, so it is
    refused with one line. The system drops the lock of a demo that dies."""

    def __init__(self, out):
        real = Path(os.path.realpath(out))  # one lock for every path that leads there
        self.path = real.parent / f".{real.name}.lock"
        while True:
            self.file = open(self.path, "a+")
            if not _try_lock(self.file):
                self.file.seek(0)
                holder = self.file.read(20).strip() or "unknown"
                self.file.close()
                raise BadInput(f"--out {out} is in use by another demo (process {holder}): "
                               "wait for it to end, or choose another --out")
            if _same_file(self.file, self.path):
                break
            self.file.close()  # the demo before removed it as this one opened it
        with contextlib.suppress(OSError):
            self.file.truncate(0)
        self.file.write(str(os.getpid()))
        self.file.flush()

    def release(self):
        if self.file.closed:
            return
        if os.name == "nt":
            # An open file cannot be removed there; one that another demo
            # has opened meanwhile stays, and is that demo's.
            self.file.close()
            with contextlib.suppress(OSError):
                self.path.unlink()
            return
        with contextlib.suppress(OSError):
            self.path.unlink()  # while still held: the next demo makes a new one
        self.file.close()


def _same_file(file, path):
    try:
        return os.path.samestat(os.fstat(file.fileno()), os.stat(path))
    except OSError:
        return False


def _try_lock(file):
    try:
        if os.name == "nt":
            import msvcrt
            # A byte past the process number, which the others read.
            os.lseek(file.fileno(), 1 << 20, os.SEEK_SET)
            msvcrt.locking(file.fileno(), msvcrt.LK_NBLCK, 1)
        else:
            import fcntl
            fcntl.flock(file.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False


def _copy_then_replace(entry, target):
    """A move across disks: a whole copy beside the target, which replaces it."""
    copy = target.with_name(f".{target.name}.copy-{os.getpid()}")
    try:
        if entry.is_dir():
            shutil.copytree(entry, copy, symlinks=True)
        else:
            shutil.copy2(entry, copy)
        if target.is_dir() and not target.is_symlink():
            shutil.rmtree(target)
        os.replace(copy, target)
    except BaseException:
        if copy.is_dir():
            shutil.rmtree(copy, ignore_errors=True)
        with contextlib.suppress(OSError):
            copy.unlink()
        raise
    if entry.is_dir():
        shutil.rmtree(entry)
    else:
        entry.unlink()


def write_whole(path, text):
    """The file whole, or as it was: written beside it, then renamed."""
    part = path.with_name(f"{HALF_MADE}{os.getpid()}-{path.name}")
    try:
        part.write_text(text)
        os.replace(part, path)
    except BaseException:
        with contextlib.suppress(OSError):
            part.unlink()
        raise


def keep_the_row(path, row):
    """The host's record of sessions with one row more, as its own rows are."""
    import csv

    text = path.read_text() if path.exists() else ""
    line = io.StringIO()
    writer = csv.writer(line)
    if not text:
        writer.writerow(["date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                         "final_balance", "outcome", "duration"])
    writer.writerow(row)
    write_whole(path, text + line.getvalue())


# In the partial folder, what only the run needs, and the prefix of a file
# being written (made whole, then renamed).
SCRATCH = ("site", "appdata")
HALF_MADE = Trace_Plot.HALF_MADE


class Records:
    """The host's files for this session, written into a new folder beside
    the records' folder and moved into it when the session is over: an
    interrupted run leaves the previous session's files whole. No other demo
    writes for the same folder meanwhile."""

    def __init__(self, out):
        self.out = out
        self.played = False  # a spin was played: the partial files are kept
        try:
            out.parent.mkdir(parents=True, exist_ok=True)
            self.lock = FolderLock(out)
        except OSError as e:
            raise BadInput(f"--out {out}: cannot write there ({e.strerror})") from None
        try:
            self.work = out.parent / f"{out.name}.partial-{os.getpid()}"
            self.work.mkdir()
            # The host's record of sessions is appended to, never rewritten.
            if (out / "sessions.csv").is_file():
                shutil.copy2(out / "sessions.csv", self.work / "sessions.csv")
        except OSError as e:
            self.lock.release()
            raise BadInput(f"--out {out}: cannot write there ({e.strerror})") from None

    def partial(self):
        """Where the partial files are, or None (and the folder is gone) when
        no spin was played: the page, the form and the copied record then
        hold nothing of a session."""
        if not self.played and self.work.is_dir():
            shutil.rmtree(self.work, ignore_errors=True)
        return self.work if self.work.is_dir() else None

    def move_into_place(self):
        """Moves every file and folder written; returns their new paths. A
        folder on another disk (a mount under --out) gets a copy beside
        each entry first, which then replaces it."""
        self.out.mkdir(parents=True, exist_ok=True)
        moved = []
        for entry in sorted(self.work.iterdir()):
            target = self.out / entry.name
            if target.is_dir() and not target.is_symlink():
                shutil.rmtree(target)
            try:
                os.replace(entry, target)
            except OSError as e:
                if e.errno != errno.EXDEV:
                    raise
                _copy_then_replace(entry, target)
            moved.append(target)
        self.work.rmdir()
        return moved

    def clear_scratch(self):
        """After a failure: the page's copy, the form's folder and any file
        half made go, so they fill no disk; the records written whole stay."""
        for entry in list(self.work.iterdir()) if self.work.is_dir() else []:
            if entry.name in SCRATCH:
                shutil.rmtree(entry, ignore_errors=True)
            elif entry.name.startswith(HALF_MADE):
                with contextlib.suppress(OSError):
                    entry.unlink()

    def release(self):
        self.lock.release()


WRITTEN = {"balance_spins.json": "the balance curve's spins",
           "balance_values.json": "the balance curve's balances",
           "sessions.csv": "the host's record of sessions, one row added per session",
           "report.eml": "the session's report as a message file",
           "balance.png": "the balance picture", "balance.svg": "the balance picture",
           "outcomes.png": "the session's endings and length, as played",
           "outcomes.svg": "the session's endings and length, as played",
           "compare.png": "the chance of Won of every option compared, by base unit",
           "compare.svg": "the chance of Won of every option compared, by base unit",
           "summary.txt": "this summary", "site": "the host's page as the installer patched it",
           "appdata": "the per-user data folder with the form file"}
WRITTEN.update(bankroll_block.WRITTEN)


def list_the_files(records):
    with working("the host's files into their folder"):
        moved = records.move_into_place()
    print(f"Files written by the host, in {records.out}:")
    for path in moved:
        name = path.name + ("/" if path.is_dir() else "")
        print(f"  {name:22s}{WRITTEN.get(path.name, '')}")
    return moved


INTERRUPTED = "Interrupted"  # the outcome of a session stopped by Ctrl-C or a signal
