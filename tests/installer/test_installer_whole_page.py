"""The page is never lost: a rewrite in place on a disk that fills, a
declared charset that only the interpreter's codecs know, bytes that a codec
would not give back, and a page whose lines end in different ways."""
import errno
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import Add_strategy_Trekline as inst
from installer_fixtures import (ANCHOR1, ANCHOR2, ANCHOR3, ANCHOR4, ENCODING, import_installer,
                                insert_keeping_ends, place_host_files, place_module, split_own_ends)

# ---- A disk that fills ----


@pytest.fixture
def small_disk(tmp_path):
    """A folder on a tmpfs of its own, 256 KB, unmounted after the test.
    Mounting needs Linux and root: CI has both, so there (TREKLINE_STRICT)
    a failure to mount fails the test instead of skipping it."""
    if not sys.platform.startswith("linux"):
        pytest.skip("mounts a tmpfs: Linux only")
    folder = tmp_path / "disk"
    folder.mkdir()
    mount = shutil.which("mount")
    proc = mount and subprocess.run([mount, "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs",
                                     str(folder)], capture_output=True, text=True, timeout=30)
    if not proc or proc.returncode != 0:
        reason = "cannot mount a tmpfs (needs root): " + (proc.stderr.strip() if proc else "no mount")
        (pytest.fail if os.environ.get("TREKLINE_STRICT") else pytest.skip)(reason)
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True, timeout=30)


def _fill(path):
    """Writes zeros to `path` until the disk takes no more."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT)
    try:
        block = bytes(4096)
        while True:
            try:
                os.write(fd, block)
            except OSError as exc:
                assert exc.errno == errno.ENOSPC
                return
    finally:
        os.close(fd)


# What a read-only mount answers when a file is made in the folder: the
# writable page is then rewritten in place.
_NO_NEW_FILE = """\
import errno, tempfile
def refused(*args, **kwargs):
    raise OSError(errno.EROFS, os.strerror(errno.EROFS))
tempfile.mkstemp = refused
"""

_CHILD = """\
import os, sys
import Add_strategy_Trekline as inst
print("@@")
{setup}
inst.add_code_after_line({path!r}, {code!r}, "<option>G</option>")
if {remove}:
    inst.delete_blocks_from_html_file({path!r}, ["drop me"])
"""

# Longer than a tmpfs page, so that the new text needs more of the disk.
_CODE = "\n" + "".join(f'<option value="T{i}">Trekline {i}</option>\n' for i in range(200))


@pytest.mark.parametrize("why", ["one link", "second hard link", "no new file in the folder"])
def test_a_full_disk_leaves_the_page_byte_for_byte(small_disk, why):
    page = small_disk / "index.html"
    data = ("<html>\n<option>G</option>\n<div>drop me</div>\n"
            + "<p>filler line of the host's page</p>\n" * 600 + "</html>\n").encode()
    page.write_bytes(data)
    link = small_disk / "served.html"
    if why == "second hard link":
        os.link(page, link)
    setup = _NO_NEW_FILE if why == "no new file in the folder" else ""
    code = _CHILD.format(path=str(page), code=_CODE, setup=setup, remove=False)
    _fill(small_disk / "filler")
    names = sorted(p.name for p in small_disk.iterdir())

    proc = subprocess.run([sys.executable, "-I", "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.partition("@@\n")[2] == f"An error occurred: [Errno {errno.ENOSPC}] {os.strerror(errno.ENOSPC)}\n"
    assert page.read_bytes() == data
    assert sorted(p.name for p in small_disk.iterdir()) == names

    # With room again the same calls patch the page, every link to it too;
    # the removal then shortens it in place.
    (small_disk / "filler").unlink()
    code = _CHILD.format(path=str(page), code=_CODE, setup=setup, remove=True)
    proc = subprocess.run([sys.executable, "-I", "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert (proc.returncode, proc.stdout.partition("@@\n")[2]) == (0, ""), proc.stderr
    expected = data.replace(b"<option>G</option>\n", b"<option>G</option>" + _CODE.encode())
    expected = expected.replace(b"<div>drop me</div>\n", b"")
    assert page.read_bytes() == expected
    if why == "second hard link":
        assert link.read_bytes() == expected
    assert sorted(p.name for p in small_disk.iterdir()) == [n for n in names if n != "filler"]


# ---- What a page's bytes say ----

ADDED = " <!-- added -->\n"


@pytest.mark.parametrize("label", ["unicode_escape", "raw_unicode_escape", "utf-7", "rot13",
                                   "utf_16", "x-no-such-codec"])
def test_a_charset_no_browser_knows_is_not_obeyed(host_file, monkeypatch, capsys, label):
    # A browser reads such a page as UTF-8, and so does the installer:
    # unicode_escape would make "Café" "Caf\xc3\xa9", raw_unicode_escape a
    # literal \u00e9 the byte 0xE9.
    monkeypatch.setattr("locale.getpreferredencoding", lambda do_setlocale=True: "cp1252")
    text = f'<meta charset="{label}">\n<p>Caf\u00e9 \\u00e9 \\xe9 +AOk-</p>\n<p>end</p>\n'
    path = host_file(text.encode("utf-8"))
    inst.add_code_after_line(str(path), ADDED, "<p>Caf")
    assert capsys.readouterr().out == ""
    assert path.read_bytes() == text.replace("</p>\n", "</p>" + ADDED, 1).encode("utf-8")


@pytest.mark.parametrize("locale_encoding, kept", [("latin-1", True), ("utf-8", False)])
def test_bytes_a_codec_would_not_give_back_are_never_written(host_file, monkeypatch, capsys,
                                                            locale_encoding, kept):
    # Shift_JIS by its Windows name (cp932) takes 0x87 0x90 for a character
    # that it writes as 0x81 0xE0: the next guess is taken, and when none
    # gives the bytes back the page is not touched.
    monkeypatch.setattr("locale.getpreferredencoding", lambda do_setlocale=True: locale_encoding)
    data = b'<meta charset="ms932">\r\n<p>\x87\x90</p>\r\n'
    path = host_file(data)
    inst.add_code_after_line(str(path), ADDED, "<p>")
    printed = capsys.readouterr().out
    if kept:
        assert printed == ""
        data = data.replace(b"</p>\r\n", b"</p>" + ADDED.encode().replace(b"\n", b"\r\n"))
        inst.delete_blocks_from_html_file(str(path), ["zz"])
    else:
        with pytest.raises(UnicodeDecodeError) as raised:
            data.decode("utf-8")
        assert printed == f"An error occurred: {raised.value}\n"
        with pytest.raises(UnicodeError):
            inst.delete_blocks_from_html_file(str(path), ["zz"])
    assert path.read_bytes() == data


# ---- Line ends ----

@pytest.mark.parametrize("first", ["\n", "\r\n"], ids=["lf first", "crlf first"])
def test_a_page_with_mixed_line_ends_keeps_each_lines_own(tmp_path, first):
    # The host's files with every other line ended the other way: the lines
    # the installer does not touch keep their ends, those it adds take the
    # first line's.
    place_module(tmp_path)
    place_host_files(tmp_path)
    other = "\r\n" if first == "\n" else "\n"
    mixed = {}
    for name in ("index.html", "scripts.js"):
        lines = (tmp_path / name).read_text(encoding=ENCODING).splitlines()
        mixed[name] = "".join(line + (first, other)[i % 2] for i, line in enumerate(lines))
        (tmp_path / name).write_bytes(mixed[name].encode(ENCODING))
    # The host's page alone, some 95 lines: about half of them end in CRLF.
    assert sum(line.endswith("\r\n") for line in split_own_ends(mixed["index.html"])) > 40
    run = import_installer(tmp_path)
    assert run.printed == []
    codes = run.module["values"]
    page = insert_keeping_ends(mixed["index.html"], codes["code1"], ANCHOR1, "line")
    page = insert_keeping_ends(page, codes["code2"], ANCHOR2, "two")
    script = insert_keeping_ends(mixed["scripts.js"], codes["code3"], ANCHOR3, "line")
    script = insert_keeping_ends(script, codes["code4"], ANCHOR4, "three")
    assert (tmp_path / "index.html").read_bytes() == page.encode(ENCODING)
    assert (tmp_path / "scripts.js").read_bytes() == script.encode(ENCODING)


# The page opened in place fails part-way through the overwrite, once: the
# old bytes are put back.
_OVERWRITE_FAILS = """\
import builtins, errno
real_open = builtins.open
opened = []
class Failing:
    def __init__(self, f):
        self.f = f
        self.at = 0
    def seek(self, *args):
        self.at = self.f.seek(*args)
        return self.at
    def write(self, data):
        if self.at == 0 and len(opened) == 1:
            self.f.write(bytes(data)[:100])
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        n = self.f.write(data)
        self.at += n
        return n
    def __getattr__(self, name):
        return getattr(self.f, name)
def opener(file, mode="r", *args, **kwargs):
    f = real_open(file, mode, *args, **kwargs)
    if mode != "r+b":
        return f
    opened.append(f)
    return Failing(f)
builtins.open = opener
"""


@pytest.mark.skipif(not hasattr(os, "link"), reason="hard links")
def test_a_failed_overwrite_in_place_puts_the_old_bytes_back(tmp_path):
    page = tmp_path / "index.html"
    data = ("<html>\n<option>G</option>\n" + "<p>host line</p>\n" * 300 + "</html>\n").encode()
    page.write_bytes(data)
    os.link(page, tmp_path / "served.html")
    code = _CHILD.format(path=str(page), code=_CODE, setup=_OVERWRITE_FAILS, remove=False)
    proc = subprocess.run([sys.executable, "-I", "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.partition("@@\n")[2] == f"An error occurred: [Errno {errno.EIO}] {os.strerror(errno.EIO)}\n"
    assert page.read_bytes() == data
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html", "served.html"]
