"""The stand-in front end stores only a whole JSON object as the form."""
import json
import urllib.error
import urllib.request

import pytest

import frontend


@pytest.fixture
def server(tmp_path):
    (tmp_path / "site").mkdir()
    (tmp_path / "site" / "index.html").write_text("<html><body></body></html>")
    s = frontend.Frontend(tmp_path / "site", tmp_path / "appdata")
    yield s
    s.stop()


def post(server, body):
    request = urllib.request.Request(server.url + "form", data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status
    except urllib.error.HTTPError as e:
        return e.code


def test_a_form_is_stored_whole(server):
    assert server.form_path.read_text() == ""
    assert post(server, json.dumps({"option_menu_mode": "Normal"}).encode()) == 200
    assert json.loads(server.form_path.read_text()) == {"option_menu_mode": "Normal"}


@pytest.mark.parametrize("body", [b"not json", b"[1, 2]", b"x" * (frontend.MAX_FORM_BYTES + 1)],
                         ids=["not-json", "not-an-object", "too-large"])
def test_anything_else_is_refused_and_changes_nothing(server, body):
    assert post(server, body) == 400
    assert server.form_path.read_text() == ""
