// prep: expression table and sample sheet in, ranks and names out.
#include "kit_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <zlib.h>
#include <zstd.h>

using namespace kit_test;

namespace {

// A table as R's write.csv writes it: every string quoted, an empty name
// for the id column, a gene id holding a comma, a quoted number. Sample S5
// holds two values that are distinct as doubles but equal as floats;
// S6 and S3 hold ties, S4 a tie of -0 and 0; one line ends in CRLF.
const char *const kTable =
    "\"\",\"S1\",\"S2\",\"S3\",\"S4\",\"S5\",\"S6\"\n"
    "\"g1\",1.5,2,3,0.5,1,7\n"
    "\"g,2\",1.5,1,3,-0,2,7\r\n"
    "\"g3\",0.1,3,3,2,3.000000001,-1\n"
    "\"g4\",\"2.0\",4,1e-3,0,3.000000002,7\n";

// Groups in order of first appearance: B, A, C.
const char *const kSheet =
    "id\ttype\tother\n"
    "S1\tB\tx\n"
    "S2\tA\tx\n"
    "S3\tB\ty\n"
    "S4\tA\ty\n"
    "S5\tC\tx\n"
    "S6\tC\ty\n";

// Columns S1 S3 | S2 S4 | S5 S6; 1 = lowest, ties share the smallest rank.
const char *const kRanks =
    "2\t2\t2\t3\t1\t2\n"
    "2\t2\t1\t1\t2\t2\n"
    "1\t2\t3\t4\t3\t1\n"
    "4\t1\t4\t1\t4\t2\n";

// Compresses in one deflate() call: the output buffer is sized for the worst case first, so
// Z_FINISH can take all the input and write the trailer without a loop, and the string is then cut
// to the bytes produced.
std::string gzip_bytes(const std::string &s)
{
    // Zeroing the struct leaves zalloc, zfree and opaque null, which deflateInit2 reads as a
    // request for zlib's default allocator.
    z_stream z{};
    // 15 is the largest window, 32 KB; adding 16 asks for a gzip header and trailer. With plain 15
    // the result would be a zlib stream, not the contents of a .gz file.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the settings of the stream, so it has to come after deflateInit2.
    std::string out(deflateBound(&z, s.size()) + 64, '\0');
    // next_in may be declared without const; the cast only satisfies that type, as deflate does
    // not write to its input.
    z.next_in = (Bytef *)s.data();
    z.avail_in = (uInt)s.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Returns a single zstd frame at level 3. ZSTD_compress gives the size written, which becomes the
// string's length; its error codes are huge size_t values, so a failure would make resize() throw
// rather than return wrong bytes.
std::string zstd_bytes(const std::string &s)
{
    std::string out(ZSTD_compressBound(s.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 3));
    return out;
}

// Turns a rank matrix, stored row by row as 4-byte unsigned integers in host byte order, into the
// layout of kRanks. cols must not be 0. A newline follows every cols-th value: with 6 columns,
// value index 5 ends the first line. If the number of values is not a multiple of cols, the last
// line has no newline and the comparison fails.
std::string ranks_bin_as_text(const std::string &bin, size_t cols)
{
    std::string s;
    for (size_t i = 0; i < bin.size() / 4; ++i) {
        // Copied through memcpy because the string's buffer holds chars and promises no alignment
        // for a uint32_t.
        uint32_t v;
        std::memcpy(&v, bin.data() + 4 * i, 4);
        s += std::to_string(v) + ((i + 1) % cols ? "\t" : "\n");
    }
    return s;
}

// Runs prep on the shared fixture and checks each output. Sample S1 shows the tie rule: 1.5, 1.5,
// 0.1, 2.0 rank as 2, 2, 1, 4, so rank 3 is skipped. Sample S5 shows the precision: its last two
// values must rank 3 and 4, where float storage would give 3 and 3.
TEST(KitPrep, FixtureGivesKnownRanksNamesAndGroups)
{
    scratch_t s;
    s.write("t.csv", kTable);
    s.write("sheet.tsv", kSheet);
    result_t r = s.run(kit_bin(), {"prep", "t.csv", "-s", "sheet.tsv", "--group-column", "type", "-o", "out"});
    // ASSERT, not EXPECT: after a failed run the output files read below would tell nothing.
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output holds just the rankpair command for the files written, so it is compared
    // whole.
    EXPECT_EQ(r.out, "rankpair -r -g out/groups.txt -m out/ranks.bin -a fp\n");
    // Sizes only, in group order B, A, C; they say where each block of rank columns ends.
    EXPECT_EQ(s.read("out/groups.txt"), "2 2 2\n");
    EXPECT_EQ(s.read("out/genes.txt"), "g1\ng,2\ng3\ng4\n");
    // The rows follow the columns of the rank matrix: grouped, and within a group S1 before S3.
    // This file is what ties a column back to its sample.
    EXPECT_EQ(s.read("out/samples.tsv"), "sample\tgroup\nS1\tB\nS3\tB\nS2\tA\nS4\tA\nS5\tC\nS6\tC\n");
    EXPECT_EQ(ranks_bin_as_text(s.read("out/ranks.bin"), 6), kRanks);
    std::string m = s.read("out/manifest.tsv");
    EXPECT_NE(m.find("groups\tB,A,C\n"), std::string::npos) << m;
    EXPECT_NE(m.find("table_separator\tcomma, from the file name\n"), std::string::npos) << m;
    EXPECT_NE(m.find("genes\t4\n"), std::string::npos) << m;
}

// The same bytes however the table arrives: compressed, from standard
// input, as text ranks, with the separator given.
TEST(KitPrep, CompressionStdinAndTextGiveTheSameRanks)
{
    // One way of delivering the table. The file is written to the scratch directory in either
    // case; from_stdin decides whether prep gets its name or "-" with the file as standard input.
    struct variant_t {
        const char *file;
        // A std::string because compressed data can hold zero bytes, which would cut a C string
        // short.
        std::string bytes;
        std::vector<std::string> extra;
        bool from_stdin;
    };
    // The fixture with tabs for commas. The replacement is blind to quotes, so the comma inside
    // the gene id has to be put back afterwards.
    const std::string tsv = [] {
        std::string t = kTable;
        for (char &c : t)
            if (c == ',')
                c = '\t';
        // The gene id with a comma became two fields; quote it as one.
        size_t p = t.find("\"g\t2\"");
        // Both pieces are 5 characters long, quotes included, so the rest of the line stays in
        // place.
        t.replace(p, 5, "\"g,2\"");
        return t;
    }();
    // Besides compression, the entries cover the ways to settle the separator: from the name, also
    // beneath .gz and .zst; from --sep, where .dat says nothing or the data comes from standard
    // input; and from the header line.
    const std::vector<variant_t> variants = {
        {"t.csv.gz", gzip_bytes(kTable), {}, false},
        {"t.csv.zst", zstd_bytes(kTable), {}, false},
        {"t.tsv", tsv, {}, false},
        {"t.dat", tsv, {"--sep", "tab"}, false},
        {"t.in", gzip_bytes(kTable), {"--sep", "comma"}, true},
        {"t.in", kTable, {}, true}, // separator from the header line
    };
    // The scratch directory is made anew for each variant, so the ranks read below come from this
    // run and not from an earlier one.
    for (const auto &v : variants) {
        scratch_t s;
        s.write(v.file, v.bytes);
        s.write("sheet.tsv", kSheet);
        std::vector<std::string> args = {"prep", v.from_stdin ? "-" : v.file, "-s", "sheet.tsv",
                                         "--group-column", "type", "-o", "out", "--text"};
        args.insert(args.end(), v.extra.begin(), v.extra.end());
        result_t r = s.run(kit_bin(), args, v.from_stdin ? v.file : "");
        ASSERT_EQ(r.status, 0) << v.file << ": " << r.err;
        // With --text the ranks go to ranks.tab in the same layout as kRanks, so no conversion is
        // needed.
        EXPECT_EQ(s.read("out/ranks.tab"), kRanks) << v.file;
        EXPECT_EQ(r.out, "rankpair -r -g out/groups.txt -m out/ranks.tab -a fp\n");
    }
}

TEST(KitPrep, GroupsOptionPicksAndOrdersAndOtherOptionsLeaveOut)
{
    scratch_t s;
    // S7 is not in the sheet; g2 has a missing value.
    s.write("t.tsv", "gene\tS1\tS2\tS3\tS4\tS5\tS6\tS7\n"
                     "g1\t1\t2\t3\t4\t5\t6\t7\n"
                     "g2\t2\tNA\t1\t1\t1\t1\t1\n"
                     "g3\t3\t1\t2\t2\t2\t2\t2\n");
    // The group column stands before the id column, so the columns must be found by name, not by
    // position.
    s.write("sheet.csv", "type,id\nB,S1\nA,S2\nB,S3\nA,S4\nC,S5\nC,S6\n");
    result_t r = s.run(kit_bin(), {"prep", "t.tsv", "-s", "sheet.csv", "--sample-column", "id", "--group-column",
                                   "type", "--groups", "C,A", "--drop-missing", "--ignore-unlisted", "-o", "o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.read("o/groups.txt"), "2 2\n");
    // C comes first because --groups names it first, although the sheet starts with B and A.
    EXPECT_EQ(s.read("o/samples.tsv"), "sample\tgroup\nS5\tC\nS6\tC\nS2\tA\nS4\tA\n");
    // g2 goes because of its NA in S2, a sample of the kept group A. Its removal must come before
    // ranking: S5 holds 5, 1, 2, so with g2 counted g1 and g3 would rank 3 and 2 instead of 2 and
    // 1.
    EXPECT_EQ(s.read("o/genes.txt"), "g1\ng3\n");
    // Ranked over the genes kept: g1, g3.
    EXPECT_EQ(ranks_bin_as_text(s.read("o/ranks.bin"), 4), "2\t2\t2\t2\n1\t1\t1\t1\n");
    EXPECT_NE(r.err.find("left out 1 gene(s) with missing values"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left out 1 sample(s) not in the sample sheet"), std::string::npos) << r.err;
    // These two are S1 and S3 of group B. S7 is counted in the message above instead, since it has
    // no group at all.
    EXPECT_NE(r.err.find("left out 2 sample(s) of groups not in --groups"), std::string::npos) << r.err;
}

// File names are only ever opened: shell syntax in them does nothing.
TEST(KitPrep, FileNamesAreNotInterpreted)
{
    scratch_t s;
    // If a shell saw this name, the semicolon would start a new command and the $(...) would run,
    // each leaving a marker file for the checks below to find.
    const std::string name = "t;touch PWNED;$(touch PWNED2).csv";
    s.write(name, kTable);
    s.write("sheet.tsv", kSheet);
    result_t r = s.run(kit_bin(), {"prep", name, "-s", "sheet.tsv", "--group-column", "type", "-o", "d ir;x"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(s.path("PWNED")));
    EXPECT_FALSE(fs::exists(s.path("PWNED2")));
    // The printed command is meant for a shell, so paths with a space or semicolon appear in
    // single quotes; the plain paths of the other tests are printed bare.
    EXPECT_EQ(r.out, "rankpair -r -g 'd ir;x/groups.txt' -m 'd ir;x/ranks.bin' -a fp\n");
}

// Every bad input is an error that says where and what to fix.
TEST(KitPrep, BadInputsAreClearErrors)
{
    const std::string sheet = "id\ttype\nS1\tA\nS2\tA\nS3\tB\nS4\tB\n";
    const std::string head = "gene\tS1\tS2\tS3\tS4\n";
    // One bad input: table and sheet are file contents, extra is appended to the usual arguments,
    // and what only labels a failure in the test log.
    struct case_t {
        const char *what;
        std::string table, sheet;
        std::vector<std::string> extra;
        std::vector<std::string> message; // every piece must appear
    };
    // Most entries break one thing in an otherwise valid pair of files. Note that --drop-missing
    // forgives missing values only: 'abc' is still an error with it, and a table that loses every
    // gene is one too.
    const std::vector<case_t> cases = {
        {"empty value", head + "g1\t1\t\t3\t4\n", sheet, {},
         {"'t.tsv' line 2, column 3: gene 'g1', sample 'S2'", "is missing", "--drop-missing"}},
        {"NA", head + "g1\t1\t2\t3\t4\ng2\t1\t2\tNA\t4\n", sheet, {},
         {"'t.tsv' line 3, column 4: gene 'g2', sample 'S3': the value 'NA' is missing"}},
        {"not a number", head + "g1\t1\t2\t3x\t4\n", sheet, {}, {"line 2, column 4", "'3x' is not a number"}},
        {"not a number, dropped missing", head + "g1\t1\tabc\t3\t4\n", sheet, {"--drop-missing"},
         {"line 2, column 3", "'abc' is not a number"}},
        {"NaN", head + "g1\t1\t2\tNaN\t4\n", sheet, {}, {"line 2, column 4", "is NaN"}},
        {"infinite", head + "g1\t1\t-Inf\t3\t4\n", sheet, {}, {"line 2, column 3", "is infinite"}},
        {"overflow", head + "g1\t1\t1e999\t3\t4\n", sheet, {}, {"line 2, column 3", "is too large for a double-precision number"}},
        {"duplicate genes", head + "g1\t1\t2\t3\t4\ng2\t1\t2\t3\t4\ng1\t4\t3\t2\t1\n", sheet, {},
         {"1 duplicate gene id(s): 'g1' (lines 2 and 4)", "must be unique"}},
        {"too few fields", head + "g1\t1\t2\t3\t4\ng2\t1\t2\t3\n", sheet, {},
         {"'t.tsv' line 3: has 4 fields but line 2 has 5 (too few)"}},
        {"too many fields", head + "g1\t1\t2\t3\t4\ng2\t1\t2\t3\t4\t5\n", sheet, {}, {"line 3: has 6 fields", "(too many)"}},
        {"header does not fit", head + "g1\t1\t2\n", sheet, {}, {"line 2: has 3 fields but the header line has 5"}},
        {"unlisted sample", "gene\tS1\tS2\tS3\tS4\tS9\ng1\t1\t2\t3\t4\t5\n", sheet, {},
         {"1 sample(s) of 't.tsv' are not in the sample sheet", "'S9'", "--ignore-unlisted"}},
        {"sample missing from table", "gene\tS1\tS2\tS3\ng1\t1\t2\t3\n", sheet, {},
         {"1 sample(s) of the sheet", "'S4' (line 5)", "not in the header of 't.tsv'"}},
        {"group of one", head + "g1\t1\t2\t3\t4\n", "id\ttype\nS1\tA\nS2\tA\nS3\tA\nS4\tB\n", {},
         {"group 'B' has 1 sample(s)", "at least two"}},
        {"empty table", "", sheet, {}, {"table 't.tsv' is empty"}},
        {"header only", head, sheet, {}, {"holds only its header line"}},
        {"open quote", head + "\"g1\t1\t2\t3\t4\n", sheet, {}, {"line 2, column 1", "no closing quote"}},
        {"duplicate sample", "gene\tS1\tS2\tS1\tS4\ng1\t1\t2\t3\t4\n", sheet, {},
         {"line 1, column 4: sample id 'S1' occurs again (first in column 2)"}},
        {"no such group column", head + "g1\t1\t2\t3\t4\n", "id\tkind\nS1\tA\n", {},
         {"has no column 'type' (--group-column); its columns are 'id', 'kind'"}},
        {"unknown group", head + "g1\t1\t2\t3\t4\n", sheet, {"--groups", "A,Z"},
         {"group 'Z' does not occur in column 'type'", "'A', 'B'"}},
        {"sample listed twice", head + "g1\t1\t2\t3\t4\n", sheet + "S2\tB\n", {},
         {"'sheet.tsv' line 6, column 1: sample 'S2' is listed again (first on line 3)", "--sample-column"}},
        {"sample without group", head + "g1\t1\t2\t3\t4\n", "id\ttype\nS1\tA\nS2\tA\nS3\tNA\nS4\tB\n", {},
         {"'sheet.tsv' line 4, column 2: sample 'S3' has no group", "--groups"}},
        {"sheet line short", head + "g1\t1\t2\t3\t4\n", "id\ttype\nS1\tA\nS2\n", {},
         {"'sheet.tsv' line 3: has 1 fields but the header line has 2"}},
        {"wrong sample column", head + "g1\t1\t2\t3\t4\n", "tag\tid\ttype\nA1\tS1\tA\nA2\tS2\tA\nB1\tS3\tB\nB2\tS4\tB\n", {},
         {"no sample id of the header of 't.tsv'", "--sample-column"}},
        {"every gene dropped", head + "g1\t1\tNA\t3\t4\n", sheet, {"--drop-missing"}, {"every gene has a missing value"}},
    };
    for (const auto &c : cases) {
        scratch_t s;
        s.write("t.tsv", c.table);
        s.write("sheet.tsv", c.sheet);
        std::vector<std::string> args = {"prep", "t.tsv", "-s", "sheet.tsv", "--group-column", "type", "-o", "out"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        result_t r = s.run(kit_bin(), args);
        // EXPECT throughout the loop, so one failing case does not hide the results of those after
        // it.
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("rankpair-kit: error: ", 0), 0u) << c.what << ": " << r.err;
        for (const auto &piece : c.message)
            EXPECT_NE(r.err.find(piece), std::string::npos) << c.what << ": expected '" << piece << "' in: " << r.err;
        // A failed run must print no rankpair command and leave no rank file, or a caller could go
        // on with ranks that were never finished.
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_FALSE(fs::exists(s.path("out/ranks.bin"))) << c.what;
    }
}

TEST(KitPrep, MissingFilesAndBadCompressedData)
{
    scratch_t s;
    s.write("sheet.tsv", "id\ttype\nS1\tA\n");
    // A gzip header without optional fields takes 10 bytes, so cutting at 30 keeps the header
    // whole and ends inside the compressed data.
    s.write("bad.gz", gzip_bytes(kTable).substr(0, 30));
    struct case_t {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"prep", "nope.tsv", "-s", "sheet.tsv", "--group-column", "type", "-o", "o"}, "cannot open 'nope.tsv': No such file"},
        {{"prep", "bad.gz", "-s", "sheet.tsv", "--group-column", "type", "-o", "o"}, "'bad.gz' ends in the middle of its gzip data"},
        {{"prep", ".", "-s", "sheet.tsv", "--group-column", "type", "-o", "o"}, "'.' is a directory"},
    };
    for (const auto &c : cases) {
        result_t r = s.run(kit_bin(), c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Help and version requests succeed and write to standard output; wrong usage gives a nonzero
// status and a message on standard error. The exact status of a usage error is left open here,
// unlike the 1 expected for bad input.
TEST(KitProgram, HelpVersionAndCommands)
{
    scratch_t s;
    result_t r = s.run(kit_bin(), {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("prep"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("names"), std::string::npos) << r.out;
    r = s.run(kit_bin(), {"prep", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--group-column"), std::string::npos) << r.out;
    r = s.run(kit_bin(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("rankpair-kit ", 0), 0u) << r.out;
    r = s.run(kit_bin(), {});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("subcommand"), std::string::npos) << r.err;
    r = s.run(kit_bin(), {"frobnicate"});
    EXPECT_NE(r.status, 0);
    // t.tsv is never written here; the complaint has to be about the missing --sheet option.
    r = s.run(kit_bin(), {"prep", "t.tsv", "-o", "x"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("--sheet"), std::string::npos) << r.err;
}

// A real table as R writes it: prep must give R's ranks exactly.
TEST(KitPrep, ReproducesRanksOfRealTable)
{
    const fs::path data = fs::path(RANKPAIR_DATA_DIR) / "bladder-table";
    // The expected ranks stand for the whole data set: without them the test is skipped, not
    // failed.
    if (!fs::exists(data / "expected_ranks.tab"))
        GTEST_SKIP() << "no " << data;
    scratch_t s;
    result_t r = s.run(kit_bin(), {"prep", (data / "bladder_expr.tsv.gz").string(), "-s",
                                   (data / "bladder_samples.tsv").string(), "--group-column", "cancer", "-o", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 8 + 40 + 9 = 57 samples, the column count used in the rest of the test.
    EXPECT_EQ(s.read("b/groups.txt"), "8 40 9\n");

    // R's ranks are in the table's column order; ours by group.
    std::istringstream hdr(slurp(data / "bladder_samples.tsv"));
    // Taken from the first field of each sheet row, so this relies on the sheet listing its
    // samples in the order of the table's columns.
    std::vector<std::string> table_order;
    std::string line;
    std::getline(hdr, line);
    while (std::getline(hdr, line))
        table_order.push_back(line.substr(0, line.find('\t')));
    std::istringstream ours(s.read("b/samples.tsv"));
    std::vector<size_t> pos; // table column of each output column
    std::getline(ours, line);
    while (std::getline(ours, line)) {
        std::string id = line.substr(0, line.find('\t'));
        // The index found here is the column in R's file: if the first output sample is sixth in
        // the sheet, pos[0] is 5.
        pos.push_back((size_t)(std::find(table_order.begin(), table_order.end(), id) - table_order.begin()));
    }
    // Must hold before the loop below, which reads pos[0] to pos[56].
    ASSERT_EQ(pos.size(), 57u);
    const std::string bin = s.read("b/ranks.bin");
    std::istringstream expected(slurp(data / "expected_ranks.tab"));
    // Mismatches are counted and checked once at the end; an EXPECT per value would mean over 1.2
    // million checks and could flood the log.
    size_t row = 0, wrong = 0;
    while (std::getline(expected, line)) {
        std::vector<uint32_t> want;
        std::istringstream f(line);
        for (uint32_t v; f >> v;)
            want.push_back(v);
        ASSERT_EQ(want.size(), 57u);
        for (size_t k = 0; k < 57; ++k) {
            uint32_t got;
            // Row by row, 57 values of 4 bytes each: row 1, column 0 starts at byte 228.
            std::memcpy(&got, bin.data() + 4 * (row * 57 + k), 4);
            // The comparison adds 1 for a mismatch and 0 for a match; pos[k] picks the value of
            // the same sample from R's row.
            wrong += got != want[pos[k]];
        }
        ++row;
    }
    // Without this check an empty or shortened expected file would pass, since wrong would stay 0
    // for rows never compared.
    EXPECT_EQ(row, 22283u);
    // The exact size also rules out extra rows or a header in the binary file, which the loop
    // would not notice after the last expected row.
    EXPECT_EQ(bin.size(), 4u * 22283 * 57);
    EXPECT_EQ(wrong, 0u);
}

} // namespace
