"""The session that ties the rooms: one run of the demo, its options, the
engine, the page when there is one, and what the session showed."""
from __future__ import annotations

import collections
import contextlib
import json
import time

from trekdemo import bankroll_block, page_server
from trekdemo.command_line import (
    amount, BadInput, BETTING, CASINO, CURRENCY, OPTION_NAMES, options_text, PAGE_NAMES,
    PAGE_ROWS, parse_args, TABLE)
from trekdemo.status import working
from trekdemo.questions import (
    compare_rows, distribution_summary, double_zero_odds, estimate, fair_bound,
    loss_per_100_spins, lost_but_up, over_the_state_cap, pick_base_unit, session_distribution,
    session_odds, SIMULATED_RULES)
from trekdemo.words import (
    compare_lines, estimate_gap, estimate_lines, odds_lines, OTHER_RULES, played_odds_lines,
    simulated_rules_line, summary)
from trekdemo.table_watch import spin_line, TableWatch, told
from trekdemo.live_odds import live_chance, LIVE_LAG, live_odds_left_out, LiveOdds
from trekdemo.records import INTERRUPTED, keep_the_row, list_the_files, Records, write_whole
from trekdemo.pictures import (
    comparison_figure, PICTURES, preload_pictures, session_outcomes_figure)
from trekdemo.page_rules import (
    form_refusal, form_settings, NotOffered, page_amounts, page_odds_answer, PageOdds,
    play_from_page)
from trekdemo.words import plural


def set_up_the_host(args, host):
    """The stand-in host's wheel for this run (its table: Demo.new_table)."""
    if args.speed < 1:
        print(f"The host's clock runs {1 / args.speed:g} times slower than real time: each "
              f"pass of the session takes about {1 / args.speed:g} s.", flush=True)
    # Two streams: the table's wheel, and the host's simulated one that the
    # estimates draw from, so a seed plays the same session with or without them.
    host.Oddsbook.seed(f"estimates {args.seed}")


class _SetUp:
    """The run's options and the host's table and graph set up for them."""

    def __init__(self, args, records, ctx):
        self.ctx, self.engine, self.args, self.records = ctx, ctx.engine, args, records
        self.host = ctx.host  # the host's modules, by name
        self.balance, self.goal = amount(args.balance), amount(args.goal)
        self.max_loss = amount(args.max_loss)
        self.settings = [args.rounds, BETTING[args.betting], args.mode]
        self.base_unit = self.chosen = self.figures = self.odds = None
        self.page = None
        self.shown = collections.deque(maxlen=PAGE_ROWS)  # the latest spins, for the page
        # Every spin, for --json only: a long session's memory stays flat without it.
        self.every_spin = [] if args.json else None
        self.outcome = self.why = self.comparison = self.dist = self.double_zero = None
        self.series = None  # the figures over many sessions
        # Their sessions and bankroll (None: the default); the page may change them.
        self.sessions, self.asked_bankroll = args.sessions, args.bankroll
        self.watch = self.live = None
        self.asked_unit = args.base_unit  # a number, or "best"; the page may change it
        self.started_at = time.time()
        self.page_pictures = []
        self.chances = None  # the chance of "Won" after each spin, item 0 at the start
        self.graph_options = {}  # the options played, once known, for the host's story
        self.new_table()

    def new_table(self):
        """The host's table and graph for these amounts, with the same seed;
        the watch follows the table once the session is about to play."""
        self.host.Rotamat.configure(out_dir=self.records.work, balance=self.balance,
                                    seed=self.args.seed,
                                    watchers=[self.watch] if self.watch else ())
        self.graph_settings()

    def graph_settings(self):
        """What the host's graph knows of the session (Trace_Plot.configure)."""
        self.host.Trace_Plot.configure(
            goal=self.goal, max_loss=self.max_loss, currency=CURRENCY,
            won_chance=lambda: self.chances, watchers=[self.watch] if self.watch else (),
            **self.graph_options)

    def defaults(self):
        """The command line's amounts, by the keys of PAGE_FIELDS."""
        a = self.args
        return {"base_unit": a.base_unit if a.base_unit == "best" else amount(a.base_unit),
                "balance": amount(a.balance), "goal": amount(a.goal),
                "max_loss": amount(a.max_loss)}

    def series_defaults(self):
        """The command line's sessions and bankroll (None: not given), by the
        keys of SERIES_FIELDS."""
        return {"sessions": self.args.sessions, "bankroll": self.args.bankroll}

    def base_units(self):
        """The table's base units, as the host gives them."""
        return self.host.Rotamat.get_base_units(CASINO, TABLE, CURRENCY)

    def base_unit_for(self, settings):
        if self.asked_unit != "best":
            return amount(self.asked_unit), None
        return pick_base_unit(self.engine, self.base_units(), self.balance, self.goal,
                              self.max_loss, settings, PAGE_NAMES if self.page else OPTION_NAMES)

    def take_the_page_s_amounts(self, amounts):
        """The session plays the page's amounts: the host's table and picture
        are set up for them afresh (no spin was played), with the same seed."""
        self.asked_unit = amounts["base_unit"]
        self.balance, self.goal, self.max_loss = (amounts[k] for k in ("balance", "goal",
                                                                       "max_loss"))
        self.new_table()
        if "sessions" in amounts:
            self.sessions, self.asked_bankroll = amounts["sessions"], amounts["bankroll"]



class _BeforeThePlay:
    """Everything the demo says before the session plays."""

    def prepare(self, settings):
        """Everything the demo says before it plays these options."""
        base_unit, chosen = self.base_unit_for(settings)
        if chosen:
            print(f"Base unit {base_unit}: {chosen}.")
        self.settings, self.base_unit, self.chosen = settings, base_unit, chosen
        amounts = (base_unit, self.balance, self.goal, self.max_loss)
        options = options_text(*settings)
        self.odds, solved_in = session_odds(self.engine, *amounts, settings)
        self.dist = None if self.odds is None else \
            session_distribution(self.engine, *amounts, settings)
        self.double_zero = None if self.odds is None else \
            double_zero_odds(self.engine, *amounts, settings)
        if self.args.compare or self.args.base_unit == "best":
            played = (base_unit, settings[0], settings[2])
            known = None if self.odds is None else {played: {**self.odds, **(
                {"median_spins": None, "stake_5_percent": None} if self.dist is None else
                {k: distribution_summary(self.dist)[k]
                 for k in ("median_spins", "stake_5_percent")})}}
            # The table's solves can take seconds: say so before the wait.
            print("Solving every option at this table...", flush=True)
            self.comparison = compare_rows(self.engine, self.base_units(), self.balance,
                                           self.goal, self.max_loss, settings[1], known=known)
            print("\n".join(compare_lines(self.comparison, played, self.balance, self.goal,
                                          self.max_loss, settings[1])))
            self.draw_the_comparison(played)
        print("\n".join(odds_lines(self.odds, base_unit, options, self.goal, self.max_loss,
                                   self.dist, self.double_zero)))
        self.over_many_sessions(amounts, settings)
        if not self.args.no_estimates:
            self.figures = estimate(self.engine, *amounts)
            print("\n".join(estimate_lines(self.figures, base_unit, options, self.odds)))
        self.graph_options = {"base_unit": base_unit, "rounds": settings[0], "mode": settings[2]}
        self.graph_settings()
        self.follow_the_odds(solved_in)

    def over_many_sessions(self, amounts, settings):
        """The block over many sessions, after the session's own."""
        self.series = bankroll_block.solve(
            self.engine, (CASINO, TABLE, *amounts, settings), self.sessions,
            bankroll_block.bankroll_for(self.asked_bankroll, self.max_loss),
            solved=self.dist is not None, working=working, is_state_cap=over_the_state_cap)
        print("\n".join(bankroll_block.lines(self.series, self.max_loss, CURRENCY)))

    def draw_the_series(self):
        figure = bankroll_block.figure(self.series, self.max_loss, CURRENCY)
        if figure is not None:
            self.host.Trace_Plot.save_picture(figure, self.records.work / "bankroll")

    def follow_the_odds(self, solved_in):
        """The live odds for the session about to be played, when its own
        odds were solved in less time than a spin may wait for its chance:
        no chain from a later spin is larger than the start's, since every
        state the rest of the session can reach, its start can reach."""
        self.end_the_live_odds()
        self.chances = None
        if self.odds is None:
            return
        if solved_in > LIVE_LAG:
            print(live_odds_left_out(solved_in), flush=True)
            return
        self.chances = [self.odds["Won"]]
        amounts = (CASINO, TABLE, self.base_unit, self.balance, self.goal, self.max_loss,
                   list(self.settings))
        self.live = LiveOdds(lambda played: live_chance(self.engine, amounts, played),
                             self.show_spin, say=lambda line: print(line, flush=True))

    def end_the_live_odds(self):
        """Stops the live odds' thread, the spins not yet solved left out."""
        if self.live is not None:
            self.live.stop()
            self.live = None



class _ThePlay:
    """The session as it plays: the page, the form, the spins."""

    def open_page(self):
        work = self.records.work
        self.page = page_server.serve_for_demo(
            work, files={f"/{name}": work / name for name in ("balance.png",) + PICTURES},
            odds=PageOdds(self))

    def pictures(self):
        """The pictures the page shows beside the session, once written."""
        shown = []
        for name in PICTURES:
            with contextlib.suppress(OSError):  # named by its time, so a page fetches it once
                shown.append(f"/{name}?{(self.records.work / name).stat().st_mtime_ns}")
        return shown

    def on_spin(self, s):
        """A spin the session handed the host: shown now, or once its live
        chance is solved."""
        self.records.played = True
        if self.every_spin is not None:
            self.every_spin.append(s)
        if self.live is not None:
            self.live.add(s)
        else:
            s["won_chance"] = None
            self.show_spin(s)

    def show_spin(self, s):
        self.shown.append(s)
        chances = self.chances
        if chances is not None:
            chances.append(s["won_chance"])
        print(spin_line(s), flush=True)
        if self.page:
            self.page.publish(state="playing", spins=list(self.shown),
                              options=options_text(*self.settings),
                              pictures=self.page_pictures)

    def play(self, number):
        base_unit = self.base_unit
        if base_unit is None:  # a form the session refuses before it stakes anything
            base_unit = amount(self.asked_unit) if self.asked_unit != "best" else \
                self.base_units()[0]
        print(f"Playing: base unit {base_unit}, balance {self.balance}, goal {self.goal}, "
              f"loss limit {self.max_loss}, settings {number or 'from the page'}", flush=True)
        if self.page:
            self.page_pictures = self.pictures()
            self.page.publish(state="playing", spins=[],
                              playing="the host is placing the first stake",
                              options=options_text(*self.settings),
                              pictures=self.page_pictures)
        self.started_at = time.time()  # the host's clock, for an interrupted session's row
        self.engine.Trekline_Strategy(CASINO, TABLE, CURRENCY, base_unit, self.balance,
                                      self.goal, self.max_loss, number, "player@example.org",
                                      "demo", True)

    def curve_so_far(self):
        """The spins, balances and stakes the host's graph holds now, with
        the spin settled since its last update (each point names the stake
        played on the spin after it)."""
        plot = self.watch.plot if self.watch is not None else None
        if plot is None:
            return [], [], []
        spins, balances, stakes = (list(x) for x in plot.curve())
        last = self.watch.last
        if spins and last is not None and last["spin"] == spins[-1] + 1:
            stakes[-1] = last["stake"]
            spins.append(last["spin"])
            balances.append(last["balance"])
            stakes.append(0)
        return spins, balances, stakes

    def spins_played(self):
        spins = self.curve_so_far()[0]
        return spins[-1] if spins else 0

    def play_this_form(self, fields):
        self.base_unit = None
        self.end_the_live_odds()
        self.chances = None
        series = self.series_defaults()
        # The page's server refused such a form too.
        refusal = form_refusal(fields, self.defaults(), series)
        if refusal:
            raise NotOffered(refusal[0])
        self.take_the_page_s_amounts(page_amounts(fields, self.defaults(), series))
        try:
            self.prepare(form_settings(fields))
        except BadInput as e:  # the best base unit is more than the page's loss limit
            raise NotOffered(str(e)) from None
        # A page loaded again during the session shows these odds.
        self.page.carry(odds=page_odds_answer(self.odds, self.base_unit, self.chosen,
                                              self.balance, self.goal, self.max_loss,
                                              self.settings, self.dist, self.figures,
                                              self.double_zero))
        self.play(0)  # the engine reads the form file

    def play_session(self):
        """Plays the session, from the page's form or the command line's
        options; returns the settings played."""
        if not self.page:
            self.prepare(self.settings)
        self.ctx.use_the_faster_clock(self.args.speed)
        self.watch = TableWatch(self.on_spin, self.host.Rotamat,
                                before_the_picture=self.live_odds_done)
        self.new_table()  # the same table, followed from now on
        if self.page:
            return form_settings(play_from_page(self.page, self.watch, self.play_this_form))
        self.play(self.settings)
        return self.settings

    def live_odds_done(self):
        """Every spin shown with its live chance; a failure of theirs is
        raised here."""
        if self.live is not None:
            self.live.finish()



class _AfterThePlay:
    """The outcome, the summary and the pictures once the session ended, and
    what a stop keeps."""

    def keep_what_was_played(self):
        """After Ctrl-C or a stop signal: the spins so far, their picture, a
        summary and a row marked Interrupted in sessions.csv, each written
        whole into the partial folder (the engine's own files when the
        session had ended)."""
        work = self.records.work
        spins, balances, stakes = self.curve_so_far()
        ended = self.watch.record is not None  # the engine saved its own row
        if not ended:
            write_whole(work / "balance_spins.json", json.dumps(spins))
            write_whole(work / "balance_values.json", json.dumps(balances))
            final = amount(round(balances[-1], 2))
            duration = self.host.Rotamat.format_time(time.time() - self.started_at)
            row = [time.strftime("%d/%m/%Y", time.localtime(time.time())), CASINO, "Trekline",
                   self.base_unit, self.balance, self.goal, final, INTERRUPTED, duration]
            keep_the_row(work / "sessions.csv", row)
            lines = [f"  spins:             {spins[-1]}, then {INTERRUPTED.lower()}",
                     f"  balance:           {final} {CURRENCY} at the last spin, from "
                     f"{self.balance}",
                     f"  options:           {options_text(*self.settings)}, base unit "
                     f"{self.base_unit}, goal {self.goal}, loss limit {self.max_loss}",
                     f"  duration:          {duration} on the host's clock"]
            write_whole(work / "summary.txt", "Trekline demo session, interrupted\n" +
                        "\n".join(lines) + "\n")
        if ended and (work / "balance.png").exists():
            return
        figure = self.host.Trace_Plot.balance_figure(
            spins, balances, stakes, initial_balance=self.balance, goal=self.goal,
            max_loss=self.max_loss, outcome=self.watch.record[7] if ended else INTERRUPTED,
            currency=CURRENCY, won_chance=self.chances)
        self.host.Trace_Plot.save_picture(figure, work / "balance")

    def report(self, settings):
        """The outcome, the summary (also into its file) and, on the page,
        the session's end with its picture."""
        self.live_odds_done()  # the session ended before its picture, too
        watch, args = self.watch, self.args
        record, spins_played = watch.record, watch.curve[0][-1]
        print(f"Outcome: {record[7]}  (final balance {record[6]}, duration {record[8]})")
        with working("the session's story and summary"):
            why = told(watch, self.base_unit, self.balance, self.goal, self.max_loss, settings)
            self.why, self.outcome = why, {"label": record[7], "final_balance": record[6],
                                           "spins": spins_played, "duration": record[8]}
            lines = summary(record, spins_played, self.base_unit, self.balance, self.goal,
                            self.max_loss, options_text(*settings), args.speed, why)
            if self.chosen:
                lines[0] += f"; {self.chosen}"
            if self.base_unit is not None:
                lines += played_odds_lines(self.odds)
            if self.figures:
                lines.append(simulated_rules_line(self.figures, self.odds))
            if self.dist is not None:
                self.draw_the_outcomes()
            if self.series is not None:
                self.draw_the_series()
            (self.records.work / "summary.txt").write_text(
                "Trekline demo session\n" + "\n".join(lines) + "\n")
        print(f"Summary (also in {self.records.out / 'summary.txt'}):")
        print("\n".join(lines))
        if self.page:
            pictures = self.pictures()
            self.page.publish(
                state="done", spins=list(self.shown), options=options_text(*settings),
                outcome=f"{record[7]}: final balance {record[6]} after "
                        f"{plural(spins_played, 'spin')}",
                stopped=f"Stopped: {why.why_stopped}.", label=f"{record[7]}: {why.why_label}.",
                picture=f"/balance.png?{time.monotonic_ns()}", pictures=pictures)
            self.page.wait_for_the_pictures(
                ["/balance.png"] + [url.split("?")[0] for url in pictures])

    def draw_the_outcomes(self):
        self.host.Trace_Plot.save_picture(session_outcomes_figure(self.dist),
                                          self.records.work / "outcomes")

    def draw_the_comparison(self, played):
        with working("the comparison's picture"):
            figure = comparison_figure(self.comparison, played, self.balance, self.goal,
                                       self.max_loss)
            self.host.Trace_Plot.save_picture(figure, self.records.work / "compare")

    def close_page(self):
        if self.page:
            self.page.stop()


class Demo(_SetUp, _BeforeThePlay, _ThePlay, _AfterThePlay):
    """One run of the demo: its options, the engine, the page when there is
    one, and what the session showed."""


SCHEMA = 2  # of the --json document: raised when a field changes its meaning or one is added


def document(demo, settings, moved):
    """The session as one JSON-ready object: the options, the odds, every
    spin, the outcome and why the session stopped."""
    args, f = demo.args, demo.figures
    estimates = None if f is None else {
        "rules": SIMULATED_RULES, "sessions": f["n"], "simulated": f["simulated"],
        "interval": list(f["interval"]), "exact": f["exact"],
        "gap_to_won": estimate_gap(f, demo.odds),
        "warning": OTHER_RULES if demo.odds is None else None}
    why = demo.why
    return {
        "schema": SCHEMA,
        "options": {"casino": CASINO, "table": TABLE, "currency": CURRENCY,
                    "base_unit": demo.base_unit, "base_unit_chosen": demo.chosen,
                    "balance": demo.balance, "goal": demo.goal, "max_loss": demo.max_loss,
                    "rounds": settings[0], "betting": settings[1], "mode": settings[2],
                    "seed": args.seed, "speed": args.speed, "estimates": not args.no_estimates,
                    "sessions": demo.sessions,
                    "bankroll": None if demo.asked_bankroll is None else
                    amount(demo.asked_bankroll)},
        "odds": {"as_played": demo.odds, "fair_bound": fair_bound(demo.goal, demo.max_loss),
                 "distribution": demo.dist,
                 "in_short": None if demo.dist is None else distribution_summary(demo.dist),
                 "loss_per_100_spins": None if demo.odds is None else
                 loss_per_100_spins(demo.odds),
                 "lost_but_up": None if demo.dist is None else lost_but_up(demo.dist),
                 "double_zero": demo.double_zero,
                 "simulated_rules": estimates},
        "comparison": demo.comparison,
        "series": demo.series,
        "spins": demo.every_spin,
        "outcome": demo.outcome,
        "stopped": {"stop": why.stop or None, "why": why.why_stopped,
                    "label_why": why.why_label},
        "files": {"out": str(demo.records.out), "written": [p.name for p in moved]},
    }


def main(argv, made, ctx):
    """Plays the session and says what came of it; returns the --json
    document. made: the records and the demo, once made, for what ends it."""
    args = made["args"] = parse_args(argv)
    preload_pictures()
    records = made["records"] = Records(args.out)
    ctx.out = records.out
    set_up_the_host(args, ctx.host)
    demo = made["demo"] = Demo(args, records, ctx)
    if args.with_page:
        demo.open_page()
    try:
        settings = demo.play_session()
        demo.report(settings)
    finally:
        demo.end_the_live_odds()
        demo.close_page()
    moved = list_the_files(records)
    return document(demo, settings, moved)
