\name{fixed_pairs}
\alias{fixed_pairs}
\title{Fixed pairs: gene pairs in consistent order within each group}
\description{
  For each group, the number of gene pairs in which one gene ranks strictly
  lower than the other in every sample of the group (and their mean
  difference exceeds \code{rd_threshold} in absolute value).
}
\usage{
fixed_pairs(x, groups, groups_keep = NULL, assay = 1L, rd_threshold = 0, threads = 0L)
}
\arguments{
  \item{x}{a numeric matrix of genes (rows) by samples, a \code{dgCMatrix},
    or a \code{SummarizedExperiment} (see \link{rankpair-package}).}
  \item{groups}{the group of every sample (factor or character), or with a
    \code{SummarizedExperiment} the name of a \code{colData} column.}
  \item{groups_keep}{the groups to analyse, in this order; \code{NULL}: all.}
  \item{assay}{the assay of a \code{SummarizedExperiment}, by name or number.}
  \item{rd_threshold}{the rank-difference threshold (0 or more).}
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  A data frame with one row per group: \code{group}, \code{size} (its
  samples), \code{fixed_pairs} and \code{fraction} (of all gene pairs), the
  columns of \code{rankpair-kit names} on the \code{fp} analysis.
}
\examples{
ex <- system.file("extdata", package = "rankpair")
expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1))
samples <- read.delim(file.path(ex, "samples.tsv"))
cell_type <- samples$cell_type[match(colnames(expr), samples$sample)]
fixed_pairs(expr, cell_type, threads = 2)
fixed_pairs(expr, cell_type, groups_keep = c("monocyte", "T_cell"), threads = 2)
}
