#!/usr/bin/python3
"""The Python package against the program and against plain numpy.

    bench/bench_python.py [--build build] [--data ../shared/data] [--genes 4000] [--runs 3]

1. On the bladder rank matrix (22,283 x 57, 7 groups): rankpair.fixed_pairs
   and rankpair.participation on a RankMatrix against `rankpair -r -a fp`
   and `-a mdd` on the same ranks (raw uint32 file, output to /dev/null):
   the overhead of the call, best of --runs each.
2. On its first --genes genes: fixed pairs and the reversals between two
   groups written in numpy the way a user would (one gene against all
   later ones at a time), against the package on the same matrix: the
   ratio.  The numpy results are checked against the package's.

Run it with the interpreter the package is installed in.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

import rankpair as rp

ROOT = pathlib.Path(__file__).resolve().parents[1]


def best(f, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t)
    return min(times), out


def program_time(cmd, runs):
    def once():
        with open(os.devnull, "wb") as null:
            subprocess.run(cmd, stdout=null, check=True)
    return best(once, runs)[0]


def numpy_fixed_pairs(R, sizes):
    """Per group, the pairs in consistent order: one row strictly below the
    other in every column of the group."""
    out = []
    start = 0
    for n in sizes:
        G = R[:, start:start + n]
        start += n
        count = 0
        for a in range(len(G) - 1):
            rest = G[a + 1:]
            below = (rest < G[a]).all(axis=1)
            above = (rest > G[a]).all(axis=1)
            count += int(np.count_nonzero(below | above))
        out.append(count)
    return out


def numpy_reversals(R, cols1, cols2, dd_threshold=1.0):
    """The reversals between two groups: consistent and opposite orders, and
    |d2 - d1| > threshold, as (a, b, d1, d2, dd) lists."""
    A, B = R[:, cols1], R[:, cols2]
    n1, n2 = np.float32(A.shape[1]), np.float32(B.shape[1])
    found = []
    for a in range(len(R) - 1):
        ra, rb = A[a + 1:], B[a + 1:]
        up1, down1 = (ra > A[a]).all(axis=1), (ra < A[a]).all(axis=1)
        up2, down2 = (rb > B[a]).all(axis=1), (rb < B[a]).all(axis=1)
        flip = (up1 & down2) | (down1 & up2)
        if not flip.any():
            continue
        idx = np.flatnonzero(flip)
        # The mean difference in float32, summed in column order as the engine does.
        d1 = np.zeros(len(idx), np.float32)
        for c in range(A.shape[1]):
            d1 += ra[idx, c] - A[a, c]
        d1 /= n1
        d2 = np.zeros(len(idx), np.float32)
        for c in range(B.shape[1]):
            d2 += rb[idx, c] - B[a, c]
        d2 /= n2
        dd = d2 - d1
        keep = np.abs(dd) > np.float32(dd_threshold)
        for i in np.flatnonzero(keep):
            found.append((a, a + 1 + int(idx[i]), d1[i], d2[i], dd[i]))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--data", default=str(ROOT.parent / "shared" / "data"))
    ap.add_argument("--genes", type=int, default=4000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    bladder = pathlib.Path(args.data) / "bladder"
    raw = np.loadtxt(bladder / "ranks.tab", dtype=np.uint32)
    sizes = [int(x) for x in (bladder / "groups.txt").read_text().split()]
    genes = (bladder / "genes.txt").read_text().split()
    R = (raw.astype(np.float32) / np.float32(raw.shape[0]))
    m = rp.RankMatrix.from_ranks(R, group_sizes=sizes, genes=genes)
    program = pathlib.Path(args.build) / "rankpair"

    print(f"rankpair {rp.__version__}, Python {sys.version.split()[0]}, numpy {np.__version__};"
          f" {os.cpu_count()} processors, best of {args.runs}")
    print(f"\n1. bladder, {R.shape[0]} genes x {R.shape[1]} samples, {len(sizes)} groups")
    print(f"{'analysis':<16}{'program (s)':>14}{'python (s)':>14}{'overhead':>11}")
    with tempfile.TemporaryDirectory() as tmp:
        ranks_bin = pathlib.Path(tmp) / "ranks.bin"
        raw.tofile(ranks_bin)
        groups = bladder / "groups.txt"
        for name, a, f in [("fixed_pairs", "fp", lambda: rp.fixed_pairs(m)),
                           ("participation", "mdd", lambda: rp.participation(m))]:
            t_prog = program_time([str(program), "-r", "-g", str(groups), "-m", str(ranks_bin), "-a", a], args.runs)
            t_py, _ = best(f, args.runs)
            print(f"{name:<16}{t_prog:>14.3f}{t_py:>14.3f}{(t_py / t_prog - 1) * 100:>10.1f}%")

    n = min(args.genes, R.shape[0])
    sub = rp.RankMatrix.from_ranks(np.ascontiguousarray(R[:n]), group_sizes=sizes, genes=genes[:n])
    print(f"\n2. its first {n} genes, against plain numpy")
    print(f"{'analysis':<28}{'numpy (s)':>10}{'rankpair (s)':>14}{'ratio':>8}{'1 thread (s)':>14}{'ratio':>8}")

    def row(label, t_np, t_rp, t_one):
        print(f"{label:<28}{t_np:>10.3f}{t_rp:>14.4f}{t_np / t_rp:>7.0f}x{t_one:>14.4f}{t_np / t_one:>7.0f}x")

    t_np, counts = best(lambda: numpy_fixed_pairs(sub.ranks, sizes), 1)
    t_rp, fp = best(lambda: rp.fixed_pairs(sub), args.runs)
    t_one, _ = best(lambda: rp.fixed_pairs(sub, n_jobs=1), args.runs)
    assert counts == fp["fixed_pairs"].tolist(), (counts, fp)
    row("fixed_pairs (7 groups)", t_np, t_rp, t_one)

    g1, g2 = sub.groups[-2], sub.groups[-1]
    cols = np.cumsum([0] + sizes)
    c1 = np.arange(cols[-3], cols[-2])
    c2 = np.arange(cols[-2], cols[-1])
    t_np, found = best(lambda: numpy_reversals(sub.ranks, c1, c2, 0.0), 1)
    t_rp, rev = best(lambda: rp.reversals(sub, groups=[g1, g2], dd_threshold=0.0), args.runs)
    t_one, _ = best(lambda: rp.reversals(sub, groups=[g1, g2], dd_threshold=0.0, n_jobs=1), args.runs)
    assert len(found) == len(rev), (len(found), len(rev))
    assert np.array_equal(np.array([f[4] for f in found], np.float32), rev["delta_delta"].to_numpy())
    row(f"reversals {g1} vs {g2}", t_np, t_rp, t_one)
    print(f"({len(found)} reversals at dd threshold 0, the same as numpy's)")


if __name__ == "__main__":
    main()
