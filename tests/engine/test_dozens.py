"""Dozens and the dozen a betting option follows, through the host's results."""
import os
import subprocess
import sys

import pytest

import Rotamat
import Trekline
from project import subprocess_env

WIN = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"


class Spelled:
    """Equal to 7 only by its own __eq__, as a host value might be."""
    def __eq__(self, other):
        return other == 7
    __hash__ = None

    def __repr__(self):  # the test id: the same in every pytest worker
        return "Spelled()"


@pytest.mark.parametrize(
    "result, expected",
    [(0, None), (37, None), (-1, None), (12.5, None), (12, 1), (1, 1), (13, 2), (24, 2),
     (25, 3), (36, 3), (24.0, 2), ("7", None), (None, None), (True, 1), (float("nan"), None),
     (10**100, None), (Spelled(), 1), (b"7", None)],
    ids=repr,
)
def test_dozen(result, expected):
    assert Trekline.dozen(result) == expected


def test_dozen_comparison_failure_passes_through():
    boom = ArithmeticError("no comparing me")

    class Hostile:
        def __eq__(self, other):
            raise boom
    with pytest.raises(ArithmeticError) as info:
        Trekline.dozen(Hostile())
    assert info.value is boom


class Table:
    """result_check answering from a script per position; records every read."""
    def __init__(self, monkeypatch, positions, repeats=None):
        self.reads = []
        self.positions = positions
        self.repeats = repeats or {}
        monkeypatch.setattr(Rotamat, "result_check", self.result_check)

    def result_check(self, casino, table, position):
        self.reads.append((casino, table, position))
        queue = self.repeats.get(position)
        if queue:
            return queue.pop(0)
        return self.positions[position]


@pytest.mark.parametrize(
    "option, positions, repeats, reads, expected",
    [
        pytest.param(WIN, {1: 17}, None, [1], 2, id="latest"),
        pytest.param(WIN, {1: 0, 2: 30}, None, [1, 2], 3, id="zero-then-second"),
        pytest.param(WIN, {1: 0, 2: 0, 3: 5}, {3: [0, 0.0]}, [1, 2, 3, 3, 3], 1, id="retry-3"),
        pytest.param(SECOND, {2: 24}, None, [2], 2, id="second"),
        pytest.param(SECOND, {2: 0, 3: 36}, None, [2, 3], 3, id="second-zero"),
        pytest.param(SECOND, {2: 0.0, 3: 0, 4: 9}, {4: [0]}, [2, 3, 4, 4], 1, id="retry-4"),
        pytest.param(WIN, {1: "17"}, None, [1], None, id="non-numeric"),
        pytest.param(WIN, {1: 37}, None, [1], None, id="off-wheel"),
    ],
)
def test_bet_on_dozen(monkeypatch, option, positions, repeats, reads, expected):
    table = Table(monkeypatch, positions, repeats)
    assert Trekline.bet_on_dozen("c", "t", option) == expected
    assert table.reads == [("c", "t", p) for p in reads]


@pytest.mark.parametrize("option", [WIN.lower(), WIN + " ", "", None, 1, SECOND.upper()])
def test_unknown_option_asks_nothing(monkeypatch, option):
    table = Table(monkeypatch, {})
    assert Trekline.bet_on_dozen("c", "t", option) is None
    assert table.reads == []


def test_keywords_and_host_values_pass_unchanged(monkeypatch):
    casino, table_value = object(), ["table"]
    table = Table(monkeypatch, {1: 3})
    assert Trekline.bet_on_dozen(table=table_value, casino=casino, betting_option=WIN) == 1
    assert table.reads[0][0] is casino and table.reads[0][1] is table_value


def test_result_check_failure_passes_through(monkeypatch):
    boom = ConnectionError("table lost")

    def result_check(*args):
        raise boom
    monkeypatch.setattr(Rotamat, "result_check", result_check)
    with pytest.raises(ConnectionError) as info:
        Trekline.bet_on_dozen("c", "t", WIN)
    assert info.value is boom


@pytest.mark.parametrize("missing", ["Rotamat", "Trace_Plot", "Oddsbook"])
def test_import_needs_every_host_module(tmp_path, missing):
    # A child interpreter where one host module cannot be found.
    blocker = tmp_path / "sitecustomize.py"
    blocker.write_text(
        "import sys\n"
        "class Block:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        f"        if name == {missing!r}:\n"
        "            raise ModuleNotFoundError(f'No module named {name!r}', name=name)\n"
        "sys.meta_path.insert(0, Block())\n")
    env = subprocess_env()
    env["PYTHONPATH"] = os.pathsep.join([str(tmp_path), env["PYTHONPATH"]])
    code = ("try:\n import Trekline\nexcept ModuleNotFoundError as e:\n print('missing', e.name)\n"
            "else:\n print('imported')")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         check=True).stdout
    assert out.strip() == f"missing {missing}"


def test_replaced_host_function_is_obeyed(monkeypatch):
    monkeypatch.setattr(Rotamat, "result_check", lambda c, t, p: 30)
    assert Trekline.bet_on_dozen("c", "t", WIN) == 3
