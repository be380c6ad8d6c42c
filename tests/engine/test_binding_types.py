"""Mistakes in the binding code: an owned reference kept in a standard
container, optional, variant or smart pointer (a noexcept destructor there
would abort a thread the interpreter ends during a release), a standard
template specialised or a private name of the interpreter's used, and a
keyword an operation's record does not hold (which must not compile)."""
import os
import re
import shutil
import subprocess
import sysconfig

import pytest

from project import ROOT

COMPILER = next(filter(None, map(shutil.which, ("c++", "g++", "clang++"))), None)
pytestmark = pytest.mark.skipif(COMPILER is None, reason="needs a C++20 compiler")

PRELUDE = """
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include "pyobj.hpp"
using pyobj::Ref;
struct Holder { Ref ref; int count; };
"""


def compile_errors(body, include="pyobj.hpp"):
    """The compiler's diagnostics for a file of `body` after the prelude, or
    None when it compiles."""
    source = PRELUDE.replace('"pyobj.hpp"', f'"{include}"') + body
    done = subprocess.run(
        [COMPILER, "-std=c++20", "-fsyntax-only", "-x", "c++", "-",
         "-I", sysconfig.get_paths()["include"], "-I", str(ROOT / "common"),
         "-I", str(ROOT / "trekline")],
        input=source, capture_output=True, text=True, timeout=120,
        # The compiler is no part of a sanitizer run's interpreter.
        env={name: value for name, value in os.environ.items() if name != "LD_PRELOAD"})
    return None if done.returncode == 0 else done.stderr


# ---- where owned references are kept ----

# The binding's own files: trekline/core and installer/core hold no Python.
BINDING = sorted([*ROOT.glob("common/*.hpp"), *ROOT.glob("trekline/*.[ch]pp"),
                  *ROOT.glob("installer/*.[ch]pp")])
# What holds an owned reference by itself.
OWNERS = {"Ref", "Refs"}
# Standard templates whose destructor may be noexcept whatever they hold.
STANDARD = re.compile(r"\bstd::(?:vector|deque|list|forward_list|(?:unordered_)?(?:multi)?(?:map|set)"
                      r"|optional|variant|unique_ptr|shared_ptr|any)\s*<")
CLASS = re.compile(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{")


def closing(text, at, opening, closing_char):
    """The index just past the bracket that closes the one at `at`."""
    depth = 0
    for i in range(at, len(text)):
        depth += {opening: 1, closing_char: -1}.get(text[i], 0)
        if depth == 0:
            return i + 1
    return len(text)


def holders(text):
    """OWNERS and every class of `text` with a member of one of them, to the end."""
    bodies = {}
    for m in CLASS.finditer(text):
        brace = m.end() - 1
        bodies.setdefault(m.group(1), []).append(text[brace:closing(text, brace, "{", "}")])
    found = set(OWNERS)
    while True:
        named = re.compile(r"\b(?:%s)\b" % "|".join(sorted(found)))
        more = {name for name, parts in bodies.items() if name not in found
                and any(named.search(part) for part in parts)}
        if not more:
            return found
        found |= more


def kept_in_standard_templates(text):
    """Each standard container, optional, variant or smart pointer of `text`
    whose arguments name an owned reference or a holder of one."""
    named = re.compile(r"\b(?:%s)\b" % "|".join(sorted(holders(text))))
    uses = []
    for m in STANDARD.finditer(text):
        spelled = text[m.start():closing(text, m.end() - 1, "<", ">")]
        if named.search(spelled[spelled.index("<"):]):
            uses.append(spelled)
    return uses


@pytest.mark.parametrize("declaration", [
    "std::vector<Ref> refs;",
    "std::deque<Ref> refs;",
    "std::list<Ref> refs;",
    "std::map<int, Ref> refs;",
    "std::unordered_map<int, Ref> refs;",
    "std::vector<Holder> holders;",
    "std::vector<std::pair<Ref, int>> pairs;",
    "std::optional<Ref> maybe;",
    "std::variant<Ref, int> either;",
    "std::unique_ptr<Ref> owner;",
    "std::vector<Outer> outers;",
], ids=str)
def test_a_standard_template_of_references_is_found(declaration):
    source = PRELUDE + "struct Outer { Holder inner; };\n" + f"void f() {{ {declaration} }}\n"
    assert kept_in_standard_templates(source) == [declaration.rsplit(" ", 1)[0]]


def test_the_binding_keeps_no_reference_in_a_standard_template():
    # The module's own text, read as a whole: a holder in one file may be
    # kept in another's container.
    text = "\n".join(path.read_text() for path in BINDING)
    assert len(BINDING) > 10 and "class Refs" in text
    assert kept_in_standard_templates(text) == []


def test_the_binding_specialises_no_standard_template_and_uses_no_private_name():
    for path in BINDING:
        text = re.sub(r"//[^\n]*", "", path.read_text())  # comments may name them
        assert not re.search(r"\b(?:class|struct)\s+std::|namespace\s+std\b", text), path.name
        assert not re.findall(r"\b_Py\w*", text), path.name


@pytest.mark.parametrize("declaration", [
    "pyobj::Refs refs; refs.push_back(Ref()); PyObject* first = refs[0]; (void)first;",
    "std::array<Ref, 2> pair_of_refs;",
    "Ref refs[2];",
    "std::pair<Ref, int> pair;",
    "std::tuple<Ref, int> tuple;",
    "std::vector<PyObject*> borrowed;",
    "std::vector<int> numbers; std::optional<int> maybe; std::variant<int, double> either;",
    "Holder holder;",
], ids=str)
def test_what_releases_in_its_holders_frame_compiles(declaration):
    body = f"void f() {{ {declaration} }}\n"
    assert compile_errors(body) is None
    assert kept_in_standard_templates(PRELUDE + body) == []


def test_call_kw_takes_its_positional_arguments_by_type():
    body = """
    Ref f(PyObject* fn, PyObject* a, PyObject* b, PyObject* c, PyObject* v) {
        return pyobj::call_kw(fn, {a, b, c, a, b, c, a, b, c, a}, "name", v);
    }
    """
    assert compile_errors(body) is None


@pytest.mark.parametrize("keyword, compiles", [("base_unit", True), ("base_units", False)])
def test_a_keyword_the_record_lacks_does_not_compile(keyword, compiles):
    body = f"""
    std::size_t f() {{
        constexpr const trekline_py::Operation& op = trekline_py::operation("Trekline_Simulator");
        return op["{keyword}"];
    }}
    """
    assert (compile_errors(body, include="operations.hpp") is None) == compiles


@pytest.mark.parametrize("keyword, declared, compiles", [
    ("base_unit", "trekline_py::Amount", True),
    ("win_probability", "double", True),
    ("played", "pyobj::Ref", True),
    ("state_limit", "trekline_py::StateLimit", True),
    ("casino", "PyObject*", True),
    # A keyword read as another type than its record's converter gives.
    ("casino", "trekline_py::Amount", False),
    ("state_limit", "double", False),
    ("base_unit", "PyObject*", False),
    ("base_units", "trekline_py::Amount", False),
], ids=str)
def test_an_argument_is_taken_as_its_records_converter_makes_it(keyword, declared, compiles):
    body = f"""
    void f(const trekline_py::Arguments& a) {{
        using trekline_py::key;
        constexpr const trekline_py::Operation& op = trekline_py::operation("Trekline_Session_Odds");
        {declared} value = trekline_py::take<key(op, "{keyword}")>(a);
        (void)value;
    }}
    """
    assert (compile_errors(body, include="converters.hpp") is None) == compiles
