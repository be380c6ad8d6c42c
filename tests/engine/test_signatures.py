"""Each operation's signature is written once, in its record: the stub
declares what the module really parses, keyword by keyword."""
import ast
import inspect

import pytest

import Trekline
from project import ROOT

STUB = ast.parse((ROOT / "trekline" / "Trekline.pyi").read_text())
DECLARED = {node.name: node for node in STUB.body if isinstance(node, ast.FunctionDef)}
OPERATIONS = sorted(name for name in dir(Trekline) if inspect.isbuiltin(getattr(Trekline, name)))


def stub_parameters(name):
    """(name, has a default) of each parameter the stub declares, in order."""
    args = DECLARED[name].args
    assert not (args.posonlyargs or args.vararg or args.kwarg), name
    first_default = len(args.args) - len(args.defaults)
    return ([(a.arg, i >= first_default) for i, a in enumerate(args.args)] +
            [(a.arg, d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)])


class Reached(Exception):
    """Raised by an Untouchable as soon as an operation uses it."""


class Untouchable:
    """An argument whose every use raises Reached: an operation that gets
    one got past its parser."""

    def __repr__(self):
        return "<untouchable>"

    def _reach(self, *args, **kwargs):
        raise Reached

    for _name in ("__bool__", "__float__", "__index__", "__int__", "__round__", "__hash__",
                  "__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__len__",
                  "__iter__", "__getitem__", "__fspath__", "__getattr__", "__add__", "__radd__",
                  "__sub__", "__rsub__", "__mul__", "__rmul__", "__neg__", "__abs__"):
        locals()[_name] = _reach
    del _name


def is_parsers_refusal(error, name):
    # The interpreter's parser names the function with its parentheses;
    # the operations' own refusals name an argument.
    return isinstance(error, TypeError) and f"{name}()" in str(error)


def test_the_stub_declares_every_operation_and_nothing_else():
    assert OPERATIONS == sorted(DECLARED)


@pytest.mark.parametrize("name", OPERATIONS)
def test_the_stub_and_the_docstring_signature_agree(name):
    signature = inspect.signature(getattr(Trekline, name))
    assert [(p.name, p.default is not p.empty) for p in signature.parameters.values()] == \
        stub_parameters(name)


@pytest.mark.parametrize("name", OPERATIONS)
def test_the_stub_and_the_module_agree_on_what_is_given_by_name_only(name):
    signature = inspect.signature(getattr(Trekline, name))
    assert [p.name for p in signature.parameters.values() if p.kind is p.KEYWORD_ONLY] == \
        [a.arg for a in DECLARED[name].args.kwonlyargs]


@pytest.mark.parametrize("name", OPERATIONS)
def test_every_keyword_the_stub_declares_is_taken_by_name(name, capsys):
    arguments = {parameter: Untouchable() for parameter, _ in stub_parameters(name)}
    try:
        getattr(Trekline, name)(**arguments)
    except Exception as error:  # noqa: BLE001: only the parser's refusal fails here
        assert not is_parsers_refusal(error, name), error


KEYWORDS = [pytest.param(name, parameter, id=f"{name}-{parameter}")
            for name in OPERATIONS for parameter, _ in stub_parameters(name)]


@pytest.mark.parametrize("name, renamed", KEYWORDS)
def test_a_keyword_renamed_on_one_side_is_the_parsers_refusal(name, renamed):
    # What a stub that kept a keyword's old name would make the host send.
    arguments = {parameter + ("_old" if parameter == renamed else ""): Untouchable()
                 for parameter, _ in stub_parameters(name)}
    with pytest.raises(TypeError) as raised:
        getattr(Trekline, name)(**arguments)
    assert is_parsers_refusal(raised.value, name)
    assert f"{renamed}_old" in str(raised.value) or f"'{renamed}'" in str(raised.value)


@pytest.mark.parametrize("name", [name for name in OPERATIONS
                                  if "win_probability" in inspect.signature(getattr(Trekline, name)).parameters])
def test_the_shown_default_chance_is_the_first_dozens(name):
    parameter = inspect.signature(getattr(Trekline, name)).parameters["win_probability"]
    assert parameter.default == 12 / 37
