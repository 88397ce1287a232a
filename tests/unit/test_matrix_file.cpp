// The matrix loader: both files into an owned matrix, or the reason as the
// analysis programs print it.
#include <gtest/gtest.h>

#include "io/matrix_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A private directory of input files, removed at the end of each test.
class MatrixFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/rp_matrix_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir_ + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }
    template <class T> std::string binary(const std::string &name, const std::vector<T> &v)
    {
        return file(name, std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T)));
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
};

std::vector<float> values(const rp::io::matrix_file_t &m)
{
    return {m.data(), m.data() + (size_t)m.rows * m.columns};
}

TEST_F(MatrixFile, TextAndBinaryFilesLoadToTheSameMatrix)
{
    const std::vector<float> v{0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.75f, 0.5f, 0.25f};
    const std::string gt = file("g.txt", "2\n2\n"), mt = file("m.tab", "0.25\t0.5\t0.75\t1\n1 0.75 0.5 0.25\n");
    const std::string gb = binary<uint32_t>("g.bin", {2, 2}), mb = binary<float>("m.bin", v);
    for (const auto &[g, m] : {std::pair{gt, mt}, {gb, mb}, {gt, mb}, {gb, mt}}) {
        SCOPED_TRACE(g + " " + m);
        rp::io::matrix_load_t r = rp::io::load_matrix_files(g, m, false);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(r.fatal, nullptr);
        EXPECT_EQ(r.matrix.rows, 2u);
        EXPECT_EQ(r.matrix.columns, 4u);
        EXPECT_EQ(r.matrix.groups, 2u);
        EXPECT_EQ(r.matrix.group_size()[0], 2u);
        EXPECT_EQ(r.matrix.group_size()[1], 2u);
        EXPECT_EQ(values(r.matrix), v);
    }
}

TEST_F(MatrixFile, RawRanksAreReadAsIntegersAndScaledByRows)
{
    const std::string g = file("g.txt", "2 2");
    const std::string m = file("m.txt", "1 2 3 3\n3 1 2 1\n2 3 1 2\n");
    rp::io::matrix_load_t r = rp::io::read_matrix_files(g, m, true);
    ASSERT_TRUE(r.ok) << r.message;
    uint32_t first;
    std::memcpy(&first, r.matrix.data(), 4);
    EXPECT_EQ(first, 1u);   // unscaled until asked: the dump shows the file's ranks
    EXPECT_EQ(rp::io::scale_or_check_ranks(r.matrix, true), "");
    EXPECT_EQ(values(r.matrix), (std::vector<float>{1 / 3.f, 2 / 3.f, 1, 1, 1, 1 / 3.f, 2 / 3.f, 1 / 3.f,
                                                    2 / 3.f, 1, 1 / 3.f, 2 / 3.f}));
}

// Each refused input and its message, byte for byte as the programs print
// it; `fatal` marks the unreadable binary files' fatal report.
TEST_F(MatrixFile, RefusedInputsGiveTheProgramsMessages)
{
    const std::string ok_groups = file("g.txt", "2 2");
    const std::string ok_matrix = file("m.txt", "0.5 0.5 0.5 0.5");
    fs::create_directory(path("adir"));
    struct case_t {
        const char *name;
        std::string groups, matrix;
        bool ranks;
        std::string message;
        const char *fatal;
    };
    const case_t cases[] = {
        {"no groups file", path("none.txt"), ok_matrix, false, "bad input: |groups|=0\n", nullptr},
        {"empty groups file", file("e.txt", "\n"), ok_matrix, false, "bad input: |groups|=0\n", nullptr},
        {"a group of one column", file("g1.txt", "2 1"), ok_matrix, false,
         "bad input: Need at least 2 columns (3) per group (2)\n", nullptr},
        {"groups summing past 2^32", binary<uint32_t>("big.bin", {4000000000u, 4000000000u}), ok_matrix, false,
         "bad input: the column group sizes add up to 8000000000 columns; at most 4294967295 are supported\n",
         nullptr},
        {"no binary groups file", path("none.bin"), ok_matrix, false, "fload_blob => 0\n", "reading column groups"},
        {"groups file a directory", path("adir"), ok_matrix, false,
         "error: cannot read '" + path("adir") + "': Is a directory\n", nullptr},
        {"no matrix file", ok_groups, path("none.tab"), false,
         "'" + path("none.tab") + "' was non-existent, empty, or unreadable. You decide.\n", nullptr},
        {"no binary matrix file", ok_groups, path("none.bin"), false, "", "reading matrix"},
        {"matrix file a directory", ok_groups, path("adir"), true,
         "error: cannot read '" + path("adir") + "': Is a directory\n", nullptr},
        {"rank 0", ok_groups, file("r0.txt", "1 1 0 1"), true,
         "bad input: 0 in rank data. Required: 1 <= rank <= |rows| (1)\n", nullptr},
        {"rank past the rows", ok_groups, file("r3.txt", "1 2 1 2\n2 1 3 1\n"), true,
         "bad input: 3 in rank data. Required: 1 <= rank <= |rows| (2)\n", nullptr},
        {"a value above 1", ok_groups, file("f.txt", "0.5 0.5 1.5 0.5"), false,
         "bad input: 1.500000 @ offset 2 in normalized rank data. Are these really normalized ranks?!\n", nullptr},
        {"a zero", ok_groups, file("z.txt", "0.5 0.5 0.5 0\n0.5 0.5 0.5 0.5 0.5"), false,
         "bad input: 0.000000 @ offset 3 in normalized rank data. Are these really normalized ranks?!\n", nullptr},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        rp::io::matrix_load_t r = rp::io::load_matrix_files(c.groups, c.matrix, c.ranks);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_STREQ(r.fatal ? r.fatal : "", c.fatal ? c.fatal : "");
        EXPECT_EQ(r.matrix.data(), nullptr);
        EXPECT_EQ(r.matrix.group_size(), nullptr);
    }
}

// The first fault found is the one reported: the groups before the matrix,
// the size before the values.
TEST_F(MatrixFile, TheFirstFaultIsReported)
{
    rp::io::matrix_load_t r = rp::io::load_matrix_files(path("none.txt"), path("none.tab"), false);
    EXPECT_EQ(r.message, "bad input: |groups|=0\n");
    r = rp::io::load_matrix_files(file("g.txt", "2 2"), file("m.txt", "0.5 7 9 0.5 2"), false);
    EXPECT_EQ(r.message, "bad input: 7.000000 @ offset 1 in normalized rank data. Are these really normalized ranks?!\n");
}

// Large matrices are checked in blocks on every core: the reason is still
// the first bad cell's, wherever later blocks hold others, and a clean
// matrix is scaled in every block.
TEST_F(MatrixFile, TheFirstBadCellOfALargeMatrixIsReported)
{
    const uint32_t rows = 100000, columns = 4;   // 6 blocks of 65,536 cells and a part
    std::vector<uint32_t> ranks((size_t)rows * columns);
    for (size_t i = 0; i < ranks.size(); i++)
        ranks[i] = (uint32_t)(i % rows) + 1;
    const std::string g = file("g.txt", "2 2");
    struct case_t {
        std::vector<size_t> bad;   // cells set past the rows, the first reported
        std::string message;
    };
    const case_t cases[] = {
        {{}, ""},
        {{399999}, "bad input: 100001 in rank data. Required: 1 <= rank <= |rows| (100000)\n"},
        {{300000, 70000, 5}, "bad input: 100001 in rank data. Required: 1 <= rank <= |rows| (100000)\n"},
    };
    for (const case_t &c : cases) {
        std::vector<uint32_t> v = ranks;
        for (size_t i : c.bad)
            v[i] = rows + 1;
        rp::io::matrix_load_t r = rp::io::read_matrix_files(g, binary<uint32_t>("m.bin", v), true);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(rp::io::scale_or_check_ranks(r.matrix, true), c.message);
        if (c.bad.empty()) {
            EXPECT_EQ(r.matrix.data()[0], 1.0f / rows);
            EXPECT_EQ(r.matrix.data()[ranks.size() - 1], 1.0f);
        }
        // The same cells as normalised values: the offset is the first's.
        std::vector<float> f(v.size());
        for (size_t i = 0; i < v.size(); i++)
            f[i] = (float)v[i] / (float)rows;
        rp::io::matrix_load_t n = rp::io::read_matrix_files(g, binary<float>("f.bin", f), false);
        ASSERT_TRUE(n.ok) << n.message;
        const size_t first = c.bad.empty() ? 0 : *std::min_element(c.bad.begin(), c.bad.end());
        EXPECT_EQ(rp::io::scale_or_check_ranks(n.matrix, false),
                  c.bad.empty() ? std::string()
                                : "bad input: 1.000010 @ offset " + std::to_string(first) +
                                      " in normalized rank data. Are these really normalized ranks?!\n");
    }
}

// The text lexers' reasons are the loader's message; nothing is printed.
TEST_F(MatrixFile, ALexerFailureIsTheLoadersMessage)
{
    const std::string m = file("m.txt", "0.5 0." + std::string(70, '1') + "\n");
    testing::internal::CaptureStderr();
    rp::io::matrix_load_t r = rp::io::load_matrix_files(file("g.txt", "2 2"), m, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "input '0." + std::string(61, '1') + "' exceeded the max char count (63) for a float\n");
    EXPECT_EQ(r.fatal, nullptr);
}

// While it lives, files of this process cannot grow beyond `bytes` (as
// `ulimit -f` sets it); a write beyond fails with EFBIG instead of a signal.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        signal_ = signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, signal_);
    }

private:
    rlimit old_;
    void (*signal_)(int);
};

// A regular file is read straight into memory; a stream (here a FIFO) is
// lexed into a temporary file first: when that cannot grow, the lexer's
// reason as perror would have given it.  A failed groups file is then
// refused as no groups, after the lexer's reason.
TEST_F(MatrixFile, ALexerWriteFailureIsTheLoadersMessage)
{
    std::string many_groups, many_values;
    for (int i = 0; i < 30000; i++) {
        many_groups += "2 ";
        many_values += "0.5 ";
    }
    const std::string g = file("g.txt", "2 2"), m = file("m.txt", many_values);
    const std::string gs_fifo = path("gs.fifo"), m_fifo = path("m.fifo");
    ASSERT_EQ(mkfifo(gs_fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
    // The FIFO's writer: blocks until the loader opens it.
    const auto feed = [](const std::string &fifo, const std::string &text) {
        return std::thread([fifo, text] {
            FILE *w = fopen(fifo.c_str(), "w");
            if (w) {
                fwrite(text.data(), 1, text.size(), w);
                fclose(w);
            }
        });
    };
    rp::io::matrix_load_t regular, groups_failed, values_failed;
    testing::internal::CaptureStderr();
    {
        const file_size_limit limit(64 * 1024);   // 30,000 values take 120,000 bytes
        regular = rp::io::load_matrix_files(g, m, false);
        std::thread w = feed(gs_fifo, many_groups);
        groups_failed = rp::io::load_matrix_files(gs_fifo, m, false);
        w.join();
        w = feed(m_fifo, many_values);
        values_failed = rp::io::load_matrix_files(g, m_fifo, false);
        w.join();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(regular.ok) << regular.message;
    EXPECT_EQ(regular.matrix.rows, 7500u);
    EXPECT_FALSE(groups_failed.ok);
    EXPECT_EQ(groups_failed.message, "fwrite error during lex'ing int stream: File too large\n"
                                     "bad input: Need at least 2 columns (0) per group (-1)\n");
    EXPECT_FALSE(values_failed.ok);
    EXPECT_EQ(values_failed.message, "fwrite error during lex'ing float stream: File too large\n");
}

// Paths are not cut to a fixed length.
TEST_F(MatrixFile, APathLongerThan4096CharactersReachesTheMessageWhole)
{
    const std::string long_name = path(std::string(5000, 'x') + ".tab");
    rp::io::matrix_load_t r = rp::io::load_matrix_files(file("g.txt", "2 2"), long_name, false);
    EXPECT_EQ(r.message, "'" + long_name + "' was non-existent, empty, or unreadable. You decide.\n");
}

TEST_F(MatrixFile, ReleaseHandsTheArraysOverAndEmptiesTheLoader)
{
    rp::io::matrix_load_t r = rp::io::load_matrix_files(file("g.txt", "2 2"), file("m.txt", "0.5 1 1 0.5"), false);
    ASSERT_TRUE(r.ok);
    const float *data = r.matrix.data();
    const rp::rank_matrix_t v = r.matrix.view();
    EXPECT_EQ(v.data, data);
    rp::rank_matrix_t m = r.matrix.release();
    EXPECT_EQ(m.data, data);
    EXPECT_EQ(m.rows, 1u);
    EXPECT_EQ(m.columns, 4u);
    EXPECT_EQ(m.groups, 2u);
    EXPECT_EQ(r.matrix.data(), nullptr);
    EXPECT_EQ(r.matrix.rows, 0u);
    free(m.data);
    free(m.group_size);
}

} // namespace
