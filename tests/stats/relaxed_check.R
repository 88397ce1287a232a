# The relaxed tests computed the plain way in R, for test_significance:
#   Rscript relaxed_check.R MATRIX ALPHA OUT
# MATRIX: the group sizes on the first line, then one row of values per
# line.  OUT gets the binomial thresholds ("kappa g n kappa") and, for every
# row pair and group pair, its counts, whether it reverses, and R's
# fisher.test p and p.adjust(method = "BH") q ("pair ...").
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1])
alpha <- as.numeric(args[2])
sizes <- as.integer(strsplit(lines[1], " ")[[1]])
x <- do.call(rbind, lapply(strsplit(lines[-1], " "), as.numeric))
G <- length(sizes)
R <- nrow(x)
first <- cumsum(c(0, sizes))[1:G]
kappa <- qbinom(alpha, sizes, 0.5, lower.tail = FALSE) + 1
out <- sprintf("kappa %d %d %d", 0:(G - 1), sizes, kappa)
pa <- combn(R, 2)
# below[[g]][a, b]: the columns of group g where row a is strictly lower.
below <- lapply(1:G, function(g) {
  s <- matrix(0L, R, R)
  for (c in first[g] + 1:sizes[g]) s <- s + outer(x[, c], x[, c], "<")
  s
})
for (g1 in 1:(G - 1)) for (g2 in (g1 + 1):G) {
  k1 <- below[[g1]][t(pa)]; l1 <- below[[g1]][t(pa[2:1, ])]
  k2 <- below[[g2]][t(pa)]; l2 <- below[[g2]][t(pa[2:1, ])]
  # fisher.test once per distinct table.
  cell <- paste(k1, k2)
  u <- !duplicated(cell)
  pu <- mapply(function(a, b) fisher.test(matrix(c(a, b, sizes[g1] - a, sizes[g2] - b), 2))$p.value,
               k1[u], k2[u])
  p <- pu[match(cell, cell[u])]
  q <- p.adjust(p, method = "BH")
  rev <- (k1 >= kappa[g1] & l2 >= kappa[g2]) | (l1 >= kappa[g1] & k2 >= kappa[g2])
  out <- c(out, sprintf("pair %d %d %d %d %d %d %d %d %d %.17g %.17g", pa[1, ] - 1, pa[2, ] - 1, g1 - 1, g2 - 1,
                        k1, l1, k2, l2, as.integer(rev), p, q))
}
writeLines(out, args[3])
