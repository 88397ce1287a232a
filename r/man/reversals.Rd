\name{reversals}
\alias{reversals}
\title{The gene pairs whose order reverses between two groups}
\description{
  Every counted reversal: a gene pair and a pair of groups in which the pair
  is in consistent order in both groups, the orders are opposite and the
  delta-delta test passes, as the \code{dd} analysis counts them.
}
\usage{
reversals(x, groups, groups_keep = NULL, assay = 1L, among = NULL,
          dd_threshold = 1, test = c("weak", "strong"), rd_threshold = 0,
          top = NULL, threads = 0L)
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
  \item{dd_threshold}{the delta-delta threshold: a reversal counts when
    \eqn{|d_2 - d_1|} exceeds it (0: every reversal).}
  \item{test}{\code{"weak"}, or \code{"strong"}: also \eqn{|d_1|} and
    \eqn{|d_2|} above \code{rd_threshold}.}
  \item{rd_threshold}{the rank-difference threshold (0 or more).}
  \item{top}{keep only the \code{top} strongest by \eqn{|}delta-delta\eqn{|} of
    each group pair (ties: the earlier gene pair); \code{NULL}: all.}
  \item{threads}{the number of threads; 0: every processor.}
}
\value{
  A data frame with one row per reversal: \code{gene_a}, \code{gene_b},
  \code{group_1}, \code{group_2}, \code{mean_diff_1} and \code{mean_diff_2}
  (the mean of gene_b - gene_a over the ranks / genes of each group) and
  \code{delta_delta} (\code{mean_diff_2 - mean_diff_1}), the columns of
  \code{rankpair-kit reversals}. Rows come in gene-pair order, or with
  \code{top} group pair by group pair, strongest first. The numbers are the
  engine's single-precision values, exactly.
}
\examples{
ex <- system.file("extdata", package = "rankpair")
expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1))
samples <- read.delim(file.path(ex, "samples.tsv"))
cell_type <- samples$cell_type[match(colnames(expr), samples$sample)]
reversals(expr, cell_type, top = 1, threads = 2)
head(reversals(expr, cell_type, among = c("T_cell", "B_cell"), dd_threshold = 0.5, threads = 2))
}
