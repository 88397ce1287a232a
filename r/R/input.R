# From what R users hold to the native side's input: the values (a double
# matrix or a dgCMatrix's slots), the columns in group order, the group
# sizes and names, and the gene and sample names.  Every check that needs a
# name happens here or in the library's ranking, so a bad input stops with
# an error naming the gene, sample or group.

rp_stop <- function(...) stop(sprintf(...), call. = FALSE)

quoted <- function(x, n = 5L) {
  x <- as.character(x)
  more <- if (length(x) > n) sprintf(" and %d more", length(x) - n) else ""
  paste0(paste0("'", utils::head(x, n), "'", collapse = ", "), more)
}

# A SummarizedExperiment (or SingleCellExperiment): its assay and the
# colData column `groups` names.
from_experiment <- function(x, groups, assay) {
  if (!requireNamespace("SummarizedExperiment", quietly = TRUE))
    rp_stop("reading a %s needs the package SummarizedExperiment", class(x)[1L])
  cd <- SummarizedExperiment::colData(x)
  if (is.character(groups) && length(groups) == 1L) {
    if (!groups %in% colnames(cd))
      rp_stop("groups: colData has no column '%s'; its columns are %s", groups, quoted(colnames(cd), 20L))
    groups <- cd[[groups]]
  }
  an <- SummarizedExperiment::assayNames(x)
  if (length(assay) != 1L)
    rp_stop("assay: give one assay, by name or number")
  if (is.character(assay) && !assay %in% an)
    rp_stop("assay: there is no assay '%s'; the assays are %s", assay, quoted(an, 20L))
  if (is.numeric(assay) && (assay < 1 || assay > length(SummarizedExperiment::assays(x))))
    rp_stop("assay: there is no assay %s; the experiment has %d", format(assay), length(SummarizedExperiment::assays(x)))
  values <- SummarizedExperiment::assay(x, assay, withDimnames = TRUE)
  list(x = values, groups = groups)
}

# The values as a double matrix or a dgCMatrix.
as_values <- function(x) {
  if (methods::is(x, "dgCMatrix"))
    return(x)
  if (methods::is(x, "sparseMatrix")) {
    x <- methods::as(methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix"), "dMatrix")
    return(x)
  }
  if (is.data.frame(x)) {
    num <- vapply(x, is.numeric, logical(1))
    if (!all(num))
      rp_stop("x: the data frame's column %s is not numeric", quoted(names(x)[!num]))
    x <- as.matrix(x)
  }
  if (!is.matrix(x)) {
    x <- tryCatch(as.matrix(x), error = function(e) NULL)
    if (is.null(x) || !is.matrix(x))
      rp_stop("x: give a numeric matrix (genes x samples), a dgCMatrix or a SummarizedExperiment")
  }
  if (!is.numeric(x) && !is.logical(x))
    rp_stop("x: the matrix holds %s values, not numbers", typeof(x))
  if (!is.double(x))
    storage.mode(x) <- "double"
  x
}

# The group of every sample: the names in their order (a factor's levels
# that occur, or a character vector's in order of first appearance; or
# groups_keep), the columns in group order and the group sizes.
group_columns <- function(groups, samples, groups_keep) {
  n <- length(samples)
  if (is.null(groups))
    rp_stop("groups: give the group (cell type) of every sample")
  if (is.factor(groups)) {
    labels <- as.character(groups)
    present <- levels(groups)[levels(groups) %in% labels]
  } else {
    if (!is.atomic(groups) || !is.null(dim(groups)))
      rp_stop("groups: give a factor or character vector, one value per sample")
    labels <- as.character(groups)
    present <- unique(labels[!is.na(labels)])
  }
  if (length(labels) != n)
    rp_stop("groups has %d values but x has %d samples (columns)", length(labels), n)
  if (is.null(groups_keep)) {
    if (anyNA(labels))
      rp_stop("groups: sample %s has no group (NA); leave such samples out with groups_keep",
              quoted(samples[is.na(labels)]))
    keep <- present
  } else {
    keep <- as.character(groups_keep)
    if (anyNA(keep) || anyDuplicated(keep))
      rp_stop("groups_keep: name each group once (%s)", quoted(keep[is.na(keep) | duplicated(keep)]))
    missing <- setdiff(keep, present)
    if (length(missing))
      rp_stop("groups_keep: there is no group %s; the groups are %s", quoted(missing), quoted(present, 20L))
  }
  columns <- lapply(keep, function(g) which(labels == g))
  sizes <- lengths(columns)
  single <- sizes < 2L
  if (any(single))
    rp_stop("group '%s' has only one sample (%s); a group needs at least two",
            keep[single][1L], quoted(samples[columns[single][[1L]]]))
  list(names = keep, order = unlist(columns, use.names = FALSE), sizes = sizes)
}

# Everything a call needs: the native input and the names of the results.
rp_input <- function(x, groups, groups_keep = NULL, assay = 1L, need_groups = TRUE) {
  if (methods::is(x, "SummarizedExperiment")) {
    se <- from_experiment(x, groups, assay)
    x <- se$x
    groups <- se$groups
  }
  x <- as_values(x)
  genes <- rownames(x)
  samples <- colnames(x)
  ng <- nrow(x)
  ns <- ncol(x)
  if (ng < 2L)
    rp_stop("x has %d genes (rows): the analyses need at least two", ng)
  if (ns < 1L)
    rp_stop("x has no samples (columns)")
  gene_ids <- if (is.null(genes)) as.character(seq_len(ng)) else genes
  sample_ids <- if (is.null(samples)) as.character(seq_len(ns)) else samples
  if (!is.null(genes) && anyDuplicated(genes)) {
    d <- genes[anyDuplicated(genes)]
    rp_stop("gene id '%s' names rows %s: give every gene (row) its own id", d,
            paste(which(genes == d), collapse = " and "))
  }
  if (is.null(groups) && !need_groups) {
    cols <- list(names = "all", order = seq_len(ns), sizes = ns)
  } else {
    cols <- group_columns(groups, sample_ids, groups_keep)
  }
  input <- list(genes = ng, samples = ns, order = as.integer(cols$order - 1L), sizes = as.integer(cols$sizes),
                gene_names = genes, sample_names = samples,
                dense = NULL, p = NULL, i = NULL, x = NULL)
  if (methods::is(x, "dgCMatrix")) {
    input["p"] <- list(x@p)
    input["i"] <- list(x@i)
    input["x"] <- list(x@x)
  } else {
    input["dense"] <- list(x)
  }
  list(native = input, genes = gene_ids, samples = sample_ids[cols$order], groups = cols$names,
       sizes = cols$sizes)
}

rp_threads <- function(threads) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 0 || threads != round(threads))
    rp_stop("threads: give a whole number of threads (0: every processor)")
  as.integer(threads)
}

rp_threshold <- function(value, what) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value < 0)
    rp_stop("%s: give one number, 0 or more", what)
  as.double(value)
}
