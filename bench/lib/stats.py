"""Medians and paired ratios: on a shared machine absolute figures drift, so
programs are compared round by round, each round's ratio taken on its own."""
import math
import statistics


def spread(values, fmt="%.0f"):
    """median [min-max], or "-" when there is nothing."""
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values),
                                                   max(values))


def paired_ratios(rows, a, b, key, pair_on="round"):
    """a's figure over b's, for every round (or minute) in which both have one."""
    by_round = {}
    for r in rows:
        if r.get(key) is not None:
            by_round.setdefault(r[pair_on], {})[r["program"]] = r[key]
    return [v[a] / v[b] for v in by_round.values() if a in v and b in v and v[b]]


def paired_differences(rows, a, b, key, pair_on="round"):
    """a's figure minus b's, for every round in which both have one."""
    by_round = {}
    for r in rows:
        if r.get(key) is not None:
            by_round.setdefault(r[pair_on], {})[r["program"]] = r[key]
    return [v[a] - v[b] for v in by_round.values() if a in v and b in v]


def median(values):
    return statistics.median(values) if values else None


def median_interval(values, confidence=0.95):
    """The distribution-free interval around the median of `values`: the
    k-th smallest and k-th largest, k the largest rank at which the chance
    that the true median lies outside stays within 1 - confidence (binomial,
    p = 1/2). None below six values, where no such pair reaches 95 %."""
    values = sorted(v for v in values if v is not None)
    n = len(values)
    outside = (1.0 - confidence) / 2.0
    k, below = 0, 0.0
    # below: the chance that fewer than k+1 of n values fall under the median
    while k < n // 2:
        below += math.comb(n, k) / 2.0 ** n
        if below > outside:
            break
        k += 1
    if k == 0:
        return None
    return values[k - 1], values[n - k]
