"""Removal of marked blocks of div elements (page) or braces (script):
where a block ends, and that failures reach the caller."""
import os
import tempfile

import pytest
from hypothesis import given, settings, strategies as st

import Add_strategy_Trekline as inst
from installer_fixtures import as_read, as_written, default_encoding, split_keeping_ends, split_own_ends

OPS = {
    "html": (inst.delete_blocks_from_html_file, "<div", "</div>"),
    "js": (inst.delete_blocks_from_js_file, "{", "}"),
}


def model_remove(lines, markers, opening, closing):
    """The block rules in plain Python, on lines with their own line ends,
    which markers see as text mode reads them."""
    new_lines, in_block, count = [], False, 0
    for line in lines:
        if any(marker in as_read(line.encode()) for marker in markers):
            in_block, count = True, 0
        if in_block:
            count += line.count(opening) - line.count(closing)
            if count <= 0:
                in_block = False
        else:
            new_lines.append(line)
    return "".join(new_lines)



@pytest.mark.parametrize("kind, content, markers, expected", [
    ("html", "a\n<p>M</p>\nb\n", ["M"], "a\nb\n"),
    ("html", "a\n<div id=M>\n<p>in</p>\n</div>\nb\n", ["M"], "a\nb\n"),
    ("html", "a\n<div id=M></div>\nb\n", ["M"], "a\nb\n"),
    ("html", "<div id=M>\n<div>\n</div>\nstill in\n</div>\nafter\n", ["M"], "after\n"),
    ("html", "a\n<div id=M>\n<div>\n</div>\nrest\n", ["M"], "a\n"),
    ("html", "<div id=M>\n</div></div>\nstays\n</div>\n", ["M"], "stays\n</div>\n"),
    ("html", "<div id=M>\n<div id=N></div>\nouter\n</div>\n", ["M", "N"], "outer\n</div>\n"),
    ("html", "<div id=M>\n<divider>\n</div >\n</div>\n</div>\nz\n", ["M"], "z\n"),
    ("html", "a\nb", [], "a\nb"),
    ("html", "a\nb\n", [""], ""),
    ("html", "m\nM\n", ["M"], "m\n"),
    ("js", "function f() { // M\n  if (x) {\n  }\n}\ng();\n", ["M"], "g();\n"),
    ("js", "var s = '{'; // M\nx();\n}\ny();\n", ["M"], "y();\n"),
    ("js", "a();\nM {\n}", ["M", "zz"], "a();\n"),
], ids=["no opening token", "open and close", "same line", "nested", "unbalanced to the end",
        "more closing ends at once", "marker inside restarts", "div prefixes count",
        "no markers", "empty marker", "case counts", "js braces", "js braces in strings",
        "js last line"])
def test_blocks_are_removed_until_balanced(host_file, capsys, kind, content, markers, expected):
    op, opening, closing = OPS[kind]
    path = host_file(content)
    assert op(str(path), markers) is None
    assert path.read_bytes() == as_written(expected)
    assert capsys.readouterr().out == ""
    assert model_remove(split_keeping_ends(content), markers, opening, closing) == expected


def test_lines_that_stay_keep_their_own_line_ends(host_file):
    path = host_file("a\r\nb\rc\n{ M\r\n}\nd\r\n")
    inst.delete_blocks_from_js_file(str(path), [])
    assert path.read_bytes() == b"a\r\nb\rc\n{ M\r\n}\nd\r\n"
    inst.delete_blocks_from_js_file(str(path), ["M"])
    assert path.read_bytes() == b"a\r\nb\rc\nd\r\n"


@pytest.mark.parametrize("markers", [
    ("M", "N"),
    iter(["M", "N"]),
    (m for m in "MN"),
    {"M": 1, "N": 2},
    "MN",
], ids=["tuple", "iterator", "generator", "dict keys", "text as characters"])
def test_any_iterable_of_markers_serves_every_line(host_file, markers):
    path = host_file("M\nkeep\nN\n")
    inst.delete_blocks_from_html_file(file_path=str(path), start_markers=markers)
    assert as_read(path.read_bytes()) == "keep\n"


def test_missing_file_raises_and_creates_nothing(tmp_path, capsys):
    path = tmp_path / "scripts.js"
    for op, _, _ in OPS.values():
        with pytest.raises(FileNotFoundError):
            op(str(path), ["x"])
    assert capsys.readouterr().out == ""
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("markers, error", [
    (["ok", 3], TypeError),
    (5, TypeError),
    (None, TypeError),
], ids=["marker not text", "not iterable", "none"])
def test_bad_markers_raise_and_leave_the_file(host_file, markers, error):
    path = host_file("ok\r\nb\r\n")
    before = path.read_bytes()
    with pytest.raises(error):
        inst.delete_blocks_from_js_file(str(path), markers)
    assert path.read_bytes() == before


def test_undecodable_file_raises_and_stays_byte_for_byte(tmp_path):
    data = b"<div>\r\n\x81\r\n"
    try:
        data.decode(default_encoding())
        pytest.skip("the default encoding decodes every byte")
    except UnicodeDecodeError:
        pass
    path = tmp_path / "index.html"
    path.write_bytes(data)
    with pytest.raises(UnicodeDecodeError):
        inst.delete_blocks_from_html_file(str(path), ["<div"])
    assert path.read_bytes() == data
    assert list(tmp_path.iterdir()) == [path]


@pytest.mark.parametrize("call", [
    lambda op: op("f"),
    lambda op: op("f", [], []),
    lambda op: op("f", markers=[]),
], ids=["too few", "too many", "unknown name"])
def test_a_wrong_call_raises_type_error(call):
    for op, _, _ in OPS.values():
        with pytest.raises(TypeError):
            call(op)


_line = st.text(alphabet="<div></>{}Mx ", max_size=14)


@settings(max_examples=150, deadline=None)
@given(lines=st.lists(st.tuples(_line, st.sampled_from(["\n", "\r\n", "\r"])), max_size=12),
       last_break=st.booleans(),
       markers=st.lists(st.sampled_from(["M", "x", "Mx", "iv", "M\n"]), max_size=2),
       kind=st.sampled_from(sorted(OPS)))
def test_removal_matches_the_model(lines, last_break, markers, kind):
    # Each line with its own line end, which the lines that stay keep.
    content = "".join(text + end for text, end in lines)
    if lines and not last_break:
        content = content[:-len(lines[-1][1])]
    op, opening, closing = OPS[kind]
    expected = model_remove(split_own_ends(content), markers, opening, closing)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "f.txt")
        with open(path, "wb") as f:
            f.write(content.encode())
        op(path, markers)
        with open(path, "rb") as f:
            assert f.read() == expected.encode()
