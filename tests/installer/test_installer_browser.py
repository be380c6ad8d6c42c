"""The patched host page in headless Chromium: the Trekline entry, its two
option menus shown only while it is chosen, and the form they guard."""
import json

import pytest

from browser import chromium, file_url, severe_log_entries
from installer_fixtures import import_installer, place_host_files, place_module

pytestmark = pytest.mark.browser

ROUNDS = "option_menu_trekline_rounds"
BETTING = "option_menu_trekline_betting"
WINNING = "Follow the winning dozen"
SECOND_TO_LAST = "Follow the second to last winning dozen"


@pytest.fixture(scope="module", params=["beside the module", "frozen host"])
def patched_page(request, tmp_path_factory):
    folder = tmp_path_factory.mktemp("app")
    place_module(folder)
    if request.param == "frozen host":
        frozen = place_host_files(tmp_path_factory.mktemp("frozen"))
        run = import_installer(folder, meipass=frozen)
        page = frozen / "index.html"
    else:
        place_host_files(folder)
        run = import_installer(folder)
        page = folder / "index.html"
    assert run.printed == []
    return file_url(page)


@pytest.fixture(scope="module")
def driver():
    with chromium() as d:
        yield d


@pytest.fixture
def page(driver, patched_page):
    driver.get(patched_page)
    severe_log_entries(driver)  # only what this test's page logs counts
    yield driver
    assert severe_log_entries(driver) == []


def _select(driver, menu_id):
    from selenium.webdriver.support.ui import Select
    return Select(driver.find_element("id", menu_id))


def _js(driver, script):
    return driver.execute_script(script)


def test_trekline_follows_grand_keystone_and_its_menus_start_hidden(page):
    values = [o.get_attribute("value") for o in _select(page, "option_menu_strategy").options]
    assert values[values.index("Grand Keystone") + 1] == "Trekline"
    assert values.count("Trekline") == 1
    assert _select(page, "option_menu_strategy").options[values.index("Trekline")].text == "Trekline"
    for menu, choices in ((ROUNDS, ["5", "10"]), (BETTING, [WINNING, SECOND_TO_LAST])):
        assert not page.find_element("id", menu + "_container").is_displayed()
        options = _select(page, menu).options
        assert [o.get_attribute("value") for o in options] == [""] + choices
        # Hidden options have no visible text: their labels are read as text content.
        assert [o.get_property("text") for o in options[1:]] == choices
        assert options[0].is_selected() and not options[0].is_enabled()
        assert page.find_element("id", menu).get_attribute("name") == menu
    # The copied closing lines keep the containers siblings of the host's own.
    assert _js(page, f"""
        const rounds = document.getElementById('{ROUNDS}_container');
        const betting = document.getElementById('{BETTING}_container');
        const pocket = document.getElementById('pocketQuest_center_container');
        return [rounds.parentElement === pocket.parentElement,
                betting.parentElement === pocket.parentElement,
                [...betting.children].map(e => e.tagName), pocket.contains(rounds)];""") == \
        [True, True, ["LABEL", "SELECT"], False]


def test_choosing_trekline_shows_and_requires_its_menus_and_leaving_resets_them(page):
    strategy = _select(page, "option_menu_strategy")
    strategy.select_by_value("Trekline")
    for menu, label in ((ROUNDS, "The round's length"), (BETTING, "Betting option")):
        assert page.find_element("id", menu + "_container").is_displayed()
        assert page.find_element("id", menu).get_attribute("required") is not None
        # The host's script labels them with their own placeholders.
        assert page.find_element("css selector", f"label[for={menu}]").text == label
    _select(page, ROUNDS).select_by_value("10")
    _select(page, BETTING).select_by_value(WINNING)

    strategy.select_by_value("Column Walk")
    for menu, placeholder in ((ROUNDS, "The round's length:"), (BETTING, "Betting option:")):
        assert not page.find_element("id", menu + "_container").is_displayed()
        assert page.find_element("id", menu).get_attribute("required") is None
        assert page.find_element("id", menu).get_property("value") == ""
        assert _select(page, menu).first_selected_option.get_property("text") == placeholder
    # The host's own show/hide still works beside it.
    strategy.select_by_value("Pocket Quest")
    assert page.find_element("id", "pocketQuest_center_input").get_attribute("required") is not None


def _submitted(driver):
    text = driver.find_element("id", "form_data").get_property("textContent")
    return json.loads(text) if text else None


def test_the_form_needs_both_trekline_choices_and_then_sends_them(page):
    _select(page, "option_menu_strategy").select_by_value("Trekline")
    _select(page, "option_menu_mode").select_by_value("Normal")
    submit = page.find_element("id", "submit_button")
    for choose in (None, (ROUNDS, "10")):
        if choose:
            _select(page, choose[0]).select_by_value(choose[1])
        assert _js(page, "return document.getElementById('strategy_form').checkValidity();") is False
        submit.click()
        assert _submitted(page) is None
    _select(page, BETTING).select_by_value(SECOND_TO_LAST)
    assert _js(page, "return document.getElementById('strategy_form').checkValidity();") is True
    submit.click()
    assert _submitted(page) == {
        "option_menu_strategy": "Trekline",
        "option_menu_mode": "Normal",
        ROUNDS: "10",
        BETTING: SECOND_TO_LAST,
        "pocketQuest_center": "",
    }


def test_another_strategy_submits_without_the_trekline_menus(page):
    _select(page, "option_menu_strategy").select_by_value("Grand Keystone")
    _select(page, "option_menu_mode").select_by_value("Agressive")
    page.find_element("id", "submit_button").click()
    assert _submitted(page) == {
        "option_menu_strategy": "Grand Keystone",
        "option_menu_mode": "Agressive",
        "pocketQuest_center": "",
    }
