# Ctrl-C in an R session stops a long call: the call ends with the error
# "interrupted" soon after, and the session goes on.  An interactive R in a
# child process gets SIGINT, as the console sends it.
if (.Platform$OS.type != "unix")
  exit_file("SIGINT needs a Unix system")
# `setup` makes x and g; `call` runs for half a minute or more on one thread.
interrupt_case <- function(setup, call) {
  work <- tempfile("interrupt")
  dir.create(work)
  pid_file <- file.path(work, "pid")
  out_file <- file.path(work, "out")
  script <- file.path(work, "script.R")
  writeLines(c(
    "library(rankpair)",
    "set.seed(1)",
    setup,
    sprintf("writeLines(as.character(Sys.getpid()), '%s')", pid_file),
    "t0 <- Sys.time()",
    sprintf("r <- tryCatch(%s, error = function(e) conditionMessage(e))", call),
    sprintf("cat(if (is.character(r)) r else 'finished', '\\n', file = '%s')", out_file),
    sprintf("cat('session goes on', '\\n', file = '%s', append = TRUE)", out_file)), script)
  wait_for <- function(test, seconds) {
    end <- Sys.time() + seconds
    while (!test() && Sys.time() < end) Sys.sleep(0.05)
    test()
  }
  system2(file.path(R.home("bin"), "R"), c("--interactive", "--no-save", "--no-restore", "-q"),
          stdin = script, stdout = file.path(work, "log"), stderr = file.path(work, "log"), wait = FALSE,
          env = sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":")))
  expect_true(wait_for(function() file.exists(pid_file) && length(readLines(pid_file)) == 1L, 120), info = call)
  Sys.sleep(1)
  sent <- Sys.time()
  pid <- as.integer(readLines(pid_file))
  tools::pskill(pid, tools::SIGINT)
  expect_true(wait_for(function() file.exists(out_file) && length(readLines(out_file)) == 2L, 60), info = call)
  if (!file.exists(out_file) || length(readLines(out_file)) < 2L)
    tools::pskill(pid, tools::SIGKILL)   # not left running
  stopped <- as.numeric(Sys.time() - sent, units = "secs")
  expect_identical(trimws(readLines(out_file)), c("interrupted", "session goes on"), info = call)
  # Well before the call's own end.
  expect_true(stopped < 10, info = sprintf("%s: stopped %.1f s after the interrupt", call, stopped))
}

interrupt_case(c("x <- matrix(runif(200000 * 30), 200000)", "g <- rep(c('a', 'b', 'c'), each = 10)"),
               "participation(x, g, dd_threshold = 0, threads = 1)")
interrupt_case(c("x <- matrix(runif(60000 * 40), 60000)", "g <- rep(c('a', 'b'), each = 20)"),
               "permutation_check(x, g, permutations = 1000, threads = 1)")
