\name{md}
\alias{md}
\title{Marginalised delta: the five bins of each group}
\description{
  For each group, how many gene pairs fall in each of five bins, from the
  most negative mean difference (bin 0) to the most positive (bin 4); bin 2
  holds the pairs in no consistent order or within \code{rd_threshold}.
}
\usage{
md(x, groups, groups_keep = NULL, assay = 1L, rd_threshold = 0, threads = 0L)
}
\arguments{
  \item{x}{a numeric matrix of genes (rows) by samples, a \code{dgCMatrix},
    or a \code{SummarizedExperiment} (see \link{rankpair-package}).}
  \item{groups}{the group of every sample, or with a
    \code{SummarizedExperiment} the name of a \code{colData} column.}
  \item{groups_keep}{the groups to analyse, in this order; \code{NULL}: all.}
  \item{assay}{the assay of a \code{SummarizedExperiment}, by name or number.}
  \item{rd_threshold}{the rank-difference threshold (0 or more).}
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  A data frame with one row per group: \code{group}, \code{size},
  \code{bin_0} to \code{bin_4}, the columns of \code{rankpair-kit names} on
  the \code{md} analysis. Its attributes \code{uninformative_pairs} (the
  gene pairs in consistent order in no group) and \code{pairs} (all gene
  pairs) are the kit's second table.
}
\examples{
ex <- system.file("extdata", package = "rankpair")
expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1))
samples <- read.delim(file.path(ex, "samples.tsv"))
cell_type <- samples$cell_type[match(colnames(expr), samples$sample)]
bins <- md(expr, cell_type, threads = 2)
bins
attr(bins, "uninformative_pairs")
}
