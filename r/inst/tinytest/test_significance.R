# The exact tests and false discovery rates against rankpair-kit reversals
# --summary / --permutations / --relaxed on the same tables, the thread
# count, the small-group warning and the errors.
source("helpers.R", local = TRUE)

# The warnings of a call, muffled, and its value.
with_warnings <- function(expr) {
  seen <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = seen)
}

# A table of ours against the kit's text, column by column: names and
# counts as text, single-precision numbers as the kit prints them (%+.8e),
# doubles (printed shortest round-trip) within an ulp or two; NA where the
# kit says NA.
expect_like_kit <- function(ours, theirs, info) {
  expect_identical(names(ours), names(theirs), info = info)
  expect_identical(nrow(ours), nrow(theirs), info = info)
  if (!nrow(ours))
    return(invisible())
  for (n in names(ours)) {
    a <- ours[[n]]
    b <- theirs[[n]]
    i <- paste(info, n)
    if (n %in% c("mean_diff_1", "mean_diff_2", "delta_delta")) {
      expect_identical(sprintf("%+.8e", a), b, info = i)
    } else if (is.character(a)) {
      expect_identical(a, b, info = i)
    } else if (n %in% c("strict_p", "strict_q", "permuted_mean", "permuted_p95", "permutation_fdr",
                        "relaxed_min_q", "p", "q")) {
      expect_equal(a, kit_number(b), tolerance = 1e-14, info = i)
    } else {
      expect_identical(as_text(a), b, info = i)
    }
  }
}

kit_number <- function(text) {
  v <- rep(NA_real_, length(text))
  v[text != "NA"] <- as.numeric(text[text != "NA"])
  v
}

# Our three per-group-pair tables side by side, as --summary puts them.
merged <- function(x, groups, keep, among = NULL, permutations = 0, seed = 1, relaxed = 0, fdr = 0.05,
                   threads = 3L, ...) {
  out <- strict_significance(x, groups, groups_keep = keep, among = among, threads = threads)
  key <- c("group_1", "group_2", "n_1", "n_2")
  if (permutations > 0) {
    pc <- permutation_check(x, groups, groups_keep = keep, among = among, permutations = permutations,
                            seed = seed, threads = threads, ...)
    expect_identical(pc[key], out[key])
    out <- cbind(out, pc[setdiff(names(pc), key)])
  }
  if (relaxed > 0) {
    rs <- suppressWarnings(relaxed_summary(x, groups, groups_keep = keep, among = among, alpha = relaxed,
                                           fdr = fdr, threads = threads))
    expect_identical(rs[key], out[key])
    out <- cbind(out, rs[setdiff(names(rs), key)])
  }
  out
}

kit_summary <- function(dir, args) {
  file <- tempfile(fileext = ".tsv")
  listed <- kit(dir, sprintf("reversals --summary %s %s", shQuote(file), args))
  list(summary = read_kit(readLines(file)), listed = read_kit(listed))
}

ex <- example_table()
keep <- sheet_groups(ex$sheet, ex$group_column)

# Without the programs: what needs none of them.
small <- with_warnings(relaxed_reversals(ex$expr, ex$groups, alpha = 0.01, threads = 2))
expect_identical(nrow(small$value), 0L)
expect_identical(small$warnings,
                 sprintf(paste0("group '%s' has 6 samples: no order is consistent at alpha = 0.01 (it would take 7);",
                                " its group pairs have no relaxed reversals"), keep))
# Only the groups of the pairs asked for.
few <- ex$expr[, 1:14]
lab <- ifelse(seq_len(14) <= 12, "big", "small")
lab[1:6] <- "other"
w <- with_warnings(relaxed_summary(few, lab, among = c("other", "small"), alpha = 0.05, threads = 2))$warnings
expect_identical(sub(" has.*", "", w), "group 'small'")
expect_identical(with_warnings(relaxed_summary(few, lab, among = c("other", "big"), alpha = 0.05))$warnings,
                 character())

errors <- list(
  list(quote(permutation_check(ex$expr, ex$groups, permutations = 0)), "permutations: give a whole number"),
  list(quote(permutation_check(ex$expr, ex$groups, permutations = 2.5)), "permutations"),
  list(quote(permutation_check(ex$expr, ex$groups, seed = -1)), "seed: give a whole number from 0"),
  list(quote(permutation_check(ex$expr, ex$groups, test = "medium")), "should be one of"),
  list(quote(relaxed_reversals(ex$expr, ex$groups, alpha = 0.5)), "alpha: give a level in \\(0, 0.5\\)"),
  list(quote(relaxed_summary(ex$expr, ex$groups, alpha = "a")), "alpha"),
  list(quote(relaxed_reversals(ex$expr, ex$groups, fdr = 0)), "fdr: give a level in \\(0, 1\\]"),
  list(quote(relaxed_reversals(ex$expr, ex$groups, fdr = 1.5)), "fdr"),
  list(quote(strict_significance(ex$expr, ex$groups, among = c("T_cell", "NK"))), "among: there is no group 'NK'"),
  list(quote(strict_significance(ex$expr, ex$groups, groups_keep = "T_cell")), "at least two"),
  list(quote(permutation_check(ex$expr, rep("a", 18))), "at least two"))
for (e in errors)
  expect_error(eval(e[[1]]), e[[2]], info = deparse(e[[1]]))

# The same results for any number of threads.
pc1 <- permutation_check(ex$expr, ex$groups, permutations = 30, seed = 4, dd_threshold = 0, threads = 1)
for (n in c(2L, 0L)) {
  expect_identical(pc1, permutation_check(ex$expr, ex$groups, permutations = 30, seed = 4, dd_threshold = 0,
                                          threads = n), info = paste("permutations, threads", n))
  expect_identical(strict_significance(ex$expr, ex$groups, threads = 1),
                   strict_significance(ex$expr, ex$groups, threads = n))
  expect_identical(relaxed_reversals(ex$expr, ex$groups, alpha = 0.2, fdr = 1, threads = 1),
                   relaxed_reversals(ex$expr, ex$groups, alpha = 0.2, fdr = 1, threads = n))
}
expect_identical(dim(attr(pc1, "counts")), c(3L, 30L))
expect_identical(rownames(attr(pc1, "counts")), c("T_cell/B_cell", "T_cell/monocyte", "B_cell/monocyte"))
expect_equal(pc1$permuted_mean, unname(rowMeans(attr(pc1, "counts"))))
expect_equal(pc1$permuted_p95, unname(apply(attr(pc1, "counts"), 1, quantile, 0.95, type = 7)))
# The first permutations do not depend on how many follow.
more <- permutation_check(ex$expr, ex$groups, permutations = 40, seed = 4, dd_threshold = 0, threads = 2)
expect_identical(attr(more, "counts")[, 1:30], attr(pc1, "counts"))

# The relaxed p and q as R computes them: fisher.test of every listed
# pair's table, and BH over all gene pairs of the group pair.
r <- relaxed_reversals(ex$expr, ex$groups, alpha = 0.2, fdr = 1, threads = 2)
some <- r[seq(1, nrow(r), length.out = 25), ]
p <- mapply(function(k1, n1, k2, n2) fisher.test(matrix(c(k1, n1 - k1, k2, n2 - k2), 2, byrow = TRUE))$p.value,
            some$k_1, some$n_1, some$k_2, some$n_2)
expect_equal(some$p, p, tolerance = 1e-9)
expect_identical(attr(r, "summary")$kappa_1, c(5, 5, 5))

if (!nzchar(build_dir()))
  exit_file("RANKPAIR_BUILD is not set: no programs to compare with")

dir <- prep(ex$table, ex$sheet_file, ex$group_column)
cases <- list(
  list(args = "", r = list()),
  list(args = "--permutations 40 --seed 3", r = list(permutations = 40, seed = 3)),
  list(args = "--permutations 25 --seed 11 --dd-threshold 0 -s --rd-threshold 0.2",
       r = list(permutations = 25, seed = 11, dd_threshold = 0, test = "strong", rd_threshold = 0.2)),
  list(args = "--relaxed 0.05 --fdr 1", r = list(relaxed = 0.05, fdr = 1)),
  # Between the group pairs' smallest q: some are listed, some not.
  list(args = "--relaxed 0.05 --fdr 0.068 --permutations 10", r = list(relaxed = 0.05, fdr = 0.068, permutations = 10)),
  list(args = "--relaxed 0.2 --fdr 1", r = list(relaxed = 0.2, fdr = 1)),
  list(args = "--relaxed 0.01", r = list(relaxed = 0.01)),
  # --groups: the kit's group-pair numbering, as among= keeps it.
  list(args = "--groups monocyte,T_cell --permutations 30 --relaxed 0.05 --fdr 1",
       r = list(among = c("monocyte", "T_cell"), permutations = 30, relaxed = 0.05, fdr = 1)))
for (case in cases) {
  want <- kit_summary(dir, case$args)
  ours <- do.call(merged, c(list(ex$expr, ex$groups, keep), case$r))
  expect_like_kit(ours, want$summary, paste("summary", case$args))
  if (!is.null(case$r$relaxed)) {
    listed <- suppressWarnings(relaxed_reversals(ex$expr, ex$groups, groups_keep = keep, among = case$r$among,
                                                 alpha = case$r$relaxed, fdr = if (is.null(case$r$fdr)) 0.05 else case$r$fdr,
                                                 threads = 3))
    expect_like_kit(listed, want$listed, paste("relaxed", case$args))
  }
}

# The bladder table by cancer status: groups of 8, 9 and 40.
if (!nzchar(data_dir()) || !dir.exists(file.path(data_dir(), "bladder-table")))
  exit_file("RANKPAIR_DATA is not set: no bladder table")
bt <- file.path(data_dir(), "bladder-table")
expr <- as.matrix(read.delim(gzfile(file.path(bt, "bladder_expr.tsv.gz")), row.names = 1, check.names = FALSE))
sheet <- read.delim(file.path(bt, "bladder_samples.tsv"))
cancer <- sheet$cancer[match(colnames(expr), sheet$cel_file)]
keep <- sheet_groups(sheet, "cancer")
dir <- prep(file.path(bt, "bladder_expr.tsv.gz"), file.path(bt, "bladder_samples.tsv"), "cancer")
want <- kit_summary(dir, "--permutations 8 --seed 5 --relaxed 0.01 --fdr 1e-4")
ours <- merged(expr, cancer, keep, permutations = 8, seed = 5, relaxed = 0.01, fdr = 1e-4, threads = 0L)
expect_like_kit(ours, want$summary, "bladder summary")
# Some group pairs list pairs at this fdr and some none: the boundary matters.
expect_true(any(ours$relaxed_at_fdr > 0) && any(ours$relaxed_at_fdr == 0))
listed <- relaxed_reversals(expr, cancer, groups_keep = keep, alpha = 0.01, fdr = 1e-4)
expect_like_kit(listed, want$listed, "bladder relaxed")

# The thread count, on the first 6000 genes.
sub <- expr[1:6000, ]
for (f in list(function(n) strict_significance(sub, cancer, threads = n),
               function(n) permutation_check(sub, cancer, permutations = 4, seed = 2, threads = n),
               function(n) relaxed_reversals(sub, cancer, fdr = 1e-3, threads = n))) {
  one <- f(1L)
  expect_identical(one, f(4L))
}
