"""Inputs as users pass them, what is copied and what is not, the errors,
threads, progress, the GIL and Ctrl-C."""

import signal
import subprocess
import sys
import textwrap
import threading
import time

import anndata
import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

import rankpair as rp


def make_adata(X, **kw):
    """AnnData keeps the values' dtype only when told (0.8 makes float32 of them)."""
    return anndata.AnnData(X=X, dtype=X.dtype, **kw)


def small(seed=0, genes=40, per_group=(3, 4, 5)):
    """Random values, genes x samples, with ties, and labels mixed up."""
    rng = np.random.default_rng(seed)
    n = sum(per_group)
    v = np.round(rng.normal(size=(genes, n)), 1)
    labels = np.concatenate([[f"g{k}"] * c for k, c in enumerate(per_group)])
    perm = rng.permutation(n)
    genes_names = [f"gene{i}" for i in range(genes)]
    return pd.DataFrame(v[:, perm], index=genes_names, columns=[f"s{j}" for j in range(n)]), labels[perm]


def _halves(x):
    """A CSR matrix holding every entry of x twice, half of it each time."""
    c = sp.csr_matrix(x)
    data, indices, indptr = [], [], [0]
    for r in range(c.shape[0]):
        s, e = c.indptr[r], c.indptr[r + 1]
        for _ in range(2):
            data.extend(c.data[s:e] / 2)
            indices.extend(c.indices[s:e])
        indptr.append(len(data))
    return sp.csr_matrix((np.array(data), np.array(indices, np.int32), np.array(indptr)), shape=c.shape)


def test_inputs_of_every_kind_give_the_same_ranks():
    df, labels = small()
    base = rp.rank(df, labels)
    adata = make_adata(X=df.T.to_numpy(), obs=pd.DataFrame({"ct": labels}, index=df.columns),
                            var=pd.DataFrame(index=df.index))
    variants = {
        "numpy": rp.rank(df.to_numpy(), labels, genes=df.index),
        "float32": rp.rank(df.to_numpy(np.float32), labels, genes=df.index),
        "fortran order": rp.rank(np.asfortranarray(df.to_numpy()), labels, genes=df.index),
        "labels as a Series": rp.rank(df, pd.Series(labels)),
        "labels by sample name, shuffled": rp.rank(df, pd.Series(labels, index=df.columns)[::-1]),
        "anndata": rp.rank(adata, groupby="ct"),
        "anndata CSR": rp.rank(make_adata(X=sp.csr_matrix(adata.X), obs=adata.obs, var=adata.var),
                               groupby="ct"),
        "anndata CSC (converted)": rp.rank(make_adata(X=sp.csc_matrix(adata.X), obs=adata.obs,
                                                           var=adata.var), groupby="ct"),
        "genes x samples CSC": rp.rank(sp.csc_matrix(df.to_numpy()), labels, genes=df.index),
        "anndata layer": rp.rank(make_adata(X=np.full(adata.shape, np.nan), obs=adata.obs, var=adata.var,
                                                 layers={"counts": adata.X}), groupby="ct", layer="counts"),
        "integers": rp.rank((df * 10).round().astype(np.int64), labels),
        "CSR holding each entry twice, in halves": rp.rank(
            make_adata(X=_halves(adata.X), obs=adata.obs, var=adata.var), groupby="ct"),
    }
    for what, m in variants.items():
        assert m.ranks.tobytes() == base.ranks.tobytes(), what
        assert list(m.genes) == list(base.genes), what
        assert list(m.labels) == list(base.labels), what


def test_use_raw_ranks_the_raw_values_and_their_genes():
    df, labels = small()
    adata = make_adata(X=df.T.to_numpy(), obs=pd.DataFrame({"ct": labels}, index=df.columns),
                            var=pd.DataFrame(index=df.index))
    adata.raw = adata
    adata = adata[:, :10].copy()
    m = rp.rank(adata, groupby="ct", use_raw=True)
    assert m.ranks.tobytes() == rp.rank(df, labels).ranks.tobytes()
    assert rp.rank(adata, groupby="ct").ranks.shape == (10, len(labels))


def test_groups_pick_and_order_the_columns():
    df, labels = small()
    m = rp.rank(df, labels, groups=["g2", "g0"])
    assert list(m.groups) == ["g2", "g0"]
    assert list(m.group_sizes) == [5, 3]
    want = [c for g in ("g2", "g0") for c, lab in zip(df.columns, labels) if lab == g]
    assert list(m.samples) == want
    # The same groups picked from a RankMatrix of them all.
    picked = rp.rank(rp.rank(df, labels), groups=["g2", "g0"])
    assert picked.ranks.tobytes() == m.ranks.tobytes() and list(picked.samples) == want
    assert rp.fixed_pairs(rp.rank(df, labels), groups=["g2", "g0"]).equals(rp.fixed_pairs(m))
    # Categorical labels: the order of the categories that occur.
    cat = pd.Categorical(labels, categories=["g1", "unused", "g0", "g2"])
    assert list(rp.rank(df, cat).groups) == ["g1", "g0", "g2"]
    # Otherwise the order of first appearance.
    assert list(rp.rank(df, labels).groups) == list(pd.unique(labels))


def test_a_float32_rank_matrix_is_used_in_place_and_anything_else_copied():
    df, labels = small()
    m = rp.rank(df, labels)
    ranks = m.ranks.copy()
    inplace = rp.RankMatrix.from_ranks(ranks, group_sizes=m.group_sizes, groups=m.groups, genes=m.genes)
    assert np.shares_memory(inplace.ranks, ranks)
    assert rp.fixed_pairs(inplace).equals(rp.fixed_pairs(m))
    copies = {
        "float64": rp.RankMatrix.from_ranks(ranks.astype(np.float64), group_sizes=m.group_sizes),
        "Fortran order": rp.RankMatrix.from_ranks(np.asfortranarray(ranks), group_sizes=m.group_sizes),
        "columns to group": rp.RankMatrix.from_ranks(ranks[:, ::-1], list(m.labels)[::-1]),
    }
    for what, c in copies.items():
        assert not np.shares_memory(c.ranks, ranks), what
        assert c.ranks.dtype == np.float32 and c.ranks.flags.c_contiguous, what
    assert rp.fixed_pairs(copies["columns to group"])["fixed_pairs"].tolist() == \
        rp.fixed_pairs(m)["fixed_pairs"].tolist()[::-1]


def test_results_do_not_depend_on_the_threads():
    df, labels = small(seed=3, genes=300, per_group=(6, 7, 8, 9))
    m = rp.rank(df, labels)
    for f, kw in [(rp.fixed_pairs, {}), (rp.md, {}), (rp.reversals, {"dd_threshold": 0.0}),
                  (rp.reversals, {"dd_threshold": 0.0, "top": 5}), (rp.participation, {"dd_threshold": 0.0})]:
        one = f(m, n_jobs=1, **kw)
        for n in (2, 7, None):
            assert one.equals(f(m, n_jobs=n, **kw)), (f.__name__, n)


def test_key_added_stores_the_result_in_uns():
    df, labels = small()
    adata = make_adata(X=df.T.to_numpy(), obs=pd.DataFrame({"ct": labels}, index=df.columns),
                            var=pd.DataFrame(index=df.index))
    out = rp.fixed_pairs(adata, groupby="ct", key_added="rankpair_fp")
    assert adata.uns["rankpair_fp"] is out
    with pytest.raises(ValueError, match="AnnData"):
        rp.fixed_pairs(df, labels, key_added="x")


def test_progress_reports_the_share_done():
    df, labels = small(seed=1, genes=300)
    seen = []
    rp.participation(df, labels, dd_threshold=0.0, progress=seen.append)
    assert all(0.0 <= x <= 1.0 for x in seen)
    assert seen == sorted(seen) and seen[-1] == 1.0



def test_progress_true_draws_a_bar_on_standard_error(capfd):
    df, labels = small(seed=1, genes=300)
    rp.participation(df, labels, dd_threshold=0.0, progress=True)
    err = capfd.readouterr().err
    assert "ranking:" in err and "participation:" in err
    assert err.endswith("\r")   # erased at the end, as the programs erase theirs


def test_an_error_in_the_progress_function_goes_up():
    df, labels = small(seed=1, genes=2000, per_group=(20, 20))

    def fail(done):
        raise ZeroDivisionError("from progress")

    with pytest.raises(ZeroDivisionError, match="from progress"):
        rp.participation(df, labels, dd_threshold=0.0, progress=fail, n_jobs=1)


def _errors():
    df, labels = small()
    nan = df.copy()
    nan.iloc[3, 5] = np.nan
    inf = df.to_numpy().copy()
    inf[7, 2] = np.inf
    one = labels.astype(object)
    one[0] = "lonely"
    adata = make_adata(X=df.T.to_numpy(), obs=pd.DataFrame({"ct": labels}, index=df.columns),
                            var=pd.DataFrame(index=df.index))
    csr = make_adata(X=sp.csr_matrix(nan.T.fillna(0).to_numpy()), obs=adata.obs, var=adata.var)
    csr.X.data[4] = np.nan
    bad_ranks = rp.rank(df, labels).ranks.copy()
    bad_ranks[2, 1] = 1.5
    dup = df.copy()
    dup.index = ["same"] * 2 + list(df.index[2:])
    return [
        ("NaN", lambda: rp.fixed_pairs(nan, labels), r"gene 'gene3' of sample 's5' is NaN"),
        ("Inf", lambda: rp.fixed_pairs(inf, labels), r"gene 8 of sample 3 is Inf"),
        ("NaN in CSR", lambda: rp.fixed_pairs(csr, groupby="ct"), r"of sample 's\d+' is NaN"),
        ("labels too short", lambda: rp.fixed_pairs(df, labels[:-1]), r"11 labels for 12 samples"),
        ("group of one", lambda: rp.fixed_pairs(df, one), r"group 'lonely' has 1 sample"),
        ("unknown group", lambda: rp.reversals(df, labels, groups=["g0", "g9"]),
         r"no group 'g9'; the groups are g\d, g\d, g\d$"),
        ("unknown group of a RankMatrix", lambda: rp.reversals(rp.rank(df, labels), groups=["g0", "x"]),
         r"no group 'x'"),
        ("unknown gene", lambda: rp.portrait(df, labels, "gene1", "nope"), r"no gene 'nope'"),
        ("the same gene", lambda: rp.portrait(df, labels, "gene1", "gene1"), r"two different genes"),
        ("unknown obs column", lambda: rp.fixed_pairs(adata, groupby="cell"), r"'cell' is not a column.*ct"),
        ("unknown layer", lambda: rp.fixed_pairs(adata, groupby="ct", layer="counts"), r"no layer 'counts'"),
        ("no raw", lambda: rp.fixed_pairs(adata, groupby="ct", use_raw=True), r"adata.raw is None"),
        ("no labels", lambda: rp.fixed_pairs(df), r"labels"),
        ("rank out of range", lambda: rp.RankMatrix.from_ranks(bad_ranks, group_sizes=[3, 4, 5]),
         r"rank of gene '3' in sample '2' is 1.5"),
        ("duplicate genes", lambda: rp.fixed_pairs(dup, labels), r"'same' occurs more than once"),
        ("gene names", lambda: rp.fixed_pairs(df.to_numpy(), labels, genes=["a"]), r"1 gene names for 40"),
        ("test", lambda: rp.reversals(df, labels, test="medium"), r"'weak' or 'strong'"),
        ("top", lambda: rp.reversals(df, labels, top=0), r"positive"),
        ("n_jobs", lambda: rp.fixed_pairs(df, labels, n_jobs=-3), r"n_jobs=-3"),
    ]


@pytest.mark.parametrize("what,call,message", _errors(), ids=[e[0] for e in _errors()])
def test_errors_name_what_is_wrong(what, call, message):
    with pytest.raises(ValueError, match=message):
        call()


def _long_run_script():
    return textwrap.dedent("""
        import sys, time
        import signal
        # Started in the background of a shell, the child inherits SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import numpy as np
        import rankpair as rp
        rng = np.random.default_rng(0)
        m = rp.rank(rng.normal(size=(60000, 40)), ["a"] * 20 + ["b"] * 20)
        print("start", flush=True)
        t = time.monotonic()
        try:
            rp.participation(m, dd_threshold=0.0, n_jobs=1)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - t, flush=True)
    """)


def test_ctrl_c_stops_a_long_run_within_a_second():
    p = subprocess.Popen([sys.executable, "-c", _long_run_script()], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "start"
    time.sleep(0.5)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=60)
    took = time.monotonic() - sent
    assert out.startswith("interrupted"), out
    assert took < 1.5, took


def test_the_gil_is_released_while_the_engine_works():
    df, labels = small(seed=2, genes=8000, per_group=(20, 20))
    m = rp.rank(df, labels)
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    t = threading.Thread(target=tick)
    t.start()
    start = time.monotonic()
    rp.participation(m, dd_threshold=0.0, n_jobs=1)
    end = time.monotonic()
    done.set()
    t.join()
    during = [x for x in ticks if start < x < end]
    assert end - start > 0.05
    # A thread holding the GIL throughout would let the ticker run only at
    # the switch interval's mercy: it ticks freely here.
    assert len(during) > (end - start) / 0.01
