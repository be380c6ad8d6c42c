"""The live session's money and stakes, written plainly from the rules: the
oracle the engine's session is held to. The stake rules are
stake_rules.py's."""
import stake_rules

WIN = "Follow the winning dozen"


def _dozen(n):
    return (n - 1) // 12 + 1 if 1 <= n <= 36 else None


def model(passes, history, base_unit, initial_balance, goal, max_loss, length, option, mode,
          limits):
    """The session's money and stakes, written plainly from the rules."""
    balance = ref = initial_balance
    bet = round(base_unit, 2)
    counter, diff0, bet_dozen = 1, None, "unset"
    hist, stakes = list(history), []

    def goes_on():
        return (balance >= initial_balance - max_loss + bet and balance < initial_balance + goal
                and round(bet, 2) <= limits[5])

    for stake, result in passes:
        if not goes_on():
            return stakes, balance
        if stake:
            first = 1 if option == WIN else 2
            pick = hist[-first] if hist[-first] != 0 else (
                hist[-first - 1] if hist[-first - 1] != 0 else hist[-first - 2])
            bet_dozen = _dozen(pick)
            stakes.append(round(bet, 2))
            balance = round(balance - bet, 2)
        if result is not None:
            hist.append(result)
            if bet_dozen == "unset":
                continue
            won = bet_dozen is not None and _dozen(result) == bet_dozen
            balance, bet, ref, counter, diff0 = stake_rules.settle(
                balance, bet, ref, counter, diff0, won, base_unit, length, mode)
    return stakes, (None if goes_on() else balance)
