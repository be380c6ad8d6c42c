"""The page's form rules and its questions: what the page's server may
take, and the odds, comparison and pictures it answers before Start."""
from __future__ import annotations

import threading

from trekdemo import bankroll_block, page_server
from trekdemo.command_line import (
    amount, BadInput, BETTING, CASINO, check_amounts, CURRENCY, MODES, options_text,
    PAGE_NAMES, refused, ROUNDS, TABLE, WIN)
from trekdemo.questions import (
    best_row, compare_rows, COMPARE_STATE_LIMIT, DOUBLE_ZERO, fair_bound, over_the_state_cap,
    pick_base_unit, SIMULATED_RULES, SIMULATED_SESSIONS, wilson_interval)
from trekdemo.words import (
    averages_text, chances_text, COMPARE_DASH_NOTE, compare_heading, COMPARE_STAKE_HEADING,
    compare_warning, DIST_TOO_MANY_STATES, estimate_lines, odds_lines, ODDS_TOO_MANY_STATES)
from trekdemo.pictures import comparison_figure, png_data_url, session_outcomes_figure


ROUNDS_FIELD, BETTING_FIELD, MODE_FIELD = ("option_menu_trekline_rounds",
                                           "option_menu_trekline_betting", "option_menu_mode")


def form_settings(fields):
    """The settings as the session reads them from a form the demo takes:
    the round's length as an integer."""
    return [int(fields[ROUNDS_FIELD]), fields[BETTING_FIELD], fields[MODE_FIELD]]


def incomplete(fields):
    """Why the form holds no Trekline session, in the player's words (no
    field ids); None when it names Trekline and its three options."""
    strategy = fields.get("option_menu_strategy")
    if strategy is None or strategy == "":
        return "no strategy was chosen"
    if not isinstance(strategy, str):
        return f"the strategy must be a name, not {short(strategy)}"
    if strategy != "Trekline":
        named = strategy if strategy.isprintable() and len(strategy) <= 40 else short(strategy)
        return f"the strategy chosen is {named}, not Trekline"
    missing = [name for name, field in (("its round's length", ROUNDS_FIELD),
                                        ("its betting option", BETTING_FIELD),
                                        ("a mode", MODE_FIELD))
               if fields.get(field) in (None, "")]
    if missing:
        return "Trekline was chosen without " + " and ".join(missing)
    return None


def not_offered(fields):
    """Why the demo refuses the form's options, which the command line would
    refuse too (the page offers no other); None when it takes them."""
    rounds, betting, mode = (fields.get(f) for f in (ROUNDS_FIELD, BETTING_FIELD, MODE_FIELD))
    if rounds not in [str(n) for n in ROUNDS]:
        return f"the round's length {short(rounds)} is not one the demo plays ({ROUNDS_TEXT})"
    if betting not in BETTING.values():
        return f"the betting option {short(betting)} is not one the demo plays"
    if mode not in MODES:
        return f"the mode {short(mode)} is not one the demo plays ({' or '.join(MODES)})"
    return None


ROUNDS_TEXT = " or ".join(map(str, ROUNDS))


def short(value, most=40):
    text = repr(value)
    return text if len(text) <= most else text[:most] + "..."


class NotOffered(Exception):
    """A form the demo refuses before the engine sees it."""


# The page's amount fields, by the keys of OPTION_NAMES, with their labels.
PAGE_FIELDS = {"base_unit": "Base unit (a number, or best)", "balance": "Starting balance",
               "goal": "Goal (profit to reach)", "max_loss": "Loss limit"}


# The page's fields over many sessions, with their labels, and how its words name them.
SERIES_FIELDS = {"sessions": "Sessions in a row (over many sessions)",
                 "bankroll": "Bankroll for them"}
SERIES_NAMES = {"sessions": "the number of sessions", "bankroll": "the bankroll",
                "max_loss": "the loss limit"}


def page_series(fields, defaults, max_loss):
    """The page's sessions and bankroll, checked as --sessions and
    --bankroll are, against the page's loss limit; a field the form lacks
    takes the command line's value (defaults: sessions, and bankroll or None
    where --bankroll was not given: then BANKROLL_TIMES of the page's loss
    limit, as on the command line). Raises BadInput naming the field."""
    from Trekline import largest_level

    values = {}
    for key in SERIES_FIELDS:
        given = fields.get(key)
        if given is None:
            values[key] = defaults[key] if key == "sessions" else \
                float(bankroll_block.bankroll_for(defaults[key], max_loss))
            continue
        if isinstance(given, str) and not given.strip():
            raise refused(key, f"{SERIES_NAMES[key]} is empty: type a "
                               f"{'whole number' if key == 'sessions' else 'number'}")
        try:
            if isinstance(given, bool) or not isinstance(given, (str, int, float)):
                raise ValueError
            if key == "sessions":
                number = float(given) if isinstance(given, float) else int(given)
                if number != int(number):
                    raise ValueError
                values[key] = int(number)
            else:
                values[key] = float(given)
        except (ValueError, OverflowError):
            words = "a whole number" if key == "sessions" else "a number"
            raise refused(key, f"{SERIES_NAMES[key]} must be {words}, not "
                               f"{short(given)}") from None
    problem = bankroll_block.refusal(values["sessions"], values["bankroll"], max_loss,
                                     largest_level, names=SERIES_NAMES)
    if problem:
        raise refused(*problem)
    return {"sessions": values["sessions"], "bankroll": amount(values["bankroll"])}


def page_amounts(fields, defaults, series=None):
    """The amounts of the page's form, checked as the command line checks
    them; a field the form lacks takes the command line's value. With
    `series` (the command line's sessions and bankroll), the fields over many
    sessions too. Raises BadInput in the player's words, naming the field."""
    values = {}
    for key in PAGE_FIELDS:
        given = fields.get(key)
        if given is None:
            values[key] = defaults[key]
        elif isinstance(given, str) and not given.strip():  # never a figure not typed
            words = "a number, or best" if key == "base_unit" else "a number"
            raise refused(key, f"{PAGE_NAMES[key]} is empty: type {words}")
        elif key == "base_unit" and isinstance(given, str) and given.strip() == "best":
            values[key] = "best"
        else:
            try:
                if isinstance(given, bool) or not isinstance(given, (str, int, float)):
                    raise ValueError
                values[key] = float(given)
            except (ValueError, OverflowError):
                words = "a number, or best" if key == "base_unit" else "a number"
                raise refused(key, f"{PAGE_NAMES[key]} must be {words}, not "
                                   f"{short(given)}") from None
    check_amounts(values, PAGE_NAMES)
    found = {key: value if value == "best" else amount(value) for key, value in values.items()}
    if series is not None:
        found.update(page_series(fields, series, found["max_loss"]))
    return found


def form_refusal(fields, defaults, series=None):
    """Why the demo refuses this form, in the player's words, and the field
    at fault (or None); None when the session may play it. Only a Trekline
    session the demo plays is taken: the engine would read the Trekline
    fields of any other form, and play a session nobody prepared."""
    words = incomplete(fields)
    if words:
        return words, None
    try:
        page_amounts(fields, defaults, series)
    except BadInput as e:
        return str(e), e.field
    words = not_offered(fields)
    return (words, None) if words else None


def play_from_page(page, watch, play):
    """Plays from the page's form. A form the session refuses before it
    touches the table (another strategy was submitted) is said in one line and
    emptied, and the page asks again. Returns the form played."""
    while True:
        fields = page.wait_for_form()
        try:
            play(fields)
            return fields
        except NotOffered as e:
            words = str(e)
            print(f"The page's form was refused: {words}; the page asks again.", flush=True)
        except (TypeError, ValueError) as e:
            if watch.table:
                raise
            words = incomplete(fields) or "the host could not read the options"
            print(f"The page's form was refused: {words} ({e}); the page asks again.",
                  flush=True)
        page.clear_form()
        page.publish(state="refused", message=words)


def page_odds_answer(odds, base_unit, chosen, balance, goal, max_loss, settings=None,
                     dist=None, figures=None, double_zero=None):
    """The odds as the page shows them; odds None: over the state limit.
    With the settings, also the first block's lines below its heading (the
    money ranges, the cost, the edge, how long, the stake) and, with the
    figures, the simulated rules' lines, as the command line prints them."""
    amounts = (f"base unit {base_unit}, balance {balance}, goal {goal}, loss limit "
               f"{max_loss} {CURRENCY}")
    shown = {"base_unit": base_unit, "chosen": chosen, "amounts": amounts}
    if settings is not None:
        options = options_text(*settings)
        shown["block"] = [line.strip() for line in
                          odds_lines(odds, base_unit, options, goal, max_loss, dist,
                                     double_zero)[1:]]
        shown["simulated"] = None if figures is None else \
            [line.strip() for line in estimate_lines(figures, base_unit, options, odds)]
    if odds is None:  # everything is chosen: the page says why no odds show
        return {"unsolved": ODDS_TOO_MANY_STATES, **shown}
    return {**odds, **shown, "chances": chances_text(odds), "averages": averages_text(odds)}


SIMULATED_ON_START = (f"under the simulated rules ({SIMULATED_RULES}, not the options played), "
                      "amounts other than the command line's are sampled once Start is "
                      f"pressed: {SIMULATED_SESSIONS:,} sessions of them can take minutes")


class _PageQuestions:
    """What the page may ask: each question checked and made a key to solve,
    or answered at once."""

    def __init__(self, demo):
        self.demo = demo
        # The simulated rules' figures by amounts: the menus do not change
        # them, so a change of mode shows the same sample, sampled once.
        self._sampled, self._sampling = {}, threading.Lock()

    def series(self):
        """The command line's sessions and bankroll, when the demo has them."""
        defaults = getattr(self.demo, "series_defaults", None)
        return defaults() if defaults else None

    def fields(self):
        """The page's amount fields, with the command line's values."""
        defaults = self.demo.defaults()
        offered = [{"name": key, "label": label, "value": str(defaults[key])}
                   for key, label in PAGE_FIELDS.items()]
        series = self.series()
        if series is not None:
            values = {**series, "bankroll": bankroll_block.bankroll_for(
                series["bankroll"], self.demo.defaults()["max_loss"])}
            offered += [{"name": key, "label": label, "value": str(values[key])}
                        for key, label in SERIES_FIELDS.items()]
        return offered

    def refusal(self, fields):
        """For a submitted form: (words, field) when the demo refuses it."""
        return form_refusal(fields, self.demo.defaults(), self.series())

    def _amounts(self, fields):
        try:
            return page_amounts(fields, self.demo.defaults(), self.series())
        except BadInput as e:
            raise page_server.Refused(str(e), e.field) from None

    def question(self, fields):
        a = self._amounts(fields)
        words = incomplete(fields)
        if words:
            return page_server.Answer({"problem": words})
        words = not_offered(fields)
        if words:
            raise page_server.Refused(words)
        return ("odds", a["base_unit"], a["balance"], a["goal"], a["max_loss"],
                *form_settings(fields))

    def outcomes_question(self, fields):
        """The picture of the session's endings and length, for the page."""
        key = self.question(fields)
        return key if isinstance(key, page_server.Answer) else ("outcomes", *key[1:])

    def bankroll_question(self, fields):
        """The block over many sessions and its picture, for the page."""
        key = self.question(fields)
        if isinstance(key, page_server.Answer) or self.series() is None:
            return key if isinstance(key, page_server.Answer) else \
                page_server.Answer({"offered": False})
        a = self._amounts(fields)
        return ("bankroll", *key[1:5], a["sessions"], a["bankroll"], *key[5:])

    def compare_question(self, fields):
        """The table depends on the amounts and the betting option only."""
        a = self._amounts(fields)
        betting = fields.get(BETTING_FIELD) or WIN
        if betting not in BETTING.values():
            raise page_server.Refused(f"the betting option {short(betting)} is not one the demo "
                                   "plays")
        return ("compare", a["balance"], a["goal"], a["max_loss"], betting)



class _PageAnswers:
    """The answers to the page's questions, solved on the desk's threads."""

    def solve(self, key):
        """Amounts other than the command line's, which anyone reaching the
        page can ask for, are solved within COMPARE_STATE_LIMIT: a chain
        refused at the engine's own limit costs a gigabyte and seconds before
        it is."""
        engine = self.demo.engine
        theirs = key[0] != "compare" and \
            dict(zip(PAGE_FIELDS, key[1:5])) != self.demo.defaults()
        if key[0] == "bankroll":
            series = self.series()
            theirs = theirs or key[5:7] != (series["sessions"], bankroll_block.bankroll_for(
                series["bankroll"], self.demo.defaults()["max_loss"]))
        return self._solve(key, min(engine.exact_state_limit, COMPARE_STATE_LIMIT)
                           if theirs else None)

    def _solve(self, key, limit):
        engine = self.demo.engine
        if key[0] == "compare":
            _, balance, goal, max_loss, betting = key
            rows = compare_rows(engine, self.demo.base_units(), balance, goal, max_loss, betting)
            best = best_row(rows)
            # The table follows the amounts, not the menus: the picture marks
            # the best option, and the page marks the chosen row.
            figure = comparison_figure(rows, (), balance, goal, max_loss)
            return {"rows": rows, "best": None if best is None else rows.index(best),
                    "warning": compare_warning(best, goal, max_loss),
                    "heading": compare_heading(balance, goal, max_loss, betting),
                    "stake_heading": COMPARE_STAKE_HEADING, "dash_note": COMPARE_DASH_NOTE,
                    "picture": png_data_url(figure)}
        if key[0] == "bankroll":
            return self.series_answer(key, limit)
        kind, base_unit, balance, goal, max_loss, *settings = key
        chosen = None
        if kind == "outcomes":
            return self.outcomes_picture(base_unit, balance, goal, max_loss, settings, limit)
        if base_unit == "best":
            try:
                base_unit, chosen = pick_base_unit(engine, self.demo.base_units(), balance, goal,
                                                    max_loss, settings, PAGE_NAMES, limit)
            except BadInput as e:  # the best base unit is more than the loss limit
                return {"unsolved": str(e), "amounts": f"balance {balance}, goal {goal}, "
                                                       f"loss limit {max_loss} {CURRENCY}"}
        amounts = (CASINO, TABLE, base_unit, balance, goal, max_loss, settings)
        odds = dist = double_zero = None
        try:  # no live status: it belongs to the main thread
            odds = engine.Trekline_Session_Odds(*amounts, state_limit=limit)
            dist = engine.Trekline_Session_Distribution(*amounts, state_limit=limit)
            double_zero = engine.Trekline_Session_Odds(*amounts, win_probability=DOUBLE_ZERO,
                                                       state_limit=limit)
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
        estimates = not getattr(getattr(self.demo, "args", None), "no_estimates", False)
        # Sampling the simulated rules has no state limit to bound it: the page
        # samples the command line's amounts only, which the session samples anyway.
        figures = self.simulated_figures(base_unit, balance, goal, max_loss) \
            if estimates and limit is None else None
        answer = page_odds_answer(odds, base_unit, chosen, balance, goal, max_loss, settings,
                                  dist, figures, double_zero)
        if estimates and figures is None:
            answer["simulated_note"] = SIMULATED_ON_START
        return answer

    def simulated_figures(self, base_unit, balance, goal, max_loss):
        """The simulated rules' figures, as estimate() gives them, quietly (the
        page's questions print nothing)."""
        key = (base_unit, balance, goal, max_loss)
        with self._sampling:
            if key not in self._sampled:
                self._sampled[key] = self._sample(*key)
            return self._sampled[key]

    def _sample(self, base_unit, balance, goal, max_loss):
        engine, n = self.demo.engine, SIMULATED_SESSIONS
        pct = engine.Trekline_Percentage(base_unit, balance, goal, max_loss, True)
        try:
            exact = engine.Trekline_Exact_Percentage(base_unit, balance, goal, max_loss)
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
            exact = None
        return {"n": n, "simulated": pct, "interval": wilson_interval(pct, n), "exact": exact,
                "bound": fair_bound(goal, max_loss)}

    def series_answer(self, key, limit=None):
        """The block over many sessions as the command line words it, and
        bankroll.png drawn in memory, each solve within `limit` states."""
        _, base_unit, balance, goal, max_loss, sessions, bankroll, *settings = key
        engine = self.demo.engine
        if base_unit == "best":
            try:
                base_unit, _ = pick_base_unit(engine, self.demo.base_units(), balance, goal,
                                              max_loss, settings, PAGE_NAMES, limit)
            except BadInput as e:
                return {"problem": str(e)}
        amounts = (CASINO, TABLE, base_unit, balance, goal, max_loss, settings)
        try:  # the series is built on the session's distribution: over the limit, not tried
            engine.Trekline_Session_Distribution(*amounts, state_limit=limit)
            solved = True
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
            solved = False
        found = bankroll_block.solve(engine, amounts, sessions, bankroll, solved=solved,
                                     is_state_cap=over_the_state_cap, state_limit=limit)
        figure = bankroll_block.figure(found, max_loss, CURRENCY)
        return {"lines": bankroll_block.lines(found, max_loss, CURRENCY),
                "solved": found["odds"] is not None,
                "picture": None if figure is None else png_data_url(figure)}

    def outcomes_picture(self, base_unit, balance, goal, max_loss, settings, limit=None):
        """outcomes.png for these options, drawn in memory, as a data URL."""
        if base_unit == "best":
            try:
                base_unit, _ = pick_base_unit(self.demo.engine, self.demo.base_units(), balance,
                                              goal, max_loss, settings, PAGE_NAMES, limit)
            except BadInput as e:
                return {"problem": str(e)}
        amounts = (CASINO, TABLE, base_unit, balance, goal, max_loss, settings)
        try:
            dist = self.demo.engine.Trekline_Session_Distribution(*amounts, state_limit=limit)
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
            return {"problem": DIST_TOO_MANY_STATES}
        return {"picture": png_data_url(session_outcomes_figure(dist)), "base_unit": base_unit}


class PageOdds(_PageQuestions, _PageAnswers):
    """The page's questions before Start: the odds of the session for the
    options and amounts chosen, and every option side by side, at this table.
    Amounts are checked as the command line checks them; a form that names no
    Trekline session is answered at once; options the demo does not play are
    refused."""
