"""Mistakes in the binding code that must not compile: a standard container
of owned references (its noexcept destructor would abort a thread the
interpreter ends during a release), and a keyword an operation's record
does not hold."""
import os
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
#include <unordered_map>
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


@pytest.mark.parametrize("declaration, words", [
    ("std::vector<Ref> refs;", "no Ref in a standard container"),
    ("std::deque<Ref> refs;", "no Ref in a standard container"),
    ("std::list<Ref> refs;", "no Ref in a standard container"),
    ("std::map<int, Ref> refs;", "no Ref in a standard container"),
    ("std::unordered_map<int, Ref> refs;", "no Ref in a standard container"),
    ("std::vector<Holder> holders;", "no Ref in a standard container"),
    ("std::vector<std::pair<Ref, int>> pairs;", "no Ref in a standard container"),
    ("std::optional<Ref> maybe;", "std::optional<pyobj::Ref>"),
    ("std::variant<Ref, int> either;", "no Ref in a std::variant"),
    ("std::unique_ptr<Ref> owner;", "no Ref in a std::unique_ptr"),
], ids=lambda value: value if value.startswith("std::") else "")
def test_a_standard_container_of_references_does_not_compile(declaration, words):
    errors = compile_errors(f"void f() {{ {declaration} }}\n")
    assert errors is not None and words in errors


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
    assert compile_errors(f"void f() {{ {declaration} }}\n") is None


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
