"""The demo's page in headless Chromium, as a player meets it: the amount
fields with the command line's values and checks, the odds and the table of
every option following each change, the server's refusals in words, a
reload during the session, and the live chance of each spin. Each test
saves screenshots beside its tmp_path."""
import pytest

import Rotamat
import Trekline
import demo as demo_module
import frontend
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
                    any(f"/{kind}?" in e["message"] for kind in ("odds", "compare", "outcomes")))]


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
        assert demo_module.chances_text(odds) in line().text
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
        assert demo_module.chances_text(changed) in line().text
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
    ("base_unit", "two", "the base unit must be a number, or best, not 'two'", "best"),
    ("max_loss", "300", "the loss limit 300 is more than the starting balance 200: a player "
                        "cannot lose money they do not have", "60"),
], ids=["negative", "not-a-number", "loss-over-balance"])
def test_a_refused_amount_reads_in_words_and_is_never_sent(waiting, tmp_path, name, text, words,
                                                           right):
    d, url = waiting
    with chromium() as driver:
        driver.get(url)
        choose(driver)
        type_into(driver, name, text)
        problem = lambda: by_id(driver, "amount_problem").text  # noqa: E731
        wait(driver, lambda: problem() == f"Refused: {words}.")
        assert driver.find_element("name", name).get_attribute("aria-invalid") == "true"
        assert by_id(driver, "session_odds").get_attribute("data-odds") == "refused"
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
            type_into(driver, "balance", "150")
            type_into(driver, "max_loss", "90")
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
            assert demo_module.chances_text(odds) in line().text
            wait(driver, lambda: chosen_row(driver)[:3] == ["1", "10", "Normal"])
            driver.save_screenshot(str(tmp_path / "reloaded-mid-session.png"))
            # At its end, the session's pictures show beside it.
            wait(driver, lambda: driver.execute_script("return document.body.dataset.session")
                 == "done", 120)
            wait(driver, lambda: driver.execute_script(
                "var i = document.querySelector('img[data-name=\"/outcomes.png\"]');"
                "return i !== null && i.complete && i.naturalWidth > 0"))
            driver.save_screenshot(str(tmp_path / "session-over.png"))
            assert severe_log_entries(driver) == []
        assert d.finish() == (0, "")
        assert any(line.startswith("Playing: base unit 1, balance 150, goal 20, loss limit 90")
                   for line in d.seen)
    finally:
        d.close()


@pytest.fixture
def site(tmp_path, monkeypatch):
    from installer_fixtures import HOSTPAGE
    frontend.patch_page(HOSTPAGE, tmp_path / "site")
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    server = frontend.Frontend(tmp_path / "site", tmp_path / "appdata")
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
    frontend.patch_page(__import__("installer_fixtures").HOSTPAGE, tmp_path / "site")
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    server = frontend.Frontend(tmp_path / "site", tmp_path / "appdata", odds=SlowFirst())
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
import frontend, demo
frontend.REPLACE_SECONDS = 0.2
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
