\name{rankpair-package}
\alias{rankpair-package}
\alias{rankpair}
\docType{package}
\title{Exact analyses of a rank matrix by pairs of genes}
\description{
  Ranks expression values within each sample and runs the exact all-pairs
  analyses of the rankpair library on every core: \code{\link{fixed_pairs}},
  \code{\link{md}}, \code{\link{reversals}}, \code{\link{participation}} and
  \code{\link{portrait}}; \code{\link{rank_matrix}} gives the ranks they use.
  How sure a reversal is: \code{\link{strict_significance}} (the q-value of
  the strict reversals of each group pair), \code{\link{permutation_check}}
  (the counted reversals under permuted labels) and
  \code{\link{relaxed_reversals}} / \code{\link{relaxed_summary}} (exact
  Fisher tests and Benjamini-Hochberg q over every gene pair).
}
\section{Input}{
  Every function takes \code{x}, the values of genes (rows, with their ids
  as row names) in samples (columns), and \code{groups}, the group (cell
  type) of every sample:
  \itemize{
    \item a numeric matrix, with a factor or character vector of groups;
    \item a sparse \code{dgCMatrix} (or another sparse matrix of the Matrix
      package, converted to one), ranked from its sparse columns without
      making it dense: all the zeros of a sample tie;
    \item a \code{SummarizedExperiment} or \code{SingleCellExperiment}, with
      \code{assay} choosing its assay (name or number) and \code{groups}
      naming a column of its \code{colData}.
  }
  A factor's groups come in the order of its levels, a character vector's
  in order of first appearance; \code{groups_keep} picks groups and their
  order, and leaves out the samples of every other group. Within a group
  the columns keep their order.

  Within each sample 1 is the lowest value and tied values share the
  smallest rank of their run (\code{rank(ties.method = "min")}), compared as
  doubles; the analyses take rank / genes. These are the ranks of
  \code{rankpair-kit prep}, so every result is that of the programs on the
  same table.

  Bad input stops with an error naming the gene, sample or group: a value
  that is not finite, a group with one sample, a vector of groups of another
  length than the samples, a gene id given twice, an unknown group.
}
\section{Threads and interrupts}{
  \code{threads} sets the number of threads (0: every processor the session
  may use); the results never depend on it. Ctrl-C stops a long call within
  about a second, with the error \code{"interrupted"}.
}
\keyword{package}
