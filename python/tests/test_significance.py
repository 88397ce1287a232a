"""The exact tests and false discovery rates against rankpair-kit reversals
--summary / --permutations / --relaxed on the same tables, thread-count
independence, the small-group warning, the errors, Ctrl-C and the GIL."""

import io
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import anndata
import numpy as np
import pandas as pd
import pytest

import rankpair as rp
from conftest import program, run

SUMMARY_KEY = ["group_1", "group_2", "n_1", "n_2"]


def kit_table(p, *args):
    """A table the kit writes, numbers read back exactly (shortest round-trip
    text and %+.8e both read back to the value printed)."""
    text = run(program("rankpair-kit"), "reversals", "-d", p.dir, *args)
    return pd.read_csv(io.BytesIO(text), sep="\t", float_precision="round_trip",
                       dtype={"gene_a": str, "gene_b": str, "group_1": str, "group_2": str})


def kit_summary(p, tmp_path, *args):
    """The --summary table of a run with these options."""
    out = tmp_path / "summary.tsv"
    out.unlink(missing_ok=True)
    relaxed = run(program("rankpair-kit"), "reversals", "-d", p.dir, "--summary", out, *args)
    return pd.read_csv(out, sep="\t", float_precision="round_trip", dtype={"group_1": str, "group_2": str}), relaxed


def expect_columns_equal(ours, theirs, what):
    """The same columns in the same order, every value the same: names as
    text, integers as integers, floats bit for bit (NaN where the kit says NA)."""
    assert list(ours.columns) == list(theirs.columns), what
    assert len(ours) == len(theirs), what
    if len(ours) == 0:
        return
    for c in ours.columns:
        a, b = ours[c], theirs[c]
        if isinstance(a.dtype, pd.CategoricalDtype):
            assert (a.astype(str).to_numpy() == b.astype(str).to_numpy()).all(), (what, c)
        elif a.dtype == np.float32:
            assert np.array_equal(a.to_numpy(), b.to_numpy().astype(np.float32)), (what, c)
        else:
            assert np.array_equal(a.to_numpy(), b.to_numpy(), equal_nan=a.dtype.kind == "f"), (what, c)
            if a.dtype.kind in "iu" and len(a):   # counts stay integers
                assert b.dtype.kind in "iu", (what, c, b.dtype)


def merged_summary(m, kit_args, permutations=None, seed=1, relaxed=None, fdr=0.05, groups=None, **rules):
    """Our three tables side by side, as the kit's --summary puts them."""
    out = rp.strict_significance(m, groups=groups)
    if permutations:
        pc = rp.permutation_check(m, groups=groups, permutations=permutations, seed=seed, **rules)
        assert pc[SUMMARY_KEY].equals(out[SUMMARY_KEY])
        out = pd.concat([out, pc.drop(columns=SUMMARY_KEY)], axis=1)
    if relaxed:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", rp.SmallGroupWarning)
            rs = rp.relaxed_summary(m, groups=groups, alpha=relaxed, fdr=fdr)
        assert rs[SUMMARY_KEY].equals(out[SUMMARY_KEY])
        out = pd.concat([out, rs.drop(columns=SUMMARY_KEY)], axis=1)
    return out


# (our arguments, the kit's): strict alone; permutations under the default
# and other rules; relaxed levels where every group of 6 reaches kappa.
EXAMPLE_CASES = [
    ({}, []),
    ({"permutations": 40, "seed": 3}, ["--permutations", "40", "--seed", "3"]),
    ({"permutations": 25, "seed": 11, "dd_threshold": 0.0, "test": "strong", "rd_threshold": 0.2},
     ["--permutations", "25", "--seed", "11", "--dd-threshold", "0", "-s", "--rd-threshold", "0.2"]),
    ({"relaxed": 0.05, "fdr": 1.0}, ["--relaxed", "0.05", "--fdr", "1"]),
    ({"relaxed": 0.05, "fdr": 0.068, "permutations": 10}, ["--relaxed", "0.05", "--fdr", "0.068",
                                                            "--permutations", "10"]),
]


@pytest.mark.parametrize("case", range(len(EXAMPLE_CASES)))
def test_example_summary_against_the_kit(example, tmp_path, case):
    ours_args, kit_args = EXAMPLE_CASES[case]
    m = rp.rank(example.values, example.labels)
    theirs, _ = kit_summary(example, tmp_path, *kit_args)
    expect_columns_equal(merged_summary(m, kit_args, **ours_args), theirs, kit_args)


def test_example_relaxed_pairs_against_the_kit(example):
    m = rp.rank(example.values, example.labels)
    # fdr 0.068 falls between the group pairs' q: the boundary selects some
    # pairs and not others.
    for alpha, fdr in [(0.05, 1.0), (0.05, 0.068), (0.2, 1.0)]:
        ours = rp.relaxed_reversals(m, alpha=alpha, fdr=fdr)
        theirs = kit_table(example, "--relaxed", str(alpha), "--fdr", str(fdr))
        expect_columns_equal(ours, theirs, (alpha, fdr))
        for c in ("gene_a", "gene_b", "group_1", "group_2"):
            assert isinstance(ours[c].dtype, pd.CategoricalDtype)
        summary = ours.attrs["summary"]
        assert summary["relaxed_at_fdr"].sum() == len(ours)
        assert summary.equals(rp.relaxed_summary(m, alpha=alpha, fdr=fdr))
    assert 0 < len(rp.relaxed_reversals(m, alpha=0.05, fdr=0.068)) < len(rp.relaxed_reversals(m, alpha=0.05,
                                                                                               fdr=1.0))


def test_example_groups_of_a_rank_matrix_are_the_kits_groups(example, tmp_path):
    """groups= on a RankMatrix keeps the group-pair numbering: the same
    permutations as the kit's --groups."""
    m = rp.rank(example.values, example.labels)
    args = ["--groups", "monocyte,T_cell", "--permutations", "30", "--relaxed", "0.05", "--fdr", "1"]
    theirs, listed = kit_summary(example, tmp_path, *args)
    ours = merged_summary(m, args, permutations=30, relaxed=0.05, fdr=1.0, groups=["monocyte", "T_cell"])
    expect_columns_equal(ours, theirs, args)
    assert list(ours["group_2"]) == ["monocyte"]
    pairs = rp.relaxed_reversals(m, groups=["T_cell", "monocyte"], alpha=0.05, fdr=1.0)
    expect_columns_equal(pairs, pd.read_csv(io.BytesIO(listed), sep="\t", float_precision="round_trip",
                                            dtype={"gene_a": str, "gene_b": str}), args)


def test_example_small_groups_warn_once_each(example, tmp_path):
    m = rp.rank(example.values, example.labels)
    with pytest.warns(rp.SmallGroupWarning) as seen:
        ours = rp.relaxed_reversals(m, alpha=0.01)
    messages = [str(w.message) for w in seen]
    assert messages == [f"group {g!r} has 6 samples: no order is consistent at alpha=0.01 (it would take 7);"
                        " its group pairs have no relaxed reversals" for g in ["T_cell", "B_cell", "monocyte"]]
    assert len(ours) == 0
    theirs, _ = kit_summary(example, tmp_path, "--relaxed", "0.01")
    expect_columns_equal(merged_summary(m, [], relaxed=0.01), theirs, "--relaxed 0.01")
    # Only the groups of the pairs asked for.
    values = example.values.iloc[:, :14]
    labels = np.where(np.arange(14) < 12, "big", "small").astype(object)
    labels[:6] = "other"
    with pytest.warns(rp.SmallGroupWarning) as seen:
        rp.relaxed_summary(rp.rank(values, labels), groups=["other", "small"], alpha=0.05)
    assert [str(w.message).split(" has")[0] for w in seen] == ["group 'small'"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        rp.relaxed_summary(rp.rank(values, labels), groups=["other", "big"], alpha=0.05)


def test_bladder_against_the_kit(bladder, tmp_path):
    m = rp.rank(bladder.values, bladder.labels)
    args = ["--permutations", "12", "--seed", "5", "--relaxed", "0.01"]
    theirs, listed = kit_summary(bladder, tmp_path, *args)
    ours = merged_summary(m, args, permutations=12, seed=5, relaxed=0.01)
    expect_columns_equal(ours, theirs, args)
    # Some group pairs select pairs and some not: the boundary matters.
    assert (ours["relaxed_at_fdr"] > 0).any() and (ours["relaxed_at_fdr"] == 0).any()
    pairs = rp.relaxed_reversals(m, alpha=0.01)
    theirs = pd.read_csv(io.BytesIO(listed), sep="\t", float_precision="round_trip",
                         dtype={"gene_a": str, "gene_b": str, "group_1": str, "group_2": str})
    expect_columns_equal(pairs, theirs, "bladder --relaxed 0.01")
    assert pairs["q"].max() <= 0.05


def test_bladder_results_do_not_depend_on_the_threads(bladder):
    m = rp.rank(bladder.values.iloc[:6000], bladder.labels)   # 18 M gene pairs
    calls = [(rp.strict_significance, {}),
             (rp.permutation_check, {"permutations": 6, "seed": 9}),
             (rp.permutation_check, {"permutations": 4, "dd_threshold": 0.0}),
             (rp.relaxed_summary, {"alpha": 0.01, "fdr": 0.01})]
    for f, kw in calls:
        one = f(m, n_jobs=1, **kw)
        for n in (3, None):
            other = f(m, n_jobs=n, **kw)
            assert one.equals(other), (f.__name__, kw, n)
            if "counts" in one.attrs:
                assert one.attrs["counts"].equals(other.attrs["counts"])
    one = rp.relaxed_reversals(m, alpha=0.01, fdr=1e-4, n_jobs=1)
    assert len(one) > 1000
    assert one.equals(rp.relaxed_reversals(m, alpha=0.01, fdr=1e-4, n_jobs=5))


def small(seed=0, genes=60, per_group=(7, 9, 12)):
    rng = np.random.default_rng(seed)
    n = sum(per_group)
    v = np.round(rng.normal(size=(genes, n)), 1)   # ties
    labels = np.concatenate([[f"g{k}"] * c for k, c in enumerate(per_group)])
    return pd.DataFrame(v, index=[f"gene{i}" for i in range(genes)], columns=[f"s{j}" for j in range(n)]), labels


def test_permutation_counts_are_a_recount_of_the_permuted_labels():
    """Each permuted count is the counted reversals of the two groups'
    columns relabelled by the library's permutation b: recounted by
    rp.reversals on that matrix."""
    df, labels = small(seed=4, genes=40, per_group=(5, 7, 6))
    m = rp.rank(df, labels)
    B, seed = 5, 2
    for rules in [{"dd_threshold": 0.0}, {"dd_threshold": 0.1, "test": "strong", "rd_threshold": 0.05}]:
        pc = rp.permutation_check(m, permutations=B, seed=seed, **rules)
        counts = pc.attrs["counts"].to_numpy()
        assert counts.shape == (3, B)
        first = np.concatenate([[0], np.cumsum(m.group_sizes.astype(np.int64))])
        for k, (g1, g2) in enumerate([(0, 1), (0, 2), (1, 2)]):
            cols = np.concatenate([np.arange(first[g1], first[g1 + 1]), np.arange(first[g2], first[g2 + 1])])
            n1 = int(m.group_sizes[g1])
            observed = rp.RankMatrix.from_ranks(m.ranks[:, cols], group_sizes=[n1, len(cols) - n1])
            assert pc["counted_reversals"][k] == len(rp.reversals(observed, **rules))
            for b in range(B):
                perm = np.asarray(rp._core.permutation_order(seed, k, b, len(cols)))
                assert sorted(perm) == list(range(len(cols)))
                shuffled = rp.RankMatrix.from_ranks(m.ranks[:, cols[perm]], group_sizes=[n1, len(cols) - n1])
                assert counts[k, b] == len(rp.reversals(shuffled, **rules)), (rules, k, b)
            assert pc["permuted_mean"][k] == counts[k].mean()
            assert pc["permuted_p95"][k] == np.quantile(counts[k], 0.95)   # type 7, numpy's default
    # The same seed, the same permutations; another seed, others; the first
    # B do not depend on how many follow.
    counts = rp.permutation_check(m, permutations=B, seed=seed, dd_threshold=0.0).attrs["counts"]
    assert counts.equals(rp.permutation_check(m, permutations=B, seed=seed, dd_threshold=0.0).attrs["counts"])
    assert not counts.equals(rp.permutation_check(m, permutations=B, seed=3, dd_threshold=0.0).attrs["counts"])
    more = rp.permutation_check(m, permutations=9, seed=seed, dd_threshold=0.0).attrs["counts"]
    assert np.array_equal(more.to_numpy()[:, :B], counts.to_numpy())


def test_key_added_and_anndata():
    df, labels = small()
    adata = anndata.AnnData(X=df.T.to_numpy(), dtype=np.float64, obs=pd.DataFrame({"ct": labels}, index=df.columns),
                            var=pd.DataFrame(index=df.index))
    out = rp.relaxed_reversals(adata, groupby="ct", alpha=0.05, fdr=1.0, key_added="rp_relaxed")
    assert adata.uns["rp_relaxed"] is out
    assert out.equals(rp.relaxed_reversals(df, labels, alpha=0.05, fdr=1.0))
    assert rp.strict_significance(adata, groupby="ct", key_added="rp_strict") is adata.uns["rp_strict"]
    assert rp.permutation_check(adata, groupby="ct", permutations=3, key_added="rp_perm") is adata.uns["rp_perm"]


def test_an_error_in_the_progress_function_goes_up():
    df, labels = small(seed=1, genes=1500, per_group=(20, 20))
    m = rp.rank(df, labels)

    def fail(done):
        raise ZeroDivisionError("from progress")

    for f, kw in [(rp.strict_significance, {}), (rp.permutation_check, {"permutations": 50}),
                  (rp.relaxed_reversals, {"fdr": 1.0}), (rp.relaxed_summary, {})]:
        with pytest.raises(ZeroDivisionError, match="from progress"):
            f(m, progress=fail, n_jobs=1, **kw)


def _errors():
    df, labels = small()
    m = rp.rank(df, labels)
    one = labels.copy()
    one[:] = "g0"
    return [
        ("permutations 0", lambda: rp.permutation_check(m, permutations=0), r"permutations=0"),
        ("permutations 2.5", lambda: rp.permutation_check(m, permutations=2.5), r"permutations=2.5"),
        ("seed -1", lambda: rp.permutation_check(m, seed=-1), r"seed=-1: give a whole number from 0"),
        ("seed 2**64", lambda: rp.permutation_check(m, seed=2**64), r"seed="),
        ("alpha 0.5", lambda: rp.relaxed_reversals(m, alpha=0.5), r"alpha=0.5: give a level in \(0, 0.5\)"),
        ("alpha 0", lambda: rp.relaxed_summary(m, alpha=0), r"alpha=0"),
        ("alpha text", lambda: rp.relaxed_summary(m, alpha="a"), r"alpha='a'"),
        ("fdr 0", lambda: rp.relaxed_reversals(m, fdr=0), r"fdr=0: give a level in \(0, 1\]"),
        ("fdr 1.5", lambda: rp.relaxed_reversals(m, fdr=1.5), r"fdr=1.5"),
        ("test", lambda: rp.permutation_check(m, test="medium"), r"'weak' or 'strong'"),
        ("unknown group", lambda: rp.strict_significance(m, groups=["g0", "g7"]), r"no group 'g7'"),
        ("one group of values", lambda: rp.strict_significance(df, labels, groups=["g1"]), r"at least two"),
        ("one group of a matrix", lambda: rp.relaxed_summary(m, groups=["g1"]), r"at least two"),
        ("a single group", lambda: rp.permutation_check(df, one), r"at least two"),
    ]


@pytest.mark.parametrize("what,call,message", _errors(), ids=[e[0] for e in _errors()])
def test_errors_name_what_is_wrong(what, call, message):
    with pytest.raises(ValueError, match=message):
        call()


def _long_run_script(call):
    return textwrap.dedent(f"""
        import time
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
            {call}
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - t, flush=True)
    """)


@pytest.mark.parametrize("call", [
    "rp.relaxed_reversals(m, alpha=0.05, fdr=1.0, n_jobs=1)",
    "rp.permutation_check(m, permutations=1000, n_jobs=1)",
    "rp.strict_significance(m, n_jobs=1)"])
def test_ctrl_c_stops_a_long_run_within_a_second(call):
    p = subprocess.Popen([sys.executable, "-c", _long_run_script(call)], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "start"
    time.sleep(0.5)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    try:
        out, _ = p.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        pytest.fail("still running 5 s after Ctrl-C")
    took = time.monotonic() - sent
    assert out.startswith("interrupted"), out
    assert took < 1.5, took


@pytest.mark.parametrize("f,kw", [(rp.relaxed_reversals, {"alpha": 0.05, "fdr": 1.0}),
                                  (rp.permutation_check, {"permutations": 20})])
def test_the_gil_is_released_while_the_engine_works(f, kw):
    df, labels = small(seed=2, genes=6000, per_group=(20, 20))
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
    f(m, n_jobs=1, **kw)
    end = time.monotonic()
    done.set()
    t.join()
    during = [x for x in ticks if start < x < end]
    assert end - start > 0.05
    assert len(during) > (end - start) / 0.01
