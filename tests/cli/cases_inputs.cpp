// Command-line cases of loading the two files: the shape, text and binary
// reading, the header and the dump, rank scaling and the validation of
// scaled ranks.
#include <cmath>
#include <limits>

#include "cli.h"

namespace clitest {
namespace {

// The small matrix with the value at `index` replaced, as binary floats.
std::string small_with(size_t index, float v)
{
    // Works on a copy, so SMALL keeps its values and each call differs from it in one place at
    // most. A case built on the result therefore has a single cause for its outcome.
    std::vector<float> x = SMALL;
    // The index counts values in row-major order from 0 and is not checked against the size, so it
    // has to lie inside the matrix. The cases below go up to 11, the last value of three rows of
    // four columns.
    x[index] = v;
    // The string is sized before the copy, with 4 bytes for each float: the twelve values of three
    // rows of four columns take 48 bytes. The copy below relies on this being the size of the
    // vector's data in bytes.
    std::string s(x.size() * 4, '\0');
    // Copies the bit patterns in the byte order of the machine, with no detour through decimal
    // text. The value cases depend on that: a NaN keeps its sign, -0 stays different from 0, and a
    // subnormal is not rounded to zero as it would be if it were written with six decimals.
    memcpy(s.data(), x.data(), s.size());
    return s;
}

// Builds a case in which one value of a binary matrix must be refused. The index serves twice, as
// the place where the value is put and as the offset that the message must report. With four
// columns, index 5 is the second value of the second row and index 11 the last value of the third.
// The text of the value is passed separately because six decimals can hide why it is refused: the
// float just above 1 shows as 1.000000, and a negative subnormal as -0.000000.
Case value_case(const std::string &name, size_t index, float v, const std::string &shown)
{
    // The name m.bin makes the program read raw floats, so the value arrives unchanged; in a text
    // file it would pass through number parsing first. The sizes "2 2" must add up to the four
    // columns of the small matrix, or the rows would be cut elsewhere. No table is expected, since
    // the check comes before the analysis.
    return Case{.name = name, .args = {"-g", "g.txt", "-m", "m.bin", "-a", "fp"},
                .files = {{"g.txt", "2 2"}, {"m.bin", small_with(index, v)}},
                .err = normalized(shown, (long long)index), .status = 255};
}

// Replacing the first value by itself changes nothing, so this is the small matrix in binary form.
// The trailing-bytes case adds three bytes to it, one fewer than a float needs, and expects the
// table of the matrix without them.
const std::string SMALL_BIN = small_with(0, SMALL[0]);
// A NaN fails every ordered comparison, so a test for "x <= 0 or x > 1" would let it through; the
// check must ask whether the value lies inside the range. The cases use both signs, since negation
// flips the sign bit and the message then shows -nan.
const float NaN = std::numeric_limits<float>::quiet_NaN();
// Used with both signs, to pass each end of the range. The text case 1e39 meets the same value by
// another way: it is larger than the largest finite float, about 3.4e38, and is reported as inf.
const float INF = std::numeric_limits<float>::infinity();
// The smallest positive float, about 1.4e-45. It is a valid rank because it is above 0, while its
// negative must be refused although both round to zero at six decimals. Small multiples such as 2
// * TINY and 3 * TINY are exact, so the subnormal cases can rely on a strict order between the two
// rows. Arithmetic that flushes subnormals to zero would lose that order.
const float TINY = std::numeric_limits<float>::denorm_min();
// Built with a count because a string literal holding a zero byte, when converted from a plain
// character pointer, ends at that byte and comes out empty. Joined with +, this string keeps the
// byte, so the zero really lands between the numbers in the text cases.
const std::string NUL(1, '\0');
// Three characters and sixty zeros make 63, the longest float token that is accepted, and the
// zeros leave the value at exactly 0.5. The partner case has 64 characters, "0." and 62 fives, and
// its message shows the first 63 of them.
const std::string TOKEN63 = "0.5" + std::string(60, '0');

} // namespace

// The minimum is two columns per group on average: sizes 1 and 3 pass with 4 columns for 2 groups,
// sizes 1 and 2 fail with 3. A file without any number, a default file that is missing and a
// binary file shorter than one value all end as zero groups. The largest accepted sum is 2^32 - 1,
// as in 4294967291 + 4, which the header prints as the signed number -1. One more is refused with
// the full sum in the message, so the adding must not be done in 32 bits. The huge sizes stay
// cheap because their matrices hold no whole row.
INSTANTIATE_TEST_SUITE_P(Groups, cli, testing::Values(
    Case{.name = "sizes_3_2", .args = gm({"-D"}),
         .files = {{"g.txt", "3 2\n"}, {"m.tab", "0.5 0.5 0.5 0.5 0.5\n0.5 0.5 0.5 0.5 0.5\n"}},
         .out = header(2, 5, 2, "", 0)},
    // The test is on the totals: a group of one column passes beside a larger one.
    Case{.name = "sizes_1_3", .args = gm({"-D"}),
         .files = {{"g.txt", "1 3\n"}, {"m.tab", "0.5 0.5 0.5 0.5\n0.5 0.5 0.5 0.5\n"}},
         .out = header(2, 4, 2, "", 0)},
    Case{.name = "sizes_1_2", .args = gm({"-D"}), .files = {{"g.txt", "1 2\n"}, {"m.tab", "0.5 0.5 0.5\n"}},
         .err = "bad input: Need at least 2 columns (3) per group (2)\n", .status = 255},
    Case{.name = "no_digits", .args = gm({"-D"}), .files = {{"g.txt", "none, at all -\n"}, {"m.tab", EX3}},
         .err = "bad input: |groups|=0\n", .status = 255},
    Case{.name = "default_missing", .args = {"-m", "m.tab", "-a", "fp"}, .files = {{"m.tab", EX4}},
         .err = "bad input: |groups|=0\n", .status = 255},
    Case{.name = "binary", .args = {"-g", "g.bin", "-m", "m.tab", "-a", "fp"},
         .files = {{"g.bin", raw<uint32_t>({2, 2, 2})}, {"m.tab", EX4}}, .out = FP4},
    // 1 to 3 bytes past the last whole value are ignored; fewer than 4 bytes
    // are no value at all.
    Case{.name = "binary_10_bytes", .args = {"-g", "g.bin", "-m", "m.tab", "-D"},
         .files = {{"g.bin", raw<uint32_t>({3, 2}) + std::string("\x07\x00", 2)},
                   {"m.tab", "0.5 0.5 0.5 0.5 0.5\n0.5 0.5 0.5 0.5 0.5\n"}},
         .out = header(2, 5, 2, "", 0)},
    Case{.name = "binary_trailing_bytes", .args = {"-g", "g.bin", "-m", "m.tab", "-a", "md"},
         .files = {{"g.bin", raw<uint32_t>({2, 2}) + "\xff\xff"}, {"m.tab", SMALL_TEXT}}, .out = SMALL_MD},
    Case{.name = "binary_3_bytes", .args = {"-g", "g.bin", "-m", "m.tab", "-D"},
         .files = {{"g.bin", std::string("\x02\x00\x00", 3)}, {"m.tab", EX3}},
         .err = "bad input: |groups|=0\n", .status = 255},
    Case{.name = "upper_BIN_is_text", .args = {"-g", "g.BIN", "-m", "m.tab", "-a", "fp"},
         .files = {{"g.BIN", "2 2 2\n"}, {"m.tab", EX4}}, .out = FP4},

    // Sizes whose sum does not fit 32 bits are refused, not wrapped.
    Case{.name = "sum_2_pow_32", .args = gm({"-D"}), .files = {{"g.txt", "4294967295 1\n"}, {"m.tab", EX3}},
         .err = too_many_columns("4294967296"), .status = 255},
    Case{.name = "sum_three_max", .args = gm({"-D"}),
         .files = {{"g.txt", "4294967295 4294967295 4294967295\n"}, {"m.tab", EX3}},
         .err = too_many_columns("12884901885"), .status = 255},
    Case{.name = "sum_binary", .args = {"-g", "g.bin", "-m", "m.tab", "-D"},
         .files = {{"g.bin", raw<uint32_t>({0xFFFFFFFFu, 0xFFFFFFFFu})}, {"m.tab", EX3}},
         .err = too_many_columns("8589934590"), .status = 255},
    // Inside the range the matrix has no whole row.
    Case{.name = "sum_at_limit", .args = gm({"-D"}), .files = {{"g.txt", "4294967291 4\n"}, {"m.tab", "0.5 0.5\n"}},
         .out = header(0, -1, 2, "", 0)},
    Case{.name = "sum_at_limit_fp", .args = gm({"-a", "fp"}), .files = {{"g.txt", "4294967293 2"}, {"m.tab", "0.5 0.5"}},
         .out = "0\t0\n"},
    // The running column offset passes 2^31 - 1.
    Case{.name = "columns_past_int_md", .args = gm({"-a", "md"}),
         .files = {{"g.txt", "2147483647 2147483647 1"}, {"m.tab", "0.5 0.5"}},
         .out = "1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n3\t\t0\t0\t0\t0\t0\n#\t\n"},
    Case{.name = "columns_past_int_dd", .args = gm({"-a", "dd", "-x"}),
         .files = {{"g.txt", "2147483647 2147483647 1"}, {"m.tab", "0.5"}}, .out = ">\t>\t0\t0\t0\n"},
    // A group of 2^27 columns: 64 bytes per column of it no longer fit in
    // 32 bits.
    Case{.name = "huge_group_md", .args = gm({"-a", "md"}), .files = {{"g.txt", "134217728 2"}, {"m.tab", "0.5"}},
         .out = "1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n#\t\n"}
), case_name);

// The number of rows is the number of values divided by the columns, rounded down: seven values in
// two columns give three rows, and three values in four columns give none. The leftover "7 -1 0"
// in the incomplete row would be refused as ranks, so its case fails if the check runs past the
// last whole row. Binary input is also cut to whole values: twelve ranks and one more byte are 49
// bytes and still twelve ranks. Unlike a missing default groups file, which counts as no groups, a
// missing default matrix is reported by its name.
INSTANTIATE_TEST_SUITE_P(Matrix, cli, testing::Values(
    // Values past the last whole row are never looked at, not even checked.
    Case{.name = "7_values_2_columns", .args = gm({"-D", "-v", "4"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "0.5 0.5\n0.25 0.75\n1 1\n7\n"}},
         .out = header(3, 2, 1, "", 4) + "# Input matrix is...\n"
                "#\t0.500000\t0.500000\n#\t0.250000\t0.750000\n#\t1.000000\t1.000000\n",
         .err = SECONDS},
    Case{.name = "incomplete_last_row", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "2 2"}, {"m.tab", std::string(SMALL_TEXT) + "7 -1 0"}}, .out = SMALL_FP},
    // Binary by the name alone, "bin" in lower case, no dot needed.
    Case{.name = "binary_floats", .args = {"-g", "g.txt", "-m", "m.bin", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}, {"m.bin", EX4_FLOATS}}, .out = FP4},
    Case{.name = "binary_trailing_bytes", .args = {"-g", "g.txt", "-m", "m.bin", "-a", "md"},
         .files = {{"g.txt", "2 2 2\n"}, {"m.bin", EX4_FLOATS + "\x01\x02\x03"}}, .out = MD4},
    Case{.name = "binary_trailing_bytes_dd", .args = {"-g", "g.txt", "-m", "m.bin", "-a", "dd", "-x"},
         .files = {{"g.txt", "2 2"}, {"m.bin", SMALL_BIN + "\x01\x02\x03"}}, .out = SMALL_DD0_X,
         .prog = "rankpair0"},
    Case{.name = "binary_without_dot", .args = {"-g", "g.txt", "-m", "mbin", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}, {"mbin", EX4_FLOATS}}, .out = FP4},
    Case{.name = "upper_BIN_is_text", .args = {"-g", "g.txt", "-m", "m.BIN", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}, {"m.BIN", EX4}}, .out = FP4},
    Case{.name = "binary_ranks", .args = {"-g", "g.txt", "-m", "m.bin", "-r", "-a", "dd(1,2)"},
         .files = {{"g.txt", "2 2 2\n"}, {"m.bin", EX4_UINTS}}, .out = PORTRAIT12},
    Case{.name = "binary_ranks_trailing_byte", .args = {"-g", "g.txt", "-m", "mbin", "-r", "-a", "fp"},
         .files = {{"g.txt", "2 2"}, {"mbin", raw<uint32_t>({1, 1, 3, 3, 3, 3, 1, 1, 2, 2, 2, 2}) + "\x07"}},
         .out = SMALL_FP},
    // The matrix named on standard input.
    Case{.name = "dev_stdin", .args = {"-g", "g.txt", "-m", "/dev/stdin", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}}, .out = FP4, .in = EX4},
    // No whole row: an empty matrix.
    Case{.name = "no_numbers", .args = gm({"-D"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "xyz\n"}},
         .out = header(0, 4, 2, "", 0)},
    Case{.name = "less_than_a_row", .args = gm({"-D"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "0.5 0.5 0.5\n"}},
         .out = header(0, 4, 2, "", 0)},
    // The default matrix name that names no file is an error, not an empty run.
    Case{.name = "default_missing", .args = {"-g", "g.txt", "-a", "fp"}, .files = {{"g.txt", "2 2 2\n"}},
         .err = missing("random_matrix.tab"), .status = 255},
    Case{.name = "default_missing_D", .args = {"-g", "g.txt", "-D", "-v", "1"}, .files = {{"g.txt", "2 2 2\n"}},
         .err = missing("random_matrix.tab"), .status = 255}
), case_name);

// Text input: any byte but a token character separates, integer tokens wrap,
// float tokens have at most 63 characters.
INSTANTIATE_TEST_SUITE_P(Text, cli, testing::Values(
    Case{.name = "nul_and_ff_separate", .args = gm({"-a", "dd", "-x"}),
         .files = {{"g.txt", "2" + NUL + "\xff" + "2"},
                   {"m.tab", "0.25" + NUL + "0.25\xff" "1" + NUL + NUL + "0.75\xff\xff" "1\x80" "1\xfe" "0.5" + NUL +
                                 "0.25" + NUL + "0.5\xff" "0.75" + NUL + "0.75\xff" "0.5" + NUL}},
         .out = SMALL_DD0_X, .prog = "rankpair0"},
    Case{.name = "nul_and_ff_separate_ranks", .args = gm({"-r", "-a", "fp"}),
         .files = {{"g.txt", "2 2"},
                   {"m.tab", "1" + NUL + "1\xff" "3" + NUL + "3\xff" "3\xff" "3" + NUL + "1\xc3\xa9" "1 2 2 2 2"}},
         .out = SMALL_FP},
    // 2^32 + 2 and 2^33 + 3 wrap to 2 and 3; leading zeros do not count.
    Case{.name = "integers_wrap", .args = gm({"-r", "-a", "md"}),
         .files = {{"g.txt", "4294967298 000000000000000000002"},
                   {"m.tab", "4294967297 4294967297 8589934595 3\n3 3 1 1\n2 2 2 4294967298\n"}},
         .out = SMALL_MD},
    Case{.name = "float_token_63", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "2 2"}, {"m.tab", "0.25 0.25 1 0.75\n1 1 " + TOKEN63 + " 0.25\n0.5 0.75 0.75 0.5\n"}},
         .out = SMALL_FP},
    Case{.name = "float_token_64", .args = gm({"-D", "-v", "1"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "0.5 0." + std::string(62, '5') + "\n"}},
         .err = "input '0." + std::string(61, '5') + "' exceeded the max char count (63) for a float\n",
         .status = 255}
), case_name);

// Raw ranks (-r): 1 .. rows, scaled by 1/rows; a value is read as a signed
// 32-bit number, so 2^32 - 1 is -1.
INSTANTIATE_TEST_SUITE_P(Ranks, cli, testing::Values(
    Case{.name = "text", .args = gm({"-r", "-a", "dd(1,2)"}), .files = {{"g.txt", "2 2 2\n"}, {"m.tab", EX4_RANKS}},
         .out = PORTRAIT12},
    Case{.name = "text_dd0", .args = gm({"-r", "-a", "dd(1,2)"}), .files = {{"g.txt", "2 2 2\n"}, {"m.tab", EX4_RANKS}},
         .out = PORTRAIT12_DD0, .prog = "rankpair0"},
    Case{.name = "same_orders_as_scaled", .args = gm({"-r", "-a", "md"}),
         .files = {{"g.txt", "2 2"}, {"m.tab", SMALL_RANKS}}, .out = SMALL_MD},
    Case{.name = "dump_v4", .args = gm({"-D", "-r", "-v", "4"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n2 1\n"}},
         .out = header(2, 2, 1, "", 4) + "# Input matrix is...\n#\t1\t2\n#\t2\t1\n", .err = SECONDS},
    Case{.name = "no_dump_v3", .args = gm({"-D", "-r", "-v", "3"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n2 1\n"}},
         .out = header(2, 2, 1, "", 3), .err = SECONDS},
    Case{.name = "zero", .args = gm({"-r", "-a", "fp"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n0 1\n"}},
         .err = bad_rank(0, 2), .status = 255},
    Case{.name = "rows_plus_1", .args = gm({"-r", "-a", "fp"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n3 1\n"}},
         .err = bad_rank(3, 2), .status = 255},
    Case{.name = "first_bad_reported", .args = gm({"-r", "-a", "fp"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 3\n0 1\n"}},
         .err = bad_rank(3, 2), .status = 255},
    Case{.name = "uint32_max_is_minus_1", .args = gm({"-r", "-a", "fp"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "1 4294967295\n2 1\n"}}, .err = bad_rank(-1, 2), .status = 255},
    Case{.name = "binary_minus_1", .args = {"-g", "g.txt", "-m", "m.bin", "-r", "-a", "fp"},
         .files = {{"g.txt", "2\n"}, {"m.bin", raw<uint32_t>({1, 2, 0xFFFFFFFFu, 1})}}, .err = bad_rank(-1, 2),
         .status = 255},
    Case{.name = "binary_int_min", .args = {"-g", "g.txt", "-m", "m.bin", "-r", "-a", "fp"},
         .files = {{"g.txt", "2 2"}, {"m.bin", raw<uint32_t>({1, 1, 3, 3, 3, 3, 1, 1, 2, 2, 2, 0x80000000u})}},
         .err = bad_rank(INT32_MIN, 3), .status = 255},
    Case{.name = "bad_after_dump", .args = gm({"-D", "-r", "-v", "4"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n3 1\n"}},
         .out = header(2, 2, 1, "", 4) + "# Input matrix is...\n#\t1\t2\n#\t3\t1\n", .err = bad_rank(3, 2),
         .status = 255},
    Case{.name = "bad_with_D", .args = gm({"-D", "-r"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n0 1\n"}},
         .out = header(2, 2, 1, "", 0), .err = bad_rank(0, 2), .status = 255}
), case_name);

// Ready-scaled values must lie in (0, 1]; the message gives the value and its
// 0-based offset in row-major order.
INSTANTIATE_TEST_SUITE_P(Scaled, cli, testing::Values(
    Case{.name = "exactly_1", .args = gm({"-D"}), .files = {{"g.txt", "3\n"}, {"m.tab", "1 1 1\n1 1 1\n"}},
         .out = header(2, 3, 1, "", 0)},
    Case{.name = "zero", .args = gm({"-a", "fp"}), .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n0 0.5 0.5\n"}},
         .err = normalized("0.000000", 3), .status = 255},
    Case{.name = "negative", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n-0.25 0.5 0.5\n"}},
         .err = normalized("-0.250000", 3), .status = 255},
    Case{.name = "above_1", .args = gm({"-a", "fp"}), .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n1.5 0.5 0.5\n"}},
         .err = normalized("1.500000", 3), .status = 255},
    Case{.name = "infinite_text", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n1e39 0.5 0.5\n"}},
         .err = normalized("inf", 3), .status = 255},
    Case{.name = "first_bad_reported", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n0.5 2 0\n"}},
         .err = normalized("2.000000", 4), .status = 255},
    Case{.name = "raw_ranks_without_r", .args = gm({"-a", "fp"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n2 1\n"}},
         .err = normalized("2.000000", 1), .status = 255},
    Case{.name = "bad_with_D", .args = gm({"-D"}), .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n0 0.5 0.5\n"}},
         .out = header(2, 3, 1, "", 0), .err = normalized("0.000000", 3), .status = 255},
    Case{.name = "dump_v4", .args = gm({"-D", "-v", "4"}), .files = {{"g.txt", "2\n"}, {"m.tab", "0.5 1\n0.25 0.75\n"}},
         .out = header(2, 2, 1, "", 4) + "# Input matrix is...\n#\t0.500000\t1.000000\n#\t0.250000\t0.750000\n",
         .err = SECONDS},
    // Binary floats that are not scaled ranks.
    value_case("nan", 2, NaN, "nan"),
    value_case("negative_nan", 2, -NaN, "-nan"),
    value_case("infinity", 5, INF, "inf"),
    value_case("negative_infinity", 11, -INF, "-inf"),
    value_case("binary_zero", 4, 0.0f, "0.000000"),
    value_case("negative_zero", 4, -0.0f, "-0.000000"),
    value_case("negative_subnormal", 7, -TINY, "-0.000000"),
    value_case("just_above_1", 3, std::nextafter(1.0f, 2.0f), "1.000000"),
    // Subnormals are positive, so they are ranks: row 2 lies above row 1 by
    // next to nothing in group 1, and below it by 0.5 in group 2.
    Case{.name = "subnormals", .args = {"-g", "g.txt", "-m", "m.bin", "-a", "dd", "-x"},
         .files = {{"g.txt", "2 2"}, {"m.bin", raw<float>({TINY, TINY, 1.0f, 1.0f, 2 * TINY, 3 * TINY, 0.5f, 0.5f})}},
         .out = "1\t2\t-5.000e-01\t1\n>\t>\t1\n", .prog = "rankpair0"},
    Case{.name = "subnormals_md", .args = {"-g", "g.txt", "-m", "m.bin", "-a", "md"},
         .files = {{"g.txt", "2 2"}, {"m.bin", raw<float>({TINY, TINY, 1.0f, 1.0f, 2 * TINY, 3 * TINY, 0.5f, 0.5f})}},
         .out = "1\t4\t0\t0\t0\t0\t1\n2\t0\t1\t0\t0\t0\t0\n#\t1\n"}
), case_name);

// -D: the header whatever the verbosity, no analysis, not even the
// unknown-name message.  Verbosity 1: the header before the table, the
// timing line after it.
INSTANTIATE_TEST_SUITE_P(Header, cli, testing::Values(
    Case{.name = "D_unknown_analysis", .args = gm({"-D", "-a", "bogus"}), .files = ex3,
         .out = header(3, 6, 3, "bogus", 0)},
    Case{.name = "D_dd0", .args = gm({"-D", "-a", "dd"}), .files = ex3,
         .out = header(3, 6, 3, "dd", 0, "weak", "0.000000"), .prog = "rankpair0"},
    Case{.name = "v1_header_and_seconds", .args = gm({"-a", "fp", "-v", "1"}), .files = ex4,
         .out = header(4, 6, 3, "fp", 1) + FP4, .err = SECONDS},
    Case{.name = "v1_unknown_then_seconds", .args = gm({"-a", "tsp", "-v", "1"}), .files = ex4,
         .out = header(4, 6, 3, "tsp", 1), .err = unknown("tsp") + SECONDS}
), case_name);

} // namespace clitest
