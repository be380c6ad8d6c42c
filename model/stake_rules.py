"""The stake rules in plain Python, written once for every reference model
and test helper: the live session's settlement of a spin, with both modes'
stake steps, and its "Table Limit" count; and the simulated session's
round end. Money is Python's own numbers with the interpreter's
round(x, 2), as the rules are written.
"""

AGGRESSIVE = "Agressive"  # the host's spelling; any other mode plays Normal


def settle(balance, bet_amount, reference, counter, difference_0, won, base_unit, round_length,
           mode):
    """The live session after the spin its stake (already paid) was placed
    on: (balance, bet_amount, reference, counter, difference_0), the
    difference of the round's first settlement kept in both modes."""
    counter += 1
    if won:
        balance = round(balance + 3 * round(bet_amount, 2), 2)
    difference = round(balance - reference, 2)
    if counter == 2:
        difference_0 = difference
    if mode == AGGRESSIVE:
        if difference > 0:
            counter, bet_amount, reference = 1, round(base_unit, 2), balance
        elif difference < 0 and (counter - 1) % round_length == 0:
            bet_amount = round(-difference, 2)
    elif difference >= 0:
        counter, bet_amount, reference = 1, round(base_unit, 2), balance
    else:
        if abs(difference) < abs(difference_0):
            counter, bet_amount = 1, round(-difference, 2)
        if (counter - 1) % round_length == 0:
            bet_amount = round(-difference, 2)
    return balance, bet_amount, reference, counter, difference_0


def first_table_limit_count(base_unit, table_limit, tried=600):
    """The first count whose "Table Limit" test holds, of the first `tried`;
    None for none, or where base_unit * 5**(count - 1) overflows first."""
    for counter in range(1, tried + 1):
        try:
            if 5 ** (counter - 1) * base_unit > table_limit:
                return counter
        except OverflowError:
            return None
    return None


def simulated_round_end(base_unit, balance, reference):
    """(stake, reference) after a round of the simulated session. Taken in
    cents: a reference carrying float noise must not give a shortfall stake
    of 0."""
    difference = round(balance - reference, 2)
    if difference >= 0:
        return round(base_unit, 2), balance
    return round(-difference, 2), reference
