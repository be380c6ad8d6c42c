"""The page server under hostile requests: it answers at most a few solves at
once, solves a question once, lets a page's newer question replace its older
one, never starts the solve of a client that left, refuses a malformed form
with a 400 and its reason, and says nothing of a client that leaves."""
import contextlib
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

import Rotamat
import Trekline
from trekdemo import bankroll_block
import demo as demo_module
from trekdemo import words
from trekdemo import page_server
import memory
from demo_child import TREKLINE, Demo, post_form, status, wait_status
from project import SANITIZED, bound, subprocess_env

PAGE_HEADER = page_server.PAGE_HEADER


class ScriptedOdds:
    """Each question is the query's "q" (or a refusal, "refuse"); each solve
    waits until the test lets it go, and the solves under way are counted."""

    def __init__(self):
        self.started = []
        self.running = self.most = 0
        self.go = threading.Event()
        self._lock = threading.Lock()

    def question(self, fields):
        if "refuse" in fields:
            raise page_server.Refused(fields["refuse"])
        if "now" in fields:
            return page_server.Answer({"now": fields["now"]})
        return fields["q"]

    def compare_question(self, fields):
        return "table " + fields["q"]

    def solve(self, key):
        with self._lock:
            self.started.append(key)
            self.running += 1
            self.most = max(self.most, self.running)
        try:
            assert self.go.wait(30), "the test never let the solves go"
            return {"answer": key}
        finally:
            with self._lock:
                self.running -= 1


@pytest.fixture
def odds():
    return ScriptedOdds()


@pytest.fixture
def server(tmp_path, odds):
    (tmp_path / "site").mkdir()
    (tmp_path / "site" / "index.html").write_text("<html><body>" + "x" * 200_000 + "</body></html>")
    s = page_server.Frontend(tmp_path / "site", tmp_path / "appdata", odds=odds)
    yield s
    odds.go.set()
    s.stop()


def connect(server):
    return socket.create_connection(server.server.server_address, timeout=10)


def request(server, head, body=b"", half_close=False):
    """(status, body) of one raw request."""
    with connect(server) as sock:
        sock.sendall(head.encode() + b"\r\n\r\n" + body)
        if half_close:
            sock.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := sock.recv(65536):
            reply += chunk
    top, _, content = reply.partition(b"\r\n\r\n")
    return int(top.split()[1]), content


def ask(server, query, page=None):
    header = f"\r\n{PAGE_HEADER}: {page}" if page else ""
    status, body = request(server, f"GET /odds?{query} HTTP/1.0{header}")
    return status, json.loads(body)


def in_background(call, *args, **kwargs):
    done = {}
    thread = threading.Thread(target=lambda: done.update(reply=call(*args, **kwargs)),
                              daemon=True)
    thread.start()
    return thread, done


def until(condition, timeout=10):
    end = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < end, "the server never got there"
        time.sleep(0.01)


def test_a_few_solves_run_at_once_and_each_question_is_solved_once(server, odds):
    keys = "abcdef"
    asks = [in_background(ask, server, f"q={k}") for k in keys + "aab"]
    until(lambda: server.desk._waiting() == len(asks))
    until(lambda: len(odds.started) == page_server.MAX_SOLVES)
    time.sleep(0.2)  # none other may start meanwhile
    assert odds.running == page_server.MAX_SOLVES
    odds.go.set()
    for (thread, done), key in zip(asks, keys + "aab"):
        thread.join(10)
        assert done["reply"] == (200, {"answer": key})
    assert sorted(odds.started) == sorted(keys) and odds.most == page_server.MAX_SOLVES
    assert ask(server, "q=c") == (200, {"answer": "c"}) and len(odds.started) == len(keys)


def hold_the_solvers(server, odds):
    held = [in_background(ask, server, f"q=held-{n}") for n in range(page_server.MAX_SOLVES)]
    until(lambda: len(odds.started) == page_server.MAX_SOLVES)
    return held


def test_a_page_s_newer_question_replaces_its_older_one_still_waiting(server, odds):
    hold_the_solvers(server, odds)
    older, older_done = in_background(ask, server, "q=older", page="page-1")
    until(lambda: "older" in server.desk._queue)
    other, other_done = in_background(ask, server, "q=other", page="page-2")
    newer, newer_done = in_background(ask, server, "q=newer", page="page-1")
    older.join(10)
    assert older_done["reply"] == (200, {"replaced": True})
    odds.go.set()
    newer.join(10), other.join(10)
    assert newer_done["reply"] == (200, {"answer": "newer"})
    assert other_done["reply"] == (200, {"answer": "other"})
    assert "older" not in odds.started


def test_the_solve_of_a_client_that_left_is_never_started(server, odds, capsys):
    hold_the_solvers(server, odds)
    with connect(server) as sock:
        sock.sendall(b"GET /odds?q=gone HTTP/1.0\r\n\r\n")
        until(lambda: "gone" in server.desk._queue)
    until(lambda: "gone" not in server.desk._queue)
    odds.go.set()
    until(lambda: odds.running == 0)
    assert ask(server, "q=next") == (200, {"answer": "next"})
    assert "gone" not in odds.started
    assert capsys.readouterr().err == ""


def test_a_solve_whose_client_left_runs_out_and_answers_the_next_one(server, odds, capsys):
    with connect(server) as sock:
        sock.sendall(b"GET /odds?q=left HTTP/1.0\r\n\r\n")
        until(lambda: odds.started == ["left"])
    until(lambda: server.desk._waiting() == 0)
    odds.go.set()
    until(lambda: odds.running == 0)
    assert ask(server, "q=left") == (200, {"answer": "left"}) and odds.started == ["left"]
    assert capsys.readouterr().err == ""


def test_tables_are_solved_one_at_a_time_on_a_thread_of_their_own(server, odds):
    table, table_done = in_background(request, server, "GET /compare?q=t HTTP/1.0")
    until(lambda: odds.started == ["table t"])
    second, _ = in_background(request, server, "GET /compare?q=u HTTP/1.0")
    until(lambda: server.compare_desk._waiting() == 2)
    question, question_done = in_background(ask, server, "q=o")
    until(lambda: "o" in odds.started)  # the odds never wait behind a table
    time.sleep(0.2)
    assert "table u" not in odds.started
    odds.go.set()
    for thread in (table, second, question):
        thread.join(10)
    assert question_done["reply"] == (200, {"answer": "o"})
    assert json.loads(table_done["reply"][1]) == {"answer": "table t"}
    assert odds.started.count("table u") == 1


@pytest.mark.parametrize("query, status, answer", [
    ("refuse=the+round%27s+length+600+is+not+played", 400,
     {"problem": "the round's length 600 is not played"}),
    ("now=at+once", 200, {"now": "at once"}),
    ("&".join(f"f{n}=1" for n in range(page_server.MAX_FIELDS + 1)), 400,
     {"problem": f"more than {page_server.MAX_FIELDS} fields"}),
], ids=["refused", "answered-at-once", "too-many-fields"])
def test_a_question_that_needs_no_solve_is_answered_at_once(server, odds, query, status, answer):
    assert ask(server, query) == (status, answer)
    assert odds.started == []


FORM = json.dumps({"option_menu_mode": "Normal"}).encode()


@pytest.mark.parametrize("head, body, reason", [
    ("Content-Length: abc", FORM, "Content-Length must be a whole number of bytes, not 'abc'"),
    ("Content-Length: 1_0", FORM, "Content-Length must be a whole number of bytes, not '1_0'"),
    ("Content-Length: +30", FORM, "Content-Length must be a whole number of bytes, not '+30'"),
    ("Content-Length: -1", FORM, "Content-Length must be a whole number of bytes, not '-1'"),
    ("Content-Length: 0", b"", "the form must hold 1 to 65536 bytes, not 0"),
    ("Content-Length: 30\r\nContent-Length: 31", FORM,
     "the form came with 2 different Content-Length headers"),
    ("Transfer-Encoding: chunked", b"1e\r\n" + FORM + b"\r\n0\r\n\r\n",
     "the form must come with a Content-Length, not in chunks"),
    ("X-Nothing: 1", FORM, "the form came without a Content-Length"),
], ids=["letters", "underscore", "plus", "negative", "empty", "two", "chunked", "none"])
def test_a_form_of_no_readable_length_is_refused_with_its_reason(server, head, body, reason):
    assert request(server, f"POST /form HTTP/1.0\r\n{head}", body, half_close=True) == \
        (400, reason.encode())
    assert server.form_path.read_text() == "" and server.form is None


@pytest.mark.parametrize("body", [b'{"option_menu_mode": "Normal"}', b'{"a": '],
                         ids=["parses-as-json", "does-not"])
def test_a_body_shorter_than_its_length_is_refused(server, body):
    head = f"POST /form HTTP/1.0\r\nContent-Length: {len(body) + 10}"
    assert request(server, head, body, half_close=True) == \
        (400, f"the form ended after {len(body)} of its {len(body) + 10} bytes".encode())
    assert server.form_path.read_text() == "" and server.form is None


def test_a_whole_form_is_still_stored(server):
    assert request(server, f"POST /form HTTP/1.0\r\nContent-Length: {len(FORM)}", FORM) == \
        (200, b"stored")
    assert json.loads(server.form_path.read_text()) == server.form == {"option_menu_mode": "Normal"}


def reset_at_once(server, head):
    """Sends a request and drops the connection with a reset, reading nothing."""
    sock = connect(server)
    linger = struct.pack("HH" if os.name == "nt" else "ii", 1, 0)  # on, for 0 s
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
    sock.sendall(head.encode() + b"\r\n\r\n")
    sock.close()


def test_a_client_that_leaves_early_is_ordinary_and_says_nothing(server, odds, capsys):
    for _ in range(20):
        reset_at_once(server, "GET / HTTP/1.0")  # a page far larger than a socket's buffer
        reset_at_once(server, "GET /odds?q=left HTTP/1.0")
        reset_at_once(server, "POST /form HTTP/1.0\r\nContent-Length: 30")
    with connect(server) as sock:  # one that never sends its request
        odds.go.set()
        assert request(server, "GET /status HTTP/1.0")[0] == 200
        until(lambda: server.desk._waiting() == 0 and odds.running == 0)
    time.sleep(0.3)  # what the handler threads would say comes now
    assert capsys.readouterr().err == ""


# ---- the demo's own page server, in a child process ----

TREKLINE_QUERY = {"option_menu_strategy": "Trekline", "option_menu_mode": "Normal",
                  "option_menu_trekline_rounds": "5",
                  "option_menu_trekline_betting": "Follow the winning dozen"}


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    """One demo waiting for its page's form, with the default amounts."""
    d = Demo(tmp_path_factory.mktemp("page"), "--with-page", "--no-estimates")
    url = d.url()
    yield d, url
    d.close()


def odds_of(url, fields, page=None, timeout=10):
    """(status, answer) of the page's question for these options."""
    query = urllib.parse.urlencode(fields)
    headers = {PAGE_HEADER: page} if page else {}
    try:
        with urllib.request.urlopen(urllib.request.Request(f"{url}odds?{query}",
                                                           headers=headers), timeout=timeout) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


@pytest.mark.parametrize("field, value, reason", [
    ("option_menu_trekline_rounds", "9" * 23, "the round's length '99999999999999999999999' "
     "is not one the demo plays (5 or 10)"),
    ("option_menu_trekline_rounds", "600", "the round's length '600' is not one the demo "
     "plays (5 or 10)"),
    ("option_menu_trekline_rounds", "05", "the round's length '05' is not one the demo plays"),
    ("option_menu_trekline_rounds", "x" * 100, "the round's length 'xxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxx... is not one the demo plays"),
    ("option_menu_trekline_betting", "Follow nothing",
     "the betting option 'Follow nothing' is not one the demo plays"),
    ("option_menu_mode", "agressive",
     "the mode 'agressive' is not one the demo plays (Normal or Agressive)"),
], ids=["23-nines", "600", "leading-zero", "long-text", "betting", "mode"])
def test_the_page_s_odds_refuse_what_the_command_line_refuses(page, field, value, reason):
    _, url = page
    status, answer = odds_of(url, {**TREKLINE_QUERY, field: value})
    assert status == 400 and answer["problem"].startswith(reason)


@pytest.mark.parametrize("settings", [[5, "Follow the winning dozen", "Normal"],
                                      [10, "Follow the second to last winning dozen",
                                       "Agressive"]], ids=["5-normal", "10-aggressive"])
def test_the_page_s_odds_of_options_the_demo_plays_are_the_engine_s(page, settings):
    _, url = page
    fields = {**TREKLINE_QUERY, "option_menu_trekline_rounds": str(settings[0]),
              "option_menu_trekline_betting": settings[1], "option_menu_mode": settings[2]}
    status, answer = odds_of(url, fields, page="one-page")
    Rotamat.configure()  # the demo's table: the default limits
    odds = Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", 1, 100, 20, 60, settings)
    assert status == 200 and {k: answer[k] for k in odds} == odds


def test_the_page_s_table_of_every_option_is_the_engine_s_for_the_page_s_amounts(page):
    _, url = page
    fields = {**TREKLINE_QUERY, "balance": "150", "goal": "30", "max_loss": "90"}
    status, table = compare_of(url, fields)
    assert status == 200 and "balance 150, goal 30, loss limit 90 EUR" in table["heading"]
    units = Rotamat.get_base_units("Demo Casino", "Table 1", "EUR")
    assert [(r["base_unit"], r["rounds"], r["mode"]) for r in table["rows"]] == \
        [(u, n, m) for u in units for n in (5, 10) for m in ("Normal", "Agressive")]
    Rotamat.configure()
    for row in table["rows"]:
        if "problem" not in row:
            odds = Trekline.Trekline_Session_Odds(
                "Demo Casino", "Table 1", row["base_unit"], 150, 30, 90,
                [row["rounds"], "Follow the winning dozen", row["mode"]])
            assert {k: row[k] for k in odds} == odds
    rated = [r for r in table["rows"] if "Won" in r]
    assert table["rows"][table["best"]]["Won"] == max(r["Won"] for r in rated)
    assert compare_of(url, {**fields, "max_loss": "200"}) == (400, {
        "problem": "the loss limit 200 is more than the starting balance 150: a player cannot "
                   "lose money they do not have", "field": "max_loss"})


def compare_of(url, fields):
    query = urllib.parse.urlencode(fields)
    try:
        with urllib.request.urlopen(f"{url}compare?{query}", timeout=bound(60)) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def test_the_page_s_picture_of_the_endings_is_drawn_for_its_question(page):
    _, url = page
    with urllib.request.urlopen(f"{url}outcomes?{urllib.parse.urlencode(TREKLINE_QUERY)}",
                                timeout=60) as r:
        answer = json.loads(r.read())
    import base64
    png = base64.b64decode(answer["picture"].removeprefix("data:image/png;base64,"))
    assert png.startswith(b"\x89PNG\r\n") and answer["base_unit"] == 1


def test_a_form_without_trekline_is_still_answered_in_the_player_s_words(page):
    _, url = page
    assert odds_of(url, {"option_menu_strategy": "Quadrants"}) == \
        (200, {"problem": "the strategy chosen is Quadrants, not Trekline"})


def post(url, fields):
    """(status, body) of the page's form."""
    request = urllib.request.Request(url + "form", data=json.dumps(fields).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


@pytest.mark.parametrize("fields, reason", [
    ({"option_menu_trekline_rounds": "7"},
     "the round's length '7' is not one the demo plays (5 or 10)"),
    ({"option_menu_mode": "Aggressive"},
     "the mode 'Aggressive' is not one the demo plays (Normal or Agressive)"),
    ({"base_unit": "abc"}, "the base unit must be a number, or best, not 'abc'"),
    ({"base_unit": "600", "balance": "1000", "max_loss": "1000"}, "the base unit 600 is over the table's dozen limit 500: the first "
                           "stake could not be placed"),
    ({"balance": "-5"}, "the balance must be above 0, not -5"),
    ({"goal": "nan"}, "the goal must be a finite number, not nan"),
    ({"max_loss": "120"}, "the loss limit 120 is more than the starting balance 100: a player "
                          "cannot lose money they do not have"),
    ({"base_unit": "0.5", "max_loss": "0.25"},
     "the loss limit 0.25 is less than one stake of 0.5: no bet could be placed"),
    ({"balance": "100.001"}, "the balance 100.001 is finer than a cent"),
    ({"goal": 1e300}, "the goal 1e+300 is beyond 1e+11"),
], ids=["rounds-7", "Aggressive", "not-a-number", "over-the-dozen-limit", "negative", "nan",
        "loss-over-balance", "base-unit-over-loss", "finer-than-a-cent", "beyond-the-engine"])
def test_the_server_refuses_a_form_the_command_line_refuses_and_keeps_it_from_the_session(
        page, fields, reason):
    d, url = page
    form = d.appdata / "Quorvex_Roulette" / "form_data.txt"
    code, words = post(url, {**TREKLINE, **fields})
    assert code == 400 and words.startswith(reason)
    assert form.read_text() == "" and status(url)["state"] == "waiting"


def test_the_page_s_amounts_are_played_and_the_status_keeps_the_form_and_its_odds(demo):
    d = demo("--with-page", "--no-estimates", "--seed", "3", "--speed", "20000")
    url = d.url()
    amounts = {"base_unit": "2", "balance": "200", "goal": "30", "max_loss": "90"}
    form = {**TREKLINE, "option_menu_trekline_rounds": "10", **amounts}
    assert post(url, form) == (200, "stored")
    assert d.wait_for("Playing: ") == ("Playing: base unit 2, balance 200, goal 30, loss limit "
                                       "90, settings from the page")
    done = wait_status(url, "done")
    assert done["form"] == form
    Rotamat.configure()  # the demo's table: the default limits
    odds = Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", 2, 200, 30, 90,
                                          [10, "Follow the winning dozen", "Normal"])
    assert {k: done["odds"][k] for k in odds} == odds
    assert done["odds"]["amounts"] == "base unit 2, balance 200, goal 30, loss limit 90 EUR"
    assert d.finish() == (0, "")
    row = (d.out / "sessions.csv").read_text().splitlines()[-1].split(",")
    assert row[3:6] == ["2", "200", "30"]


QUADRANTS_WITH_TREKLINE_FIELDS = {**TREKLINE, "option_menu_strategy": "Quadrants"}


@pytest.mark.parametrize("body, reason", [
    (QUADRANTS_WITH_TREKLINE_FIELDS, "the strategy chosen is Quadrants, not Trekline"),
    ({**TREKLINE, "option_menu_strategy": ""}, "no strategy was chosen"),
    ({k: v for k, v in TREKLINE.items() if k != "option_menu_strategy"},
     "no strategy was chosen"),
    ({**TREKLINE, "option_menu_strategy": 5}, "the strategy must be a name, not 5"),
    ({**TREKLINE, "option_menu_strategy": "\ud800"},
     "the strategy chosen is '\\ud800', not Trekline"),
    ({**TREKLINE, "option_menu_strategy": "Q" * 100},
     "the strategy chosen is 'QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ..., not Trekline"),
    ({**TREKLINE, "option_menu_strategy": ["Trekline"]},
     "the form's field 'option_menu_strategy' holds a list or an object, not a value"),
    ({**TREKLINE, "option_menu_trekline_betting": None},
     "Trekline was chosen without its betting option"),
    ({**TREKLINE, "option_menu_trekline_rounds": None, "option_menu_mode": None},
     "Trekline was chosen without its round's length and a mode"),
    (b"[" * 60_000, "the form is nested too deeply"),
    (b'{"a": ' + b"[" * 60_000, "the form is nested too deeply"),
    (b'{"a": ' + b'{"b": ' * 10_000, "the form is nested too deeply"),
], ids=["another-strategy-with-trekline-fields", "empty-strategy", "no-strategy",
        "not-text", "lone-surrogate", "long", "a-list", "no-betting-option",
        "no-length-nor-mode", "nested-list", "nested-in-an-object", "nested-objects"])
def test_the_server_takes_only_a_trekline_form_and_says_why_in_the_player_s_words(
        page, body, reason):
    d, url = page
    form = d.appdata / "Quorvex_Roulette" / "form_data.txt"
    data = body if isinstance(body, bytes) else \
        json.dumps({k: v for k, v in body.items() if v is not None}).encode()
    host, port = urllib.parse.urlsplit(url).netloc.split(":")
    with socket.create_connection((host, int(port)), timeout=bound(10)) as sock:
        sock.sendall(f"POST /form HTTP/1.0\r\nContent-Length: {len(data)}\r\n\r\n".encode()
                     + data)
        reply = b""
        while chunk := sock.recv(65536):
            reply += chunk
    head, _, words = reply.partition(b"\r\n\r\n")
    assert (int(head.split()[1]), words.decode()) == (400, reason)
    assert form.read_text() == "" and status(url)["state"] == "waiting"
    assert d.proc.poll() is None


@pytest.mark.skipif(os.name == "nt", reason="an undecodable byte in a path is POSIX's")
def test_every_line_the_demo_prints_survives_an_undecodable_path(tmp_path):
    out = os.fsencode(tmp_path) + b"/out-\xff"
    run = subprocess.run([sys.executable, demo_module.__file__, "--no-estimates", "--speed",
                          "20000", "--out", out], env=subprocess_env(), capture_output=True,
                         timeout=bound(120))
    assert (run.returncode, run.stderr) == (0, b""), run.stderr
    assert b"Files written by the host, in " + os.fsencode(tmp_path) + b"/out-\\udcff:" \
        in run.stdout
    assert (Path(os.fsdecode(out)) / "summary.txt").is_file()


def test_a_best_base_unit_over_the_page_s_loss_limit_is_refused_and_the_page_asks_again(demo):
    d = demo("--with-page", "--no-estimates", "--base-unit", "best", "--speed", "20000")
    url = d.url()
    assert post(url, {**TREKLINE, "max_loss": "0.05"}) == (200, "stored")
    assert d.wait_for("The page's form was refused: ") == (
        "The page's form was refused: the loss limit 0.05 is less than one stake of 0.1: no "
        "bet could be placed; the page asks again.")
    assert wait_status(url, "refused")["message"].startswith("the loss limit 0.05")
    post_form(url, TREKLINE)
    assert wait_status(url, "done")["outcome"].startswith(("Won", "Lost", "Table Limit", "Tied"))
    assert d.finish() == (0, "")


def peak_memory_mb(pid):
    """The process's peak resident memory so far."""
    return memory.peak_mb(pid)


def hostile_requests(url):
    """100 requests as a careless or hostile client makes them, each a
    callable that sends one and returns once the server has it (or not)."""
    host, port = urllib.parse.urlsplit(url).netloc.split(":")
    address = (host, int(port))

    def raw(data, *, half_close=False, reset=False, hold=0.0):
        def send():
            sock = socket.create_connection(address, timeout=10)
            try:
                sock.sendall(data)
                if half_close:
                    sock.shutdown(socket.SHUT_WR)
                if reset:
                    linger = struct.pack("HH" if os.name == "nt" else "ii", 1, 0)
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
                    return
                time.sleep(hold)
                with contextlib.suppress(OSError):
                    sock.recv(65536)
            finally:
                sock.close()
        return send

    def odds(**fields):
        query = urllib.parse.urlencode({**TREKLINE_QUERY, **fields})
        return f"GET /odds?{query} HTTP/1.0\r\n".encode()

    requests = []
    requests += [raw(odds(option_menu_trekline_rounds="9" * 23) + b"\r\n")] * 25
    requests += [raw(odds(option_menu_trekline_rounds=str(n)) + b"\r\n")
                 for n in range(600, 615)]
    requests += [raw(odds(option_menu_mode=mode) + f"{PAGE_HEADER}: p{n}\r\n\r\n".encode(),
                     reset=True) for n, mode in enumerate(["Normal", "Agressive"] * 5)]
    requests += [raw(b"POST /form HTTP/1.0\r\nContent-Length: abc\r\n\r\n{}")] * 10
    requests += [raw(b'POST /form HTTP/1.0\r\nContent-Length: 99\r\n\r\n{"a": 1}',
                     half_close=True)] * 10
    requests += [raw(b"", hold=3.0)] * 10  # connects, says nothing
    requests += [raw(b"GET / HTTP/1.0\r\n\r\n", reset=True)] * 15
    requests += [raw(odds(**{f"f{n}": "1" for n in range(1000)}) + b"\r\n")] * 5
    assert len(requests) == 100
    return requests


@pytest.mark.posix_signals  # its Ctrl-C
@pytest.mark.skipif(not memory.available(), reason="reads the demo's peak memory")
def test_a_burst_of_hostile_requests_leaves_the_demo_small_and_answering(demo):
    d = demo("--with-page", "--no-estimates")
    url = d.url()
    burst = [threading.Thread(target=send, daemon=True) for send in hostile_requests(url)]
    for thread in burst:
        thread.start()
    took = []
    for _ in range(5):  # while the burst is being served
        started = time.monotonic()
        assert status(url)["state"] == "waiting"
        assert odds_of(url, TREKLINE_QUERY, page="the-page")[0] == 200
        took.append(time.monotonic() - started)
        time.sleep(0.1)
    for thread in burst:
        thread.join(30)
    peak = peak_memory_mb(d.proc.pid)
    print(f"slowest valid request {max(took):.3f} s, peak memory {peak:.0f} MB")
    assert max(took) < 1.0, took
    assert peak < 300
    d.proc.send_signal(signal.SIGINT)
    code, err = d.finish()
    # No traceback of any of them.
    assert (code, err) == (130, "demo: stopped by Ctrl-C before the first spin: nothing was kept\n")


@pytest.mark.skipif(not memory.available(), reason="reads the demo's peak memory")
def test_amounts_of_the_page_s_own_are_solved_within_the_comparison_s_limit(demo):
    d = demo("--with-page", "--no-estimates")
    url = d.url()
    # Chains of 20 to 245 million states: solved on the levels in seconds
    # and some MB; their distributions need more work than the limit allows.
    amounts = {"base_unit": "0.01", "balance": "1000", "goal": "500", "max_loss": "1000"}
    # Some 0.7 s here, many times that on the sanitizer's build on two cores.
    status, answer = odds_of(url, {**TREKLINE_QUERY, **amounts}, timeout=bound(120))
    assert status == 200 and 48 < answer["Won"] < 51
    with urllib.request.urlopen(f"{url}outcomes?" + urllib.parse.urlencode(
            {**TREKLINE_QUERY, **amounts}), timeout=bound(120)) as r:
        assert json.loads(r.read()) == {"problem": words.DIST_TOO_MANY_STATES}
    # Over many sessions: built on that distribution, so not tried, said in one line.
    assert series_of(url, {**TREKLINE_QUERY, **amounts}) == (200, {
        "lines": [f"Over many sessions: {bankroll_block.UNSOLVED_SESSION}"], "solved": False,
        "picture": None})
    assert SANITIZED or peak_memory_mb(d.proc.pid) < 400
    # The command line's own amounts keep the engine's limit.
    assert odds_of(url, TREKLINE_QUERY)[1]["Won"] > 0


def series_of(url, fields):
    """(status, answer) of the page's question over many sessions."""
    try:
        with urllib.request.urlopen(f"{url}bankroll?{urllib.parse.urlencode(fields)}",
                                    timeout=60) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def test_the_series_follows_the_page_s_loss_limit_unless_a_bankroll_is_given(demo):
    d = demo("--with-page", "--no-estimates", "--sessions", "4")
    url = d.url()
    amounts = {"base_unit": "1", "balance": "200", "goal": "20", "max_loss": "100"}
    status, answer = series_of(url, {**TREKLINE_QUERY, **amounts})
    # No bankroll asked: five of the page's loss limits, as --bankroll's default.
    assert status == 200 and answer["lines"][0] == "Playing this 4 times from 500 EUR, exact:"
    assert answer["picture"].startswith("data:image/png;base64,")
    status, answer = series_of(url, {**TREKLINE_QUERY, **amounts, "bankroll": "99.5"})
    assert (status, answer) == (400, {
        "problem": "the bankroll 99.5 is less than the loss limit 100: not even the first "
                   "session's loss limit would be covered", "field": "bankroll"})


def open_slowly(address, n):
    """A slow client: half send one header line at a time, half one body
    byte of a form at a time; none ever ends its request."""
    sock = socket.create_connection(address, timeout=bound(10))
    sock.setblocking(False)
    if n % 2:
        sock.send(b"GET /status HTTP/1.1\r\n")
    else:
        sock.send(b"POST /form HTTP/1.1\r\nContent-Length: 60000\r\n\r\n")
    return sock


def still_open(sock):
    try:
        return sock.recv(65536) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


@pytest.mark.timing
@pytest.mark.slow
def test_two_hundred_slow_clients_leave_the_status_answered_within_a_second(demo):
    d = demo("--with-page", "--no-estimates")
    url = d.url()
    host, port = urllib.parse.urlsplit(url).netloc.split(":")
    address = (host, int(port))
    slow = [open_slowly(address, n) for n in range(200)]
    took, reopened = [], 0
    try:
        for second in range(30):  # 30 s of slow clients, one /status a second
            started = time.monotonic()
            for n, sock in enumerate(slow):
                if n % 2 != second % 2:
                    continue  # each client sends every 2 s
                # One cut for its slowness comes back at once, as a hostile client would.
                if not still_open(sock):
                    sock.close()
                    slow[n], reopened = open_slowly(address, n), reopened + 1
                    continue
                with contextlib.suppress(BlockingIOError, OSError):
                    sock.send(b"X-Slow: 1\r\n" if n % 2 else b"x")
            asked = time.monotonic()
            with urllib.request.urlopen(url + "status", timeout=bound(5)) as response:
                assert response.status == 200 and json.loads(response.read())["state"] == "waiting"
            took.append(time.monotonic() - asked)
            time.sleep(max(0.0, 1 - (time.monotonic() - started)))
    finally:
        for sock in slow:
            sock.close()
    print(f"slowest /status {max(took):.3f} s, slow clients opened again {reopened}")
    assert max(took) < bound(1.0), took
    assert reopened > 0  # the server did cut them
    assert d.proc.poll() is None
