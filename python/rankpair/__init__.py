"""rankpair: exact analyses of a rank matrix by pairs of genes, from Python.

    import rankpair as rp
    rp.reversals(adata, groupby="cell_type", groups=["T_cell", "B_cell"], top=20)

The values are ranked within each sample (:func:`rank`), the columns
grouped, and the engine visits every gene pair exactly on every core.
Results are pandas DataFrames with the column names of ``rankpair-kit``.
"""

from ._analyses import fixed_pairs, md, participation, portrait, reversals
from ._core import supported_simd
from ._core import version as _library_version
from ._inputs import RankMatrix, rank
from ._significance import (SmallGroupWarning, permutation_check, relaxed_reversals, relaxed_summary,
                            strict_significance)

__version__ = _library_version()

__all__ = ["RankMatrix", "rank", "fixed_pairs", "md", "reversals", "participation", "portrait",
           "strict_significance", "permutation_check", "relaxed_reversals", "relaxed_summary",
           "SmallGroupWarning", "supported_simd", "__version__"]
