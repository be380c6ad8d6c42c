"""The demo's page in headless Chromium, as a player meets it: the amount
fields with the command line's values and checks, the odds and the table of
every option following each change, the server's refusals in words, a
reload during the session, and the live chance of each spin. Each test
saves screenshots beside its tmp_path."""
import pytest

import Rotamat
import Trekline
from trekdemo import bankroll_block
from trekdemo import command_line, page_rules, questions, words
from trekdemo import page_server
from browser import chromium, severe_log_entries
from demo_child import Demo, status

pytestmark = pytest.mark.browser

WIN = "Follow the winning dozen"
MENUS = (("option_menu_strategy", "Trekline"), ("option_menu_mode", "Normal"),
         ("option_menu_trekline_rounds", "5"), ("option_menu_trekline_betting", WIN))


def wait(driver, condition, seconds=60):
    from selenium.webdriver.support.ui import WebDriverWait
    return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition())


def choose(driver, menus=MENUS):
    from selenium.webdriver.support.ui import Select
    for menu, value in menus:
        Select(driver.find_element("id", menu)).select_by_value(value)


def type_into(driver, name, text):
    field = driver.find_element("name", name)
    field.clear()
    field.send_keys(text)


def set_at_once(driver, name, text):
    """The field's new value in one input event: typed keys, on a slow
    machine, can each outlast the page's pause and be asked alone."""
    driver.execute_script(
        "var f = document.getElementsByName(arguments[0])[0]; f.value = arguments[1];"
        "f.dispatchEvent(new Event('input', {bubbles: true}));", name, text)


def by_id(driver, id_):
    return driver.find_element("id", id_)


def script_errors(driver):
    """The page's severe console entries, less the host's refusals of an
    amount (a 400 to the page's question is its answer, read by the page)."""
    return [e for e in severe_log_entries(driver)
            if not (e.get("source") == "network" and "status of 400" in e["message"] and
                    any(f"/{kind}?" in e["message"]
                        for kind in ("odds", "compare", "outcomes", "bankroll")))]


def chosen_row(driver):
    """The texts of the table's row marked chosen (read at once: the table
    is drawn anew with each answer)."""
    return driver.execute_script(
        "var r = document.querySelectorAll('#compare_rows tr.chosen');"
        "return r.length === 1 ? Array.from(r[0].cells, c => c.textContent) : [];")


def engine_odds(base_unit, balance, goal, max_loss, settings):
    Rotamat.configure()  # the demo's table: the default limits
    return Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", base_unit, balance, goal,
                                          max_loss, settings)


@pytest.fixture(scope="module")
def waiting(tmp_path_factory):
    """One demo waiting for its page's form, with amounts of its own."""
    d = Demo(tmp_path_factory.mktemp("page"), "--with-page", "--no-estimates",
             "--base-unit", "2", "--balance", "200", "--goal", "40", "--max-loss", "80")
    url = d.url()
    yield d, url
    d.close()


def form_file(d):
    return d.appdata / "Quorvex_Roulette" / "form_data.txt"


def test_the_fields_hold_the_command_line_s_amounts_and_follow_each_change(waiting, tmp_path):
    d, url = waiting
    with chromium(width=1200, height=1600) as driver:
        driver.get(url)
        values = {name: driver.find_element("name", name).get_attribute("value")
                  for name in ("base_unit", "balance", "goal", "max_loss")}
        assert values == {"base_unit": "2", "balance": "200", "goal": "40", "max_loss": "80"}
        choose(driver)
        line = lambda: by_id(driver, "session_odds")  # noqa: E731
        wait(driver, lambda: line().get_attribute("data-odds") == "shown")
        odds = engine_odds(2, 200, 40, 80, [5, WIN, "Normal"])
        assert words.chances_text(odds) in line().text
        # The table of every option, for these amounts, the chosen row marked.
        section = lambda: by_id(driver, "compare_section")  # noqa: E731
        wait(driver, lambda: section().get_attribute("data-state") == "shown")
        assert "balance 200, goal 40, loss limit 80" in by_id(driver, "compare_heading").text
        cells = chosen_row(driver)
        assert cells[:4] == ["2", "5", "Normal", f"{odds['Won']:.2f}%"]
        assert "chosen" in cells[-1]
        rows = driver.find_elements("css selector", "#compare_rows tr")
        assert len(rows) == len(Rotamat.get_base_units("Demo Casino", "Table 1", "EUR")) * 4
        assert len(driver.find_elements("css selector", "#compare_rows tr.best")) == 1
        wait(driver, lambda: driver.execute_script(
            "return document.getElementById('compare_picture').naturalWidth") > 0)
        compared = by_id(driver, "compare_picture").get_attribute("src")
        # The picture of how the session ends, drawn for these options.
        picture = lambda: by_id(driver, "odds_picture")  # noqa: E731
        wait(driver, lambda: picture().get_attribute("data-state") == "shown" and
             driver.execute_script("return document.getElementById('odds_picture')"
                                   ".naturalWidth") > 0)
        drawn = picture().get_attribute("src")
        assert drawn.startswith("data:image/png;base64,")
        driver.save_screenshot(str(tmp_path / "fields-and-table.png"))

        # A changed amount: the odds and the table follow it.
        type_into(driver, "goal", "50")
        wait(driver, lambda: "goal 50" in line().text and
             "goal 50" in by_id(driver, "compare_heading").text)
        wait(driver, lambda: section().get_attribute("data-state") == "shown")
        changed = engine_odds(2, 200, 50, 80, [5, WIN, "Normal"])
        assert words.chances_text(changed) in line().text
        assert chosen_row(driver)[3] == f"{changed['Won']:.2f}%"
        wait(driver, lambda: picture().get_attribute("data-state") == "shown" and
             picture().get_attribute("src") != drawn)
        assert by_id(driver, "compare_picture").get_attribute("src") != compared
        # The chosen row follows the menus.
        choose(driver, [("option_menu_trekline_rounds", "10"), ("option_menu_mode", "Agressive")])
        wait(driver, lambda: chosen_row(driver)[:3] == ["2", "10", "Agressive"])
        driver.save_screenshot(str(tmp_path / "after-a-change.png"))
        assert severe_log_entries(driver) == []
    assert form_file(d).read_text() == ""


@pytest.mark.parametrize("name, text, words, right", [
    ("balance", "-5", "the balance must be above 0, not -5", "150"),
    # Emptied: refused as empty, never played with the command line's figure.
    ("balance", "", "the balance is empty: type a number", "150"),
    ("goal", " ", "the goal is empty: type a number", "30"),
    ("base_unit", "", "the base unit is empty: type a number, or best", "1"),
    ("base_unit", "two", "the base unit must be a number, or best, not 'two'", "best"),
    ("max_loss", "300", "the loss limit 300 is more than the starting balance 200: a player "
                        "cannot lose money they do not have", "60"),
    # Over many sessions: --sessions' and --bankroll's rules, in the page's words.
    ("sessions", "0", "the number of sessions must be from 1 to 100,000, not 0", "10"),
    ("sessions", "2.5", "the number of sessions must be a whole number, not '2.5'", "10"),
    ("sessions", "", "the number of sessions is empty: type a whole number", "10"),
    ("bankroll", "-5", "the bankroll must be above 0, not -5", "500"),
    ("bankroll", "x", "the bankroll must be a number, not 'x'", "500"),
    ("bankroll", "100.005", "the bankroll 100.005 is finer than a cent", "100.05"),
    ("bankroll", "79.99", "the bankroll 79.99 is less than the loss limit 80: not even the "
                          "first session's loss limit would be covered", "80"),
], ids=["negative", "empty-balance", "blank-goal", "empty-base-unit", "not-a-number",
        "loss-over-balance", "no-sessions", "part-sessions", "empty-sessions",
        "negative-bankroll", "bankroll-not-a-number", "bankroll-under-a-cent",
        "bankroll-under-the-loss-limit"])
def test_a_refused_amount_reads_in_words_and_is_never_sent(waiting, tmp_path, name, text, words,
                                                           right):
    d, url = waiting
    with chromium() as driver:
        driver.get(url)
        choose(driver)
        set_at_once(driver, name, text)
        problem = lambda: by_id(driver, "amount_problem").text  # noqa: E731
        wait(driver, lambda: problem() == f"Refused: {words}.")
        assert driver.find_element("name", name).get_attribute("aria-invalid") == "true"
        assert by_id(driver, "session_odds").get_attribute("data-odds") == "refused"
        # No figures over many sessions for amounts refused.
        wait(driver, lambda: by_id(driver, "bankroll_more").get_attribute("data-state") ==
             "none")
        assert not by_id(driver, "bankroll_picture").is_displayed()
        by_id(driver, "submit_button").click()
        wait(driver, lambda: driver.execute_script("return document.body.dataset.submitted"))
        assert driver.execute_script("return document.body.dataset.submitted") == "refused"
        driver.save_screenshot(str(tmp_path / f"refused-{name}.png"))
        # Set right, the field's mark goes.
        type_into(driver, name, right)
        wait(driver, lambda: problem() == "")
        wait(driver, lambda: by_id(driver, "session_odds").get_attribute("data-odds") == "shown")
        assert driver.find_element("name", name).get_attribute("aria-invalid") is None
        assert script_errors(driver) == []
    assert form_file(d).read_text() == "" and status(url)["state"] == "waiting"


def test_the_server_s_refusal_of_a_form_the_page_s_menus_do_not_offer_reads_on_the_page(
        waiting, tmp_path):
    d, url = waiting
    with chromium() as driver:
        driver.get(url)
        choose(driver)
        # A page not the host's own: a mode the menus do not offer.
        driver.execute_script("var m = document.getElementById('option_menu_mode');"
                              "m.add(new Option('Aggressive', 'Aggressive')); m.value = 'Aggressive';")
        by_id(driver, "submit_button").click()
        wait(driver, lambda: driver.execute_script("return document.body.dataset.submitted"))
        assert driver.execute_script("return document.body.dataset.submitted") == "failed"
        assert by_id(driver, "status_line").text == (
            "The host refused the form: the mode 'Aggressive' is not one the demo plays (Normal "
            "or Agressive).")
        assert by_id(driver, "amount_problem").text == by_id(driver, "status_line").text
        assert by_id(driver, "submit_button").is_enabled()
        driver.execute_script("document.getElementById('amount_problem').scrollIntoView()")
        driver.save_screenshot(str(tmp_path / "refused-mode.png"))
        assert [e for e in script_errors(driver) if "/form" not in e["message"]] == []
    assert form_file(d).read_text() == "" and status(url)["state"] == "waiting"


def test_a_reload_during_the_session_keeps_the_form_and_its_odds(tmp_path):
    d = Demo(tmp_path, "--with-page", "--no-estimates", "--speed", "30", "--seed", "7")
    try:
        url = d.url()
        with chromium(width=1200, height=1800) as driver:
            driver.get(url)
            choose(driver, MENUS[:2] + (("option_menu_trekline_rounds", "10"),) + MENUS[3:])
            set_at_once(driver, "balance", "150")
            set_at_once(driver, "max_loss", "90")
            set_at_once(driver, "sessions", "12")
            set_at_once(driver, "bankroll", "1000")
            line = lambda: by_id(driver, "session_odds")  # noqa: E731
            wait(driver, lambda: "balance 150, goal 20, loss limit 90" in line().text)
            before = line().text
            by_id(driver, "submit_button").click()
            wait(driver, lambda: driver.execute_script(
                "return document.querySelectorAll('#spin_rows tr').length") > 0)
            driver.refresh()
            wait(driver, lambda: driver.execute_script(
                "return document.querySelectorAll('#spin_rows tr').length") > 0)
            wait(driver, lambda: line().get_attribute("data-odds") == "shown")
            assert line().text == before
            kept = {name: driver.find_element("name", name).get_attribute("value")
                    for name in ("option_menu_strategy", "option_menu_trekline_rounds",
                                 "option_menu_mode", "balance", "max_loss", "goal")}
            assert kept == {"option_menu_strategy": "Trekline",
                            "option_menu_trekline_rounds": "10", "option_menu_mode": "Normal",
                            "balance": "150", "max_loss": "90", "goal": "20"}
            assert not by_id(driver, "submit_button").is_enabled()
            assert not driver.find_element("name", "balance").is_enabled()
            odds = engine_odds(1, 150, 20, 90, [10, WIN, "Normal"])
            assert words.chances_text(odds) in line().text
            wait(driver, lambda: chosen_row(driver)[:3] == ["1", "10", "Normal"])
            driver.save_screenshot(str(tmp_path / "reloaded-mid-session.png"))
            # At its end, the session's pictures show beside it.
            wait(driver, lambda: driver.execute_script("return document.body.dataset.session")
                 == "done", 120)
            wait(driver, lambda: driver.execute_script(
                "var i = document.querySelector('img[data-name=\"/outcomes.png\"]');"
                "return i !== null && i.complete && i.naturalWidth > 0"))
            wait(driver, lambda: driver.execute_script(
                "var i = document.querySelector('img[data-name=\"/bankroll.png\"]');"
                "return i !== null && i.complete && i.naturalWidth > 0"))
            driver.save_screenshot(str(tmp_path / "session-over.png"))
            assert severe_log_entries(driver) == []
        assert d.finish() == (0, "")
        assert any(line.startswith("Playing: base unit 1, balance 150, goal 20, loss limit 90")
                   for line in d.seen)
        # The session played over many sessions as the page's fields asked.
        assert "Playing this 12 times from 1,000 EUR, exact:" in d.seen
    finally:
        d.close()


@pytest.fixture
def site(tmp_path, monkeypatch):
    from installer_fixtures import HOSTPAGE
    page_server.patch_page(HOSTPAGE, tmp_path / "site")
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    server = page_server.Frontend(tmp_path / "site", tmp_path / "appdata")
    yield server
    server.stop()


def spin(n, chance=...):
    s = {"spin": n, "stake": 1.0, "dozen": 2, "result": 14, "won": True, "balance": 100.0 + n}
    if chance is not ...:
        s["won_chance"] = chance
    return s


@pytest.mark.parametrize("spins, column", [
    ([spin(1, 64.4), spin(2, None), spin(3, 71.25)], ["64.40%", "-", "71.25%"]),
    ([spin(1), spin(2)], None),
], ids=["with-the-chance", "without"])
def test_each_spin_row_shows_the_chance_of_won_from_there_when_the_host_gives_it(
        site, tmp_path, spins, column):
    site.publish(state="playing", spins=spins, options="rounds of 5 spins")
    with chromium() as driver:
        driver.get(site.url)
        wait(driver, lambda: len(driver.find_elements("css selector", "#spin_rows tr")) ==
             len(spins))
        head = by_id(driver, "won_chance_head")
        shown = driver.execute_script(  # read at once: the rows are drawn anew each poll
            "return Array.from(document.querySelectorAll('#spin_rows td.won_chance'),"
            " td => td.textContent);")
        if column is None:
            assert not head.is_displayed() and shown == []
        else:
            assert head.is_displayed() and head.text == "Won from here" and shown == column
        driver.save_screenshot(str(tmp_path / "spin-rows.png"))
        assert severe_log_entries(driver) == []


class SlowFirst:
    """The page's odds for a goal: the goal "30" is slow to solve."""

    def fields(self):
        return [{"name": "goal", "label": "Goal", "value": "20"}]

    def question(self, fields):
        return fields.get("goal")

    def solve(self, goal):
        if goal == "30":
            import time
            time.sleep(2)
        return {"chances": f"Won for goal {goal}", "averages": "-", "amounts": f"goal {goal}"}


def test_an_answer_to_an_older_question_never_overwrites_a_newer_one(tmp_path, monkeypatch):
    page_server.patch_page(__import__("installer_fixtures").HOSTPAGE, tmp_path / "site")
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    server = page_server.Frontend(tmp_path / "site", tmp_path / "appdata", odds=SlowFirst())
    try:
        with chromium() as driver:
            driver.get(server.url)
            line = lambda: by_id(driver, "session_odds").text  # noqa: E731
            wait(driver, lambda: "Won for goal 20" in line())
            driver.execute_script(  # every text the line shows from now on
                "window.shown = []; var l = document.getElementById('session_odds');"
                "new MutationObserver(function () { window.shown.push(l.textContent); })"
                ".observe(l, {childList: true, characterData: true, subtree: true});")
            set_at_once(driver, "goal", "30")
            wait(driver, lambda: server.desk.solves == 2)  # the slow one is under way
            set_at_once(driver, "goal", "40")
            wait(driver, lambda: "Won for goal 40" in line())
            import time
            time.sleep(2.5)  # the slow answer has come and gone
            assert server.desk.solves == 3 and "Won for goal 40" in line()
            shown = driver.execute_script("return window.shown")
            assert not [text for text in shown if "goal 30" in text or "undefined" in text]
            assert severe_log_entries(driver) == []
    finally:
        server.stop()


REFUSED_REPLACE = """
import os, sys
import demo
from trekdemo import page_server
page_server.REPLACE_SECONDS = 0.2
real = os.replace
def replace(source, target):
    if str(target).endswith("form_data.txt"):  # a reader holds it, as on Windows
        raise PermissionError(13, "Access is denied")
    return real(source, target)
os.replace = replace
sys.exit(demo.cli(sys.argv[1:]))
"""


def test_a_form_the_host_could_not_store_is_said_apart_from_a_refusal(tmp_path):
    import subprocess
    import sys

    from project import bound, subprocess_env

    proc = subprocess.Popen([sys.executable, "-c", REFUSED_REPLACE, "--with-page",
                             "--no-estimates", "--out", str(tmp_path / "out")],
                            env=subprocess_env(PYTHONUNBUFFERED="1",
                                               APPDATA=str(tmp_path / "appdata")),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        url = next(line for line in proc.stdout if line.startswith("Open ")).split()[1]
        with chromium() as driver:
            driver.get(url)
            choose(driver)
            by_id(driver, "submit_button").click()
            wait(driver, lambda: driver.execute_script(
                "return document.body.dataset.submitted") == "failed")
            assert by_id(driver, "status_line").text == (
                "The host could not store the form ([Errno 13] Access is denied): press Start "
                "again.")
            assert by_id(driver, "submit_button").is_enabled()
            assert status(url)["state"] == "waiting"
    finally:
        proc.kill()
        proc.communicate(timeout=bound(30))
    form = tmp_path / "appdata" / "Quorvex_Roulette"
    assert [p.name for p in form.iterdir()] == ["form_data.txt"]
    assert (form / "form_data.txt").read_text() == ""


def ask_the_host(url, path, fields):
    """The host's status and answer to a question, or to a form, as the page sends them."""
    import json
    import urllib.error
    import urllib.parse
    import urllib.request

    if path == "/form":
        request = urllib.request.Request(url + "form", data=json.dumps(fields).encode(),
                                         headers={"Content-Type": "application/json"})
    else:
        request = urllib.request.Request(url + path.lstrip("/") + "?" +
                                         urllib.parse.urlencode(fields))
    try:
        with urllib.request.urlopen(request, timeout=60) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


@pytest.mark.parametrize("field, words", [
    ("balance", "the balance is empty: type a number"),
    ("goal", "the goal is empty: type a number"),
    ("max_loss", "the loss limit is empty: type a number"),
    ("base_unit", "the base unit is empty: type a number, or best"),
    ("goal", "the goal must be a number, not 'x'"),
    ("sessions", "the number of sessions is empty: type a whole number"),
    ("bankroll", "the bankroll must be a number, not 'x'"),
], ids=["balance", "goal", "max-loss", "base-unit", "bad", "sessions", "bankroll"])
def test_the_odds_refuse_an_emptied_or_bad_amount_as_the_form_does(waiting, field, words):
    import json

    d, url = waiting
    given = "x" if "'x'" in words else ""
    fields = {**dict(MENUS), "base_unit": "2", "balance": "200", "goal": "40", "max_loss": "80",
              field: given}
    for path in ("/odds", "/compare", "/outcomes", "/bankroll"):
        code, body = ask_the_host(url, path, fields)
        assert (code, json.loads(body)) == (400, {"problem": words, "field": field})
    assert ask_the_host(url, "/form", fields) == (400, words)
    assert form_file(d).read_text() == "" and status(url)["state"] == "waiting"


def table_cells(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#compare_rows tr'), function (r) {"
        "  return Array.from(r.cells, function (c) { return c.textContent; }); });")


def distribution(base_unit, balance, goal, max_loss, settings):
    Rotamat.configure()
    return Trekline.Trekline_Session_Distribution("Demo Casino", "Table 1", base_unit, balance,
                                                  goal, max_loss, settings)


def the_block(base_unit, balance, goal, max_loss, settings):
    """The command line's first block for these options, less its heading."""
    odds = engine_odds(base_unit, balance, goal, max_loss, settings)
    dist = distribution(base_unit, balance, goal, max_loss, settings)
    double_zero = Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", base_unit, balance,
                                                 goal, max_loss, settings,
                                                 win_probability=questions.DOUBLE_ZERO)
    lines = words.odds_lines(odds, base_unit, command_line.options_text(*settings), goal,
                                   max_loss, dist, double_zero)
    assert any(line.strip().startswith("two zeros:  the same session") for line in lines)
    return [" ".join(line.split()) for line in lines[1:]]


def listed(driver, id_):
    return [" ".join(item.text.split())
            for item in driver.find_elements("css selector", f"#{id_} li")]


def test_the_page_shows_the_command_line_s_figures_and_dims_what_is_stale(waiting, tmp_path):
    d, url = waiting
    with chromium(width=1200, height=1800) as driver:
        driver.get(url)
        choose(driver)
        more = lambda: by_id(driver, "odds_more")  # noqa: E731
        section = lambda: by_id(driver, "compare_section")  # noqa: E731
        wait(driver, lambda: more().get_attribute("data-state") == "shown")
        block = the_block(2, 200, 40, 80, [5, WIN, "Normal"])
        assert listed(driver, "odds_block") == block
        assert any(line.startswith("Won ") and "EUR up" in line for line in block)
        assert any(line.startswith("how long:") for line in block)
        assert any(line.startswith("the stake:") for line in block)
        assert any("fair bound" in line for line in block)
        # --no-estimates: no simulated figures, and nothing said of them.
        assert listed(driver, "odds_simulated") == [] and \
            by_id(driver, "odds_simulated_head").text == ""
        wait(driver, lambda: section().get_attribute("data-state") == "shown" and
             driver.execute_script(
                 "return document.getElementById('compare_picture').naturalWidth") > 0)
        assert by_id(driver, "compare_stake_head").text == "Stake to be ready for (95 %)"
        assert words.COMPARE_STAKE_HEADING == "stake to be ready for (95 %)"
        # The footnote shows where a "-" does, and says what it means.
        dashes = "-" in [cell for row in table_cells(driver) for cell in row[7:9]]
        footnote = by_id(driver, "compare_footnote")
        assert footnote.is_displayed() == dashes
        if dashes:
            assert footnote.text == words.COMPARE_DASH_NOTE + "."
        driver.save_screenshot(str(tmp_path / "the-figures.png"))

        # From the change on, the pictures and the figures of the old amounts are dimmed.
        picture_before = by_id(driver, "compare_picture").get_attribute("src")
        wait(driver, lambda: by_id(driver, "odds_picture").get_attribute("data-state") == "shown")
        driver.execute_script(  # every state the comparison goes through from now on
            "window.states = []; var c = document.getElementById('compare_section');"
            "new MutationObserver(function (records) { records.forEach(function (r) {"
            "  window.states.push(r.oldValue); }); })"
            ".observe(c, {attributes: true, attributeFilter: ['data-state'],"
            "             attributeOldValue: true});")
        dimmed = driver.execute_script(
            "var f = document.getElementsByName('goal')[0]; f.value = '50';"
            "f.dispatchEvent(new Event('input', {bubbles: true}));"
            "return ['compare_picture', 'odds_picture', 'odds_more', 'session_odds'].map("
            "  function (id) { return getComputedStyle(document.getElementById(id)).opacity; });")
        assert dimmed == ["0.45"] * 4
        driver.save_screenshot(str(tmp_path / "stale.png"))
        wait(driver, lambda: section().get_attribute("data-state") == "shown" and
             "goal 50" in by_id(driver, "compare_heading").text)
        assert by_id(driver, "compare_picture").get_attribute("src") != picture_before
        # Dimmed until the new table and picture came, never shown in between.
        before = driver.execute_script("return window.states")  # each change's old value
        assert before[0] == "shown" and set(before[1:]) == {"working"}
        wait(driver, lambda: more().get_attribute("data-state") == "shown" and
             by_id(driver, "odds_picture").get_attribute("data-state") == "shown")
        assert driver.execute_script(
            "return ['compare_picture', 'odds_picture', 'odds_more', 'session_odds'].map("
            "  function (id) { return getComputedStyle(document.getElementById(id)).opacity; });"
        ) == ["1"] * 4
        assert listed(driver, "odds_block") == the_block(2, 200, 50, 80, [5, WIN, "Normal"])
        # A refused amount leaves no figures of another amount on the page.
        set_at_once(driver, "goal", "")
        wait(driver, lambda: by_id(driver, "session_odds").get_attribute("data-odds") ==
             "refused")
        assert not more().is_displayed() and listed(driver, "odds_block") == []
        assert script_errors(driver) == []
    assert form_file(d).read_text() == ""


class OverTheLimitFor5:
    """The engine, with the distributions of base unit 5 over the state limit."""

    def __getattr__(self, name):
        return getattr(Trekline, name)

    def Trekline_Session_Distribution(self, casino, table, base_unit, *args, **kwargs):
        if base_unit == 5:
            raise Trekline.StateLimitError("over the limit")
        return Trekline.Trekline_Session_Distribution(casino, table, base_unit, *args, **kwargs)


class PageDemo:
    """What the page's questions read of a demo with the estimates: its
    engine and the command line's amounts."""

    def __init__(self, engine=Trekline):
        self.engine = engine

    def defaults(self):
        return {"base_unit": 1, "balance": 100, "goal": 20, "max_loss": 60}

    def base_units(self):
        return Rotamat.get_base_units("Demo Casino", "Table 1", "EUR")


def test_the_simulated_figures_are_said_as_other_rules_and_the_dashes_explained(tmp_path,
                                                                                monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    Rotamat.configure()
    page = page_server.serve_for_demo(tmp_path, odds=page_rules.PageOdds(
        PageDemo(OverTheLimitFor5())))
    try:
        with chromium(width=1200, height=1800) as driver:
            driver.get(page.url)
            choose(driver)
            more = lambda: by_id(driver, "odds_more")  # noqa: E731
            wait(driver, lambda: more().get_attribute("data-state") == "shown")
            head = by_id(driver, "odds_simulated_head").text
            assert head.startswith("Other rules: Chance to reach the goal with base unit 1, "
                                   f"under the simulated rules ({questions.SIMULATED_RULES})")
            lines = listed(driver, "odds_simulated")
            exact = Trekline.Trekline_Exact_Percentage(1, 100, 20, 60)
            assert lines[0].startswith("simulated rules, 10,000 simulated sessions:")
            assert lines[1] == f"simulated rules, exact probability: {exact:.2f}%"
            assert lines[2].startswith("warning: the simulated rules reach the goal")
            assert listed(driver, "odds_block") == the_block(1, 100, 20, 60, [5, WIN, "Normal"])
            # The table: base unit 5's rows have no distributions, and the footnote says why.
            section = lambda: by_id(driver, "compare_section")  # noqa: E731
            wait(driver, lambda: section().get_attribute("data-state") == "shown")
            fives = [row for row in table_cells(driver) if row[0] == "5"]
            assert len(fives) == 4 and all(row[7:9] == ["-", "-"] for row in fives)
            footnote = by_id(driver, "compare_footnote")
            assert footnote.is_displayed() and footnote.text == words.COMPARE_DASH_NOTE + "."
            driver.execute_script("document.getElementById('compare_footnote').scrollIntoView()")
            driver.save_screenshot(str(tmp_path / "simulated-and-dashes.png"))
            # Amounts of the page's own are sampled once Start is pressed, and said so.
            set_at_once(driver, "goal", "30")
            wait(driver, lambda: "goal 30" in by_id(driver, "session_odds").text and
                 more().get_attribute("data-state") == "shown")
            assert by_id(driver, "odds_simulated_head").text == \
                f"Other rules: {page_rules.SIMULATED_ON_START}."
            assert listed(driver, "odds_simulated") == []
            assert listed(driver, "odds_block") == the_block(1, 100, 30, 60, [5, WIN, "Normal"])
            assert script_errors(driver) == []
    finally:
        page.stop()


def the_series_block(base_unit, balance, goal, max_loss, settings, sessions, bankroll):
    """The command line's block over many sessions for these options, each
    line as the page's text reads it."""
    Rotamat.configure()
    found = bankroll_block.solve(Trekline, ("Demo Casino", "Table 1", base_unit, balance, goal,
                                            max_loss, settings), sessions, bankroll)
    return [" ".join(line.split()) for line in bankroll_block.lines(found, max_loss, "EUR")]


def series_shown(driver):
    return [" ".join(by_id(driver, "bankroll_head").text.split())] + \
        listed(driver, "bankroll_block")


def test_the_page_shows_the_series_over_many_sessions_and_its_picture(waiting, tmp_path):
    d, url = waiting
    opacity = ("return ['bankroll_more', 'bankroll_picture'].map(function (id) {"
               "  return getComputedStyle(document.getElementById(id)).opacity; });")
    with chromium(width=1200, height=2200) as driver:
        driver.get(url)
        # The command line's sessions, and its bankroll: 5 loss limits unless given.
        assert [driver.find_element("name", name).get_attribute("value")
                for name in ("sessions", "bankroll")] == ["30", "400"]
        choose(driver)
        more = lambda: by_id(driver, "bankroll_more")  # noqa: E731
        picture = lambda: by_id(driver, "bankroll_picture")  # noqa: E731
        drawn = lambda: picture().get_attribute("data-state") == "shown" and \
            driver.execute_script(  # noqa: E731
                "return document.getElementById('bankroll_picture').naturalWidth") > 0
        wait(driver, lambda: more().get_attribute("data-state") == "shown" and drawn())
        block = the_series_block(2, 200, 40, 80, [5, WIN, "Normal"], 30, 400)
        assert block[0] == "Playing this 30 times from 400 EUR, exact:"
        assert series_shown(driver) == block
        assert picture().get_attribute("src").startswith("data:image/png;base64,")
        first = picture().get_attribute("src")
        driver.save_screenshot(str(tmp_path / "over-many-sessions.png"))
        # Each change: what was shown is dimmed at once, then the new figures come.
        assert driver.execute_script(
            "var f = document.getElementsByName('sessions')[0]; f.value = '10';"
            "f.dispatchEvent(new Event('input', {bubbles: true}));" + opacity) == ["0.45"] * 2
        wait(driver, lambda: more().get_attribute("data-state") == "shown" and drawn() and
             picture().get_attribute("src") != first)
        assert driver.execute_script(opacity) == ["1"] * 2
        assert series_shown(driver) == the_series_block(2, 200, 40, 80, [5, WIN, "Normal"], 10,
                                                        400)
        set_at_once(driver, "bankroll", "1000")
        set_at_once(driver, "goal", "50")
        wait(driver, lambda: "from 1,000 EUR" in by_id(driver, "bankroll_head").text and
             more().get_attribute("data-state") == "shown")
        assert series_shown(driver) == the_series_block(2, 200, 50, 80, [5, WIN, "Normal"], 10,
                                                        1000)
        assert script_errors(driver) == []
    assert form_file(d).read_text() == ""
