# The analyses against plain R on small matrices, and the same results
# whatever the number of threads.
source("helpers.R", local = TRUE)

# Plain R: the pairs (a < b) in consistent order in the columns of r.
consistent <- function(r) {
  n <- nrow(r)
  out <- matrix(0L, n, n)  # 1: a below b in every column, -1: above
  for (a in seq_len(n - 1L)) for (b in (a + 1L):n) {
    d <- r[b, ] - r[a, ]
    out[a, b] <- if (all(d > 0)) 1L else if (all(d < 0)) -1L else 0L
  }
  out
}

set.seed(7)
genes <- 14
x <- matrix(sample(1:6, genes * 11, replace = TRUE), genes, 11,
            dimnames = list(sprintf("g%02d", seq_len(genes)), sprintf("s%02d", 1:11)))
x[3, ] <- x[5, ] + 0.5   # a fixed pair in every group
x[9, 1:5] <- 10 + 1:5     # a pair that reverses between groups a and b
x[10, 1:5] <- 1:5 * 0
x[9, 6:8] <- -1:-3
x[10, 6:8] <- 20:22
groups <- c(rep("a", 5), rep("b", 3), rep("c", 3))
ranks <- apply(x, 2, rank, ties.method = "min")
r <- ranks / genes
# Single-precision rank / genes: the integer ranks come back exactly.
expect_identical(unname(round(rank_matrix(x, threads = 1) * genes)), unname(ranks) * 1.0)
expect_equal(unname(rank_matrix(x, threads = 1)), unname(r), tolerance = 1e-7)

fp <- fixed_pairs(x, groups, threads = 1)
want <- vapply(c("a", "b", "c"), function(g) sum(consistent(r[, groups == g, drop = FALSE]) != 0), numeric(1))
expect_identical(fp$fixed_pairs, unname(want))
expect_identical(fp$size, c(5L, 3L, 3L))
expect_identical(fp$fraction, unname(want) / (genes * (genes - 1) / 2))

# Reversals at threshold 0: opposite consistent orders, dd = d2 - d1 with
# the means taken in single precision as the engine does (compared with a
# tolerance here).
rv <- reversals(x, groups, dd_threshold = 0, threads = 1)
ref <- NULL
for (p in list(c("a", "b"), c("a", "c"), c("b", "c"))) {
  c1 <- consistent(r[, groups == p[1]])
  c2 <- consistent(r[, groups == p[2]])
  hit <- which(c1 * c2 == -1, arr.ind = TRUE)
  for (k in seq_len(nrow(hit))) {
    a <- hit[k, 1]; b <- hit[k, 2]
    d1 <- mean(r[b, groups == p[1]] - r[a, groups == p[1]])
    d2 <- mean(r[b, groups == p[2]] - r[a, groups == p[2]])
    ref <- rbind(ref, data.frame(a = a, b = b, group_1 = p[1], group_2 = p[2], dd = d2 - d1))
  }
}
ref <- ref[order(ref$a, ref$b), ]
expect_true(nrow(ref) >= 2)
expect_identical(rv$gene_a, rownames(x)[ref$a])
expect_identical(rv$gene_b, rownames(x)[ref$b])
expect_identical(rv$group_1, ref$group_1)
expect_equal(rv$delta_delta, ref$dd, tolerance = 1e-6)
expect_equal(rv$delta_delta, rv$mean_diff_2 - rv$mean_diff_1, tolerance = 1e-6)
# The default threshold keeps those above 1 only, and the portrait shows them.
expect_identical(reversals(x, groups, threads = 1)$delta_delta, rv$delta_delta[abs(rv$delta_delta) > 1])
one <- rv[rv$gene_a == "g09" & rv$gene_b == "g10", ]
m <- portrait(x, "g09", "g10", groups, dd_threshold = 0, threads = 1)
expect_identical(dimnames(m), list(group_1 = c("a", "b", "c"), group_2 = c("a", "b", "c")))
expect_identical(m[cbind(one$group_1, one$group_2)], one$delta_delta)
expect_identical(sum(m != 0), nrow(one))
# Participation: a gene's partners are the reversals it takes part in.
pa <- participation(x, groups, dd_threshold = 0, threads = 1)
count <- table(factor(c(rv$gene_a, rv$gene_b), levels = rownames(x)),
               paste(c(rv$group_1, rv$group_1), c(rv$group_2, rv$group_2)))
expect_identical(pa$partners, as.integer(count[cbind(pa$gene, paste(pa$group_1, pa$group_2))]))
expect_identical(nrow(participation(x, groups, dd_threshold = 0, all = TRUE, threads = 1)), as.integer(genes * 3))
# md: every group's bins add up to all pairs; bin 2 holds the pairs in no
# consistent order.
bins <- md(x, groups, threads = 1)
expect_identical(unname(rowSums(bins[paste0("bin_", 0:4)])), rep(genes * (genes - 1) / 2, 3))
expect_identical(bins$bin_2, genes * (genes - 1) / 2 - fp$fixed_pairs)
expect_identical(attr(bins, "uninformative_pairs"),
                 as.numeric(sum(Reduce(`+`, lapply(c("a", "b", "c"), function(g) consistent(r[, groups == g]) != 0))[upper.tri(diag(genes))] == 0)))

# The same results on 1, 2 and 7 threads, on a matrix large enough to share.
ex <- example_table()
big <- ex$expr[rep(seq_len(nrow(ex$expr)), 4), ] + rep(seq(0, 0.003, length.out = 4), each = nrow(ex$expr))
rownames(big) <- paste0(rownames(big), "_", rep(1:4, each = nrow(ex$expr)))
one_thread <- list(fixed_pairs(big, ex$groups, threads = 1), md(big, ex$groups, threads = 1),
                   reversals(big, ex$groups, dd_threshold = 0.5, threads = 1),
                   reversals(big, ex$groups, top = 5, threads = 1),
                   participation(big, ex$groups, all = TRUE, threads = 1))
for (t in c(2L, 7L)) {
  expect_identical(list(fixed_pairs(big, ex$groups, threads = t), md(big, ex$groups, threads = t),
                        reversals(big, ex$groups, dd_threshold = 0.5, threads = t),
                        reversals(big, ex$groups, top = 5, threads = t),
                        participation(big, ex$groups, all = TRUE, threads = t)),
                   one_thread, info = paste(t, "threads"))
}
