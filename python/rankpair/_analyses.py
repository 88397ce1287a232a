"""The analyses, with results as pandas DataFrames.

Each takes what :func:`rankpair.rank` takes (or a :class:`RankMatrix`),
runs the engine on every core with the GIL released, and names the result
as ``rankpair-kit`` does: the same column names, genes and groups as
categoricals.  With AnnData, ``key_added`` stores the result in
``adata.uns[key_added]``.
"""

from __future__ import annotations

from typing import Any, Optional, Sequence

import numpy as np
import pandas as pd

from . import _core
from ._inputs import RankMatrix, _is_anndata, as_rank_matrix, run_args
from ._progress import progress_bar

__all__ = ["fixed_pairs", "md", "reversals", "participation", "portrait"]

_INPUT_DOC = """
    data, labels, groupby, groups, genes, layer, use_raw
        The values and their groups, as :func:`rankpair.rank` takes them,
        or a :class:`RankMatrix` (``groups`` then picks groups of it).
    n_jobs
        Threads: None or -1 for every processor; the results are the same
        for any number.
    progress
        True shows a progress bar; a function receives the share done.
    key_added
        With AnnData, also store the result in ``adata.uns[key_added]``.
"""


def _doc(f):
    f.__doc__ = (f.__doc__ or "") + _INPUT_DOC
    return f


def _matrix(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress) -> RankMatrix:
    return as_rank_matrix(data, labels, groupby=groupby, groups=groups, genes=genes, layer=layer,
                          use_raw=use_raw, n_jobs=n_jobs, progress=progress)


def _store(data: Any, key_added: Optional[str], result: Any) -> None:
    if key_added is None:
        return
    if not _is_anndata(data):
        raise ValueError("key_added= stores the result in an AnnData object's uns; the data is not one")
    data.uns[key_added] = result


def _group_categorical(m: RankMatrix, codes: np.ndarray) -> pd.Categorical:
    return pd.Categorical.from_codes(codes.astype(np.int64), categories=m.groups)


def _gene_categorical(m: RankMatrix, rows: np.ndarray) -> pd.Categorical:
    return pd.Categorical.from_codes(rows.astype(np.int64), categories=m.genes)


def _threads_run(m: RankMatrix, call, n_jobs, progress, desc: str, *extra, **rules):
    with progress_bar(progress, desc) as bar:
        return call(m.ranks, m.group_sizes.tolist(), run_args(n_jobs, bar, **rules), *extra)


@_doc
def fixed_pairs(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None, use_raw=False,
                rd_threshold: float = 0.0, n_jobs=None, progress=False, key_added=None) -> pd.DataFrame:
    """Per group, the gene pairs in consistent order (one gene strictly below
    the other in every sample) whose mean difference exceeds ``rd_threshold``.

    Columns: group, size, fixed_pairs, fraction (of all gene pairs).
    """
    m = _matrix(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
    counts = _threads_run(m, _core.fixed_pairs, n_jobs, progress, "fixed pairs", rd_threshold=rd_threshold)
    pairs = len(m.genes) * (len(m.genes) - 1) // 2
    out = pd.DataFrame({
        "group": pd.Categorical(m.groups, categories=m.groups),
        "size": m.group_sizes.astype(np.int64),
        "fixed_pairs": counts,
        "fraction": counts / pairs if pairs else np.full(len(counts), np.nan),
    })
    _store(data, key_added, out)
    return out


@_doc
def md(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None, use_raw=False,
       rd_threshold: float = 0.0, n_jobs=None, progress=False, key_added=None) -> pd.DataFrame:
    """The marginalised delta: per group, how many gene pairs fall in each of
    the five bins (0 and 1: gene_b below gene_a, more and less strongly; 2:
    in no consistent order or within ``rd_threshold``; 3 and 4: above).

    Columns: group, size, bin_0 ... bin_4.  ``attrs["uninformative"]``:
    the pairs in bin 2 in every group.
    """
    m = _matrix(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
    bins, uninformative = _threads_run(m, _core.md, n_jobs, progress, "md", rd_threshold=rd_threshold)
    out = pd.DataFrame({"group": pd.Categorical(m.groups, categories=m.groups),
                        "size": m.group_sizes.astype(np.int64)})
    for b in range(5):
        out[f"bin_{b}"] = bins[:, b]
    out.attrs["uninformative"] = int(uninformative)
    _store(data, key_added, out)
    return out


def _group_pair_mask(m: RankMatrix, groups: Optional[Sequence]) -> list:
    """1 for each group pair (in index order) among ``groups``; [] for all."""
    if groups is None:
        return []
    names = [groups] if isinstance(groups, str) else list(groups)
    known = list(m.groups)
    for g in names:
        if g not in known:
            raise ValueError(f"there is no group {g!r}; the groups are " + ", ".join(map(str, known)))
    if len(set(names)) < 2:
        raise ValueError("groups= must name at least two different groups (a group pair)")
    pick = [g in names for g in known]
    G = len(known)
    return [int(pick[a] and pick[b]) for a in range(G) for b in range(a + 1, G)]


@_doc
def reversals(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None, use_raw=False,
              dd_threshold: float = 1.0, test: str = "weak", rd_threshold: float = 0.0,
              top: Optional[int] = None, n_jobs=None, progress=False, key_added=None) -> pd.DataFrame:
    """Every counted reversal: a gene pair in consistent order in two groups,
    the orders opposite, and the delta-delta test passed (``test="weak"``:
    \\|delta_delta\\| > ``dd_threshold``; ``"strong"``: also both mean
    differences beyond ``rd_threshold``).

    In gene-pair order, or with ``top=N`` the N strongest of each group
    pair (larger \\|delta_delta\\| first, ties by gene-pair order), group
    pair by group pair.  Columns as ``rankpair-kit reversals``: gene_a,
    gene_b, group_1, group_2, mean_diff_1, mean_diff_2 (the mean of
    gene_b - gene_a in each group), delta_delta (mean_diff_2 -
    mean_diff_1), as float32.
    """
    if top is not None and (int(top) != top or top < 1):
        raise ValueError(f"top={top!r}: give a positive number of reversals per group pair")
    if isinstance(data, RankMatrix):
        m = as_rank_matrix(data, labels, groupby=groupby, genes=genes, layer=layer, use_raw=use_raw)
        mask = _group_pair_mask(m, groups)
    else:
        m = _matrix(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
        if len(m.groups) < 2:
            raise ValueError("reversals need at least two groups")
        mask = []
    cols = _threads_run(m, _core.reversals, n_jobs, progress, "reversals", mask, int(top or 0),
                        rd_threshold=rd_threshold, dd_threshold=dd_threshold, test=test)
    out = pd.DataFrame({
        "gene_a": _gene_categorical(m, cols["row_a"]),
        "gene_b": _gene_categorical(m, cols["row_b"]),
        "group_1": _group_categorical(m, cols["group_1"]),
        "group_2": _group_categorical(m, cols["group_2"]),
        "mean_diff_1": cols["mean_diff_1"],
        "mean_diff_2": cols["mean_diff_2"],
        "delta_delta": cols["delta_delta"],
    })
    _store(data, key_added, out)
    return out


@_doc
def participation(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None, use_raw=False,
                  dd_threshold: float = 1.0, test: str = "weak", rd_threshold: float = 0.0,
                  n_jobs=None, progress=False, key_added=None) -> pd.DataFrame:
    """Gene participation ("mdd"): for each gene and group pair where the gene
    reverses with some partner, how many partners it reverses with, the
    strongest delta-delta among them (signed, of this gene minus the partner)
    and that partner (the first in gene order among equals).

    Columns as ``rankpair-kit names`` gives "mdd": gene, group_1, group_2,
    partners, strongest_dd, partner; only rows with partners > 0, by gene
    then group pair.
    """
    m = _matrix(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
    cols = _threads_run(m, _core.participation, n_jobs, progress, "participation",
                        rd_threshold=rd_threshold, dd_threshold=dd_threshold, test=test)
    out = pd.DataFrame({
        "gene": _gene_categorical(m, cols["gene"]),
        "group_1": _group_categorical(m, cols["group_1"]),
        "group_2": _group_categorical(m, cols["group_2"]),
        "partners": cols["partners"],
        "strongest_dd": cols["strongest_dd"],
        "partner": _gene_categorical(m, cols["partner"]),
    })
    _store(data, key_added, out)
    return out


@_doc
def portrait(data, labels=None, gene_a=None, gene_b=None, *, groupby=None, groups=None, genes=None, layer=None,
             use_raw=False, dd_threshold: float = 1.0, test: str = "weak", rd_threshold: float = 0.0,
             n_jobs=None, progress=False, key_added=None) -> pd.DataFrame:
    """The portrait of two genes ("dd(a,b)"): a group x group DataFrame whose
    cell (group_1 row, group_2 column), above the diagonal, holds the
    delta-delta of the pair (the mean of gene_b - gene_a over group_2 minus
    that over group_1) where the pair reverses between the two groups and
    the test passes; every other cell is 0.  ``attrs["counted"]``: the
    group x group booleans of the cells that hold a reversal.

    With AnnData or a RankMatrix, the genes follow the data:
    ``portrait(adata, "A", "B", groupby="cell_type")``.
    """
    if (isinstance(data, RankMatrix) or _is_anndata(data)) and gene_b is None:
        labels, gene_a, gene_b = None, labels, gene_a   # portrait(adata, "A", "B", groupby=...)
    if gene_a is None or gene_b is None:
        raise ValueError("name the two genes: gene_a= and gene_b=")
    m = _matrix(data, labels, groupby, groups, genes, layer, use_raw, n_jobs, progress)
    a, b = m.gene_row(gene_a), m.gene_row(gene_b)
    if a == b:
        raise ValueError(f"give two different genes ({gene_a!r} twice)")
    dd, counted = _threads_run(m, _core.portrait, n_jobs, progress, "portrait", a, b,
                               rd_threshold=rd_threshold, dd_threshold=dd_threshold, test=test)
    index = pd.Index(m.groups, name="group")
    out = pd.DataFrame(dd, index=index, columns=pd.Index(m.groups))
    out.attrs["counted"] = pd.DataFrame(counted, index=index, columns=pd.Index(m.groups))
    out.attrs["genes"] = (gene_a, gene_b)
    _store(data, key_added, out)
    return out
