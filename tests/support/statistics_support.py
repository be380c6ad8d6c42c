"""The statistical checks the tests of real sessions share: a chi-squared
test of observed counts against expected ones."""
import math


def chi_squared_p(statistic, dof):
    """The upper tail of the chi-squared distribution (Wilson and Hilferty's
    normal approximation, within a few percent of p for these dofs)."""
    z = ((statistic / dof) ** (1 / 3) - (1 - 2 / (9 * dof))) / math.sqrt(2 / (9 * dof))
    return 0.5 * math.erfc(z / math.sqrt(2))


def merged_bins(expected, observed):
    """Neighbouring bins merged until each expects at least 5."""
    bins, e, o = [], 0.0, 0
    for want, got in zip(expected, observed):
        e, o = e + want, o + got
        if e >= 5:
            bins.append((e, o))
            e, o = 0.0, 0
    if e or o:
        last_e, last_o = bins.pop()
        bins.append((last_e + e, last_o + o))
    return bins


def chi_squared(pairs):
    """p of the observed counts against the expected, and the bins' count."""
    bins = merged_bins(*zip(*pairs))
    statistic = sum((o - e) ** 2 / e for e, o in bins)
    return chi_squared_p(statistic, len(bins) - 1), len(bins)
