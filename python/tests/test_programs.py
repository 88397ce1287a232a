"""Every function against the programs on the same table: rankpair,
rankpair0 and rankpair-kit on a prep directory, the package on the values
as a user holds them (DataFrame, numpy, AnnData dense and CSR)."""

import anndata
import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

import rankpair as rp

KINDS = ["dataframe", "numpy", "anndata", "anndata_csr"]


def inputs(p, kind):
    """(args, kwargs) giving the values of prep directory p to a function."""
    v = p.values
    if kind == "dataframe":
        return (v, p.labels), {}
    if kind == "numpy":
        return (v.to_numpy(), p.labels), {"genes": v.index}
    obs = pd.DataFrame({"group": pd.Categorical(p.labels)}, index=v.columns)   # sorted categories
    ad = anndata.AnnData(X=v.T.to_numpy(), dtype=np.float64, obs=obs, var=pd.DataFrame(index=v.index))
    if kind == "anndata_csr":
        ad.X = sp.csr_matrix(ad.X)
    # prep orders groups by first appearance; the categories are sorted:
    # groups= restores prep's order.
    first = list(pd.unique(p.labels))
    return (ad,), {"groupby": "group", "groups": first}


def text(df):
    """A DataFrame's cells as the kit writes them."""
    return df.astype(str).reset_index(drop=True)


def fmt(values, spec):
    return [spec % float(x) for x in values]


def expect_same(ours, theirs):
    assert list(ours.columns) == list(theirs.columns)
    assert len(ours) == len(theirs)
    pd.testing.assert_frame_equal(text(ours), text(theirs))


def check_rank_matrix(p, kind):
    args, kw = inputs(p, kind)
    m = rp.rank(*args, **kw)
    r, genes, samples = p.ranks()
    want = r.astype(np.float32) / np.float32(len(genes))
    assert m.ranks.dtype == np.float32 and m.ranks.flags.c_contiguous
    assert m.ranks.tobytes() == want.tobytes()
    assert list(m.genes) == genes
    if kind == "numpy":   # samples by number, from 1
        position = {s: str(i + 1) for i, s in enumerate(p.values.columns)}
        assert list(m.samples) == [position[s] for s in samples["sample"]]
    else:
        assert list(m.samples) == list(samples["sample"])
    assert list(m.labels) == list(samples["group"])


def check_fixed_pairs(p, kind):
    args, kw = inputs(p, kind)
    ours = rp.fixed_pairs(*args, **kw)
    assert isinstance(ours["group"].dtype, pd.CategoricalDtype)
    ours["fraction"] = fmt(ours["fraction"], "%.6g")
    expect_same(ours, p.named("fp"))


def reversals_table(df):
    out = df.copy()
    for c in ("mean_diff_1", "mean_diff_2", "delta_delta"):
        out[c] = fmt(out[c], "%+.8e")
    return out


@pytest.mark.parametrize("kind", KINDS)
def test_example_against_programs(example, kind):
    check_rank_matrix(example, kind)
    check_fixed_pairs(example, kind)
    args, kw = inputs(example, kind)

    ours = rp.md(*args, **kw)
    md = example.named("md")
    expect_same(ours, md.iloc[: len(ours)])
    # After the histogram: the pairs informative in no group.
    assert str(ours.attrs["uninformative"]) == md.iloc[len(ours) + 1, 0]

    # A rank-difference threshold, as rankpair_rt -t sets it.
    ours = rp.fixed_pairs(*args, **kw, rd_threshold=0.3)
    ours["fraction"] = fmt(ours["fraction"], "%.6g")
    expect_same(ours, example.named("fp", "rankpair_rt", "-t", "0.3"))
    expect_same(rp.md(*args, **kw, rd_threshold=0.3), example.named("md", "rankpair_rt", "-t", "0.3"))

    for rules, kit_args in [({}, []), ({"dd_threshold": 0.0}, ["--dd-threshold", "0"]),
                            ({"test": "strong", "dd_threshold": 0.5, "rd_threshold": 0.3},
                             ["-s", "--dd-threshold", "0.5", "--rd-threshold", "0.3"])]:
        ours = rp.reversals(*args, **kw, **rules)
        for c in ("gene_a", "gene_b", "group_1", "group_2"):
            assert isinstance(ours[c].dtype, pd.CategoricalDtype)
        assert ours["delta_delta"].dtype == np.float32
        expect_same(reversals_table(ours), example.kit("reversals", *kit_args))

    ours = rp.reversals(*args, **kw, dd_threshold=0.0, top=3)
    expect_same(reversals_table(ours), example.kit("reversals", "--dd-threshold", "0", "--top", "3"))

    for binary, rules in [("rankpair", {}), ("rankpair0", {"dd_threshold": 0.0})]:
        ours = rp.participation(*args, **kw, **rules)
        ours["strongest_dd"] = fmt(ours["strongest_dd"], "%+.3f")
        theirs = example.named("mdd", binary)
        expect_same(ours, theirs[theirs["partners"] != "0"])

    for a, b in [("MS4A1_like", "CD3E_like"), ("CD3E_like", "MS4A1_like"), ("G0240", "GZMK_like")]:
        ours = rp.portrait(*args, a, b, **kw)
        theirs = example.kit("portrait", a, b).set_index("group")
        assert list(ours.index) == list(theirs.index) and list(ours.columns) == list(theirs.columns)
        assert ours.applymap(lambda x: "%.3f" % x).values.tolist() == theirs.values.tolist()
        assert ours.attrs["counted"].values.tolist() == (ours.values != 0).tolist()


def test_example_groups_pick_group_pairs(example):
    """groups= on the values (a smaller matrix) and on a RankMatrix (the
    engine's group-pair selection) both give kit reversals --groups."""
    theirs = example.kit("reversals", "--dd-threshold", "0", "--groups", "T_cell,monocyte")
    ours = rp.reversals(example.values, example.labels, groups=["T_cell", "monocyte"], dd_threshold=0)
    expect_same(reversals_table(ours), theirs)
    m = rp.rank(example.values, example.labels)
    ours = rp.reversals(m, groups=["monocyte", "T_cell"], dd_threshold=0)
    expect_same(reversals_table(ours), theirs)


@pytest.mark.parametrize("kind", ["dataframe", "anndata_csr"])
def test_sparse_values_against_programs(sparse_example, kind):
    """Most values 0, some negative: the CSR path ranks without densifying
    and gives prep's ranks."""
    p = sparse_example
    check_rank_matrix(p, kind)
    check_fixed_pairs(p, kind)
    args, kw = inputs(p, kind)
    ours = rp.reversals(*args, **kw, dd_threshold=0.0)
    expect_same(reversals_table(ours), p.kit("reversals", "--dd-threshold", "0"))


@pytest.mark.parametrize("kind", ["dataframe", "anndata_csr"])
def test_bladder_against_programs(bladder, kind):
    check_rank_matrix(bladder, kind)
    check_fixed_pairs(bladder, kind)
    args, kw = inputs(bladder, kind)
    m = rp.rank(*args, **kw)
    ours = rp.reversals(m)
    expect_same(reversals_table(ours), bladder.kit("reversals"))
    ours = rp.reversals(m, dd_threshold=0.5, top=25)
    expect_same(reversals_table(ours), bladder.kit("reversals", "--dd-threshold", "0.5", "--top", "25"))
    ours = rp.participation(m)
    ours["strongest_dd"] = fmt(ours["strongest_dd"], "%+.3f")
    theirs = bladder.named("mdd")
    expect_same(ours, theirs[theirs["partners"] != "0"])
    top = rp.reversals(m, top=1).iloc[0]
    ours = rp.portrait(m, top["gene_a"], top["gene_b"])
    theirs = bladder.kit("portrait", top["gene_a"], top["gene_b"]).set_index("group")
    assert ours.applymap(lambda x: "%.3f" % x).values.tolist() == theirs.values.tolist()
