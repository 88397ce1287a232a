"""Fixtures: the bundled example table and the bladder table, as the
programs see them (a rankpair-kit prep directory) and as a user holds them.

The programs come from RANKPAIR_BUILD_DIR (default: build/ of the
repository); tests that need them skip without them, and so do those that
need ../shared/data (RANKPAIR_DATA_DIR).
"""

import gzip
import os
import pathlib
import subprocess

import numpy as np
import pandas as pd
import pytest

ROOT = pathlib.Path(os.environ.get("RANKPAIR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD = pathlib.Path(os.environ.get("RANKPAIR_BUILD_DIR", ROOT / "build"))
DATA = pathlib.Path(os.environ.get("RANKPAIR_DATA_DIR", ROOT.parent / "shared" / "data"))
EXAMPLE = ROOT / "examples" / "table"


def program(name):
    path = BUILD / name
    if not path.is_file():
        pytest.skip(f"{path} is not built (set RANKPAIR_BUILD_DIR)")
    return str(path)


def run(*args, stdin=None):
    """A program's standard output, as text; fails the test on a non-zero status."""
    p = subprocess.run([str(a) for a in args], input=stdin, capture_output=True)
    assert p.returncode == 0, p.stderr.decode()
    return p.stdout


class Prepped:
    """A table, its sample sheet, and its prep directory."""

    def __init__(self, table, sheet, group_column, out, extra=()):
        self.table, self.sheet, self.group_column, self.dir = table, sheet, group_column, out
        run(program("rankpair-kit"), "prep", table, "-s", sheet, "--group-column", group_column, "-o", out, *extra)

    def analysis(self, a, binary="rankpair", *args):
        d = self.dir
        return run(program(binary), "-r", "-g", d / "groups.txt", "-m", d / "ranks.bin", "-a", a, *args)

    def named(self, a, binary="rankpair", *args):
        """The analysis through rankpair-kit names, as a DataFrame of strings."""
        text = run(program("rankpair-kit"), "names", "-d", self.dir, stdin=self.analysis(a, binary, *args))
        return _tsv(text)

    def kit(self, command, *args):
        return _tsv(run(program("rankpair-kit"), command, *args, "-d", self.dir))

    def ranks(self):
        genes = (self.dir / "genes.txt").read_text().split("\n")[:-1]
        samples = pd.read_csv(self.dir / "samples.tsv", sep="\t")
        r = np.fromfile(self.dir / "ranks.bin", dtype=np.uint32).reshape(len(genes), len(samples))
        return r, genes, samples


def _tsv(text):
    import io

    return pd.read_csv(io.BytesIO(text), sep="\t", dtype=str, keep_default_na=False, comment="#")


def read_table(path):
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rt") as f:
        return pd.read_csv(f, sep="\t", index_col=0)


@pytest.fixture(scope="session")
def example(tmp_path_factory):
    """The bundled table: values (genes x samples), labels, prep directory."""
    p = Prepped(EXAMPLE / "expression.tsv", EXAMPLE / "samples.tsv", "cell_type",
                tmp_path_factory.mktemp("example") / "d")
    p.values = read_table(EXAMPLE / "expression.tsv")
    sheet = pd.read_csv(EXAMPLE / "samples.tsv", sep="\t", index_col=0)
    p.labels = sheet.loc[p.values.columns, "cell_type"].to_numpy()
    return p


@pytest.fixture(scope="session")
def bladder(tmp_path_factory):
    """The bladder table by cancer status."""
    d = DATA / "bladder-table"
    if not d.is_dir():
        pytest.skip(f"no {d}")
    p = Prepped(d / "bladder_expr.tsv.gz", d / "bladder_samples.tsv", "cancer",
                tmp_path_factory.mktemp("bladder") / "d")
    p.values = read_table(d / "bladder_expr.tsv.gz")
    sheet = pd.read_csv(d / "bladder_samples.tsv", sep="\t", index_col=0)
    p.labels = sheet.loc[p.values.columns, "cancer"].to_numpy()
    return p


@pytest.fixture(scope="session")
def sparse_example(tmp_path_factory):
    """The bundled table with most values 0 and some negative: what a sparse
    matrix holds.  Written out for prep, and kept as values."""
    v = read_table(EXAMPLE / "expression.tsv")
    v = v.where(v > 8.2, 0.0)
    v = v.mask((v > 0) & (v < 8.3), -v)
    out = tmp_path_factory.mktemp("sparse")
    table = out / "expression.tsv"
    v.to_csv(table, sep="\t", float_format="%.17g")
    p = Prepped(table, EXAMPLE / "samples.tsv", "cell_type", out / "d")
    p.values = v
    sheet = pd.read_csv(EXAMPLE / "samples.tsv", sep="\t", index_col=0)
    p.labels = sheet.loc[v.columns, "cell_type"].to_numpy()
    return p
