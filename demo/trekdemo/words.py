"""How the demo words the engine's figures: the odds block, the estimates,
the comparison's table and the summary."""
from __future__ import annotations

import story
from trekdemo.command_line import CURRENCY, WIN
from trekdemo.questions import (
    best_row, COMPARE_STATE_LIMIT, distribution_summary, fair_bound, label_ranges,
    loss_per_100_spins, lost_but_up, SIMULATED_RULES, STAKE_CHANCE)


WARN_POINTS = 2  # a simulated figure further than this from "Won" is said to mislead
OTHER_RULES = (f"warning: the session's own odds could not be solved, and these figures "
               f"describe other rules ({SIMULATED_RULES}), not the options played: they can be "
               "far from the session's chance of Won")


def estimate_lines(f, base_unit, options, odds):
    low, high = f["interval"]
    lines = [
        f"Chance to reach the goal with base unit {base_unit}, under the simulated rules "
        f"({SIMULATED_RULES}), not the options played ({options}):",
        f"  simulated rules, {f['n']:,} simulated sessions:  {f['simulated']:.2f}% "
        f"(95% interval {low:.2f}% to {high:.2f}%)",
        f"  simulated rules, exact probability:         " +
        (f"{f['exact']:.2f}%" if f["exact"] is not None else "none, too many states"),
    ]
    if odds is None:  # no figure of the session's own is left beside them
        lines.append(f"  {OTHER_RULES}")
    gap = estimate_gap(f, odds)
    if gap is not None and abs(gap) > WARN_POINTS:
        figure = f["exact"] if f["exact"] is not None else f["simulated"]
        lines.append(f"  warning: the simulated rules reach the goal {abs(gap):.2f} points "
                     f"{'more' if gap > 0 else 'less'} often than the session as played "
                     f"({figure:.2f}% against Won {odds['Won']:.2f}%): they stake "
                     f"{SIMULATED_RULES}, not the options played, so the session's own "
                     "chances are the ones above")
    return lines


def estimate_gap(f, odds):
    """The simulated rules' chance of the goal less the session's chance of
    "Won", in points (the exact figure when there is one); None without odds."""
    if odds is None:
        return None
    return (f["exact"] if f["exact"] is not None else f["simulated"]) - odds["Won"]


LABELS = ("Won", "Lost", "Table Limit", "Tied")
ODDS_TOO_MANY_STATES = "too many states for the session's exact odds: none shown"


def chances_text(odds):
    return ", ".join(f"{label} {odds[label]:.2f}%" for label in LABELS)


def averages_text(odds):
    return (f"{odds['spins']:.1f} spins, net {odds['net']:+.2f} {CURRENCY}, staked "
            f"{odds['staked']:.2f} {CURRENCY}")


def label_meanings(goal, max_loss):
    """What each label means in money, as a player reads it."""
    return {"Won": f"you end at the goal, {goal} {CURRENCY} up or more",
            # Up money only when that stake was more than the whole loss limit.
            "Lost": f"too little is left above the floor for the next stake: you end down, or "
                    f"still up when that stake was more than the loss limit {max_loss} "
                    f"{CURRENCY}",
            "Table Limit": "the stakes grew past the table's limit: you end where the last "
                           "stake left you",
            "Tied": "you stop short of the goal, and no loss is counted"}


def down_or_up(net):
    return f"{abs(net):.2f} {CURRENCY} {'down' if net < 0 else 'up'}"


DIST_TOO_MANY_STATES = ("too many states for the session's distributions: no money ranges, "
                        "lengths or stakes shown")


def range_words(low, high, most):
    """A range of nets as a player reads it: "20 to 49 EUR up, most often 20"."""
    words = _range_words(story.money(low), story.money(high))
    if low == high:
        return words
    most = story.money(most)
    return f"{words}, most often {abs(most)}" + ("" if (most < 0) == (low < 0) == (high < 0)
                                                 else f" {'down' if most < 0 else 'up'}")


def _range_words(low, high):
    if low == high == 0:
        return "you end even"
    if low >= 0:
        return f"you end {low} EUR up" if low == high else f"you end {low} to {high} EUR up"
    if high <= 0:
        if low == high:
            return f"you end {-low} EUR down"
        return f"you end {-high} to {-low} EUR down"
    return f"you end between {-low} EUR down and {high} EUR up"


def lost_but_up_words(up):
    return (f"; of which {up['share_of_lost']:.2f}% still end up money, up to "
            f"{story.money(up['most'])} {CURRENCY} up ({up['share_of_all']:.2f}% of all "
            "sessions)")


def double_zero_line(odds):
    if odds is None:
        return "  two zeros:  too many states for the same session on a double-zero wheel"
    return (f"  two zeros:  the same session on a double-zero wheel (a dozen wins 12 spins in "
            f"38): Won {odds['Won']:.2f}%, Lost {odds['Lost']:.2f}%, you end "
            f"{down_or_up(odds['net'])} on average and lose {loss_per_100_spins(odds):.2f} "
            f"{CURRENCY} per 100 spins")


def odds_lines(odds, base_unit, options, goal, max_loss, dist=None, double_zero=None):
    """The session as played: each label's chance and what it means in
    money, what it costs and the house's edge, the same on a double-zero
    wheel, how long it lasts and the stake to be ready for; the first
    figures a player reads."""
    head = (f"The session as played with base unit {base_unit} ({options}, at this table), "
            "exact:")
    if odds is None:
        return [head, f"  {ODDS_TOO_MANY_STATES}"]
    meanings = label_meanings(goal, max_loss)
    ranges = label_ranges(dist) if dist else {}
    up = lost_but_up(dist) if dist else None
    lines = [head] + [f"  {label:12s}{odds[label]:6.2f}%: "
                      f"{range_words(*ranges[label]) if label in ranges else meanings[label]}"
                      + (lost_but_up_words(up) if label == "Lost" and up else "")
                      for label in LABELS]
    lines += [
        f"  the cost:   on average you stake {odds['staked']:.2f} {CURRENCY} in all and end "
        f"{down_or_up(odds['net'])}, after {odds['spins']:.1f} spins",
        f"  the rate:   on average you lose {loss_per_100_spins(odds):.2f} {CURRENCY} per 100 "
        "spins played",
        f"  the edge:   on a single-zero wheel the expected net is -1/37 of what is staked, "
        f"and no strategy reaches the goal more often than the fair bound max_loss / "
        f"(max_loss + goal) = {fair_bound(goal, max_loss):.2f}%",
        double_zero_line(double_zero),
    ]
    if dist is None:
        return lines + [f"  {DIST_TOO_MANY_STATES}"]
    d = distribution_summary(dist)
    return lines + [
        f"  how long:   half the sessions end within {plural(d['median_spins'], 'spin')}, 90% "
        f"within {d['spins_90']}, 99% within {d['spins_99']}",
        f"  the stake:  be ready to place a single stake of {story.money(d['stake_5_percent'])} "
        f"{CURRENCY}: the session's largest stake is that or more with a chance of "
        f"{STAKE_CHANCE}% or more",
    ]


def summary(record, spins_played, base_unit, balance, goal, max_loss, options, speed, why):
    """The session in a few lines: what was asked, what was played, what came
    of it and why. The record's values are the engine's, as the host saved them."""
    return [
        f"  base unit:         {base_unit} {CURRENCY}, the stake the table plays at the "
        "start of every round",
        f"  starting balance:  {balance} {CURRENCY}",
        f"  goal:              {goal} {CURRENCY} of profit: the session stops at a balance "
        f"of {round(balance + goal, 2)} or more",
        f"  loss limit:        {max_loss} {CURRENCY}: no stake may take the balance below "
        f"{round(balance - max_loss, 2)}",
        f"  options:           {options}",
        f"  spins:             {spins_played}",
        f"  stopped:           {why.why_stopped}",
        f"  outcome:           {record[7]}, final balance {record[6]} {CURRENCY}: "
        f"{why.why_label}",
        f"  duration:          {record[8]} on the host's clock: its pace over "
        f"{plural(spins_played, 'spin')}, the same at any --speed ({speed:g} here)",
    ]


def simulated_rules_line(f, odds):
    """The simulated rules' figures in the summary, named for the rules they
    describe: not a chance of the session played."""
    low, high = f["interval"]
    exact = f"exact {f['exact']:.2f}%" if f["exact"] is not None else "no exact figure"
    return (f"  simulated rules:   goal reached in {f['simulated']:.2f}% of {f['n']:,} simulated "
            f"sessions ({low:.2f}% to {high:.2f}%), {exact}, fair-game bound "
            f"{f['bound']:.2f}%, all for {SIMULATED_RULES}, not the options played" +
            ("; the session's own odds could not be solved" if odds is None else ""))


def played_odds_lines(odds):
    if odds is None:
        return [f"  odds as played:    {ODDS_TOO_MANY_STATES}"]
    return [f"  odds as played:    {chances_text(odds)}, exact, for these options at this table",
            f"  on average:        {averages_text(odds)}, for the session as played"]


# The comparison's stake column and what its "-" means, on the command line and the page.
COMPARE_STAKE_HEADING = f"stake to be ready for ({100 - STAKE_CHANCE} %)"
COMPARE_DASH_NOTE = ('"-": the row\'s distributions are over the comparison\'s state limit '
                     f"({COMPARE_STATE_LIMIT:,} states), so its median spins and stake are not "
                     "solved; its chances are exact all the same")


def _or_dash(value, shown=str):
    return "-" if value is None else str(shown(value))


def compare_lines(rows, played, balance, goal, max_loss, betting):
    """The table of every option, the best and the played row marked."""
    best = best_row(rows)
    lines = [compare_heading(balance, goal, max_loss, betting),
             f"  {'base unit':>9s}  {'rounds':>6s}  {'mode':9s}  {'Won':>7s}  {'Lost':>7s}  "
             f"{'Table Limit':>11s}  {'average net':>14s}  {'median spins':>12s}  "
             f"{'stake to be ready for':>21s}"]
    for row in rows:
        key = (row["base_unit"], row["rounds"], row["mode"])
        marks = [word for word, on in ((BEST_OF_THE_TABLE, row is best),
                                       ("played", key == played)) if on]
        head = f"  {row['base_unit']!s:>9s}  {row['rounds']:6d}  {row['mode']:9s}  "
        if "problem" in row:
            figures = f"{row['problem']}"
        else:
            figures = (f"{row['Won']:6.2f}%  {row['Lost']:6.2f}%  {row['Table Limit']:10.2f}%  "
                       f"{row['net']:+10.2f} {CURRENCY}  {_or_dash(row.get('median_spins')):>12s}  "
                       f"{_or_dash(row.get('stake_5_percent'), story.money):>21s}")
        lines.append((head + figures + ("  <- " + ", ".join(marks) if marks else "")).rstrip())
    lines += [f"  {line}" for line in compare_footnote()]
    warning = compare_warning(best, goal, max_loss)
    return lines + ([f"  {warning}"] if warning else [])


BEST_OF_THE_TABLE = "best across rounds and modes"


def compare_footnote():
    """What the table's words and its "-" mean, under its rows."""
    return (f"stake to be ready for: the session's largest stake is that or more with a "
            f"chance of {STAKE_CHANCE}% or more;",
            f"{COMPARE_DASH_NOTE};",
            f"{BEST_OF_THE_TABLE}: the row with the best chance of Won in the whole table "
            "(--base-unit best chooses among the base units only, for the rounds and mode "
            "chosen)")


def compare_heading(balance, goal, max_loss, betting):
    follows = "following the winning dozen" if betting == WIN else \
        "following the second to last winning dozen"
    return (f"Every option at this table for balance {balance}, goal {goal}, loss limit "
            f"{max_loss} {CURRENCY}, {follows} (the betting option does not change the "
            "chances), exact:")


def compare_warning(best, goal, max_loss):
    """The words when even the best row is below half the fair bound, else None."""
    bound = fair_bound(goal, max_loss)
    if best is None or best["Won"] >= bound / 2:
        return None
    return (f"the best chance of Won here, {best['Won']:.2f}%, is below half the fair "
            f"bound {bound:.2f}%: no option at this table plays these amounts well")


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"
