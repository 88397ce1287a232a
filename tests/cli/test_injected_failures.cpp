// Failures while a text input is loaded (no temporary file, no memory, a
// short read-back) must stop the run with a message naming the file and
// status 255: never pass for an empty matrix.  The failures are injected
// with the preloaded library of tests/support/inject.c.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// `args` run under the injection `inject` (empty: none), in `dir`.
Outcome run(const std::string &dir, const std::string &inject, const std::string &args)
{
    const std::string out = dir + "/out", err = dir + "/err";
    std::string env = "LD_PRELOAD=" RP_INJECT_LIB " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ";
    if (!inject.empty())
        env += "RP_INJECT=" + inject + " ";
    const std::string cmd = "cd " + dir + " && " + env + RANKPAIR_BIN "/rankpair " + args + " >out 2>err";
    const int s = system(cmd.c_str());
    return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, slurp(out), slurp(err)};
}

class InjectedFailure : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/rp_inject_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(dir + "/groups.txt") << "2 2\n";
        const uint32_t sizes[2] = {2, 2};   // the binary groups file needs no temporary file
        std::ofstream(dir + "/groups.bin", std::ios::binary).write((const char *)sizes, sizeof sizes);
        // 3000 rows of 4 columns: a 48,000-byte array once loaded.
        std::ofstream m(dir + "/matrix.tab");
        for (int r = 0; r < 3000; r++)
            m << "0.5\t0.25\t0.75\t1\n";
    }
    void TearDown() override { (void)!system(("rm -rf " + dir).c_str()); }
};

TEST_F(InjectedFailure, TextMatrixThatCannotBeLoadedStopsTheRun)
{
    const Outcome ok = run(dir, "", "-D -g groups.txt -m matrix.tab -a fp");
    ASSERT_EQ(ok.status, 0) << ok.err;
    ASSERT_NE(ok.out.find("# Input is 3000(row) x 4(col)"), std::string::npos) << ok.out;

    struct Case {
        const char *inject, *what;
    };
    const Case cases[] = {
        {"tmpfile", "cannot create a temporary file"},
        {"readback", "cannot read back its temporary file"},
#ifndef RANKPAIR_SANITIZED
        {"calloc:40000", "out of memory"},
#endif
    };
    for (const Case &c : cases)
        for (const char *a : {"-D -g groups.bin -m matrix.tab -a fp", "-g groups.bin -m matrix.tab -a fp"}) {
            const Outcome r = run(dir, c.inject, a);
            EXPECT_EQ(r.status, 255) << c.inject << ": " << a;
            EXPECT_EQ(r.out, "") << c.inject << ": " << a;
            EXPECT_NE(r.err.find("error: cannot load 'matrix.tab': "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        }
}

TEST_F(InjectedFailure, GroupsFileThatCannotBeLoadedStopsTheRun)
{
    const Outcome r = run(dir, "tmpfile", "-g groups.txt -m matrix.tab -a fp");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("error: cannot load 'groups.txt': cannot create a temporary file"), std::string::npos)
        << r.err;
}

} // namespace
