# Shared by the tests: the bundled example, and the programs of a build of
# the repository (RANKPAIR_BUILD: its build directory) to compare with.

example_table <- function() {
  ex <- system.file("extdata", package = "rankpair")
  expr <- as.matrix(read.delim(file.path(ex, "expression.tsv"), row.names = 1, check.names = FALSE))
  sheet <- read.delim(file.path(ex, "samples.tsv"))
  list(expr = expr, sheet = sheet, groups = sheet$cell_type[match(colnames(expr), sheet$sample)],
       table = file.path(ex, "expression.tsv"), sheet_file = file.path(ex, "samples.tsv"),
       group_column = "cell_type")
}

build_dir <- function() Sys.getenv("RANKPAIR_BUILD")
data_dir <- function() Sys.getenv("RANKPAIR_DATA")

program <- function(name) {
  p <- file.path(build_dir(), name)
  if (!file.exists(p))
    stop("RANKPAIR_BUILD has no program ", name)
  p
}

# Runs a shell pipeline of the programs and reads its standard output.
run <- function(command) {
  out <- system(command, intern = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0)
    stop("failed (", status, "): ", command)
  out
}

# A table as rankpair-kit writes it, every field as text.
read_kit <- function(lines) {
  read.delim(text = paste(lines, collapse = "\n"), colClasses = "character", check.names = FALSE,
             na.strings = character(), quote = "")
}

# Numbers as the kit writes counts; text as it is.
as_text <- function(v) if (is.character(v)) v else format(v, scientific = FALSE, trim = TRUE)

# `rankpair-kit prep` of a table into a new directory.
prep <- function(table, sheet, group_column) {
  dir <- tempfile("prep")
  run(sprintf("%s prep %s -s %s --group-column %s -o %s 2>&1", shQuote(program("rankpair-kit")),
              shQuote(table), shQuote(sheet), group_column, shQuote(dir)))
  dir
}

# An analysis of a prep directory, named by rankpair-kit names.
analysis <- function(dir, a, program_name = "rankpair") {
  run(sprintf("%s -r -g %s -m %s -a %s | %s names -d %s", shQuote(program(program_name)),
              shQuote(file.path(dir, "groups.txt")), shQuote(file.path(dir, "ranks.bin")), shQuote(a),
              shQuote(program("rankpair-kit")), shQuote(dir)))
}

kit <- function(dir, args) {
  run(sprintf("%s %s -d %s", shQuote(program("rankpair-kit")), args, shQuote(dir)))
}

# The kit's group order: first appearance in the sample sheet.
sheet_groups <- function(sheet, column) unique(as.character(sheet[[column]]))

# Every function against the programs on one table and its prep directory:
# x is the matrix (dense or sparse) of the table, groups its samples'
# groups, keep the kit's group order.
expect_like_programs <- function(x, groups, keep, dir, threads = 4L) {
  fp <- fixed_pairs(x, groups, groups_keep = keep, threads = threads)
  want <- read_kit(analysis(dir, "fp"))
  expect_identical(names(fp), names(want))
  expect_identical(fp$group, want$group)
  expect_identical(as.character(fp$size), want$size)
  expect_identical(as_text(fp$fixed_pairs), want$fixed_pairs)
  expect_identical(sprintf("%.6g", fp$fraction), want$fraction)

  bins <- md(x, groups, groups_keep = keep, threads = threads)
  lines <- analysis(dir, "md")
  split <- grep("^#", lines)
  want <- read_kit(lines[seq_len(split - 1L)])
  expect_identical(names(bins), names(want))
  expect_identical(data.frame(lapply(bins, as_text)), want, info = "md bins")
  rest <- read_kit(lines[-seq_len(split)])
  expect_identical(as_text(attr(bins, "uninformative_pairs")), rest$uninformative_pairs)
  expect_identical(as_text(attr(bins, "pairs")), rest$pairs)

  # Participation with the default threshold and every reversal (rankpair0).
  for (case in list(list(program = "rankpair", dd = 1), list(program = "rankpair0", dd = 0))) {
    genes <- participation(x, groups, groups_keep = keep, dd_threshold = case$dd, all = TRUE, threads = threads)
    want <- read_kit(analysis(dir, "mdd", case$program))
    expect_identical(names(genes), names(want))
    got <- data.frame(gene = genes$gene, group_1 = genes$group_1, group_2 = genes$group_2,
                      partners = as.character(genes$partners), strongest_dd = sprintf("%+.3f", genes$strongest_dd),
                      partner = ifelse(is.na(genes$partner), "", genes$partner))
    expect_identical(got, want, info = paste("participation, dd_threshold", case$dd))
    some <- participation(x, groups, groups_keep = keep, dd_threshold = case$dd, threads = threads)
    expect_identical(nrow(some), sum(want$partners != "0"))
    expect_true(all(some$partners > 0))
  }

  # Reversals under the kit's options.
  cases <- list(list(args = "", r = list()),
                list(args = "--dd-threshold 0.5", r = list(dd_threshold = 0.5)),
                list(args = "--dd-threshold 0.25 --top 3", r = list(dd_threshold = 0.25, top = 3)),
                list(args = "-s --dd-threshold 0.5 --rd-threshold 0.1",
                     r = list(test = "strong", dd_threshold = 0.5, rd_threshold = 0.1)),
                list(args = sprintf("--dd-threshold 0 --groups %s,%s", keep[length(keep)], keep[1]),
                     r = list(dd_threshold = 0, among = c(keep[length(keep)], keep[1]))))
  strongest <- NULL
  for (case in cases) {
    got <- do.call(reversals, c(list(x, groups, groups_keep = keep, threads = threads), case$r))
    want <- read_kit(kit(dir, paste("reversals", case$args)))
    expect_identical(names(got), names(want))
    for (n in c("mean_diff_1", "mean_diff_2", "delta_delta")) got[[n]] <- sprintf("%+.8e", got[[n]])
    expect_identical(got, want, info = paste("reversals", case$args))
    if (is.null(strongest) && nrow(want))
      strongest <- want[which.max(abs(as.numeric(want$delta_delta))), ]
  }

  # The portrait of the strongest reversal and of a pair the other way round.
  if (!is.null(strongest)) {
    for (p in list(c(strongest$gene_a, strongest$gene_b), c(strongest$gene_b, strongest$gene_a))) {
      m <- portrait(x, p[1], p[2], groups, groups_keep = keep, threads = threads)
      want <- read_kit(kit(dir, sprintf("portrait %s %s", shQuote(p[1]), shQuote(p[2]))))
      expect_identical(rownames(m), want$group)
      expect_identical(colnames(m), names(want)[-1])
      expect_identical(unname(apply(m, 2, sprintf, fmt = "%.3f")), unname(as.matrix(want[-1])),
                       info = paste("portrait", p[1], p[2]))
    }
  }
}

# A sparse copy: values below `below` become zeros, stored as a dgCMatrix.
zeroed <- function(x, below) {
  x[x < below] <- 0
  x
}

# Writes a genes x samples matrix as the kit reads it.
write_table <- function(x, id = "gene") {
  file <- tempfile(fileext = ".tsv")
  df <- data.frame(rownames(x), x, check.names = FALSE)
  names(df)[1] <- id
  write.table(df, file, sep = "\t", quote = FALSE, row.names = FALSE)
  file
}
