\name{participation}
\alias{participation}
\title{Gene participation: the partners a gene reverses with}
\description{
  For each gene and group pair: how many partner genes give a counted
  reversal with it, the strongest delta-delta among them and that partner.
}
\usage{
participation(x, groups, groups_keep = NULL, assay = 1L, dd_threshold = 1,
              test = c("weak", "strong"), rd_threshold = 0, all = FALSE,
              threads = 0L)
}
\arguments{
  \item{x}{a numeric matrix of genes (rows) by samples, a \code{dgCMatrix},
    or a \code{SummarizedExperiment} (see \link{rankpair-package}).}
  \item{groups}{the group of every sample, or with a
    \code{SummarizedExperiment} the name of a \code{colData} column.}
  \item{groups_keep}{the groups to analyse, in this order; \code{NULL}: all.}
  \item{assay}{the assay of a \code{SummarizedExperiment}, by name or number.}
  \item{dd_threshold}{the delta-delta threshold (0: every reversal).}
  \item{test}{\code{"weak"} or \code{"strong"}, as in \code{\link{reversals}}.}
  \item{rd_threshold}{the rank-difference threshold (0 or more).}
  \item{all}{\code{TRUE}: a row for every gene and group pair, also those
    without a partner (\code{partners} 0, \code{strongest_dd} 0,
    \code{partner} \code{NA}); \code{FALSE}: only those with one.}
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  A data frame by gene, then group pair: \code{gene}, \code{group_1},
  \code{group_2}, \code{partners}, \code{strongest_dd} (signed: the
  partner's ranks minus the gene's) and \code{partner} (the first in row
  order among equally strong ones), the columns of \code{rankpair-kit names}
  on the \code{mdd} analysis.
}
\examples{
ex <- system.file("extdata", package = "rankpair")
expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1))
samples <- read.delim(file.path(ex, "samples.tsv"))
cell_type <- samples$cell_type[match(colnames(expr), samples$sample)]
genes <- participation(expr, cell_type, threads = 2)
genes[order(-genes$partners), ][1:5, ]
}
