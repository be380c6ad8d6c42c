"""Anchored insertion into a text file: where the text lands, what is
printed instead of raising, and that a failed rewrite loses nothing."""
import builtins
import contextlib
import errno
import io
import os
import subprocess
import sys
import tempfile
import textwrap

import pytest
from hypothesis import given, settings, strategies as st

import Add_strategy_Trekline as inst
from installer_fixtures import (ENCODING, HOSTPAGE, as_read, as_written, default_encoding, import_installer,
                                insert_keeping_ends, line_end_of, place_host_files, place_module,
                                split_keeping_ends)

OPS = {
    "line": inst.add_code_after_line,
    "two": inst.add_code_after_two_lines,
    "three": inst.add_code_after_three_lines,
}


def model_insert(lines, code, target, variant):
    """The insertion rules in plain Python: the new text, or None."""
    new_lines, found = [], False
    for i, line in enumerate(lines):
        new_lines.append(line)
        if target in line and not found:
            if variant == "line" and line.endswith("\n"):
                new_lines[-1] = line.rstrip("\n")
            elif variant == "two" and i + 1 < len(lines):
                new_lines.append(lines[i + 1])
            elif variant == "three":
                new_lines.extend(lines[i + 1:i + 4])
            new_lines.append(code)
            found = True
    return "".join(new_lines) if found else None


def not_found(target):
    return f"Target line '{target}' not found in file. Code not added.\n"


ABCDEF = "A\nB\nC\nD\nE\nF\n"


@pytest.mark.parametrize("variant, content, code, target, expected", [
    ("line", ABCDEF, "<x>\n", "B", "A\nB<x>\nC\nD\nE\nF\n"),
    ("two", ABCDEF, "<x>\n", "B", "A\nB\nC\n<x>\nC\nD\nE\nF\n"),
    ("three", ABCDEF, "<x>\n", "B", "A\nB\nC\nD\nE\n<x>\nC\nD\nE\nF\n"),
    # Texts that begin with a line break: the next line, or one empty line after the copies.
    ("line", ABCDEF, "\nx\n", "B", "A\nB\nx\nC\nD\nE\nF\n"),
    ("two", ABCDEF, "\nx\n", "B", "A\nB\nC\n\nx\nC\nD\nE\nF\n"),
    ("line", "k 1\nk 2\nk 3\n", "+", "k", "k 1+k 2\nk 3\n"),
    ("two", "k1\nk2\nk3\n", "+", "k", "k1\nk2\n+k2\nk3\n"),
    ("line", "ab\ncd\n", "", "ab", "abcd\n"),
    ("line", "first\nsecond\n", "x\n", "", "firstx\nsecond\n"),
    ("line", "a\nlast", "x\n", "last", "a\nlastx\n"),
    ("two", "a\nlast", "x\n", "last", "a\nlastx\n"),
    ("three", "a\nlast", "x\n", "last", "a\nlastx\n"),
    # Fewer than three lines after the anchor: those that exist are copied.
    ("three", "a\nb\nc", "x\n", "a", "a\nb\ncx\nb\nc"),
    ("three", "a\nb\n", "x\n", "a", "a\nb\nx\nb\n"),
    ("line", "  <p>  \n", "x", "<p>  ", "  <p>  x"),
    ("line", "caf\u00e9 \u2192 ok\n", "\u00fc\n", "\u2192", "caf\u00e9 \u2192 ok\u00fc\n"),
], ids=["A-F line", "A-F two", "A-F three", "break line", "break two", "first of many",
        "first of many two", "empty text joins", "empty anchor", "last line no break",
        "last line no break two", "last line no break three", "three with two after",
        "three with one after", "blanks count", "non-ascii"])
def test_text_lands_after_the_first_anchor_line(host_file, capsys, variant, content, code,
                                                target, expected):
    path = host_file(content)
    assert OPS[variant](str(path), code, target) is None
    assert path.read_bytes() == as_written(expected)
    assert capsys.readouterr().out == ""
    assert model_insert(split_keeping_ends(content), code, target, variant) == expected


@pytest.mark.parametrize("variant", OPS)
@pytest.mark.parametrize("content, target", [
    ("a\nb\n", "c"),
    ("", ""),
    ('<option value="Grand Keystone">Grand Keystone</option>\n',
     '<option value="Grand Keystone">Grand Keystone</option> '),
    ("Case\n", "case"),
    ("ab\n", "a\n"),
], ids=["missing", "empty file", "trailing blank", "case counts", "no line break in a line"])
def test_missing_anchor_prints_one_line_and_leaves_the_file(host_file, capsys, variant, content,
                                                            target):
    path = host_file(content.replace("\n", "\r\n"))
    before = path.read_bytes()
    OPS[variant](str(path), "x\n", target)
    assert capsys.readouterr().out == not_found(target)
    assert path.read_bytes() == before


@pytest.mark.parametrize("ending", ["\r\n", "\r", "\n"], ids=["crlf", "cr", "lf"])
def test_line_endings_arrive_as_line_feeds_and_leave_as_they_came(host_file, ending):
    # On every platform: the inserted lines take the file's own line end.
    path = host_file("one\ntwo;\nthree\n".replace("\n", ending))
    inst.add_code_after_line(str(path), " // added\n", "two;")
    assert path.read_bytes() == as_written("one\ntwo; // added\nthree\n", ending)
    inst.add_code_after_two_lines(str(path), "x\n", "one")
    assert path.read_bytes() == as_written("one\ntwo; // added\nx\ntwo; // added\nthree\n", ending)


def test_two_calls_insert_twice(host_file):
    path = host_file("<select>\n<option>G</option>\n</select>\n")
    for _ in range(2):
        inst.add_code_after_line(str(path), "\n<option>T</option>\n", "<option>G</option>")
    assert as_read(path.read_bytes()) == (
        "<select>\n<option>G</option>\n<option>T</option>\n<option>T</option>\n</select>\n")


def test_arguments_by_name_and_as_path_objects(host_file):
    path = host_file(ABCDEF)
    inst.add_code_after_three_lines(target_line="E", code_to_add="x\n", file_path=path)
    assert as_read(path.read_bytes()) == "A\nB\nC\nD\nE\nF\nx\nF\n"


@pytest.mark.parametrize("call", [
    lambda op: op("f", "x"),
    lambda op: op("f", "x", "y", "z"),
    lambda op: op("f", "x", target_line="y", file_path="g"),
    lambda op: op("f", "x", anchor="y"),
], ids=["too few", "too many", "twice", "unknown name"])
def test_a_wrong_call_raises_type_error(call):
    for op in OPS.values():
        with pytest.raises(TypeError):
            call(op)


def test_missing_file_prints_the_error_and_creates_nothing(tmp_path, capsys):
    path = tmp_path / "index.html"
    with pytest.raises(OSError) as raised:
        open(path)
    for op in OPS.values():
        op(str(path), "x\n", "a")
    assert capsys.readouterr().out == f"An error occurred: {raised.value}\n" * 3
    assert list(tmp_path.iterdir()) == []


def test_undecodable_file_is_an_error_and_stays_byte_for_byte(host_file, tmp_path, capsys):
    data = b"<p>ok</p>\r\n<p>\x81</p>\r\n"
    try:
        data.decode(default_encoding())
        pytest.skip("the default encoding decodes every byte")
    except UnicodeDecodeError as exc:
        expected = f"An error occurred: {exc}\n"
    path = host_file(data)
    inst.add_code_after_line(str(path), "x\n", "ok")
    assert capsys.readouterr().out == expected
    assert path.read_bytes() == data
    assert [p.name for p in tmp_path.iterdir()] == ["index.html"]


@pytest.mark.parametrize("target, code, message", [
    (5, "x", "'in <string>' requires string as left operand, not int"),
    ("a", b"x", "write() argument must be str, not bytes"),
], ids=["anchor not text", "code not text"])
def test_values_that_are_not_texts_are_reported(host_file, capsys, target, code, message):
    path = host_file("a\n")
    inst.add_code_after_line(str(path), code, target)
    assert capsys.readouterr().out == f"An error occurred: {message}\n"
    assert as_read(path.read_bytes()) == "a\n"


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit], ids=lambda e: e.__name__)
def test_interrupts_and_exits_are_not_caught(host_file, monkeypatch, exc):
    path = host_file("a\n")

    def interrupted(*args, **kwargs):
        raise exc()

    monkeypatch.setattr(builtins, "open", interrupted)
    with pytest.raises(exc):
        inst.add_code_after_line(str(path), "x", "a")


def test_messages_go_through_sys_stdout(host_file, monkeypatch):
    path = host_file("a\n")
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    inst.add_code_after_two_lines(str(path), "x", "zz")
    assert out.getvalue() == not_found("zz")


def test_the_file_is_written_back_in_the_encoding_it_was_read_with(host_file, monkeypatch):
    # The locale is asked when used: a Western Windows host's cp1252 is obeyed
    # for bytes that are not UTF-8.
    monkeypatch.setattr("locale.getpreferredencoding", lambda do_setlocale=True: "cp1252")
    path = host_file("caf\u00e9\r\n".encode("cp1252"))
    inst.add_code_after_line(str(path), " \u20ac\n", "caf\u00e9")
    assert path.read_bytes() == "caf\u00e9 \u20ac\r\n".encode("cp1252")


# ---- Rewrites that fail part-way ----

class _FailingWriter:
    """Writes the first half of what it is given to the real file, then
    fails as a full disk does."""

    def __init__(self, real):
        self._real = real

    def write(self, text):
        self._real.write(text[: len(text) // 2])
        self._real.flush()
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    def __getattr__(self, name):
        return getattr(self._real, name)


def _disk_full_on_write(monkeypatch):
    real_open = builtins.open

    def opener(file, mode="r", *args, **kwargs):
        f = real_open(file, mode, *args, **kwargs)
        return _FailingWriter(f) if "w" in mode else f

    monkeypatch.setattr(builtins, "open", opener)


def test_full_disk_part_way_keeps_the_old_content_and_no_temporary_file(tmp_path, monkeypatch,
                                                                         capsys):
    path = tmp_path / "index.html"
    data = ("<option>G</option>\r\n" + "<p>filler</p>\r\n" * 500).encode()
    path.write_bytes(data)
    _disk_full_on_write(monkeypatch)
    inst.add_code_after_line(str(path), "\n<option>T</option>\n", "<option>G</option>")
    with pytest.raises(OSError, match="No space left") as raised:
        inst.delete_blocks_from_html_file(str(path), ["filler"])
    monkeypatch.undo()
    assert capsys.readouterr().out == f"An error occurred: {raised.value}\n"
    assert path.read_bytes() == data
    assert [p.name for p in tmp_path.iterdir()] == ["index.html"]


_CHILD = """\
import os, sys
import Add_strategy_Trekline as inst
path = {path!r}
{setup}
inst.add_code_after_line(path, "\\n<option>T</option>\\n", "<option>G</option>")
"""


def _run_child(tmp_path, setup):
    path = tmp_path / "index.html"
    data = ("<option>G</option>\n" + "<p>filler</p>\n" * 2000).encode()
    path.write_bytes(data)
    code = _CHILD.format(path=str(path), setup=textwrap.dedent(setup))
    proc = subprocess.run([sys.executable, "-I", "-c", code], capture_output=True, text=True,
                          cwd=tmp_path, timeout=60)
    return proc, path, data


@pytest.mark.linux_proc  # the resource module's file-size limit
def test_a_real_write_error_part_way_leaves_the_file_whole(tmp_path):
    # The operating system refuses every byte past the limit: the new file is
    # cut short by a real EFBIG while the old one is still in place.
    proc, path, data = _run_child(tmp_path, """\
        import resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines()[-1] == f"An error occurred: [Errno {errno.EFBIG}] File too large"
    assert path.read_bytes() == data
    assert [p.name for p in tmp_path.iterdir()] == ["index.html"]


def test_a_process_killed_while_writing_leaves_the_old_content(tmp_path):
    proc, path, data = _run_child(tmp_path, """\
        import builtins
        real_open = builtins.open
        class Dying:
            def __init__(self, f): self.f = f
            def write(self, text):
                self.f.write(text[:1000]); self.f.flush(); os._exit(3)
            def __getattr__(self, name): return getattr(self.f, name)
        def opener(file, mode="r", *a, **k):
            f = real_open(file, mode, *a, **k)
            return Dying(f) if "w" in mode else f
        builtins.open = opener
        """)
    assert proc.returncode == 3, proc.stderr
    assert path.read_bytes() == data
    leftovers = [p for p in tmp_path.iterdir() if p.name != "index.html"]
    assert [p.stat().st_size for p in leftovers] == [1000]


@pytest.mark.skipif(os.name != "posix", reason="POSIX permission bits")
def test_the_rewritten_file_keeps_its_permission_bits(host_file):
    path = host_file("a\n")
    os.chmod(path, 0o604)
    inst.add_code_after_line(str(path), "b\n", "a")
    assert as_read(path.read_bytes()) == "ab\n"
    assert os.stat(path).st_mode & 0o7777 == 0o604


def test_a_read_only_file_is_not_replaced(host_file, tmp_path, capsys):
    path = host_file("a\n")
    os.chmod(path, 0o444)
    try:
        try:
            open(path, "r+b").close()
            pytest.skip("this user writes read-only files (root, or root under Wine)")
        except PermissionError:
            pass
        inst.add_code_after_line(str(path), "b\n", "a")
        assert capsys.readouterr().out.startswith("An error occurred: [Errno 13]")
        assert path.read_bytes() == b"a\n"
        assert len(list(tmp_path.iterdir())) == 1
    finally:
        os.chmod(path, 0o644)


# ---- The same rules as a plain-Python model ----

_text = st.text(alphabet="ab \n\r\u00e9<>", max_size=40)
_anchor = st.text(alphabet="ab \u00e9<", max_size=3)


@settings(max_examples=150, deadline=None)
@given(content=_text, code=st.text(alphabet="xy\n", max_size=6), target=_anchor,
       variant=st.sampled_from(sorted(OPS)))
def test_insertion_matches_the_model(content, code, target, variant):
    raw = content.encode(ENCODING)
    lines = split_keeping_ends(as_read(raw))
    expected = model_insert(lines, code, target, variant)
    own_ends = insert_keeping_ends(content, code, target, variant)
    assert (own_ends is None) == (expected is None)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "f.txt")
        with open(path, "wb") as f:
            f.write(raw)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            OPS[variant](path, code, target)
        with open(path, "rb") as f:
            result = f.read()
    if expected is None:
        assert out.getvalue() == not_found(target)
        assert result == raw
    else:
        assert out.getvalue() == ""
        assert result == own_ends.encode(ENCODING)


# ---- The encoding the page's own bytes say ----

ADDED = " <!-- added -->\n"


@pytest.mark.parametrize("text, codec, bom", [
    ('<meta charset="utf-8">\n<p>\u00c1 \u0420\u0443\u043b\u0435\u0442\u043a\u0430</p>\n', "utf-8", b""),
    ("<p>\u0420\u0443\u043b\u0435\u0442\u043a\u0430</p>\r\n<p>end</p>\r\n", "utf-8", b""),
    ("<p>\u0420\u0443\u043b\u0435\u0442\u043a\u0430 \u00c1</p>\n", "utf-8", b"\xef\xbb\xbf"),
    ("<p>\u0420\u0443\u043b\u0435\u0442\u043a\u0430</p>\r\n", "utf-16-le", b"\xff\xfe"),
    ('<meta charset="windows-1252">\r\n<p>Caf\u00e9 \u20ac</p>\r\n', "cp1252", b""),
    ('<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-5">\n'
     "<p>\u0420\u0443\u043b\u0435\u0442\u043a\u0430</p>\n", "iso-8859-5", b""),
    ('<meta charset="x-no-such-codec">\n<p>\u0420\u0443\u043b\u0435\u0442\u043a\u0430</p>\n', "utf-8", b""),
], ids=["utf-8 non-Latin", "utf-8 undeclared CRLF", "utf-8 BOM", "utf-16 BOM", "cp1252 declared",
        "content type", "unknown label"])
@pytest.mark.parametrize("locale_encoding", ["utf-8", "cp1252"])
def test_the_page_is_read_and_written_as_its_bytes_say(host_file, monkeypatch, capsys, text, codec,
                                                       bom, locale_encoding):
    # Whatever the locale: a Western Windows host's is cp1252.
    monkeypatch.setattr("locale.getpreferredencoding", lambda do_setlocale=True: locale_encoding)
    path = host_file(bom + text.encode(codec))
    inst.add_code_after_line(str(path), ADDED, "<p>")
    assert capsys.readouterr().out == ""
    line_end = line_end_of(text)
    lines = text.split(line_end)
    anchor = next(i for i, line in enumerate(lines) if "<p>" in line)
    lines[anchor] += ADDED.rstrip("\n")
    expected = line_end.join(lines[:anchor + 1]) + line_end + line_end.join(lines[anchor + 1:])
    assert path.read_bytes() == bom + expected.encode(codec)


def test_a_page_that_is_not_utf8_is_read_in_the_locales_encoding(host_file, monkeypatch, capsys):
    monkeypatch.setattr("locale.getpreferredencoding", lambda do_setlocale=True: "cp1252")
    # Declared UTF-8, written in cp1252: the bytes win.
    data = '<meta charset="utf-8">\n<p>Caf\u00e9</p>\n'.encode("cp1252")
    path = host_file(data)
    inst.add_code_after_line(str(path), ADDED, "<p>")
    assert capsys.readouterr().out == ""
    assert path.read_bytes() == data.replace(b"</p>\n", b"</p>" + ADDED.encode())


def test_the_host_page_with_non_latin_text_is_patched_in_a_western_locale(tmp_path, monkeypatch,
                                                                        capsys):
    # The fault seen on a Western Windows: the host's UTF-8 page, read as cp1252.
    monkeypatch.setattr("locale.getpreferredencoding", lambda do_setlocale=True: "cp1252")
    page = (HOSTPAGE / "index.html").read_text(encoding="utf-8").replace("<title>", "<title>\u0420 \u00c1 ")
    path = tmp_path / "index.html"
    path.write_bytes(page.encode("utf-8"))
    inst.add_code_after_line(str(path), ADDED, "Grand Keystone")
    assert capsys.readouterr().out == ""
    assert path.read_bytes().decode("utf-8").count("added") == 1


# ---- A folder where no file can be made ----

def _can_make_files(folder):
    try:
        os.close(os.open(os.path.join(folder, "probe"), os.O_CREAT | os.O_WRONLY))
    except PermissionError:
        return False
    os.remove(os.path.join(folder, "probe"))
    return True


# What a read-only mount answers, where this process cannot mount one.
_READ_ONLY_MOUNT = """\
import errno, os, tempfile
def refused(*args, **kwargs):
    raise OSError(errno.EROFS, os.strerror(errno.EROFS))
tempfile.mkstemp = refused
"""


@pytest.mark.parametrize("how", ["read-only file system", "folder permissions"])
def test_the_installer_patches_writable_files_in_a_folder_that_takes_no_new_file(tmp_path, how):
    expected = place_host_files(tmp_path / "writable")
    place_module(expected)
    assert import_installer(expected).printed == []
    folder = place_host_files(tmp_path / "host")
    place_module(folder)
    names = sorted(p.name for p in folder.iterdir())
    if how == "folder permissions":
        os.chmod(folder, 0o555)
    try:
        if how == "folder permissions" and _can_make_files(folder):
            pytest.skip("this user makes files in a read-only folder (root, or Windows)")
        run = import_installer(folder, before=_READ_ONLY_MOUNT if how != "folder permissions" else "")
    finally:
        os.chmod(folder, 0o755)
    assert run.printed == []
    for name in ("index.html", "scripts.js"):
        assert (folder / name).read_bytes() == (expected / name).read_bytes()
    assert sorted(p.name for p in folder.iterdir()) == names


def test_a_full_disk_when_making_the_new_file_does_not_rewrite_in_place(host_file, monkeypatch,
                                                                        capsys):
    # In place, a full disk part-way would leave a cut page: it stays as it was.
    def full(*args, **kwargs):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    path = host_file(b"<option>G</option>\n")
    monkeypatch.setattr("tempfile.mkstemp", full)
    inst.add_code_after_line(str(path), "\n<option>T</option>\n", "<option>G</option>")
    assert capsys.readouterr().out == f"An error occurred: [Errno {errno.ENOSPC}] {os.strerror(errno.ENOSPC)}\n"
    assert path.read_bytes() == b"<option>G</option>\n"
