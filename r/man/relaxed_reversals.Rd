\name{relaxed_reversals}
\alias{relaxed_reversals}
\alias{relaxed_summary}
\title{Relaxed reversals with exact tests over every gene pair}
\description{
  An order is consistent in a group of \eqn{n} samples when gene_a is
  strictly lower than gene_b in at least \eqn{\kappa} of them (\eqn{k}), or
  gene_b in at least \eqn{\kappa} (\eqn{l}), \eqn{\kappa} the smallest count
  with \eqn{P(\mathrm{Binomial}(n, 1/2) \ge \kappa) \le}{P(Binomial(n, 1/2) >= kappa) <=} \code{alpha}.
  A pair reverses between two groups when it is consistently ordered one way
  in one and the other way in the other. Every gene pair gets the two-sided
  Fisher p-value of \eqn{[[k_1, n_1 - k_1], [k_2, n_2 - k_2]]} as
  \code{fisher.test} computes it, and Benjamini-Hochberg (as
  \code{p.adjust(method = "BH")}) runs over all gene pairs of the group pair.
  \code{relaxed_reversals} lists the reversing pairs with \eqn{q \le}{q <=}
  \code{fdr}; \code{relaxed_summary} only counts them, per group pair, in one
  pass over the gene pairs instead of two.

  A group too small for \eqn{\kappa} (\eqn{n \le 6}{n <= 6} at 0.01,
  \eqn{n \le 4}{n <= 4} at 0.05) is named in a warning, once, and its group
  pairs have no relaxed reversals.
}
\usage{
relaxed_reversals(x, groups, groups_keep = NULL, assay = 1L, among = NULL,
                  alpha = 0.01, fdr = 0.05, threads = 0L)
relaxed_summary(x, groups, groups_keep = NULL, assay = 1L, among = NULL,
                alpha = 0.01, fdr = 0.05, threads = 0L)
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
  \item{alpha}{the binomial level of a consistent order, in (0, 0.5).}
  \item{fdr}{the false discovery rate of the pairs listed, in (0, 1].}
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  \code{relaxed_reversals}: a data frame with one row per listed pair, in
  gene-pair order and within a pair by group pair, and the columns of
  \code{rankpair-kit reversals --relaxed}: \code{gene_a}, \code{gene_b},
  \code{group_1}, \code{group_2}, \code{k_1}, \code{n_1}, \code{l_1},
  \code{k_2}, \code{n_2}, \code{l_2}, \code{mean_diff_1} and
  \code{mean_diff_2} (the mean of gene_b - gene_a in each group, the
  engine's single-precision values), \code{delta_delta}, \code{p}, \code{q}.
  Its attribute \code{summary} is the table of \code{relaxed_summary}.

  \code{relaxed_summary}: one row per group pair with the columns of
  \code{rankpair-kit reversals --summary --relaxed}: \code{group_1},
  \code{group_2}, \code{n_1}, \code{n_2}, \code{kappa_1}, \code{kappa_2},
  \code{relaxed_reversals} (any q), \code{relaxed_at_fdr} (\eqn{q \le}{q <=}
  \code{fdr}) and \code{relaxed_min_q} (1 when no pair reverses).
}
\seealso{\code{\link{strict_significance}}, \code{\link{permutation_check}}}
\examples{
ex <- system.file("extdata", package = "rankpair")
expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1))
samples <- read.delim(file.path(ex, "samples.tsv"))
cell_type <- samples$cell_type[match(colnames(expr), samples$sample)]
# Groups of 6 samples: kappa is 6 at alpha = 0.05, out of reach at 0.01.
relaxed_summary(expr, cell_type, alpha = 0.05, threads = 2)
r <- relaxed_reversals(expr, cell_type, alpha = 0.05, fdr = 0.06, threads = 2)
head(r)
attr(r, "summary")
}
