# The native functions (registered in src/cpp11.cpp).

rp_ranks <- function(input, threads) {
  .Call(`_rankpair_rp_ranks`, input, threads)
}

rp_fixed_pairs <- function(input, rd_threshold, threads) {
  .Call(`_rankpair_rp_fixed_pairs`, input, rd_threshold, threads)
}

rp_md <- function(input, rd_threshold, threads) {
  .Call(`_rankpair_rp_md`, input, rd_threshold, threads)
}

rp_reversals <- function(input, rd_threshold, dd_threshold, strong, threads, keep, top) {
  .Call(`_rankpair_rp_reversals`, input, rd_threshold, dd_threshold, strong, threads, keep, top)
}

rp_participation <- function(input, rd_threshold, dd_threshold, strong, threads, all) {
  .Call(`_rankpair_rp_participation`, input, rd_threshold, dd_threshold, strong, threads, all)
}

rp_portrait <- function(input, rd_threshold, dd_threshold, strong, threads, a, b) {
  .Call(`_rankpair_rp_portrait`, input, rd_threshold, dd_threshold, strong, threads, a, b)
}

rp_strict <- function(input, threads) {
  .Call(`_rankpair_rp_strict`, input, threads)
}

rp_permutations <- function(input, rd_threshold, dd_threshold, strong, threads, keep, permutations, seed) {
  .Call(`_rankpair_rp_permutations`, input, rd_threshold, dd_threshold, strong, threads, keep, permutations, seed)
}

rp_relaxed <- function(input, threads, keep, alpha, fdr, list) {
  .Call(`_rankpair_rp_relaxed`, input, threads, keep, alpha, fdr, list)
}

rp_version <- function() {
  .Call(`_rankpair_rp_version`)
}
