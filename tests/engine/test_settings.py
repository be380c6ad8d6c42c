"""Reading the user's options from the form file the host's page writes."""
import json
import os

import pytest

import Trekline


@pytest.fixture
def form(tmp_path):
    path = tmp_path / "form_data.txt"

    def write(content):
        path.write_text(content)
        return str(path)
    return write


def test_empty_file_is_none_without_opening(form, monkeypatch):
    path = form("")
    opened = []
    monkeypatch.setattr("builtins.open", lambda *a, **k: opened.append(a))
    assert Trekline.read_data_from_file(path) is None
    assert opened == []


@pytest.mark.parametrize(
    "content, expected",
    [("null", None), ('{"a": [1, 2.5, true, false, null, "x"]}', {"a": [1, 2.5, True, False, None, "x"]}),
     ("[1]", [1]), ("10", 10), ('"10"', "10")],
)
def test_whole_document_is_parsed(form, content, expected):
    value = Trekline.read_data_from_file(file_path=form(content))
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("content", ["\n", " ", '{"option_menu_mode": ', "{} {}"])
def test_not_one_document_fails_with_the_parser_error(form, content):
    with pytest.raises(json.JSONDecodeError):
        Trekline.read_data_from_file(form(content))


def test_file_is_closed_when_parsing_fails(form, monkeypatch):
    files = []
    real_open = open

    def tracking_open(*args, **kwargs):
        files.append(real_open(*args, **kwargs))
        return files[-1]
    monkeypatch.setattr("builtins.open", tracking_open)
    with pytest.raises(json.JSONDecodeError):
        Trekline.read_data_from_file(form("{"))
    assert files and all(f.closed for f in files)


def test_missing_file_fails(tmp_path):
    with pytest.raises(FileNotFoundError):
        Trekline.read_data_from_file(str(tmp_path / "nope.txt"))


@pytest.mark.parametrize(
    "data, expected",
    [
        ({"option_menu_trekline_rounds": "10", "option_menu_trekline_betting": "Follow the winning dozen",
          "option_menu_mode": "Agressive", "option_menu_strategy": "Trekline"},
         ("10", "Follow the winning dozen", "Agressive")),
        ({"option_menu_trekline_rounds": 10}, (10, None, None)),
        ({"option_menu_trekline_betting": " follow ", "option_menu_mode": "AGRESSIVE"},
         (None, " follow ", "AGRESSIVE")),
        ({}, (None, None, None)),
    ],
)
def test_process_data(data, expected):
    before = dict(data)
    assert Trekline.process_data(data) == expected
    assert Trekline.process_data(data=data) == expected
    assert data == before  # nothing inserted


@pytest.mark.parametrize("data", [[1, 2], 10, None, "text"])
def test_process_data_needs_a_map(data):
    with pytest.raises(AttributeError):
        Trekline.process_data(data)
