"""The installer's operations under abuse: odd arguments, and pages with
mixed line endings, a byte-order mark, huge lines, 50 MB, undecodable bytes."""
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import Add_strategy_Trekline as inst
from hostile import interpreter_exception, time_bound, values
from installer_fixtures import ENCODING, as_read, as_written, default_encoding

INSERTIONS = [inst.add_code_after_line, inst.add_code_after_two_lines,
              inst.add_code_after_three_lines]
REMOVALS = [inst.delete_blocks_from_html_file, inst.delete_blocks_from_js_file]
SETTINGS = settings(max_examples=100, deadline=None,
                    suppress_health_check=[HealthCheck.function_scoped_fixture])


@pytest.fixture
def page(tmp_path):
    path = tmp_path / "index.html"
    path.write_bytes(as_written("<div>\n  <p>anchor</p>\n</div>\n"))
    return path


@SETTINGS
@given(st.sampled_from(INSERTIONS), st.sampled_from(range(3)), values)
def test_insertions_never_raise(page, capsys, op, position, value):
    args = [str(page), "\ncode\n", "anchor"]
    args[position] = value
    before = page.read_bytes()
    with time_bound():
        assert op(*args) is None
    printed = capsys.readouterr().out
    # One message at most; an anchor or a description may itself hold a line break.
    assert printed == "" or printed.startswith(("An error occurred: ", "Target line '"))
    if printed:
        assert page.read_bytes() == before


@SETTINGS
@given(st.sampled_from(REMOVALS), st.sampled_from(range(2)), values)
def test_removals_raise_only_interpreter_exceptions(page, capsys, op, position, value):
    args = [str(page), ["anchor"]]
    args[position] = value
    before = page.read_bytes()
    with time_bound():
        try:
            op(*args)
        except BaseException as exc:
            assert interpreter_exception(exc), repr(exc)
            assert page.read_bytes() == before
    assert capsys.readouterr().out == ""


BOM = "\ufeff"


@pytest.mark.parametrize(
    "text",
    [
        pytest.param("a\r\nb\rc\nanchor\r\nd\n\re", id="mixed-endings"),
        pytest.param(BOM + "anchor\nb\nc\nd", id="byte-order-mark"),
        pytest.param("x" * 1_000_000 + "anchor" + "y" * 1_000_000 + "\nz", id="long-line"),
        pytest.param("first\nanchor", id="no-final-break"),
    ],
)
@pytest.mark.parametrize("op", INSERTIONS, ids=lambda f: f.__name__)
def test_abused_texts_are_edited_as_text_mode_reads_them(tmp_path, text, op):
    path = tmp_path / "page.html"
    path.write_bytes(text.encode(ENCODING))
    op(str(path), "\nNEW\n", "anchor")
    result = as_read(path.read_bytes())
    lines = as_read(text.encode(ENCODING)).splitlines(keepends=True)
    anchor = next(i for i, line in enumerate(lines) if "anchor" in line)
    assert result.startswith("".join(lines[:anchor]))
    assert "NEW\n" in result and result.count("NEW") == 1
    assert result.endswith(lines[-1]) or result.endswith("NEW\n")
    if text.startswith(BOM):
        assert path.read_bytes().startswith(BOM.encode(ENCODING))


def test_a_50_mb_page(tmp_path):
    path = tmp_path / "index.html"
    body = "<div class='row'>" + "x" * 80 + "</div>\n"
    path.write_bytes(as_written(body * 300_000 + "anchor\n" + body * 300_000))
    size = path.stat().st_size
    with time_bound(120):
        inst.add_code_after_line(str(path), "\nNEW\n", "anchor")
    assert path.stat().st_size == size + len(as_written("NEW\n"))
    with time_bound(120):
        inst.delete_blocks_from_html_file(str(path), ["anchor"])
    assert path.stat().st_size == size + len(as_written("NEW\n")) - len(as_written("anchor\n"))


# An insertion reports the failure in one line; a removal raises it. Either
# way the page keeps every byte and no temporary file is left. \x81 is a
# byte that neither UTF-8 nor cp1252 (a Western Windows locale) decodes.
@pytest.mark.parametrize("op, raw", [(op, b"anchor\n\xff\xfe\x80\x81 broken\r\n") for op in INSERTIONS]
                         + [(op, b"<div>\n\xff\xfe\x80\x81\n</div>\n") for op in REMOVALS],
                         ids=lambda v: getattr(v, "__name__", ""))
def test_undecodable_page_keeps_every_byte(tmp_path, capsys, op, raw):
    path = tmp_path / "index.html"
    path.write_bytes(raw)
    if _decodes(raw):
        pytest.skip("the platform's default encoding decodes every byte")
    if op in REMOVALS:
        with pytest.raises(UnicodeDecodeError):
            op(str(path), ["<div"])
        assert capsys.readouterr().out == ""
    else:
        op(str(path), "\nNEW\n", "anchor")
        (line,) = capsys.readouterr().out.splitlines()
        assert line.startswith("An error occurred: ")
    assert path.read_bytes() == raw
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html"]


def _decodes(raw):
    try:
        raw.decode(default_encoding())
        return True
    except UnicodeDecodeError:
        return False
