# How sure a reversal is: the exact tests and false discovery rates of
# rankpair-kit reversals --summary, --permutations and --relaxed, with its
# column names.

# group_1, group_2, n_1, n_2 of group pairs given by their groups (1-based).
pair_frame <- function(input, g1, g2) {
  data.frame(group_1 = input$groups[g1], group_2 = input$groups[g2], n_1 = input$sizes[g1],
             n_2 = input$sizes[g2])
}

significance_input <- function(x, groups, groups_keep, assay, among) {
  input <- rp_input(x, groups, groups_keep, assay)
  if (length(input$groups) < 2L)
    rp_stop("the tests compare groups: give at least two")
  input$mask <- among_mask(among, input$groups)
  input
}

strict_significance <- function(x, groups, groups_keep = NULL, assay = 1L, among = NULL, threads = 0L) {
  input <- significance_input(x, groups, groups_keep, assay, among)
  r <- rp_strict(input$native, rp_threads(threads))
  out <- data.frame(pair_frame(input, r$group_1, r$group_2), strict_reversals = r$strict_reversals,
                    strict_p = r$strict_p, strict_q = r$strict_q)
  if (length(input$mask)) {
    out <- out[input$mask, , drop = FALSE]
    rownames(out) <- NULL
  }
  out
}

whole_number <- function(value, what, low, high) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value != round(value) || value < low ||
      value > high)
    rp_stop("%s: give a whole number from %s to %s", what, format(low, scientific = FALSE),
            format(high, scientific = FALSE))
  value
}

permutation_check <- function(x, groups, groups_keep = NULL, assay = 1L, among = NULL, permutations = 200L,
                              seed = 1, dd_threshold = 1, test = c("weak", "strong"), rd_threshold = 0,
                              threads = 0L) {
  permutations <- as.integer(whole_number(permutations, "permutations", 1, .Machine$integer.max))
  seed <- as.double(whole_number(seed, "seed", 0, 2^53))
  input <- significance_input(x, groups, groups_keep, assay, among)
  r <- rp_permutations(input$native, rp_threshold(rd_threshold, "rd_threshold"),
                       rp_threshold(dd_threshold, "dd_threshold"), rp_test(test), rp_threads(threads),
                       input$mask, permutations, seed)
  out <- data.frame(pair_frame(input, r$group_1, r$group_2), counted_reversals = r$counted_reversals,
                    permuted_mean = r$permuted_mean, permuted_p95 = r$permuted_p95,
                    permutation_fdr = r$permutation_fdr)
  attr(out, "counts") <- matrix(r$counts, nrow(out), permutations, byrow = TRUE,
                                dimnames = list(paste(out$group_1, out$group_2, sep = "/"), NULL))
  out
}

level <- function(value, what, high, high_open, example) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value <= 0 ||
      (if (high_open) value >= high else value > high))
    rp_stop("%s: give a level in (0, %s%s, such as %s", what, format(high), if (high_open) ")" else "]", example)
  as.double(value)
}

relaxed_run <- function(x, groups, groups_keep, assay, among, alpha, fdr, threads, list) {
  alpha <- level(alpha, "alpha", 0.5, TRUE, "0.01")
  fdr <- level(fdr, "fdr", 1, FALSE, "0.05")
  input <- significance_input(x, groups, groups_keep, assay, among)
  r <- rp_relaxed(input$native, rp_threads(threads), input$mask, alpha, fdr, list)
  s <- r$summary
  summary <- data.frame(pair_frame(input, s$group_1, s$group_2), kappa_1 = r$kappa[s$group_1],
                        kappa_2 = r$kappa[s$group_2], relaxed_reversals = s$relaxed_reversals,
                        relaxed_at_fdr = s$relaxed_at_fdr, relaxed_min_q = s$relaxed_min_q)
  # Once per group of a pair asked for that can hold no consistent order.
  for (g in sort(unique(c(s$group_1, s$group_2)))) {
    if (!r$reachable[g])
      warning(sprintf(paste0("group '%s' has %d samples: no order is consistent at alpha = %s (it would take %d);",
                             " its group pairs have no relaxed reversals"),
                      input$groups[g], input$sizes[g], format(alpha), as.integer(r$kappa[g])), call. = FALSE)
  }
  list(input = input, summary = summary, pairs = r$pairs)
}

relaxed_reversals <- function(x, groups, groups_keep = NULL, assay = 1L, among = NULL, alpha = 0.01,
                              fdr = 0.05, threads = 0L) {
  r <- relaxed_run(x, groups, groups_keep, assay, among, alpha, fdr, threads, TRUE)
  p <- r$pairs
  input <- r$input
  out <- data.frame(gene_a = input$genes[p$gene_a], gene_b = input$genes[p$gene_b],
                    group_1 = input$groups[p$group_1], group_2 = input$groups[p$group_2],
                    k_1 = p$k_1, n_1 = input$sizes[p$group_1], l_1 = p$l_1,
                    k_2 = p$k_2, n_2 = input$sizes[p$group_2], l_2 = p$l_2,
                    mean_diff_1 = p$mean_diff_1, mean_diff_2 = p$mean_diff_2, delta_delta = p$delta_delta,
                    p = p$p, q = p$q)
  attr(out, "summary") <- r$summary
  out
}

relaxed_summary <- function(x, groups, groups_keep = NULL, assay = 1L, among = NULL, alpha = 0.01, fdr = 0.05,
                            threads = 0L) {
  relaxed_run(x, groups, groups_keep, assay, among, alpha, fdr, threads, FALSE)$summary
}
