// Command-line cases of files that are not plain readable files, of text
// files whose loading fails (injected), and of a standard output that cannot
// be written.
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"

namespace clitest {
namespace {

auto make_dir(const std::string &name)
{
    return [name](const Scratch &d) { d.mkdir(name); };
}

auto make_fifo(const std::string &name)
{
    return [name](const Scratch &d) { ASSERT_EQ(mkfifo(d.path(name).c_str(), 0644), 0); };
}

auto make_dangling_link(const std::string &name)
{
    return [name](const Scratch &d) { ASSERT_EQ(symlink("nowhere", d.path(name).c_str()), 0); };
}

// Root reads a file without read permission anyway, so there is nothing to
// see then.
auto make_unreadable(const std::string &name)
{
    return [name](const Scratch &d) {
        if (geteuid() == 0)
            GTEST_SKIP() << "root can read a file without read permission";
        ASSERT_EQ(chmod(d.path(name).c_str(), 0), 0);
    };
}

void skip_without_dev_full(const Scratch &)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
}

Case full(const std::string &name, std::vector<std::string> args, std::vector<File> files = ex4,
          std::string prog = "rankpair")
{
    return Case{.name = name, .args = gm(std::move(args)), .files = std::move(files), .err = WRITE_ERROR,
                .status = 255, .prog = std::move(prog), .prepare = skip_without_dev_full, .stdout_path = "/dev/full"};
}

// Enough rows that "dd -x" fills the output buffers long before the end.
std::string many_rows()
{
    std::string s;
    for (int r = 0; r < 300; r++)
        s += std::to_string((r * 37 % 300 + 1) / 300.0) + " " + std::to_string((r * 91 % 300 + 1) / 300.0) + " " +
             std::to_string((r * 53 % 300 + 1) / 300.0) + " " + std::to_string((r * 11 % 300 + 1) / 300.0) + "\n";
    return s;
}

// Failures injected while a text file is loaded, with the preloaded library
// of tests/support/inject.c: RP_INJECT names what fails.
std::vector<std::string> inject(const std::string &what)
{
    std::vector<std::string> env = {"LD_PRELOAD=" RP_INJECT_LIB, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    if (!what.empty())
        env.push_back("RP_INJECT=" + what);
    return env;
}

// 3000 rows of 4 columns: a 48,000-byte array once loaded.  The binary
// groups file needs no temporary file.
const std::vector<File> loadable = [] {
    std::string m;
    for (int r = 0; r < 3000; r++)
        m += "0.5\t0.25\t0.75\t1\n";
    return std::vector<File>{{"groups.txt", "2 2\n"}, {"groups.bin", raw<uint32_t>({2, 2})}, {"matrix.tab", m}};
}();

std::string cannot_load(const std::string &file, const std::string &why)
{
    return "error: cannot load '" + file + "': " + why +
           ". Free memory or space for temporary files (TMPDIR), or give the file in binary form (a name ending in "
           "\"bin\").\n";
}

Case injected(const std::string &name, const std::string &what, std::vector<std::string> args, const std::string &file,
              const std::string &why)
{
    Case c{.name = name, .args = std::move(args), .files = loadable, .err = cannot_load(file, why), .status = 255,
           .env = inject(what)};
#ifdef RANKPAIR_SANITIZED
    // The sanitizer's allocator does not go through the preloaded calloc.
    if (what.starts_with("calloc"))
        c.prepare = [](const Scratch &) { GTEST_SKIP() << "calloc is the sanitizer's"; };
#endif
    return c;
}

const std::vector<std::string> MATRIX_D = {"-D", "-g", "groups.bin", "-m", "matrix.tab", "-a", "fp"};
const std::vector<std::string> MATRIX = {"-g", "groups.bin", "-m", "matrix.tab", "-a", "fp"};

} // namespace

INSTANTIATE_TEST_SUITE_P(Files, cli, testing::Values(
    Case{.name = "groups_missing", .args = {"-g", "nosuch.txt", "-m", "m.tab", "-a", "dd"}, .files = ex3,
         .err = missing("nosuch.txt"), .status = 255},
    Case{.name = "groups_empty", .args = {"-g", "empty.txt", "-m", "m.tab", "-a", "dd"},
         .files = {{"empty.txt", ""}, {"m.tab", EX3}}, .err = missing("empty.txt"), .status = 255},
    Case{.name = "matrix_empty", .args = {"-g", "g.txt", "-m", "empty.tab", "-a", "dd"},
         .files = {{"g.txt", "2 2 2\n"}, {"empty.tab", ""}}, .err = missing("empty.tab"), .status = 255},
    Case{.name = "matrix_binary_empty", .args = {"-g", "g.txt", "-m", "empty.bin", "-a", "dd"},
         .files = {{"g.txt", "2 2 2\n"}, {"empty.bin", ""}}, .err = missing("empty.bin"), .status = 255},
    // Directories pass the name check and then cannot be read.  By its name
    // a binary file is read whole, which comes up short: the count is the
    // directory's size.
    Case{.name = "groups_directory", .args = {"-g", "d", "-m", "m.tab", "-a", "fp"}, .files = small,
         .err = is_directory("d"), .status = 255, .prepare = make_dir("d")},
    Case{.name = "matrix_directory", .args = {"-g", "g.txt", "-m", "d", "-D"}, .files = small,
         .err = is_directory("d"), .status = 255, .prepare = make_dir("d")},
    Case{.name = "groups_directory_binary", .args = {"-g", "d.bin", "-m", "m.tab", "-D"}, .files = small,
         .err = is_directory("d.bin") + "fload_blob => {#}\n" + fatal("reading column groups"), .status = 255,
         .prepare = make_dir("d.bin")},
    Case{.name = "matrix_directory_binary", .args = {"-g", "g.txt", "-m", "dbin", "-a", "fp"}, .files = small,
         .err = is_directory("dbin") + fatal("reading matrix"), .status = 255, .prepare = make_dir("dbin")},
    // A FIFO has size 0: refused before anything opens it.
    Case{.name = "groups_fifo", .args = {"-g", "fifo", "-m", "m.tab", "-a", "fp"}, .files = small,
         .err = missing("fifo"), .status = 255, .prepare = make_fifo("fifo")},
    Case{.name = "matrix_fifo", .args = {"-g", "g.txt", "-m", "fifo", "-a", "fp"}, .files = small,
         .err = missing("fifo"), .status = 255, .prepare = make_fifo("fifo")},
    Case{.name = "groups_dangling_link", .args = {"-g", "link", "-m", "m.tab", "-a", "fp"}, .files = small,
         .err = missing("link"), .status = 255, .prepare = make_dangling_link("link")},
    Case{.name = "matrix_dangling_link", .args = {"-g", "g.txt", "-m", "link", "-a", "fp"}, .files = small,
         .err = missing("link"), .status = 255, .prepare = make_dangling_link("link")},
    Case{.name = "groups_unreadable", .args = gm({"-D"}), .files = ex3, .err = missing("g.txt"), .status = 255,
         .prepare = make_unreadable("g.txt")},
    Case{.name = "matrix_unreadable", .args = gm({"-a", "fp"}), .files = ex3, .err = missing("m.tab"), .status = 255,
         .prepare = make_unreadable("m.tab")}
), case_name);

// A failure while a text file is loaded stops the run with a message naming
// the file and status 255, with -D too: never an empty matrix.
INSTANTIATE_TEST_SUITE_P(Injected, cli, testing::Values(
    Case{.name = "nothing_fails", .args = MATRIX_D, .files = loadable, .out = header(3000, 4, 2, "fp", 0),
         .env = inject("")},
    injected("matrix_calloc_D", "calloc:40000", MATRIX_D, "matrix.tab", "out of memory"),
    injected("matrix_calloc", "calloc:40000", MATRIX, "matrix.tab", "out of memory"),
    // A regular file is read straight into memory: with no temporary file
    // to be had, or none that can be written or read back, it still loads.
    Case{.name = "matrix_tmpfile_D", .args = MATRIX_D, .files = loadable, .out = header(3000, 4, 2, "fp", 0),
         .env = inject("tmpfile")},
    Case{.name = "matrix_tmpfile", .args = MATRIX, .files = loadable, .stdout_path = "/dev/null",
         .env = inject("tmpfile")},
    Case{.name = "matrix_readback_D", .args = MATRIX_D, .files = loadable, .out = header(3000, 4, 2, "fp", 0),
         .env = inject("readback")},
    Case{.name = "matrix_readback", .args = MATRIX, .files = loadable, .stdout_path = "/dev/null",
         .env = inject("readback")},
    Case{.name = "matrix_write", .args = MATRIX, .files = loadable, .stdout_path = "/dev/null",
         .env = inject("write")},
    Case{.name = "groups_tmpfile", .args = {"-g", "groups.txt", "-m", "matrix.tab", "-a", "fp"}, .files = loadable,
         .stdout_path = "/dev/null", .env = inject("tmpfile")},
    Case{.name = "groups_tmpfile_D", .args = {"-D", "-g", "groups.txt", "-m", "matrix.tab", "-a", "fp"},
         .files = loadable, .out = header(3000, 4, 2, "fp", 0), .env = inject("tmpfile")},
    Case{.name = "groups_write_D", .args = {"-D", "-g", "groups.txt", "-m", "matrix.tab", "-a", "fp"},
         .files = loadable, .out = header(3000, 4, 2, "fp", 0), .env = inject("write")}
), case_name);

// Every table, the header and the dump end with a message and status 255
// when standard output cannot be written.
INSTANTIATE_TEST_SUITE_P(FullOutput, cli, testing::Values(
    full("fp", {"-a", "fp"}),
    full("mdd", {"-a", "mdd"}),
    full("portrait", {"-a", "dd(1,2)"}),
    full("dd_x", {"-a", "dd", "-x"}),
    full("header", {"-D"}),
    full("md_v1", {"-a", "md", "-v", "1"}),
    full("md_v4_dump", {"-a", "md", "-v", "4"}),
    full("dd_x_large", {"-a", "dd", "-x"}, {{"g.txt", "2 2"}, {"m.tab", many_rows()}}, "rankpair0")
), case_name);

} // namespace clitest
