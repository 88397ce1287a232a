\name{portrait}
\alias{portrait}
\title{The portrait of a gene pair: its delta-delta between every two groups}
\description{
  The group x group matrix of two genes: cell (\code{group_1},
  \code{group_2}) above the diagonal holds the delta-delta of the pair (the
  mean of gene_b - gene_a over group_2 minus that over group_1) where its
  order in group_1 reverses in group_2 and the test passes; every other
  cell is 0.
}
\usage{
portrait(x, gene_a, gene_b, groups, groups_keep = NULL, assay = 1L,
         dd_threshold = 1, test = c("weak", "strong"), rd_threshold = 0,
         threads = 0L)
}
\arguments{
  \item{x}{a numeric matrix of genes (rows) by samples, a \code{dgCMatrix},
    or a \code{SummarizedExperiment} (see \link{rankpair-package}).}
  \item{gene_a, gene_b}{two different genes, by id (row name) or row number.}
  \item{groups}{the group of every sample, or with a
    \code{SummarizedExperiment} the name of a \code{colData} column.}
  \item{groups_keep}{the groups to analyse, in this order; \code{NULL}: all.}
  \item{assay}{the assay of a \code{SummarizedExperiment}, by name or number.}
  \item{dd_threshold}{the delta-delta threshold (0: every reversal).}
  \item{test}{\code{"weak"} or \code{"strong"}, as in \code{\link{reversals}}.}
  \item{rd_threshold}{the rank-difference threshold (0 or more).}
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  A numeric matrix with the group names as dimnames (\code{group_1} rows,
  \code{group_2} columns), as \code{rankpair-kit portrait} prints it.
}
\examples{
ex <- system.file("extdata", package = "rankpair")
expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1))
samples <- read.delim(file.path(ex, "samples.tsv"))
cell_type <- samples$cell_type[match(colnames(expr), samples$sample)]
portrait(expr, "MS4A1_like", "CD3E_like", cell_type, threads = 2)
}
