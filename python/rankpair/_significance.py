"""How sure a reversal is: exact tests and false discovery rates over every
gene pair, per group pair, as ``rankpair-kit reversals --summary``,
``--permutations`` and ``--relaxed`` print them (the same column names).
"""

from __future__ import annotations

import numbers
import warnings
from typing import Optional, Sequence

import numpy as np
import pandas as pd

from . import _core
from ._analyses import (_doc, _gene_categorical, _group_categorical, _group_pair_mask, _matrix, _store,
                        _threads_run)
from ._inputs import RankMatrix, as_rank_matrix

__all__ = ["strict_significance", "permutation_check", "relaxed_reversals", "relaxed_summary",
           "SmallGroupWarning"]


class SmallGroupWarning(UserWarning):
    """A group too small for any order to be consistent at the level asked."""


def _selection(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress):
    """The matrix and the group-pair mask: ``groups=`` on a RankMatrix picks
    group pairs (as the kit's --groups); on values it picks the groups the
    matrix is made of."""
    if isinstance(data, RankMatrix):
        m = as_rank_matrix(data, labels, groupby=groupby, genes=genes, layer=layer, use_raw=use_raw)
        mask = _group_pair_mask(m, groups)
    else:
        m = _matrix(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
        mask = []
    if len(m.groups) < 2:
        raise ValueError("the tests compare groups: give at least two")
    return m, mask


def _pair_columns(m: RankMatrix, g1: np.ndarray, g2: np.ndarray) -> dict:
    """group_1, group_2, n_1, n_2 of group pairs given by their groups."""
    sizes = m.group_sizes.astype(np.int64)
    return {"group_1": _group_categorical(m, g1), "group_2": _group_categorical(m, g2),
            "n_1": sizes[g1.astype(np.int64)], "n_2": sizes[g2.astype(np.int64)]}


@_doc
def strict_significance(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None,
                        use_raw=False, n_jobs=None, progress=False, key_added=None) -> pd.DataFrame:
    """How significant the strict reversals of each group pair are.

    A strict reversal (a gene pair in consistent order in every sample of
    both groups, the orders opposite) is the most extreme 2 x 2 table, so
    its two-sided Fisher p-value depends only on the group sizes:
    p = (1 + [n1 = n2]) / C(n1 + n2, n1).  Benjamini-Hochberg over the m
    gene pairs gives one q per group pair, q = min(1, p m / R), R the
    strict reversals at delta-delta threshold 0 (1 when R = 0).  Small
    groups never reach 0.05: 4 against 4 samples give p = 0.029, and p m / R
    stays large among millions of gene pairs.

    One row per group pair, in the order (1, 2), (1, 3), ..., with the
    columns of ``rankpair-kit reversals --summary``: group_1, group_2, n_1,
    n_2, strict_reversals, strict_p, strict_q.  ``groups=`` on a
    :class:`RankMatrix` keeps the pairs among those groups (the kit's
    ``--groups``).
    """
    m, mask = _selection(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
    cols = _threads_run(m, _core.strict_significance, n_jobs, progress, "strict reversals")
    out = pd.DataFrame({**_pair_columns(m, cols["group_1"], cols["group_2"]),
                        "strict_reversals": cols["strict_reversals"],
                        "strict_p": cols["strict_p"], "strict_q": cols["strict_q"]})
    if mask:
        out = out[np.asarray(mask, bool)].reset_index(drop=True)
    _store(data, key_added, out)
    return out


def _whole(value, name: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or not low <= value <= high:
        raise ValueError(f"{name}={value!r}: give a whole number from {low} to {high}")
    return int(value)


@_doc
def permutation_check(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None, use_raw=False,
                      permutations: int = 200, seed: int = 1, dd_threshold: float = 1.0, test: str = "weak",
                      rd_threshold: float = 0.0, n_jobs=None, progress=False,
                      key_added=None) -> pd.DataFrame:
    """A permutation check of the counted reversals that assumes nothing about
    the independence of gene pairs.

    For each group pair the labels of its two groups' samples are permuted
    ``permutations`` times and the counted reversals (the rules of
    :func:`reversals`: ``dd_threshold``, ``test``, ``rd_threshold``)
    recounted each time.  Permutation b of group pair k depends only on
    (``seed``, k, b): the same table for a seed at any ``n_jobs``.  Group
    pairs are numbered among the matrix's groups, so a matrix of other
    groups (``groups=`` on values) permutes otherwise; ``groups=`` on a
    :class:`RankMatrix` keeps the numbering, as the kit's ``--groups``.

    One row per group pair with the columns of ``rankpair-kit reversals
    --summary --permutations``: group_1, group_2, n_1, n_2,
    counted_reversals (the data as labelled), permuted_mean, permuted_p95
    (R's quantile type 7), permutation_fdr (permuted_mean /
    counted_reversals; NaN when nothing is counted).  ``attrs["counts"]``:
    every permuted count, one row per group pair, one column per
    permutation.
    """
    permutations = _whole(permutations, "permutations", 1, 2**32 - 1)
    seed = _whole(seed, "seed", 0, 2**64 - 1)
    m, mask = _selection(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
    cols = _threads_run(m, _core.permutation_check, n_jobs, progress, "permutations", mask, permutations, seed,
                        rd_threshold=rd_threshold, dd_threshold=dd_threshold, test=test)
    out = pd.DataFrame({**_pair_columns(m, cols["group_1"], cols["group_2"]),
                        "counted_reversals": cols["counted_reversals"],
                        "permuted_mean": cols["permuted_mean"], "permuted_p95": cols["permuted_p95"],
                        "permutation_fdr": cols["permutation_fdr"]})
    out.attrs["counts"] = pd.DataFrame(cols["counts"])
    _store(data, key_added, out)
    return out


def _level(value, name: str, high: float, high_open: bool, example: str) -> float:
    try:
        v = float(value)
    except (TypeError, ValueError):
        v = float("nan")
    if not (0.0 < v and (v < high if high_open else v <= high)):
        interval = f"(0, {high:g}" + (")" if high_open else "]")
        raise ValueError(f"{name}={value!r}: give a level in {interval}, such as {example}")
    return v


def _relaxed(m: RankMatrix, mask, alpha, fdr, n_jobs, progress, listed: bool):
    alpha = _level(alpha, "alpha", 0.5, True, "0.01")
    fdr = _level(fdr, "fdr", 1.0, False, "0.05")
    r = _threads_run(m, _core.relaxed, n_jobs, progress, "relaxed reversals", mask, alpha, fdr, listed)
    s = r["summary"]
    kappa = r["kappa"].astype(np.int64)
    summary = pd.DataFrame({**_pair_columns(m, s["group_1"], s["group_2"]),
                            "kappa_1": kappa[s["group_1"].astype(np.int64)],
                            "kappa_2": kappa[s["group_2"].astype(np.int64)],
                            "relaxed_reversals": s["relaxed_reversals"],
                            "relaxed_at_fdr": s["relaxed_at_fdr"],
                            "relaxed_min_q": s["relaxed_min_q"]})
    # Once per group of a pair asked for that can hold no consistent order.
    asked = set(s["group_1"].tolist()) | set(s["group_2"].tolist())
    for g in range(len(m.groups)):
        if g in asked and not r["reachable"][g]:
            warnings.warn(
                f"group {m.groups[g]!r} has {m.group_sizes[g]} samples: no order is consistent at alpha={alpha:g}"
                f" (it would take {kappa[g]}); its group pairs have no relaxed reversals",
                SmallGroupWarning, stacklevel=3)
    return r, summary


_RELAXED_DOC = """
    An order is consistent in a group of n samples when gene_a is strictly
    lower than gene_b in at least kappa of them (k), or gene_b in at least
    kappa (l), kappa the smallest count with P(Binomial(n, 1/2) >= kappa)
    <= ``alpha``; a pair reverses between two groups when consistently
    ordered one way in one and the other way in the other.  Every gene
    pair gets the two-sided Fisher p-value of [[k1, n1 - k1], [k2, n2 - k2]]
    as R's ``fisher.test`` computes it, and Benjamini-Hochberg runs over all
    gene pairs of the group pair.  A group too small for kappa (n <= 6 at
    0.01, n <= 4 at 0.05) gets a :class:`SmallGroupWarning`, once, and its
    group pairs have none.

    The summary, one row per group pair with the columns of ``rankpair-kit
    reversals --summary --relaxed``: group_1, group_2, n_1, n_2, kappa_1,
    kappa_2, relaxed_reversals (any q), relaxed_at_fdr (q <= ``fdr``),
    relaxed_min_q (1 when none reverses).  ``groups=`` on a
    :class:`RankMatrix` keeps the pairs among those groups.
"""


def _relaxed_doc(f):
    f.__doc__ = (f.__doc__ or "") + _RELAXED_DOC
    return _doc(f)


@_relaxed_doc
def relaxed_reversals(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None, use_raw=False,
                      alpha: float = 0.01, fdr: float = 0.05, n_jobs=None, progress=False,
                      key_added=None) -> pd.DataFrame:
    """The relaxed reversals at q <= ``fdr``, with their exact tests.

    In gene-pair order, within a pair by group pair, with the columns of
    ``rankpair-kit reversals --relaxed``: gene_a, gene_b, group_1,
    group_2, k_1, n_1, l_1, k_2, n_2, l_2 (k: the samples where gene_a is
    strictly lower, l: where gene_b is), mean_diff_1, mean_diff_2 (the mean
    of gene_b - gene_a in each group, float32), delta_delta, p, q.
    ``attrs["summary"]``: the per-group-pair summary of
    :func:`relaxed_summary`.  Two passes over the gene pairs; the summary
    alone takes one.
    """
    m, mask = _selection(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
    r, summary = _relaxed(m, mask, alpha, fdr, n_jobs, progress, True)
    c = r["pairs"]
    sizes = m.group_sizes.astype(np.int64)
    out = pd.DataFrame({
        "gene_a": _gene_categorical(m, c["row_a"]),
        "gene_b": _gene_categorical(m, c["row_b"]),
        "group_1": _group_categorical(m, c["group_1"]),
        "group_2": _group_categorical(m, c["group_2"]),
        "k_1": c["k_1"].astype(np.int64),
        "n_1": sizes[c["group_1"].astype(np.int64)],
        "l_1": c["l_1"].astype(np.int64),
        "k_2": c["k_2"].astype(np.int64),
        "n_2": sizes[c["group_2"].astype(np.int64)],
        "l_2": c["l_2"].astype(np.int64),
        "mean_diff_1": c["mean_diff_1"],
        "mean_diff_2": c["mean_diff_2"],
        "delta_delta": c["delta_delta"],
        "p": c["p"],
        "q": c["q"],
    })
    out.attrs["summary"] = summary
    _store(data, key_added, out)
    return out


@_relaxed_doc
def relaxed_summary(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None, use_raw=False,
                    alpha: float = 0.01, fdr: float = 0.05, n_jobs=None, progress=False,
                    key_added=None) -> pd.DataFrame:
    """Per group pair, how many gene pairs reverse under relaxed orders and
    how many of them at q <= ``fdr``, without listing them (one pass).
    """
    m, mask = _selection(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
    _, summary = _relaxed(m, mask, alpha, fdr, n_jobs, progress, False)
    _store(data, key_added, summary)
    return summary
