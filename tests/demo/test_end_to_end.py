"""From the page to the table: the user picks Trekline's options on the
patched host page in Chromium, and a live session that was waiting for the
form plays with them on the simulated table to a saved record and report."""
import csv
import json
import threading

import pytest

import Rotamat
import Trekline
from browser import chromium, severe_log_entries
from installer_fixtures import HOSTPAGE
from live_model import model

from trekdemo import page_server

pytestmark = pytest.mark.browser

SECOND = "Follow the second to last winning dozen"


@pytest.fixture
def site(tmp_path, monkeypatch):
    printed = page_server.patch_page(HOSTPAGE, tmp_path / "site")
    assert printed == ""
    appdata = tmp_path / "appdata"
    monkeypatch.setenv("APPDATA", str(appdata))
    server = page_server.Frontend(tmp_path / "site", appdata)
    yield server
    server.stop()


def test_options_chosen_in_the_browser_steer_the_session(site, tmp_path, monkeypatch):
    table = Rotamat.configure(history=[8, 30, 19], out_dir=tmp_path / "records", seed=11)
    stakes, results, bet_reads = [], [], []
    real_combination, real_result = Rotamat.find_best_combination, Rotamat.result_check

    def combination(casino, tbl, currency, amount, version):
        stakes.append(amount)
        return real_combination(casino, tbl, currency, amount, version)

    def result_check(casino, tbl, position):
        number = real_result(casino, tbl, position)
        if table.phase == "settled":
            results.append(number)  # the spin the session settles
        else:
            bet_reads.append(position)  # choosing the dozen of a stake
        return number
    monkeypatch.setattr(Rotamat, "find_best_combination", combination)
    monkeypatch.setattr(Rotamat, "result_check", result_check)
    real_sleep = __import__("time").sleep
    monkeypatch.setattr("time.sleep", lambda s: real_sleep(s / 5000))

    outcome = {}

    def session():
        try:
            Trekline.Trekline_Strategy("Casino", "Table", "EUR", 1, 100, 15, 60, 0,
                                       "player@example.org", "v", False)
            outcome["done"] = True
        except BaseException as e:  # reported by the test
            outcome["error"] = e
    player = threading.Thread(target=session, daemon=True)
    player.start()

    with chromium() as driver:
        from selenium.webdriver.support.ui import Select, WebDriverWait
        driver.get(site.url)
        Select(driver.find_element("id", "option_menu_strategy")).select_by_value("Trekline")
        Select(driver.find_element("id", "option_menu_trekline_rounds")).select_by_value("10")
        Select(driver.find_element("id", "option_menu_trekline_betting")).select_by_value(SECOND)
        Select(driver.find_element("id", "option_menu_mode")).select_by_value("Agressive")
        driver.find_element("id", "submit_button").click()
        WebDriverWait(driver, 10).until(
            lambda d: d.execute_script("return document.body.dataset.submitted"))
        assert driver.execute_script("return document.body.dataset.submitted") == "yes"
        assert severe_log_entries(driver) == []

    player.join(timeout=120)
    assert not player.is_alive(), "the session did not end"
    assert outcome == {"done": True}

    form = json.loads(site.form_path.read_text())
    assert form["option_menu_strategy"] == "Trekline"
    assert (form["option_menu_trekline_rounds"], form["option_menu_trekline_betting"],
            form["option_menu_mode"]) == ("10", SECOND, "Agressive")

    # Second to last: every stake's dozen starts from position 2, never 1.
    assert 1 not in bet_reads and bet_reads.count(2) == len(stakes) > 0
    # Round's length 10 and the aggressive rules, against the plain model.
    passes = [(True, r) for r in results]
    expected, final = model(passes, (8, 30, 19), 1, 100, 15, 60, 10, SECOND, "Agressive",
                            Rotamat.LIMITS)
    assert stakes == expected
    with open(tmp_path / "records" / "sessions.csv") as f:
        row = list(csv.reader(f))[-1]
    assert row[2] == "Trekline" and float(row[6]) == final
    assert (tmp_path / "records" / "report.eml").exists()
