\name{rank_matrix}
\alias{rank_matrix}
\title{The rank matrix the analyses take}
\description{
  Ranks the values within each sample (1 = the lowest; tied values share the
  smallest rank of their run, as \code{rank(ties.method = "min")}, compared
  as doubles) and scales every rank by 1 / genes, as single-precision
  numbers: the matrix every analysis of this package runs on, and that of
  \code{rankpair-kit prep} followed by \code{rankpair -r}.
}
\usage{
rank_matrix(x, groups = NULL, groups_keep = NULL, assay = 1L, threads = 0L)
}
\arguments{
  \item{x}{a numeric matrix of genes (rows) by samples, a \code{dgCMatrix},
    or a \code{SummarizedExperiment} (see \link{rankpair-package}).}
  \item{groups}{\code{NULL}: every sample in its order; or the group of every
    sample (or a \code{colData} column's name), to order the columns by group.}
  \item{groups_keep}{the groups to keep, in this order; \code{NULL}: all.}
  \item{assay}{the assay of a \code{SummarizedExperiment}, by name or number.}
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  A numeric matrix of genes by samples with their names; with
  \code{groups}, the columns in group order and the attribute
  \code{groups}, a factor of the columns' groups.
}
\examples{
x <- matrix(c(3, 1, 2, 2,  0, 0, 5, 1), 4, 2,
            dimnames = list(paste0("g", 1:4), c("s1", "s2")))
rank_matrix(x, threads = 1)
rank_matrix(x, threads = 1) * nrow(x)   # the integer ranks
rank(x[, 2], ties.method = "min")
}
