"""The stand-in front end stores only a whole JSON object as the form."""
import json
import os
import time
import urllib.error
import urllib.request

import pytest

from trekdemo import page_server


@pytest.fixture
def server(tmp_path):
    (tmp_path / "site").mkdir()
    (tmp_path / "site" / "index.html").write_text("<html><body></body></html>")
    s = page_server.Frontend(tmp_path / "site", tmp_path / "appdata")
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


@pytest.mark.parametrize("body", [b"not json", b"[1, 2]", b"x" * (page_server.MAX_FORM_BYTES + 1)],
                         ids=["not-json", "not-an-object", "too-large"])
def test_anything_else_is_refused_and_changes_nothing(server, body):
    assert post(server, body) == 400
    assert server.form_path.read_text() == ""


@pytest.mark.parametrize("refusals, stored", [(5, True), (None, False)],
                         ids=["a-few-refusals", "refused-for-good"])
def test_a_replace_refused_while_the_engine_reads_is_tried_again_for_a_bounded_time(
        server, monkeypatch, refusals, stored):
    # On Windows a reader's open handle refuses the replace (WinError 5).
    real, tries = os.replace, []

    def replace(source, target):
        tries.append(target)
        if refusals is None or len(tries) <= refusals:
            raise PermissionError(13, "Access is denied")
        real(source, target)

    monkeypatch.setattr(page_server, "REPLACE_SECONDS", 0.3)
    monkeypatch.setattr(os, "replace", replace)
    request = urllib.request.Request(server.url + "form", method="POST",
                                     data=json.dumps({"option_menu_mode": "Normal"}).encode())
    started = time.monotonic()
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            answer = response.status, response.read().decode()
    except urllib.error.HTTPError as e:
        answer = e.code, e.read().decode()
    if stored:
        assert answer == (200, "stored") and len(tries) == 6
        assert json.loads(server.form_path.read_text()) == {"option_menu_mode": "Normal"}
    else:
        # The page is told, the form file stays as it was, and the host's
        # scratch file is gone; the page may send the form again.
        assert answer == (503, "[Errno 13] Access is denied")
        assert 0.3 <= time.monotonic() - started < 5 and len(tries) > 5
        assert server.form_path.read_text() == "" and server.taking
    assert [p.name for p in server.form_path.parent.iterdir()] == ["form_data.txt"]
