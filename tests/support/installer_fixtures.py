"""Helpers for the installer's tests: text files as the installer writes
them back (their own line ends), and imports of a copy of the built installer module in a
child interpreter."""
import importlib.util
import json
import locale
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

# The stand-in host owns its page and script.
HOSTPAGE = Path(__file__).resolve().parents[2] / "host" / "page"
MODULE = "Add_strategy_Trekline"


# How the tests write the host's files: as the host's own page is written,
# and as the installer reads a page that declares nothing.
ENCODING = "utf-8"


def default_encoding():
    """The locale's encoding: what open() uses when given none, and the
    installer's last guess."""
    return locale.getpreferredencoding(False)


def line_end_of(text):
    """A file's line end as the installer keeps it: that of its first line
    break, "\n" when it has none."""
    found = re.search(r"\r\n|\r|\n", text)
    return found.group() if found else "\n"


def as_written(text, line_end="\n"):
    """The bytes of `text` (lines ending in "\n") with every line ending in
    `line_end`, in the tests' encoding: what the installer writes when the
    file's lines all end alike."""
    return text.replace("\n", line_end).encode(ENCODING)


def as_read(data):
    """`data` as text mode reads it: every CRLF and lone CR is one "\\n"."""
    return data.decode(ENCODING).replace("\r\n", "\n").replace("\r", "\n")


def built_module():
    """The installed extension's file, found without importing it."""
    found = importlib.util.find_spec(MODULE)
    assert found is not None and found.origin, "build the package first (bash test.sh)"
    return Path(found.origin)


def place_module(folder):
    """Copies the built extension into `folder` and returns the copy."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    return Path(shutil.copy2(built_module(), folder))


def place_host_files(folder, page=None, script=None):
    """Copies the fixture host page and script (or writes the texts given)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name, text in (("index.html", page), ("scripts.js", script)):
        if text is None:
            shutil.copyfile(HOSTPAGE / name, folder / name)
        else:
            (folder / name).write_bytes(text.encode(ENCODING))
    return folder


_BOOTSTRAP = """\
import json, sys
sys.path.insert(0, {module_dir!r})
meipass = {meipass!r}
if meipass is not None:
    sys._MEIPASS = meipass
{before}
import {module} as m
out = sys.__stdout__
out.write("\\n@@" + json.dumps({{
    "file": m.__file__,
    "values": {{k: getattr(m, k) for k in
               ("base_path", "file_path_html", "file_path_js", "code1", "code2", "code3", "code4")}},
}}) + "\\n")
"""


class ImportRun:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stderr = proc.stderr
        printed, _, result = proc.stdout.rpartition("\n@@")
        self.printed = printed.splitlines() if printed else []
        self.module = json.loads(result) if result else None


def import_installer(module_dir, meipass=None, before="", cwd=None):
    """Imports the installer copy in `module_dir` in a new interpreter, with
    sys._MEIPASS set first when `meipass` is given. Returns the printed lines
    and the module's values."""
    code = _BOOTSTRAP.format(module_dir=str(module_dir),
                             meipass=None if meipass is None else str(meipass),
                             before=textwrap.dedent(before), module=MODULE)
    proc = subprocess.run([sys.executable, "-I", "-c", code], capture_output=True, text=True,
                          cwd=cwd or module_dir, timeout=120)
    run = ImportRun(proc)
    assert run.returncode == 0, run.stderr
    return run


def split_own_ends(text):
    """Lines of a text, each with its own line end ("\r\n", "\r" or "\n")."""
    return re.findall(r"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$", text)


def insert_keeping_ends(content, code, target, variant):
    """The insertion rules on a text with its own line ends ("line", "two" or
    "three" lines): lines are matched as text mode reads them and keep their
    own ends, the anchor line loses its end in "line", and the inserted text
    takes the first line's. None when no line holds the anchor."""
    lines = split_own_ends(content)
    new_lines, found = [], False
    for i, line in enumerate(lines):
        new_lines.append(line)
        if target in as_read(line.encode(ENCODING)) and not found:
            if variant == "line":
                new_lines[-1] = line.rstrip("\r\n")
            elif variant == "two":
                new_lines.extend(lines[i + 1:i + 2])
            else:
                new_lines.extend(lines[i + 1:i + 4])
            new_lines.append(code.replace("\n", line_end_of(content)))
            found = True
    return "".join(new_lines) if found else None


# The installer's four anchors, in the page and the script.
ANCHOR1 = '<option value="Grand Keystone">Grand Keystone</option> '
ANCHOR2 = " " * 40 + ('<input type="number" id="pocketQuest_center_input" name="pocketQuest_center" '
                      'placeholder="Enter a pocket" min="1" max="36">')
ANCHOR3 = "toggleQuadrantsOptions();"
ANCHOR4 = 'pocketSeekInput.value = "";'


def split_keeping_ends(text):
    """Lines of a text as the installer reads them, each with its line feed."""
    return re.findall(r"[^\n]*\n|[^\n]+$", text)
