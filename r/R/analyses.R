# The analyses, each a data frame with the column names of rankpair-kit's
# tables.

rp_test <- function(test) {
  test <- match.arg(test, c("weak", "strong"))
  identical(test, "strong")
}

pair_count <- function(genes) {
  genes <- as.double(genes)
  genes * (genes - 1) / 2
}

# The group pairs in the library's order: (1,2), (1,3), ..., (G-1,G).
group_pairs <- function(G) {
  if (G < 2L)
    return(list(g1 = integer(), g2 = integer()))
  g1 <- rep.int(seq_len(G - 1L), rev(seq_len(G - 1L)))
  g2 <- unlist(lapply(seq_len(G - 1L), function(g) seq.int(g + 1L, G)), use.names = FALSE)
  list(g1 = g1, g2 = g2)
}

fixed_pairs <- function(x, groups, groups_keep = NULL, assay = 1L, rd_threshold = 0, threads = 0L) {
  input <- rp_input(x, groups, groups_keep, assay)
  counts <- rp_fixed_pairs(input$native, rp_threshold(rd_threshold, "rd_threshold"), rp_threads(threads))
  pairs <- pair_count(length(input$genes))
  data.frame(group = input$groups, size = input$sizes, fixed_pairs = counts, fraction = counts / pairs)
}

md <- function(x, groups, groups_keep = NULL, assay = 1L, rd_threshold = 0, threads = 0L) {
  input <- rp_input(x, groups, groups_keep, assay)
  r <- rp_md(input$native, rp_threshold(rd_threshold, "rd_threshold"), rp_threads(threads))
  bins <- matrix(r$bins, ncol = 5L, byrow = TRUE, dimnames = list(NULL, paste0("bin_", 0:4)))
  out <- data.frame(group = input$groups, size = input$sizes, bins)
  attr(out, "uninformative_pairs") <- r$uninformative
  attr(out, "pairs") <- pair_count(length(input$genes))
  out
}

# The group pairs among the groups `among` names, as a mask over the
# library's group pairs.
among_mask <- function(among, names) {
  if (is.null(among))
    return(logical())
  among <- as.character(among)
  unknown <- setdiff(among, names)
  if (length(unknown))
    rp_stop("among: there is no group %s; the groups are %s", quoted(unknown), quoted(names, 20L))
  if (length(unique(among)) < 2L)
    rp_stop("among: name at least two different groups (a group pair)")
  pick <- names %in% among
  gp <- group_pairs(length(names))
  pick[gp$g1] & pick[gp$g2]
}

reversals <- function(x, groups, groups_keep = NULL, assay = 1L, among = NULL, dd_threshold = 1,
                      test = c("weak", "strong"), rd_threshold = 0, top = NULL, threads = 0L) {
  input <- rp_input(x, groups, groups_keep, assay)
  if (is.null(top)) {
    top <- 0L
  } else if (!is.numeric(top) || length(top) != 1L || is.na(top) || top < 1 || top != round(top) ||
             top > .Machine$integer.max) {
    rp_stop("top: give a positive whole number of reversals per group pair")
  }
  r <- rp_reversals(input$native, rp_threshold(rd_threshold, "rd_threshold"),
                    rp_threshold(dd_threshold, "dd_threshold"), rp_test(test), rp_threads(threads),
                    among_mask(among, input$groups), as.integer(top))
  data.frame(gene_a = input$genes[r$gene_a], gene_b = input$genes[r$gene_b],
             group_1 = input$groups[r$group_1], group_2 = input$groups[r$group_2],
             mean_diff_1 = r$mean_diff_1, mean_diff_2 = r$mean_diff_2, delta_delta = r$delta_delta)
}

participation <- function(x, groups, groups_keep = NULL, assay = 1L, dd_threshold = 1,
                          test = c("weak", "strong"), rd_threshold = 0, all = FALSE, threads = 0L) {
  input <- rp_input(x, groups, groups_keep, assay)
  if (!is.logical(all) || length(all) != 1L || is.na(all))
    rp_stop("all: give TRUE or FALSE")
  r <- rp_participation(input$native, rp_threshold(rd_threshold, "rd_threshold"),
                        rp_threshold(dd_threshold, "dd_threshold"), rp_test(test), rp_threads(threads), all)
  data.frame(gene = input$genes[r$gene], group_1 = input$groups[r$group_1],
             group_2 = input$groups[r$group_2], partners = r$partners, strongest_dd = r$strongest_dd,
             partner = input$genes[r$partner])
}

# A gene by id (or row number) as its row.
gene_row <- function(gene, genes, what) {
  if (length(gene) != 1L || is.na(gene))
    rp_stop("%s: give one gene id", what)
  if (is.numeric(gene)) {
    if (gene < 1 || gene > length(genes) || gene != round(gene))
      rp_stop("%s: there is no row %s; x has %d genes", what, format(gene), length(genes))
    return(as.integer(gene))
  }
  row <- match(as.character(gene), genes)
  if (is.na(row))
    rp_stop("%s: gene '%s' is not among the %d genes (row names) of x", what, gene, length(genes))
  row
}

portrait <- function(x, gene_a, gene_b, groups, groups_keep = NULL, assay = 1L, dd_threshold = 1,
                     test = c("weak", "strong"), rd_threshold = 0, threads = 0L) {
  input <- rp_input(x, groups, groups_keep, assay)
  a <- gene_row(gene_a, input$genes, "gene_a")
  b <- gene_row(gene_b, input$genes, "gene_b")
  if (a == b)
    rp_stop("give two different genes ('%s' twice)", input$genes[a])
  v <- rp_portrait(input$native, rp_threshold(rd_threshold, "rd_threshold"),
                   rp_threshold(dd_threshold, "dd_threshold"), rp_test(test), rp_threads(threads), a, b)
  G <- length(input$groups)
  matrix(v, G, G, dimnames = list(group_1 = input$groups, group_2 = input$groups))
}

rank_matrix <- function(x, groups = NULL, groups_keep = NULL, assay = 1L, threads = 0L) {
  input <- rp_input(x, groups, groups_keep, assay, need_groups = FALSE)
  v <- rp_ranks(input$native, rp_threads(threads))
  out <- matrix(v, length(input$genes), length(input$samples),
                dimnames = list(input$genes, input$samples))
  if (!is.null(groups))
    attr(out, "groups") <- factor(rep.int(input$groups, input$sizes), levels = input$groups)
  out
}
