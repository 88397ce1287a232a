// The runner of the command-line table, and the cases of option parsing:
// diagnostics, limits, the order in which options act, the help text.
#include "cli.h"

namespace clitest {

static void expect_text(const char *stream, const std::string &got, const std::string &want)
{
    if (runner::has_wildcard(want))
        EXPECT_TRUE(runner::matches(got, want)) << stream << " was:\n" << got << "\nwanted:\n" << want;
    else
        EXPECT_EQ(got, want) << "on " << stream;
}

TEST_P(cli, Case)
{
    const Case &c = GetParam();
    Scratch dir;
    for (const File &f : c.files)
        dir.write(f.name, f.bytes);
    if (c.prepare) {
        c.prepare(dir);
        if (IsSkipped() || HasFatalFailure())
            return;
    }
    const runner::Result r = dir.run(std::string(RANKPAIR_BIN) + "/" + c.prog, c.argv0.empty() ? c.prog : c.argv0,
                                      c.args, c.in, c.stdout_path, c.env);
    EXPECT_EQ(r.status, c.status);
    if (!c.stdout_path)
        expect_text("standard output", r.out, c.out);
    expect_text("standard error", r.err, c.err);
    if (c.check)
        c.check(r);
}

namespace {

const std::string A256(256, 'z');

// A name of exactly `length` characters for the file `file` in the working
// directory: "." and a run of slashes before it.
std::string long_name(size_t length, const std::string &file)
{
    return "." + std::string(length - 1 - file.size(), '/') + file;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Options, cli, testing::Values(
    // getopt's own diagnostic goes to standard error, its '?' to standard output.
    Case{.name = "unknown_letter", .args = gm({"-q", "-a", "dd"}), .files = ex3,
         .out = "error: unknown option: ?\n", .err = GETOPT_SAYS, .status = 255},
    Case{.name = "g_without_argument", .args = gm({"-a", "dd", "-g"}), .files = ex3,
         .out = "error: unknown option: ?\n", .err = GETOPT_SAYS, .status = 255},
    Case{.name = "a_without_argument", .args = gm({"-a"}), .files = ex3,
         .out = "error: unknown option: ?\n", .err = GETOPT_SAYS, .status = 255},
    // -t and -T are parsed, but only the run-time threshold build has them.
    Case{.name = "t_in_compiled_build", .args = gm({"-t", "0.5", "-a", "dd"}), .files = ex3,
         .out = "error: unknown option: t\n", .status = 255},
    Case{.name = "T_in_compiled_build", .args = gm({"-T", "1", "-a", "dd"}), .files = ex3,
         .out = "error: unknown option: T\n", .status = 255},
    Case{.name = "t_in_compiled_build_dd0", .args = gm({"-t", "0.5", "-a", "dd"}), .files = ex3,
         .out = "error: unknown option: t\n", .status = 255, .prog = "rankpair0"},

    // Analysis string: 256 characters are kept whole, 257 are refused, even
    // when their start would select an analysis.
    Case{.name = "analysis_256", .args = gm({"-a", A256}), .files = ex3, .err = unknown(A256)},
    Case{.name = "analysis_256_in_header", .args = gm({"-D", "-a", A256}), .files = ex3,
         .out = header(3, 6, 3, A256, 0)},
    Case{.name = "analysis_256_participation", .args = gm({"-a", "mdd" + std::string(253, 'x')}), .files = small,
         .out = SMALL_MDD},
    Case{.name = "analysis_256_portrait", .args = gm({"-a", "dd(1,2)" + std::string(249, ')')}), .files = small,
         .out = "0.000\t-1.250\n0.000\t0.000\n"},
    Case{.name = "analysis_257", .args = gm({"-a", "mdd" + std::string(254, 'x')}), .files = small,
         .err = "Analysis specification 'mdd" + std::string(254, 'x') + "' unexpectedly long.\n", .status = 255},

    // File name checks.  4095 characters is the longest name the system
    // resolves; 4096 passes the length test and then does not resolve; 4097
    // is refused for its length before the file is looked at.
    Case{.name = "names_4095", .args = {"-g", long_name(4095, "g.txt"), "-m", long_name(4095, "m.tab"), "-a", "fp"},
         .files = small, .out = SMALL_FP},
    Case{.name = "groups_name_4096", .args = {"-g", long_name(4096, "g.txt"), "-m", "m.tab", "-a", "fp"},
         .files = small, .err = missing(long_name(4096, "g.txt")), .status = 255},
    Case{.name = "matrix_name_4096", .args = {"-g", "g.txt", "-m", long_name(4096, "m.tab"), "-a", "fp"},
         .files = small, .err = missing(long_name(4096, "m.tab")), .status = 255},
    Case{.name = "groups_name_4097", .args = {"-g", long_name(4097, "g.txt"), "-m", "m.tab", "-a", "fp"},
         .files = small, .err = too_long(long_name(4097, "g.txt")), .status = 255},
    Case{.name = "matrix_name_4097", .args = {"-g", "g.txt", "-m", long_name(4097, "m.tab"), "-a", "fp"},
         .files = small, .err = too_long(long_name(4097, "m.tab")), .status = 255},
    Case{.name = "groups_name_empty", .args = {"-g", "", "-m", "m.tab", "-a", "dd"}, .files = ex3,
         .err = missing(""), .status = 255},
    Case{.name = "matrix_name_empty", .args = {"-g", "g.txt", "-m", "", "-a", "dd"}, .files = ex3,
         .err = missing(""), .status = 255},

    // -x takes no argument: it does not swallow the next option, and a
    // following 1 is an ignored argument.
    Case{.name = "x_before_option", .args = {"-x", "-a", "dd", "-g", "g.txt", "-m", "m.tab"}, .files = ex3,
         .out = DD3_X},
    Case{.name = "x_then_1", .args = gm({"-a", "dd", "-x", "1"}), .files = ex3, .out = DD3_X},
    Case{.name = "stray_arguments_ignored", .args = gm({"extra", "-a", "dd", "more"}), .files = ex3,
         .out = DD3},

    // Threshold test selection, as the header names it; the last one wins.
    Case{.name = "fxn_default", .args = gm({"-D"}), .files = ex3, .out = header(3, 6, 3, "", 0, "weak")},
    Case{.name = "fxn_s", .args = gm({"-D", "-s"}), .files = ex3, .out = header(3, 6, 3, "", 0, "strong")},
    Case{.name = "fxn_w", .args = gm({"-D", "-w"}), .files = ex3, .out = header(3, 6, 3, "", 0, "weak")},
    Case{.name = "fxn_s_then_w", .args = gm({"-D", "-s", "-w"}), .files = ex3,
         .out = header(3, 6, 3, "", 0, "weak")},
    Case{.name = "fxn_w_then_s", .args = gm({"-D", "-w", "-s"}), .files = ex3,
         .out = header(3, 6, 3, "", 0, "strong")},

    // Verbosity is read like atoi; only a positive value adds the timing line.
    Case{.name = "v_abc", .args = gm({"-D", "-v", "abc"}), .files = ex3, .out = header(3, 6, 3, "", 0)},
    Case{.name = "v_minus_3", .args = gm({"-D", "-v", "-3"}), .files = ex3, .out = header(3, 6, 3, "", -3)},
    Case{.name = "v_2x", .args = gm({"-D", "-v", "2x"}), .files = ex3, .out = header(3, 6, 3, "", 2),
         .err = SECONDS},
    Case{.name = "v_blank_plus_1", .args = gm({"-D", "-v", " +1"}), .files = ex3,
         .out = header(3, 6, 3, "", 1), .err = SECONDS},
    Case{.name = "v_negative_no_header", .args = gm({"-a", "fp", "-v", "-3"}), .files = ex4, .out = FP4},

    // The first failing option ends the run; later ones are never looked at.
    Case{.name = "bad_g_before_long_a", .args = {"-g", "nosuch.txt", "-m", "m.tab", "-a", std::string(257, 'z')},
         .files = ex3, .err = missing("nosuch.txt"), .status = 255},
    Case{.name = "long_a_before_bad_g", .args = {"-a", std::string(257, 'z'), "-g", "nosuch.txt", "-m", "m.tab"},
         .files = ex3, .err = "Analysis specification '" + std::string(257, 'z') + "' unexpectedly long.\n",
         .status = 255},
    Case{.name = "bad_g_before_unknown_letter", .args = {"-g", "nosuch.txt", "-q", "-a", "dd"}, .files = ex3,
         .err = missing("nosuch.txt"), .status = 255},
    Case{.name = "bad_m_before_t", .args = {"-m", "nosuch.tab", "-t", "1", "-a", "dd"}, .files = ex3,
         .err = missing("nosuch.tab"), .status = 255},
    Case{.name = "second_g_fails", .args = {"-g", "g.txt", "-g", "nosuch.txt", "-m", "m.tab", "-a", "fp"},
         .files = ex4, .err = missing("nosuch.txt"), .status = 255},

    // Repeated options: the last one counts.
    Case{.name = "last_g_wins", .args = {"-g", "one.txt", "-g", "g.txt", "-m", "m.tab", "-a", "fp"},
         .files = {{"one.txt", "6\n"}, {"g.txt", "2 2 2\n"}, {"m.tab", EX4}}, .out = FP4},
    Case{.name = "last_m_wins", .args = {"-g", "g.txt", "-m", "m3.tab", "-m", "m.tab", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}, {"m3.tab", EX3}, {"m.tab", EX4}}, .out = FP4},
    Case{.name = "last_a_wins", .args = gm({"-a", "md", "-a", "fp"}), .files = ex4, .out = FP4},
    Case{.name = "last_v_wins", .args = gm({"-D", "-v", "2", "-v", "0"}), .files = ex3,
         .out = header(3, 6, 3, "", 0)},

    // Four arguments start option parsing; the default names serve when no
    // -g or -m is given.
    Case{.name = "four_arguments_parse", .args = {"-D", "-D", "-D", "-D"},
         .files = {{"random_groups.txt", "2 2 2\n"}, {"random_matrix.tab", EX3}}, .out = header(3, 6, 3, "", 0)},
    Case{.name = "default_names", .args = {"-a", "fp", "-v", "0"},
         .files = {{"random_groups.txt", "2 2 2\n"}, {"random_matrix.tab", EX4}}, .out = FP4}
), case_name);

// Fewer than four arguments: the help text, whatever the arguments are.  The
// texts themselves are golden files.
const std::vector<File> defaults = {{"random_groups.txt", "2 2 2\n"}, {"random_matrix.tab", EX3}};

INSTANTIATE_TEST_SUITE_P(Help, cli, testing::Values(
    Case{.name = "rankpair_no_arguments", .args = {}, .files = defaults,
         .out = golden("help_rankpair.out", "rankpair"), .status = 1},
    Case{.name = "rankpair0_no_arguments", .args = {}, .files = defaults,
         .out = golden("help_rankpair0.out", "rankpair0"), .status = 1, .prog = "rankpair0"},
    Case{.name = "rt_no_arguments", .args = {}, .files = defaults,
         .out = golden("help_rankpair_rt.out", "rankpair_rt"), .status = 1, .prog = "rankpair_rt"},
    Case{.name = "one_argument", .args = {"-D"}, .files = defaults, .out = golden("help_rankpair.out", "rankpair"),
         .status = 1},
    Case{.name = "three_arguments", .args = {"-g", "random_groups.txt", "-a"}, .files = defaults,
         .out = golden("help_rankpair.out", "rankpair"), .status = 1},
    Case{.name = "three_bad_options", .args = {"-q", "-t", "1"}, .files = defaults,
         .out = golden("help_rankpair.out", "rankpair"), .status = 1},
    Case{.name = "rt_three_arguments", .args = {"-t", "0.5", "-D"}, .files = defaults,
         .out = golden("help_rankpair_rt.out", "rankpair_rt"), .status = 1, .prog = "rankpair_rt"},
    // The first line names the program as it was invoked.
    Case{.name = "invoked_name", .args = {"-D", "-D"}, .files = defaults,
         .out = golden("help_rankpair0.out", "./some/where/rp-zero"), .status = 1, .prog = "rankpair0",
         .argv0 = "./some/where/rp-zero"}
), case_name);

} // namespace clitest
