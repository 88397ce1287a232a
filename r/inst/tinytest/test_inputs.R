# What the functions take: matrices, sparse matrices, experiments, groups;
# and the errors that name what is wrong.
source("helpers.R", local = TRUE)
ex <- example_table()
x <- ex$expr
cell <- ex$groups

# One result to compare the ways of giving the same input with.
base <- reversals(x, cell, dd_threshold = 0.5, threads = 2)
expect_true(nrow(base) > 10)
expect_identical(unique(base$group_1), c("T_cell", "B_cell"))

# Character groups come in order of first appearance, a factor's in the
# order of its levels (unused levels dropped); groups_keep chooses.
expect_identical(fixed_pairs(x, cell, threads = 2)$group, c("T_cell", "B_cell", "monocyte"))
f <- factor(cell, levels = c("unused", "monocyte", "B_cell", "T_cell"))
expect_identical(fixed_pairs(x, f, threads = 2)$group, c("monocyte", "B_cell", "T_cell"))
expect_identical(fixed_pairs(x, cell, groups_keep = c("monocyte", "T_cell"), threads = 2)$group,
                 c("monocyte", "T_cell"))
# Leaving out a group leaves its samples out, and its pairs' reversals.
kept <- reversals(x, cell, groups_keep = c("T_cell", "B_cell"), dd_threshold = 0.5, threads = 2)
sub <- base[base$group_1 == "T_cell" & base$group_2 == "B_cell", ]
rownames(sub) <- NULL
expect_identical(kept, sub)
among <- reversals(x, cell, among = c("B_cell", "T_cell"), dd_threshold = 0.5, threads = 2)
expect_identical(among, kept)
# Groups the other way round swap group_1 and group_2.
swapped <- reversals(x, cell, groups_keep = c("B_cell", "T_cell"), dd_threshold = 0.5, threads = 2)
expect_identical(swapped$group_1, rep("B_cell", nrow(kept)))
expect_identical(swapped$delta_delta, -kept$delta_delta)
# NA groups are left out with groups_keep.
na <- cell
na[c(1, 5)] <- NA
expect_error(fixed_pairs(x, na), "sample 'S01', 'S05' has no group")
expect_identical(nrow(fixed_pairs(x, na, groups_keep = c("T_cell", "B_cell"), threads = 2)), 2L)

# Integer and data.frame values are the same numbers.
xi <- round(x * 100)
storage.mode(xi) <- "integer"
expect_identical(fixed_pairs(xi, cell, threads = 2), fixed_pairs(xi / 100, cell, threads = 2))
expect_identical(fixed_pairs(as.data.frame(x), cell, threads = 2), fixed_pairs(x, cell, threads = 2))

# Sparse: a dgCMatrix, and other sparse classes converted to one, give the
# dense results.
z <- zeroed(x, 5)
zs <- Matrix::Matrix(z, sparse = TRUE)
expect_identical(reversals(zs, cell, dd_threshold = 0.5, threads = 2),
                 reversals(z, cell, dd_threshold = 0.5, threads = 2))
expect_identical(participation(methods::as(zs, "TsparseMatrix"), cell, threads = 2),
                 participation(z, cell, threads = 2))
expect_identical(rank_matrix(zs, cell, threads = 2), rank_matrix(z, cell, threads = 2))
# Negative values sort below the zeros of a sparse column.
neg <- z
neg[1:3, ] <- -neg[1:3, ]
neg[4, 1] <- -0
expect_identical(rank_matrix(Matrix::Matrix(neg, sparse = TRUE), threads = 2), rank_matrix(neg, threads = 2))

# SummarizedExperiment and SingleCellExperiment: assay= and a colData
# column by name.
if (requireNamespace("SummarizedExperiment", quietly = TRUE)) {
  cd <- S4Vectors::DataFrame(cell_type = cell, donor = ex$sheet$donor[match(colnames(x), ex$sheet$sample)])
  se <- SummarizedExperiment::SummarizedExperiment(assays = list(counts = z, logcounts = x), colData = cd)
  expect_identical(reversals(se, "cell_type", assay = "logcounts", dd_threshold = 0.5, threads = 2), base)
  expect_identical(reversals(se, "cell_type", assay = 2, dd_threshold = 0.5, threads = 2), base)
  expect_identical(fixed_pairs(se, "cell_type", threads = 2), fixed_pairs(z, cell, threads = 2))
  expect_identical(fixed_pairs(se, cell, threads = 2), fixed_pairs(z, cell, threads = 2))
  expect_error(fixed_pairs(se, "celltype"), "no column 'celltype'; its columns are 'cell_type', 'donor'")
  expect_error(fixed_pairs(se, "cell_type", assay = "tpm"), "no assay 'tpm'; the assays are 'counts', 'logcounts'")
  expect_identical(fixed_pairs(se, "donor", threads = 2)$size, rep(3L, 6))
  expect_error(fixed_pairs(se[, -(4:5)], "donor"), "group 'donor2' has only one sample \\('S06'\\)")
  if (requireNamespace("SingleCellExperiment", quietly = TRUE)) {
    sce <- SingleCellExperiment::SingleCellExperiment(assays = list(counts = zs, logcounts = x), colData = cd)
    expect_identical(participation(sce, "cell_type", threads = 2), participation(z, cell, threads = 2))
    expect_identical(portrait(sce, "MS4A1_like", "CD3E_like", "cell_type", assay = "logcounts", threads = 2),
                     portrait(x, "MS4A1_like", "CD3E_like", cell, threads = 2))
  }
}

# Bad input: an R error naming the gene, sample or group.
bad <- x
bad["CD3E_like", "S07"] <- NaN
expect_error(fixed_pairs(bad, cell), "gene 'CD3E_like' of sample 'S07' is NaN")
bad["CD3E_like", "S07"] <- Inf
expect_error(md(bad, cell), "gene 'CD3E_like' of sample 'S07' is Inf")
bad["CD3E_like", "S07"] <- NA
expect_error(reversals(Matrix::Matrix(bad, sparse = TRUE), cell), "gene 'CD3E_like' of sample 'S07'")
# A value in a sample that is left out does not count.
expect_silent(fixed_pairs(bad, cell, groups_keep = c("B_cell", "monocyte"), threads = 2))
errors <- list(
  list(quote(fixed_pairs(x, cell[-1])), "groups has 17 values but x has 18 samples"),
  list(quote(fixed_pairs(x, replace(cell, 4, "NK"))), "group 'NK' has only one sample \\('S04'\\)"),
  list(quote(fixed_pairs(x, cell, groups_keep = c("T_cell", "NK"))), "groups_keep: there is no group 'NK'"),
  list(quote(fixed_pairs(x, cell, groups_keep = c("T_cell", "T_cell"))), "name each group once"),
  list(quote(fixed_pairs(`rownames<-`(x, replace(rownames(x), 7, rownames(x)[3])), cell)),
       sprintf("gene id '%s' names rows 3 and 7", rownames(x)[3])),
  list(quote(fixed_pairs(x[1, , drop = FALSE], cell)), "at least two"),
  list(quote(fixed_pairs(matrix(letters[1:4], 2), c("a", "a"))), "not numbers"),
  list(quote(reversals(x, cell, among = c("T_cell", "NK"))), "among: there is no group 'NK'"),
  list(quote(reversals(x, cell, among = "T_cell")), "at least two different groups"),
  list(quote(reversals(x, cell, top = 0)), "top: give a positive whole number"),
  list(quote(reversals(x, cell, test = "medium")), "should be one of"),
  list(quote(reversals(x, cell, dd_threshold = -1)), "dd_threshold: give one number"),
  list(quote(portrait(x, "CD3E_like", "nope", cell)), "gene_b: gene 'nope' is not among the 300 genes"),
  list(quote(portrait(x, "CD3E_like", "CD3E_like", cell)), "two different genes \\('CD3E_like' twice\\)"),
  list(quote(fixed_pairs(x, cell, threads = 1.5)), "threads: give a whole number"))
for (e in errors)
  expect_error(eval(e[[1]]), e[[2]], info = deparse(e[[1]]))

# The package carries the library of its own version.
expect_identical(rankpair:::rp_version(), as.character(utils::packageVersion("rankpair")))
