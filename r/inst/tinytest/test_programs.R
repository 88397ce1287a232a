# Every function against the programs (rankpair, rankpair0, rankpair-kit)
# on the bundled example and the bladder table, dense and sparse.
source("helpers.R", local = TRUE)
if (!nzchar(build_dir()))
  exit_file("RANKPAIR_BUILD is not set: no programs to compare with")

# The ranks prep writes (uint32, genes x samples, row-major, by group).
prep_ranks <- function(dir, genes) {
  sizes <- scan(file.path(dir, "groups.txt"), quiet = TRUE)
  v <- readBin(file.path(dir, "ranks.bin"), "integer", n = genes * sum(sizes) + 1, size = 4)
  expect_identical(length(v), as.integer(genes * sum(sizes)))
  matrix(v, genes, sum(sizes), byrow = TRUE)
}

expect_ranks_like_prep <- function(x, groups, keep, dir) {
  r <- rank_matrix(x, groups, groups_keep = keep, threads = 3)
  want <- prep_ranks(dir, nrow(x))
  expect_identical(dim(r), dim(want))
  expect_identical(c(round(r * nrow(x))), c(want) * 1.0)
  expect_identical(rownames(r), readLines(file.path(dir, "genes.txt")))
  expect_identical(colnames(r), read.delim(file.path(dir, "samples.tsv"))$sample)
}

# The bundled example, as it is and with its low values zeroed (sparse).
ex <- example_table()
keep <- sheet_groups(ex$sheet, ex$group_column)
dir <- prep(ex$table, ex$sheet_file, ex$group_column)
expect_ranks_like_prep(ex$expr, ex$groups, keep, dir)
expect_like_programs(ex$expr, ex$groups, keep, dir)

z <- zeroed(ex$expr, 5)
zdir <- prep(write_table(z), ex$sheet_file, ex$group_column)
zs <- Matrix::Matrix(z, sparse = TRUE)
expect_true(methods::is(zs, "dgCMatrix"))
expect_true(length(zs@x) < 0.8 * length(z))
expect_ranks_like_prep(zs, ex$groups, keep, zdir)
expect_like_programs(z, ex$groups, keep, zdir)
expect_like_programs(zs, ex$groups, keep, zdir)

# The bladder table by cancer status.
if (!nzchar(data_dir()) || !dir.exists(file.path(data_dir(), "bladder-table")))
  exit_file("RANKPAIR_DATA is not set: no bladder table")
bt <- file.path(data_dir(), "bladder-table")
expr <- as.matrix(read.delim(gzfile(file.path(bt, "bladder_expr.tsv.gz")), row.names = 1, check.names = FALSE))
sheet <- read.delim(file.path(bt, "bladder_samples.tsv"))
cancer <- sheet$cancer[match(colnames(expr), sheet$cel_file)]
keep <- sheet_groups(sheet, "cancer")

# The ranks R gives on the table's values, in its own column order.
expected <- as.matrix(read.delim(file.path(bt, "expected_ranks.tab"), header = FALSE))
expect_identical(c(round(rank_matrix(expr, threads = 4) * nrow(expr))), c(expected) * 1.0)

dir <- prep(file.path(bt, "bladder_expr.tsv.gz"), file.path(bt, "bladder_samples.tsv"), "cancer")
expect_ranks_like_prep(expr, cancer, keep, dir)
expect_like_programs(expr, cancer, keep, dir)

z <- zeroed(expr, 6)
zdir <- prep(write_table(z, "probe"), file.path(bt, "bladder_samples.tsv"), "cancer")
zs <- Matrix::Matrix(z, sparse = TRUE)
expect_ranks_like_prep(zs, cancer, keep, zdir)
expect_like_programs(zs, cancer, keep, zdir)
