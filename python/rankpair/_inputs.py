"""From the user's objects to the engine's rank matrix.

An AnnData object (observations x genes), a genes x samples DataFrame with
one label per column, or a numpy array (genes x samples) or scipy sparse
matrix with labels: the values are ranked within each sample, the columns
ordered by group, and the result kept as a :class:`RankMatrix`.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Optional, Sequence

import numpy as np
import pandas as pd

from . import _core
from ._progress import progress_bar

__all__ = ["RankMatrix", "rank", "as_rank_matrix"]


@dataclass(frozen=True, eq=False)
class RankMatrix:
    """Ranks scaled into (0, 1], genes x samples, columns grouped.

    ``ranks`` is a C-contiguous float32 array: row ``i`` is gene
    ``genes[i]``; the first ``group_sizes[0]`` columns are the samples of
    ``groups[0]``, the next ones those of ``groups[1]``, and so on, in the
    order ``samples`` lists them.  Every analysis reads ``ranks`` in place.
    """

    ranks: np.ndarray
    genes: pd.Index
    samples: pd.Index
    groups: pd.Index
    group_sizes: np.ndarray

    @property
    def labels(self) -> pd.Categorical:
        """The group of every column, in column order."""
        codes = np.repeat(np.arange(len(self.groups)), self.group_sizes)
        return pd.Categorical.from_codes(codes, categories=self.groups)

    @property
    def shape(self) -> tuple:
        return self.ranks.shape

    def __repr__(self) -> str:
        parts = ", ".join(f"{g} {n}" for g, n in zip(self.groups, self.group_sizes))
        return f"RankMatrix({self.ranks.shape[0]} genes x {self.ranks.shape[1]} samples; {parts})"

    def gene_row(self, gene: Any) -> int:
        """The row of a gene by name; ValueError when there is none."""
        try:
            row = self.genes.get_loc(gene)
        except KeyError:
            raise ValueError(f"there is no gene {gene!r} among the {len(self.genes)} genes") from None
        return int(row)

    @classmethod
    def from_ranks(
        cls,
        ranks: Any,
        labels: Optional[Sequence] = None,
        *,
        group_sizes: Optional[Sequence[int]] = None,
        groups: Optional[Sequence] = None,
        genes: Optional[Sequence] = None,
        samples: Optional[Sequence] = None,
    ) -> "RankMatrix":
        """A matrix of ranks already scaled into (0, 1], genes x samples.

        Give either ``labels`` (one group per column; ``groups`` then picks
        and orders the groups) or ``group_sizes`` (the columns already
        grouped; ``groups`` names them).  A float32 C-contiguous array whose
        columns are already in group order is used in place, without a
        copy; anything else (another dtype, another memory order, columns
        to reorder or leave out) is copied once into that form.
        """
        frame = ranks if isinstance(ranks, pd.DataFrame) else None
        if frame is not None:
            genes = frame.index if genes is None else genes
            samples = frame.columns if samples is None else samples
            ranks = frame.to_numpy()
        ranks = np.asarray(ranks)
        if ranks.ndim != 2:
            raise ValueError(f"the ranks must be a 2-D genes x samples array, not {ranks.ndim}-D")
        n_genes, n_samples = ranks.shape
        gene_index = _gene_index(genes, n_genes)
        sample_index = _sample_index(samples, n_samples)
        if group_sizes is not None:
            if labels is not None:
                raise ValueError("give labels or group_sizes, not both")
            sizes = np.asarray(group_sizes, dtype=np.int64)
            if sizes.ndim != 1 or sizes.sum() != n_samples or (sizes < 0).any():
                raise ValueError(
                    f"group_sizes {list(sizes)} do not add up to the {n_samples} columns"
                )
            names = pd.Index([str(g + 1) for g in range(len(sizes))] if groups is None else list(groups))
            if len(names) != len(sizes):
                raise ValueError(f"{len(names)} group names for {len(sizes)} group sizes")
            for name, n in zip(names, sizes):
                _check_size(name, n)
            columns = None
        else:
            if labels is None:
                raise ValueError("give the group of every column (labels) or group_sizes")
            columns, names, sizes = _grouping(labels, n_samples, groups, sample_index)
        if columns is not None and np.array_equal(columns, np.arange(n_samples)):
            columns = None
        if columns is not None:
            ranks = ranks[:, columns]
            sample_index = sample_index[columns]
        ranks = np.ascontiguousarray(ranks, dtype=np.float32)
        _check_ranks(ranks, sizes, gene_index, sample_index)
        return cls(ranks, gene_index, sample_index, pd.Index(names), sizes.astype(np.uint32))


def _gene_index(genes: Optional[Sequence], n: int) -> pd.Index:
    if genes is None:
        return pd.Index([str(i + 1) for i in range(n)])
    index = pd.Index(genes)
    if len(index) != n:
        raise ValueError(f"{len(index)} gene names for {n} genes")
    if not index.is_unique:
        dup = index[index.duplicated()][0]
        raise ValueError(
            f"the gene names are not unique: {dup!r} occurs more than once"
            " (AnnData: adata.var_names_make_unique())"
        )
    return index


def _sample_index(samples: Optional[Sequence], n: int) -> pd.Index:
    if samples is None:
        return pd.Index([str(i + 1) for i in range(n)])
    index = pd.Index(samples)
    if len(index) != n:
        raise ValueError(f"{len(index)} sample names for {n} samples")
    return index


def _check_size(group: Any, n: int) -> None:
    if n < 2:
        raise ValueError(
            f"group {group!r} has {n} sample{'s' if n != 1 else ''}; every group needs at least two"
        )


def _grouping(labels: Sequence, n_samples: int, groups: Optional[Sequence], samples: pd.Index):
    """The columns in group order, the group names and their sizes.

    Groups are those ``groups`` names, in its order; otherwise the
    categories of categorical labels that occur, in their order, or every
    label in order of first appearance.  Within a group the columns keep
    their order.
    """
    if isinstance(labels, (pd.Series, pd.Index)):
        labels = labels.array
    categorical = isinstance(labels, pd.Categorical)
    values = np.asarray(labels, dtype=object)
    if values.ndim != 1 or len(values) != n_samples:
        raise ValueError(f"{len(values)} labels for {n_samples} samples: give one label per sample")
    missing = pd.isna(values)
    present = list(pd.unique(values[~missing]))
    if categorical:
        known = list(labels.categories)
        present = [c for c in known if c in set(present)]
    else:
        known = present
    if groups is None:
        if missing.any():
            raise ValueError(
                f"sample {samples[int(np.argmax(missing))]!r} has no label;"
                " give groups= to leave such samples out"
            )
        names = present
    else:
        names = [groups] if isinstance(groups, str) else list(groups)
        for g in names:
            if g not in known:
                raise ValueError(f"there is no group {g!r}; the groups are " + ", ".join(map(str, known)))
        if len(set(names)) != len(names):
            raise ValueError("groups= names a group more than once")
    columns, sizes = [], []
    for g in names:
        idx = np.flatnonzero(values == g)
        _check_size(g, len(idx))
        columns.append(idx)
        sizes.append(len(idx))
    if not columns:
        raise ValueError("there are no groups to analyse")
    return np.concatenate(columns), names, np.asarray(sizes, np.int64)


def _check_ranks(ranks: np.ndarray, sizes: np.ndarray, genes: pd.Index, samples: pd.Index) -> None:
    """Every rank in (0, 1]; the first that is not, by gene and sample."""
    why = _core.validate(ranks, sizes.astype(np.uint32).tolist())
    if why is None:
        return
    bad = ~((ranks > 0) & (ranks <= 1))
    if not bad.any():
        raise ValueError(why)
    i, j = np.unravel_index(np.argmax(bad), bad.shape)
    raise ValueError(
        f"the rank of gene {genes[i]!r} in sample {samples[j]!r} is {ranks[i, j]!r}:"
        " ranks must lie in (0, 1] (rank / number of genes)"
    )


def _threads(n_jobs: Optional[int]) -> int:
    if n_jobs is None or n_jobs == -1 or n_jobs == 0:
        return 0
    if n_jobs < 0:
        raise ValueError(f"n_jobs={n_jobs}: give a positive number of threads, or None or -1 for all")
    return int(n_jobs)


def run_args(n_jobs=None, progress=None, *, rd_threshold=0.0, dd_threshold=1.0, test="weak"):
    """The engine's options for one call; ``progress`` a callable or None."""
    a = _core.RunArgs()
    a.threads = _threads(n_jobs)
    a.rd_threshold = float(rd_threshold)
    a.dd_threshold = float(dd_threshold)
    if test not in ("weak", "strong"):
        raise ValueError(f"test={test!r}: the delta-delta test is 'weak' or 'strong'")
    a.strong = test == "strong"
    if progress is not None:
        a.progress = progress
    return a


def _is_anndata(x: Any) -> bool:
    return type(x).__name__ == "AnnData" and hasattr(x, "obs") and hasattr(x, "var_names")


def _is_sparse(x: Any) -> bool:
    try:
        import scipy.sparse as sp
    except ImportError:
        return False
    return sp.issparse(x)


def _dense_values(x: Any) -> np.ndarray:
    """The values as float32 or float64, in place where they already are."""
    x = np.asarray(x)
    if x.dtype not in (np.float32, np.float64):
        x = x.astype(np.float64)
    if any(s < 0 or s % x.itemsize for s in x.strides):
        x = np.ascontiguousarray(x)
    return x


def _csr_parts(x: Any, by_sample: str):
    """indptr, indices, data of the matrix compressed by sample.

    ``by_sample`` is the format that compresses by sample ("csr" for an
    observations x genes matrix, "csc" for genes x samples); any other
    format is converted (a copy), and so is a matrix holding an entry
    twice (scipy adds them up).
    """
    if x.format != by_sample:
        x = x.asformat(by_sample)
    if not x.has_canonical_format:
        # scipy adds up the entries a matrix holds twice: so do we, on a copy.
        x = x.copy()
        x.sum_duplicates()
    indptr = x.indptr if x.indptr.dtype in (np.int32, np.int64) else x.indptr.astype(np.int64)
    indices = x.indices
    if indices.dtype != np.int32:
        indices = indices.astype(np.int32)
    data = x.data if x.data.dtype in (np.float32, np.float64) else x.data.astype(np.float64)
    return (np.ascontiguousarray(indptr), np.ascontiguousarray(indices), np.ascontiguousarray(data))


def _aligned(labels, samples, sample_index: pd.Index):
    """Labels in a Series indexed by sample names, put in column order;
    any other sequence is taken in column order as it is."""
    if (isinstance(labels, pd.Series) and samples is not None and labels.index.is_unique
            and sample_index.isin(labels.index).all()):
        return labels.reindex(sample_index)
    return labels


def _rank_values(values, genes_axis, genes, samples, labels, groups, n_jobs, progress) -> RankMatrix:
    """Ranks expression values (genes along ``genes_axis``) into a RankMatrix."""
    n_genes = values.shape[genes_axis]
    n_samples = values.shape[1 - genes_axis]
    gene_index = _gene_index(genes, n_genes)
    sample_index = _sample_index(samples, n_samples)
    labels = _aligned(labels, samples, sample_index)
    columns, names, sizes = _grouping(labels, n_samples, groups, sample_index)
    order = columns.astype(np.uint32)
    # For the messages: names where the user gave them, numbers otherwise.
    gene_names = [] if genes is None else [str(g) for g in gene_index]
    sample_names = [] if samples is None else [str(s) for s in sample_index]
    with progress_bar(progress, "ranking") as bar:
        args = run_args(n_jobs, bar)
        if _is_sparse(values):
            indptr, indices, data = _csr_parts(values, "csr" if genes_axis == 1 else "csc")
            ranks = _core.rank_sparse(n_genes, n_samples, indptr, indices, data, order, args, gene_names,
                                      sample_names)
        else:
            ranks = _core.rank_dense(_dense_values(values), genes_axis, order, args, gene_names, sample_names)
    return RankMatrix(ranks, gene_index, sample_index[columns], pd.Index(names), sizes.astype(np.uint32))


def rank(
    data: Any,
    labels: Optional[Sequence] = None,
    *,
    groupby: Optional[str] = None,
    groups: Optional[Sequence] = None,
    genes: Optional[Sequence] = None,
    layer: Optional[str] = None,
    use_raw: bool = False,
    n_jobs: Optional[int] = None,
    progress: Any = False,
) -> RankMatrix:
    """Ranks expression values within each sample into a :class:`RankMatrix`.

    ``data`` is an AnnData object (observations x genes; ``X``, or
    ``layers[layer]``, or ``raw.X`` with ``use_raw=True``; dense or sparse)
    with ``groupby`` naming the ``obs`` column of groups; a genes x samples
    DataFrame with ``labels``, one per column (a Series indexed by the
    sample names is matched to the columns by name); or a genes x samples numpy
    array or scipy sparse matrix with ``labels`` and optional ``genes``.
    ``groups`` picks groups and their order; by default every group, in
    the order of a categorical's categories or of first appearance.

    Ranks are those of ``rankpair-kit prep`` (1 = the lowest value, ties
    share the smallest rank, compared as float64), divided by the number of
    genes.  Sparse values are ranked without densifying them: all the
    zeros of a sample tie, negative values rank below them.  The values
    are read in place when they are float32 or float64 (any strides) or
    CSR (AnnData) / CSC (genes x samples) with int32 indices; other
    dtypes and formats are converted first.  The ranks are a new array.
    """
    if isinstance(data, RankMatrix):
        return data if groups is None else _select_groups(data, groups)
    if _is_anndata(data):
        return _rank_anndata(data, labels, groupby, groups, layer, use_raw, n_jobs, progress)
    if layer is not None or use_raw or groupby is not None:
        raise ValueError("layer=, use_raw= and groupby= apply to AnnData objects only")
    if labels is None:
        raise ValueError("give the group of every sample (labels), one per column")
    samples = None
    if isinstance(data, pd.DataFrame):
        genes = data.index if genes is None else genes
        samples = data.columns
        data = data.to_numpy()
    if not _is_sparse(data):
        data = np.asarray(data)
        if data.ndim != 2:
            raise ValueError(f"the values must be a 2-D genes x samples array, not {data.ndim}-D")
    return _rank_values(data, 0, genes, samples, labels, groups, n_jobs, progress)


def _rank_anndata(adata, labels, groupby, groups, layer, use_raw, n_jobs, progress) -> RankMatrix:
    if use_raw and layer is not None:
        raise ValueError("give layer= or use_raw=True, not both")
    if use_raw:
        if adata.raw is None:
            raise ValueError("use_raw=True, but adata.raw is None")
        x, genes = adata.raw.X, adata.raw.var_names
    elif layer is not None:
        if layer not in adata.layers:
            raise ValueError(
                f"there is no layer {layer!r}; the layers are " + (", ".join(adata.layers.keys()) or "none")
            )
        x, genes = adata.layers[layer], adata.var_names
    else:
        x, genes = adata.X, adata.var_names
    if x is None:
        raise ValueError("the AnnData object holds no values (X is None)")
    if groupby is not None:
        if labels is not None:
            raise ValueError("give groupby= or labels, not both")
        if groupby not in adata.obs.columns:
            raise ValueError(
                f"groupby: {groupby!r} is not a column of adata.obs; the columns are "
                + (", ".join(map(str, adata.obs.columns)) or "none")
            )
        labels = adata.obs[groupby]
    elif labels is None:
        raise ValueError("name the adata.obs column of groups with groupby=")
    if not _is_sparse(x):
        x = np.asarray(x)
    return _rank_values(x, 1, genes, adata.obs_names, labels, groups, n_jobs, progress)


def _select_groups(m: RankMatrix, groups: Sequence) -> RankMatrix:
    """The columns of some groups of a RankMatrix, in the order given (a copy unless all, in order)."""
    names = [groups] if isinstance(groups, str) else list(groups)
    if names == list(m.groups):
        return m
    return RankMatrix.from_ranks(m.ranks, m.labels, groups=names, genes=m.genes, samples=m.samples)


def as_rank_matrix(data, labels=None, *, groupby=None, groups=None, genes=None, layer=None, use_raw=False,
                   n_jobs=None, progress=False) -> RankMatrix:
    """What every analysis runs on: a RankMatrix as given, or the ranks of the values."""
    if isinstance(data, RankMatrix):
        if any(v is not None for v in (labels, groupby, genes, layer)) or use_raw:
            raise ValueError("a RankMatrix is already ranked and grouped: labels, groupby, genes, layer"
                             " and use_raw do not apply")
        return data if groups is None else _select_groups(data, groups)
    return rank(data, labels, groupby=groupby, groups=groups, genes=genes, layer=layer, use_raw=use_raw,
                n_jobs=n_jobs, progress=progress)
