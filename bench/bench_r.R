# The R package against the programs on the bladder table, and against
# fixed pairs written in plain R.
#
#   Rscript bench/bench_r.R [--build DIR] [--data DIR] [--threads N] [--runs N] [--genes N]
#
# Needs the package installed (R CMD INSTALL r, after r/bootstrap.sh) and a
# build with rankpair and rankpair-kit (default: build).  Every time is the
# best of --runs runs (default 9; the R call and the program by
# turns) on --threads threads (default 6: the
# machine is shared), the programs with OMP_NUM_THREADS set alike.
#
# 1. The R call on the values in memory (ranking included) against the
#    program on the prep directory (reading the ranks included): fixed_pairs
#    against `rankpair -a fp`; participation(all = TRUE) against
#    `rankpair -a mdd | rankpair-kit names`, the same table by name, and
#    against `rankpair -a mdd` alone.
# 2. fixed_pairs of two groups against a plain, vectorised R version (one
#    vector operation per gene against all later genes), on the first
#    --genes genes (default 4000).
suppressPackageStartupMessages(library(rankpair))

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  i <- match(name, args)
  if (is.na(i)) default else args[i + 1L]
}
build <- normalizePath(opt("--build", "build"))
data <- normalizePath(opt("--data", "../shared/data"))
threads <- as.integer(opt("--threads", "6"))
runs <- as.integer(opt("--runs", "9"))
subset_genes <- as.integer(opt("--genes", "4000"))
kit <- file.path(build, "rankpair-kit")
rankpair_bin <- file.path(build, "rankpair")
stopifnot(file.exists(kit), file.exists(rankpair_bin))
Sys.setenv(OMP_NUM_THREADS = threads, RANKPAIR_PROGRESS = "0")

timed <- function(f) {
  gc()
  system.time(f())[["elapsed"]]
}
best <- function(f) min(vapply(seq_len(runs), function(i) timed(f), numeric(1)))
# Two ways of doing the same, run by turns so that both see the same load.
best_of_both <- function(f, g) {
  t <- vapply(seq_len(runs), function(i) c(timed(f), timed(g)), numeric(2))
  apply(t, 1, min)
}
shell <- function(command) function() {
  status <- system(command)
  if (status != 0) stop("failed: ", command)
}

bt <- file.path(data, "bladder-table")
expr <- as.matrix(read.delim(gzfile(file.path(bt, "bladder_expr.tsv.gz")), row.names = 1, check.names = FALSE))
sheet <- read.delim(file.path(bt, "bladder_samples.tsv"))
cancer <- sheet$cancer[match(colnames(expr), sheet$cel_file)]
keep <- unique(sheet$cancer)
dir <- tempfile("bladder")
system(sprintf("%s prep %s -s %s --group-column cancer -o %s > /dev/null 2>&1", kit,
               file.path(bt, "bladder_expr.tsv.gz"), file.path(bt, "bladder_samples.tsv"), dir))
on.exit(unlink(dir, recursive = TRUE))
program <- function(a) sprintf("%s -r -g %s/groups.txt -m %s/ranks.bin -a %s", rankpair_bin, dir, dir, a)
out <- file.path(dir, "out.tsv")

sizes <- table(factor(cancer, levels = keep))
cat(sprintf("bladder table: %d genes x %d samples (%s); %d threads, best of %d runs\n\n", nrow(expr), ncol(expr),
            paste(names(sizes), sizes, collapse = ", "), threads, runs))

# The results agree before anything is timed.
fp <- fixed_pairs(expr, cancer, groups_keep = keep, threads = threads)
stopifnot(identical(format(fp$fixed_pairs, scientific = FALSE),
                    strsplit(system(program("fp"), intern = TRUE), "\t")[[1]]))

rows <- list(
  list("fixed_pairs", function() fixed_pairs(expr, cancer, groups_keep = keep, threads = threads),
       "rankpair -a fp", shell(paste(program("fp"), "> /dev/null"))),
  list("participation(all = TRUE)",
       function() participation(expr, cancer, groups_keep = keep, all = TRUE, threads = threads),
       "rankpair -a mdd | rankpair-kit names", shell(sprintf("%s | %s names -d %s > %s", program("mdd"), kit, dir, out))),
  list("participation(all = TRUE)",
       function() participation(expr, cancer, groups_keep = keep, all = TRUE, threads = threads),
       "rankpair -a mdd", shell(sprintf("%s > %s", program("mdd"), out))))
cat(sprintf("%-26s %8s   %-38s %8s   %s\n", "R call", "R (s)", "program", "prog (s)", "R / program"))
for (r in rows) {
  both <- best_of_both(r[[2]], r[[4]])
  tr <- both[1]
  tp <- both[2]
  cat(sprintf("%-26s %8.3f   %-38s %8.3f   %.2f (%+.0f %%)\n", r[[1]], tr, r[[3]], tp, tr / tp, 100 * (tr / tp - 1)))
}

# What the R call does that the program does not: rank the values (prep
# did it for the program, once).
tk <- best(function() rank_matrix(expr, cancer, groups_keep = keep, threads = threads))
cat(sprintf("%-26s %8.3f   (of the R calls above: the ranking, which prep does for the programs)\n",
            "rank_matrix", tk))

# Plain R: the fixed pairs of one group's rank matrix, one vectorised step
# per gene against every later gene.
plain_fixed_pairs <- function(r) {
  n <- nrow(r)
  k <- ncol(r)
  count <- 0
  for (a in seq_len(n - 1L)) {
    later <- r[(a + 1L):n, , drop = FALSE]
    above <- rowSums(later > rep(r[a, ], each = n - a))
    below <- rowSums(later < rep(r[a, ], each = n - a))
    count <- count + sum(above == k | below == k)
  }
  count
}
two <- c("Normal", "Biopsy")
sub <- expr[seq_len(min(subset_genes, nrow(expr))), ]
plain <- function() {
  r <- apply(sub[, cancer %in% two], 2, rank, ties.method = "min")
  vapply(two, function(g) plain_fixed_pairs(r[, cancer[cancer %in% two] == g]), numeric(1))
}
t0 <- system.time(counts <- plain())[["elapsed"]]
ours <- fixed_pairs(sub, cancer, groups_keep = two, threads = threads)
stopifnot(identical(unname(counts), ours$fixed_pairs))
tr <- best(function() fixed_pairs(sub, cancer, groups_keep = two, threads = threads))
t1 <- best(function() fixed_pairs(sub, cancer, groups_keep = two, threads = 1))
cat(sprintf("\nfixed pairs of %s, the first %d genes (%.0f pairs): %s\n", paste(two, collapse = " and "), nrow(sub),
            nrow(sub) * (nrow(sub) - 1) / 2, paste(names(counts), counts, collapse = ", ")))
cat(sprintf("%-34s %8s   %s\n", "", "time (s)", "plain R / this"))
cat(sprintf("%-34s %8.3f\n", "plain R (vectorised, one run)", t0))
cat(sprintf("%-34s %8.3f   %.0f\n", sprintf("fixed_pairs, %d threads", threads), tr, t0 / tr))
cat(sprintf("%-34s %8.3f   %.0f\n", "fixed_pairs, 1 thread", t1, t0 / t1))
