"""Importing the installer patches the host's page and script: where it finds
them, the four texts, what it prints, and that the import always succeeds."""
import ast
import os

import pytest

from installer_fixtures import (ANCHOR1, ANCHOR2, ANCHOR3, ANCHOR4, HOSTPAGE, as_read, built_module,
                                import_installer, place_host_files, place_module)


def _snippet(*lines):
    return "\n" + "".join(" " * lead + text + " " * trail + "\n" for lead, text, trail in lines)


CODE1 = _snippet((44, '<option value="Trekline">Trekline</option>', 0))
CODE2 = _snippet(
    (36, '<div id="option_menu_trekline_rounds_container" class="hidden">', 0),
    (40, '<select id="option_menu_trekline_rounds" name="option_menu_trekline_rounds" >', 0),
    (44, '<option value="" disabled selected>The round\'s length:</option>', 0),
    (44, '<option value="5">5</option>', 0),
    (44, '<option value="10">10</option>', 0),
    (40, "</select>", 1),
    (36, "</div>", 0),
    (0, "", 0),
    (36, '<div id="option_menu_trekline_betting_container" class="hidden">', 0),
    (40, '<select id="option_menu_trekline_betting" name="option_menu_trekline_betting" >', 0),
    (44, '<option value="" disabled selected>Betting option:</option>', 0),
    (44, '<option value="Follow the winning dozen">Follow the winning dozen</option>', 0),
    (44, '<option value="Follow the second to last winning dozen">'
         'Follow the second to last winning dozen</option>', 0),
    (40, "</select>", 4),
)
CODE3 = "\ntoggleTreklineOptions();\n"
CODE4 = _snippet(
    (0, "function toggleTreklineOptions() {", 0),
    (4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0),
    (4, "var treklineRoundsOptions = document.getElementById("
        "'option_menu_trekline_rounds_container');", 1),
    (4, "var treklineRoundsMenu = document.getElementById('option_menu_trekline_rounds');", 1),
    (4, "var treklineBettingOptions = document.getElementById("
        "'option_menu_trekline_betting_container');", 1),
    (4, "var treklineBettingMenu = document.getElementById('option_menu_trekline_betting');", 1),
    (0, "", 0),
    (4, "// Event listener for strategy selection", 0),
    (4, "strategyDropdown.addEventListener('change', function () {", 0),
    (8, "if (this.value === 'Trekline') {", 0),
    (12, "treklineRoundsOptions.classList.remove('hidden');", 1),
    (12, "treklineRoundsMenu.setAttribute('required', 'required');", 0),
    (12, "treklineBettingOptions.classList.remove('hidden');", 1),
    (12, "treklineBettingMenu.setAttribute('required', 'required');", 0),
    (8, "} else {", 0),
    (12, "treklineRoundsOptions.classList.add('hidden');", 1),
    (12, "treklineRoundsMenu.removeAttribute('required');", 1),
    (12, 'treklineRoundsMenu.value = "";', 1),
    (12, "treklineBettingOptions.classList.add('hidden');", 1),
    (12, "treklineBettingMenu.removeAttribute('required');", 1),
    (12, 'treklineBettingMenu.value = "";', 1),
)


PAGE = (HOSTPAGE / "index.html").read_text(encoding="utf-8")
SCRIPT = (HOSTPAGE / "scripts.js").read_text(encoding="utf-8")


def lines_of(path):
    return as_read(path.read_bytes()).split("\n")


def index_of(lines, anchor):
    return next(i for i, line in enumerate(lines) if anchor in line)


def not_found(anchor):
    return f"Target line '{anchor}' not found in file. Code not added."


def test_the_fixture_holds_each_anchor_once():
    for text, anchor in ((PAGE, ANCHOR1), (PAGE, ANCHOR2), (SCRIPT, ANCHOR3), (SCRIPT, ANCHOR4)):
        assert sum(anchor in line for line in text.split("\n")) == 1, anchor


@pytest.mark.parametrize("ending", ["\n", "\r\n"], ids=["lf", "crlf"])
@pytest.mark.parametrize("imports", [1, 2], ids=["once", "twice"])
def test_import_patches_the_files_beside_the_module(tmp_path, ending, imports):
    place_module(tmp_path)
    place_host_files(tmp_path, PAGE.replace("\n", ending), SCRIPT.replace("\n", ending))
    page, script = lines_of(tmp_path / "index.html"), lines_of(tmp_path / "scripts.js")
    for _ in range(imports):
        run = import_installer(tmp_path)
        assert run.printed == []
    new_page, new_script = lines_of(tmp_path / "index.html"), lines_of(tmp_path / "scripts.js")
    assert len(new_page) == len(page) + 17 * imports
    assert len(new_script) == len(script) + 26 * imports

    a1 = index_of(new_page, ANCHOR1)
    assert new_page[a1 + 1:a1 + 1 + imports] == [CODE1.strip("\n")] * imports
    a2 = index_of(new_page, ANCHOR2)
    closing = page[index_of(page, ANCHOR2) + 1]
    assert new_page[a2 + 1:a2 + 3] == [closing, ""]
    assert "\n".join(new_page[a2 + 3:a2 + 17]) + "\n" == CODE2[1:]
    assert new_page[a2 + 17] == closing

    a3 = index_of(new_script, ANCHOR3)
    assert new_script[a3 + 1:a3 + 1 + imports] == ["toggleTreklineOptions();"] * imports
    a4 = index_of(new_script, ANCHOR4)
    after = script[index_of(script, ANCHOR4) + 1:index_of(script, ANCHOR4) + 4]
    assert new_script[a4 + 1:a4 + 5] == after + [""]
    assert "\n".join(new_script[a4 + 5:a4 + 26]) + "\n" == CODE4[1:]
    assert new_script[a4 + 26:a4 + 29] == after
    if imports == 1:
        # Nothing else moved: without the added lines the host's files come back.
        added_page = {a1 + 1, *range(a2 + 1, a2 + 17)}
        added_script = {a3 + 1, *range(a4 + 1, a4 + 26)}
        assert [line for i, line in enumerate(new_page) if i not in added_page] == page
        assert [line for i, line in enumerate(new_script) if i not in added_script] == script


def test_module_values_and_texts(tmp_path):
    module = place_module(tmp_path / "app")
    place_host_files(tmp_path / "app")
    run = import_installer(tmp_path / "app", cwd=tmp_path)
    folder = os.path.dirname(os.path.abspath(module))
    assert run.module["file"] == str(module)
    assert run.module["values"] == {
        "base_path": folder,
        "file_path_html": os.path.join(folder, "index.html"),
        "file_path_js": os.path.join(folder, "scripts.js"),
        "code1": CODE1, "code2": CODE2, "code3": CODE3, "code4": CODE4,
    }


def test_a_frozen_host_is_patched_in_its_own_folder(tmp_path):
    place_module(tmp_path / "app")
    place_host_files(tmp_path / "app")
    frozen = place_host_files(tmp_path / "frozen")
    beside = [(tmp_path / "app" / n).read_bytes() for n in ("index.html", "scripts.js")]
    run = import_installer(tmp_path / "app", meipass=frozen)
    assert run.printed == []
    assert run.module["values"]["base_path"] == str(frozen)
    assert run.module["values"]["file_path_html"] == os.path.join(str(frozen), "index.html")
    assert len(lines_of(frozen / "index.html")) == len(PAGE.split("\n")) + 17
    assert len(lines_of(frozen / "scripts.js")) == len(SCRIPT.split("\n")) + 26
    assert [(tmp_path / "app" / n).read_bytes() for n in ("index.html", "scripts.js")] == beside


def test_a_page_without_the_blank_after_grand_keystone(tmp_path):
    place_module(tmp_path)
    page = PAGE.replace(ANCHOR1, ANCHOR1.rstrip())
    place_host_files(tmp_path, page=page)
    run = import_installer(tmp_path)
    assert run.printed == [not_found(ANCHOR1)]
    assert run.printed[0].endswith("</option> ' not found in file. Code not added.")
    new_page = lines_of(tmp_path / "index.html")
    assert len(new_page) == len(page.split("\n")) + 16
    assert "Trekline</option>" not in "\n".join(new_page)
    assert len(lines_of(tmp_path / "scripts.js")) == len(SCRIPT.split("\n")) + 26


def test_a_page_without_the_pocket_input(tmp_path):
    place_module(tmp_path)
    page = PAGE.replace('id="pocketQuest_center_input"', 'id="other_input"')
    place_host_files(tmp_path, page=page)
    run = import_installer(tmp_path)
    assert run.printed == [not_found(ANCHOR2)]
    assert len(lines_of(tmp_path / "index.html")) == len(page.split("\n")) + 1


def test_missing_files_are_reported_and_nothing_is_created(tmp_path):
    module = place_module(tmp_path / "app")
    run = import_installer(tmp_path / "app")
    html = os.path.join(str(tmp_path / "app"), "index.html")
    js = os.path.join(str(tmp_path / "app"), "scripts.js")
    assert run.printed == [
        f"An error occurred: [Errno 2] No such file or directory: {html!r}",
    ] * 2 + [
        f"An error occurred: [Errno 2] No such file or directory: {js!r}",
    ] * 2
    assert [p.name for p in (tmp_path / "app").iterdir()] == [module.name]


# In the child: the locale reads no byte that UTF-8 does not.
_UTF8_LOCALE = """\
import locale
locale.getpreferredencoding = lambda do_setlocale=True: "utf-8"
"""


def test_a_missing_page_still_lets_the_script_be_patched(tmp_path):
    place_module(tmp_path)
    place_host_files(tmp_path)
    (tmp_path / "index.html").unlink()
    run = import_installer(tmp_path)
    assert [line.split(":")[0] for line in run.printed] == ["An error occurred"] * 2
    assert len(lines_of(tmp_path / "scripts.js")) == len(SCRIPT.split("\n")) + 26
    assert not (tmp_path / "index.html").exists()


def test_a_missing_script_still_lets_the_page_be_patched(tmp_path):
    place_module(tmp_path)
    place_host_files(tmp_path)
    (tmp_path / "scripts.js").unlink()
    run = import_installer(tmp_path)
    js = os.path.join(str(tmp_path), "scripts.js")
    assert run.printed == [f"An error occurred: [Errno 2] No such file or directory: {js!r}"] * 2
    assert len(lines_of(tmp_path / "index.html")) == len(PAGE.split("\n")) + 17
    assert not (tmp_path / "scripts.js").exists()


def _contents(folder):
    return {p.name: p.read_bytes() if p.is_file() else None for p in folder.iterdir()}


@pytest.mark.parametrize("broken", ["index.html", "scripts.js"])
@pytest.mark.parametrize("how", ["undecodable", "a folder"])
def test_a_file_there_that_cannot_be_patched_leaves_the_other_as_it_was(tmp_path, broken, how):
    # A file that is there is patched with the other or neither is: half an
    # install shows menus that nothing shows or hides.
    place_module(tmp_path)
    place_host_files(tmp_path)
    bad = tmp_path / broken
    if how == "undecodable":
        bad.write_bytes(bad.read_bytes().replace(b"\n", b"\n\x81\xff\n", 1))
    else:
        bad.unlink()
        bad.mkdir()
    before = _contents(tmp_path)
    run = import_installer(tmp_path, before=_UTF8_LOCALE)
    other = "scripts.js" if broken == "index.html" else "index.html"
    assert [line.split(":")[0] for line in run.printed] == ["An error occurred"] * 3
    assert run.printed[2] == (f"An error occurred: {tmp_path / other} was left as it was, "
                              f"since {tmp_path / broken} could not be patched")
    assert _contents(tmp_path) == before


# Faults the child meets while writing the script, after the page is ready
# (its new file written) or already in place.
_SCRIPT_WRITE_FAILS = {
    "no room for the script": """\
        import errno, os, tempfile
        real_mkstemp = tempfile.mkstemp
        def mkstemp(suffix=None, prefix=None, dir=None, text=False):
            if "scripts.js" in (prefix or ""):
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            return real_mkstemp(suffix, prefix, dir, text)
        tempfile.mkstemp = mkstemp
        """,
    "script not replaced": """\
        import os
        real_replace = os.replace
        def replace(src, dst, **kwargs):
            if str(dst).endswith("scripts.js"):
                raise PermissionError(13, "Access is denied", str(dst))
            return real_replace(src, dst, **kwargs)
        os.replace = replace
        """,
}


@pytest.mark.parametrize("fault", _SCRIPT_WRITE_FAILS)
def test_a_script_that_cannot_be_written_leaves_the_page_as_it_was(tmp_path, fault):
    place_module(tmp_path)
    place_host_files(tmp_path)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    run = import_installer(tmp_path, before=_SCRIPT_WRITE_FAILS[fault])
    (line,) = run.printed
    assert line.startswith("An error occurred: [Errno ")
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def test_the_import_succeeds_even_when_nothing_can_be_printed(tmp_path):
    place_module(tmp_path)
    run = import_installer(tmp_path, before="""\
        class Broken:
            def write(self, text):
                raise OSError("stdout is gone")
            def flush(self):
                pass
        sys.stdout = Broken()
        """)
    assert run.module["values"]["base_path"] == str(tmp_path)
    assert "stdout is gone" in run.stderr


def test_the_stub_names_what_the_module_offers():
    import Add_strategy_Trekline as inst
    stub = ast.parse((built_module().parent / "Add_strategy_Trekline.pyi").read_text())
    declared = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    declared |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    assert declared == {name for name in vars(inst) if not name.startswith("_")}
