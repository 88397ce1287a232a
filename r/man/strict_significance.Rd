\name{strict_significance}
\alias{strict_significance}
\title{How significant the strict reversals of each pair of groups are}
\description{
  A strict reversal (a gene pair in consistent order in every sample of
  both groups, the orders opposite) is the most extreme 2 x 2 table, so its
  two-sided Fisher p-value depends only on the group sizes:
  \eqn{p = (1 + [n_1 = n_2]) / {n_1 + n_2 \choose n_1}}.
  Benjamini-Hochberg over the \eqn{m} gene pairs gives one q-value per
  group pair, \eqn{q = \min(1, p m / R)}, \eqn{R} the strict reversals at
  delta-delta threshold 0 (\eqn{q = 1} when \eqn{R = 0}). Small groups never
  reach 0.05: 4 against 4 samples give \eqn{p = 0.029}, and \eqn{p m / R}
  stays large among millions of gene pairs.
}
\usage{
strict_significance(x, groups, groups_keep = NULL, assay = 1L, among = NULL,
                    threads = 0L)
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
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  A data frame with one row per group pair, in the order (1, 2), (1, 3),
  ..., and the columns of \code{rankpair-kit reversals --summary}:
  \code{group_1}, \code{group_2}, \code{n_1}, \code{n_2},
  \code{strict_reversals}, \code{strict_p}, \code{strict_q}.
}
\seealso{\code{\link{permutation_check}}, \code{\link{relaxed_reversals}}}
\examples{
ex <- system.file("extdata", package = "rankpair")
expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1))
samples <- read.delim(file.path(ex, "samples.tsv"))
cell_type <- samples$cell_type[match(colnames(expr), samples$sample)]
strict_significance(expr, cell_type, threads = 2)
}
