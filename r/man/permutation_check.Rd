\name{permutation_check}
\alias{permutation_check}
\title{A permutation check of the counted reversals}
\description{
  For each pair of groups the labels of its two groups' samples are
  permuted \code{permutations} times and the counted reversals (under the
  rules of \code{\link{reversals}}) recounted each time. Nothing is assumed
  about the independence of gene pairs. Permutation \eqn{b} of group pair
  \eqn{k} depends only on (\code{seed}, \eqn{k}, \eqn{b}): the same table for
  a seed at any number of threads. Group pairs are numbered among the groups
  analysed, so \code{groups_keep} changes the permutations where \code{among}
  does not (as the kit's \code{--groups}).
}
\usage{
permutation_check(x, groups, groups_keep = NULL, assay = 1L, among = NULL,
                  permutations = 200L, seed = 1, dd_threshold = 1,
                  test = c("weak", "strong"), rd_threshold = 0, threads = 0L)
}
\arguments{
  \item{x}{a numeric matrix of genes (rows) by samples, a \code{dgCMatrix},
    or a \code{SummarizedExperiment} (see \link{rankpair-package}).}
  \item{groups}{the group of every sample, or with a
    \code{SummarizedExperiment} the name of a \code{colData} column.}
  \item{groups_keep}{the groups to analyse, in this order; \code{NULL}: all.}
  \item{assay}{the assay of a \code{SummarizedExperiment}, by name or number.}
  \item{among}{group names: only the group pairs among these groups
    (\code{rankpair-kit reversals --groups}); \code{NULL}: every group pair.}
  \item{permutations}{the number of permutations per group pair.}
  \item{seed}{the permutations' seed, a whole number from 0 to \eqn{2^{53}}.}
  \item{dd_threshold}{the delta-delta threshold of the counted reversals.}
  \item{test}{\code{"weak"}, or \code{"strong"}: also \eqn{|d_1|} and
    \eqn{|d_2|} above \code{rd_threshold}.}
  \item{rd_threshold}{the rank-difference threshold (0 or more).}
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  A data frame with one row per group pair and the columns of
  \code{rankpair-kit reversals --summary --permutations}: \code{group_1},
  \code{group_2}, \code{n_1}, \code{n_2}, \code{counted_reversals} (of the
  data as labelled), \code{permuted_mean}, \code{permuted_p95} (the 95th
  percentile, \code{quantile} type 7) and \code{permutation_fdr}
  (\code{permuted_mean / counted_reversals}; \code{NaN} when nothing is
  counted). The attribute \code{counts} holds every permuted count, one row
  per group pair, one column per permutation.
}
\seealso{\code{\link{strict_significance}}, \code{\link{relaxed_reversals}}}
\examples{
ex <- system.file("extdata", package = "rankpair")
expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1))
samples <- read.delim(file.path(ex, "samples.tsv"))
cell_type <- samples$cell_type[match(colnames(expr), samples$sample)]
pc <- permutation_check(expr, cell_type, permutations = 20, seed = 7, threads = 2)
pc
attr(pc, "counts")[, 1:5]
}
