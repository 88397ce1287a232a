// Hostile inputs of rankpair-kit, each a small fixture made here: stale and
// damaged prep directories, allocation failures on the main thread and in
// parallel regions (injected, see tests/support/inject.c), compressed files
// whose size fields lie, outputs that name an input, names the formats
// cannot carry, and the smaller traps. Each case states the message and
// the status it must give.
#include "kit_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <zlib.h>
#include <zstd.h>

using namespace kit_test;

namespace {

// 6 genes x 6 samples in three groups of two, the genes in another order in
// each group (and for each seed).
const std::string kSheet = "sample\tgroup\nS1\tA\nS2\tA\nS3\tB\nS4\tB\nS5\tC\nS6\tC\n";
// Ends in its newline, so kHead.size() is also the offset of the first gene id. The NUL byte case
// counts on that: in the id "g\0x" the g is byte kHead.size() + 1, counted from 1, and the NUL is
// byte kHead.size() + 2.
const std::string kHead = "gene\tS1\tS2\tS3\tS4\tS5\tS6\n";

// Fills each row from (g + 1) * (c / 2 + seed + 1) * 37 % 23. With seed 1 the first row is 5 5 19
// 19 10 10: 1 * 2 * 37 = 74 leaves 5, 1 * 3 * 37 = 111 leaves 19 and 1 * 4 * 37 = 148 leaves 10. c
// / 2 gives the two samples of a group the same value, and another seed shifts the multiplier. The
// rows repeat after 23 genes, so the larger tables are full of ties.
std::string table(int seed, size_t genes = 6, const std::string &first_id = "")
{
    std::string t = kHead;
    for (size_t g = 0; g < genes; ++g) {
        // first_id replaces the name of the first gene only. As a std::string it may hold a NUL
        // byte, provided the caller builds it with an explicit length.
        t += g == 0 && !first_id.empty() ? first_id : "g" + std::to_string(g + 1);
        for (size_t c = 0; c < 6; ++c)
            t += "\t" + std::to_string((g + 1) * (c / 2 + seed + 1) * 37 % 23); // one order a group
        t += "\n";
    }
    return t;
}

// n samples in groups of two, G1, G2, ...
std::string wide_table(size_t n)
{
    // Each gene's row brings its own leading newline, so the header has none and the return adds
    // the last one. The values lie between 0 and 6, and neighbouring samples always differ, also
    // within a group.
    std::string t = "gene";
    for (size_t c = 0; c < n; ++c)
        t += "\tS" + std::to_string(c + 1);
    for (size_t g = 0; g < 3; ++g) {
        t += "\ng" + std::to_string(g + 1);
        for (size_t c = 0; c < n; ++c)
            t += "\t" + std::to_string((g * 5 + c) % 7);
    }
    return t + "\n";
}

// The sheet that matches wide_table(n), so both must be called with the same n. c / 2 + 1 pairs
// the samples: 2800 of them give G1 to G1400, and 28 give G1 to G14. An odd n would leave the last
// group with one sample.
std::string wide_sheet(size_t n)
{
    std::string s = "sample\tgroup\n";
    for (size_t c = 0; c < n; ++c)
        s += "S" + std::to_string(c + 1) + "\tG" + std::to_string(c / 2 + 1) + "\n";
    return s;
}

// Compresses in one deflate() call. There is no loop to drain the output, so the buffer has to
// hold the whole result from the start; Z_FINISH then writes the data and the trailer together,
// and the string is cut to the bytes produced.
std::string gzip_bytes(const std::string &s)
{
    z_stream z{};
    // 15 is the largest window; the added 16 asks zlib for a gzip header and trailer in place of
    // its own wrapper. That trailer is what gzip_claiming_4gb() edits.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() works from the settings of the stream, so it has to follow deflateInit2().
    std::string out(deflateBound(&z, s.size()) + 64, '\0');
    z.next_in = (Bytef *)s.data();
    z.avail_in = (uInt)s.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A gzip file whose trailer claims 4 GB: ISIZE is the last four bytes.
std::string gzip_claiming_4gb()
{
    // The compressed data and the CRC stay correct. Only the length check can fail, which is the
    // message the case expects.
    std::string g = gzip_bytes(table(1));
    const uint32_t lie = 0xFFFFFFF0u;
    // 0xFFFFFFF0 is 4294967280, 16 bytes short of 4 GiB. The copy uses the machine's byte order,
    // which matches the field's little-endian order on a little-endian machine.
    std::memcpy(g.data() + g.size() - 4, &lie, 4);
    return g;
}

// A zstd frame header claiming 3 GiB of content, then a raw block cut
// short: 60 bytes.
std::string zstd_claiming_3gib()
{
    // The zstd magic number in file order. It holds no zero byte, so a plain literal will do; the
    // longer fields below contain zeros and need an explicit length, or they would stop at the
    // first one.
    std::string f = "\x28\xB5\x2F\xFD";
    f += '\x80';                       // frame header: a 4-byte content size, a window descriptor
    f += '\x00';                       // window: 1 KB
    f += std::string("\x00\x00\x00\xC0", 4); // content size 3 GiB, little-endian
    // The block header is a 24-bit little-endian number, here 0x000321. Bit 0 is set for the last
    // block, bits 1 and 2 are zero for a raw one, and the rest, 0x321 >> 3, is the size 100.
    f += std::string("\x21\x03\x00", 3);     // the last block, raw, 100 bytes ...
    // The input stops 53 bytes before the block does, so the reader runs out of data in the middle
    // of the frame.
    f += std::string(47, 'x');               // ... of which 47 arrive
    return f;
}

// Writes the byte order mark FF FE, then each character followed by a zero high byte: 'g' becomes
// 67 00. This is correct for ASCII input only, which table() gives with its default ids.
std::string utf16le(const std::string &ascii)
{
    std::string s = "\xFF\xFE";
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

// Entries for the `env` argument of scratch_t::run(), which sets them in the child between fork
// and exec, so the test process keeps its own allocator. `what` is a kind and a size in bytes,
// such as malloc:200000.
std::vector<std::string> inject(const std::string &what)
{
    return {"LD_PRELOAD=" RP_INJECT_LIB, "RP_INJECT=" + what};
}

// No allocation of 100 MB or more: injected, or under the sanitizers their
// allocator's own limit (a larger request ends the program there).
#ifdef RANKPAIR_SANITIZED
const std::vector<std::string> kNoBigAllocation = {"ASAN_OPTIONS=max_allocation_size_mb=100:detect_leaks=0"};
#else
// Since there is a form for either build, the cases that use this leave hostile_t::injects false
// and also run under the sanitizers.
const std::vector<std::string> kNoBigAllocation = {"LD_PRELOAD=" RP_INJECT_LIB, "RP_INJECT=malloc:100000000"};
#endif

// Serves both as the set-up step in `before` and, where prep itself must refuse the input, as the
// command under test. The cases name t.tsv, sheet.tsv and d directly, so changing a path here
// means changing them too.
const std::vector<std::string> kPrep = {"prep", "t.tsv", "-s", "sheet.tsv", "--group-column", "group", "-o", "d"};

// The command of kPrep for another table, with further options appended at the end. The output
// directory stays d, so later commands and checks find the result in the same place.
std::vector<std::string> prep_of(const std::string &file, std::vector<std::string> extra = {})
{
    std::vector<std::string> a = {"prep", file, "-s", "sheet.tsv", "--group-column", "group", "-o", "d"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// One case. The test works through the fields roughly in their order: make the files, run
// `before`, do the damage, run `args` under `env`, compare, then call `after`. cases() fills the
// struct by position, so a new field belongs at the end and needs a default; anywhere else it
// would shift the existing entries.
struct hostile_t {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // made in the scratch directory
    // These run without `env`, so an injected allocation failure strikes the command under test
    // and not its preparation.
    std::vector<std::vector<std::string>> before;           // kit commands that must succeed first
    // May be left as {}, which makes an empty function that the test skips.
    std::function<void(const scratch_t &)> damage;          // then done to the files
    std::vector<std::string> args;                          // the command under test
    std::vector<std::string> env;
    // Looked for as a substring, so a case can give the start, the middle or the whole of a
    // message.
    std::string err;  // standard error holds this
    // Compared exactly with result_t::status. A child killed by a signal has a negative status
    // there, so a crash can't pass for an orderly error exit.
    int status;
    // A case that has no further checks but sets `injects` must still pass {} here, because the
    // fields are filled by position.
    std::function<void(const scratch_t &)> after = {}; // further checks
    // True where the case depends on the preloaded library to make an allocation fail.
    bool injects = false;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// hostile_t. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const hostile_t &c, std::ostream *os) { *os << c.name; }

// Cuts n bytes off the end. n must not exceed the file's size, because the subtraction is unsigned
// and would wrap to a huge length. The ranks.bin of the base fixture has 6 genes x 6 samples x 4
// bytes = 144 bytes, so cutting 4 leaves 140 and cutting 144 leaves an empty file.
void truncate_by(const scratch_t &s, const std::string &f, size_t n)
{
    fs::resize_file(s.path(f), fs::file_size(s.path(f)) - n);
}

// A manifest as earlier versions wrote it: no rank_file, rank_file_bytes.
std::string without_rank_keys(const std::string &manifest)
{
    std::string out;
    size_t at = 0;
    while (at < manifest.size()) {
        size_t nl = manifest.find('\n', at);
        // Takes the newline along with its line, so kept lines are copied byte for byte. A last
        // line without a newline ends at the end of the text, which also ends the loop.
        nl = nl == std::string::npos ? manifest.size() : nl + 1;
        const std::string line = manifest.substr(at, nl - at);
        // A test for "starts with": one prefix covers both rank_file and rank_file_bytes, while
        // the "ranks" line differs at its fifth character and is kept.
        if (line.rfind("rank_file", 0) != 0)
            out += line;
        at = nl;
    }
    // If prep stopped writing these keys, nothing would be removed and the earlier-version cases
    // would test an ordinary manifest; this makes that visible.
    EXPECT_NE(out, manifest);
    return out;
}

// The whole line with its newline. The memory cases share it, so the message has to be the same
// whichever command or thread ran out.
const std::string kOOM = "rankpair-kit: error: out of memory\n";
// Has no newline of its own: a case that matches up to the end of the line adds it.
const std::string kAgain = "run 'rankpair-kit prep' again";

// Builds the list from which each test is made. File contents are computed here, but the damage
// and after functions run later, in the scratch directory of their own test, so they must not
// refer to locals of this function. Entries for plot and report are present only when KIT_HAS_PLOT
// is defined.
std::vector<hostile_t> cases()
{
    const std::vector<std::pair<std::string, std::string>> base = {{"t.tsv", table(1)}, {"sheet.tsv", kSheet}};
    // Adds files to a copy, so base stays the same for the other entries. Capturing by reference
    // is enough because this is called only while the list is being built.
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        auto f = base;
        f.insert(f.end(), more.begin(), more.end());
        return f;
    };
    // The check it returns outlives this function, so the inner lambda holds the name and the
    // bytes by value. It compares the content and not just that the file exists, since opening an
    // output for writing would already have emptied it.
    auto unchanged = [](const std::string &file, const std::string &bytes) {
        return [file, bytes](const scratch_t &s) { EXPECT_EQ(s.read(file), bytes) << file << " was changed"; };
    };
    // Ids of 300 KB: the only allocation of that size is the id's copy,
    // made inside the parallel parse.
    const std::string long_id(300000, 'L');
    // Adds a seventh gene after the six ordinary ones. Its 300,000-byte id lies above the 200,000
    // that the parallel parse case passes to inject().
    std::string long_line_table = table(1);
    long_line_table += long_id + "\t1\t2\t3\t4\t5\t6\n";

    return {
        // --- a prep directory that is not one run ---
        {"damaged ranks.bin: cut short", base, {kPrep},
         [](const scratch_t &s) { truncate_by(s, "d/ranks.bin", 4); },
         {"reversals", "-d", "d"}, {},
         "'d/ranks.bin' holds 140 bytes, 4 fewer than the 144 the manifest names (6 genes x 6 samples): the file is "
         "cut short; " + kAgain + "\n", 1},
        {"damaged ranks.bin: empty", base, {kPrep},
         [](const scratch_t &s) { truncate_by(s, "d/ranks.bin", 144); },
         {"portrait", "g1", "g2", "-d", "d"}, {}, "'d/ranks.bin' holds 0 bytes, 144 fewer than the 144", 1},
        {"damaged ranks.tab: a line added", base, {prep_of("t.tsv", {"--text"})},
         [](const scratch_t &s) { s.write("d/ranks.tab", s.read("d/ranks.tab") + "1\t1\t1\t1\t1\t1\n"); },
         {"reversals", "-d", "d"}, {}, "'d/ranks.tab' holds ", 1},
        {"interrupted prep: no manifest", base, {kPrep},
         [](const scratch_t &s) { fs::remove(s.path("d/manifest.tsv")); },
         {"names", "-d", "d"}, {}, "'d' holds no manifest.tsv: is it an output directory of 'rankpair-kit prep', "
                                   "or was prep stopped before it was done?\n", 1},
        {"genes.txt of another run", base, {kPrep},
         [](const scratch_t &s) { s.write("d/genes.txt", s.read("d/genes.txt") + "g7\n"); },
         {"reversals", "-d", "d"}, {}, "'d/genes.txt' names 7 genes, the manifest 6: the files are of different runs; " +
                                           kAgain + "\n", 1},
        {"genes.txt edited to hold a control character", base, {kPrep},
         [](const scratch_t &s) { s.write("d/genes.txt", "g1\ng\x7f" "2\ng3\ng4\ng5\ng6\n"); },
         {"portrait", "g1", "g3", "-d", "d"}, {},
         "'d/genes.txt' line 2: the gene id 'g\\x7f2' holds the control character \\x7f (byte 2); names may not hold "
         "control characters; " + kAgain + "\n", 1},
        {"manifest names a rank file that is gone", base, {kPrep},
         [](const scratch_t &s) { fs::remove(s.path("d/ranks.bin")); },
         {"reversals", "-d", "d"}, {}, "'d' holds no ranks.bin, the rank file its manifest names: " + kAgain + "\n", 1},

        // A manifest of an earlier version names its rank file only in the
        // "ranks" line and gives no size: still read, still checked.
        {"manifest of an earlier version", base, {kPrep},
         [](const scratch_t &s) { s.write("d/manifest.tsv", without_rank_keys(s.read("d/manifest.tsv"))); },
         {"portrait", "g1", "g2", "-d", "d"}, {}, "", 0},
        {"manifest of an earlier version, ranks.bin cut short", base, {kPrep},
         [](const scratch_t &s) {
             // Both kinds of damage together: the key that gave the size is gone, yet the short
             // file must still be noticed. The expected 144 agrees with 6 genes x 6 samples x 4
             // bytes.
             s.write("d/manifest.tsv", without_rank_keys(s.read("d/manifest.tsv")));
             truncate_by(s, "d/ranks.bin", 4);
         },
         {"reversals", "-d", "d"}, {}, "'d/ranks.bin' holds 140 bytes, 4 fewer than the 144", 1},

        // --- out of memory, on the main thread and in parallel regions ---
        {"out of memory: prep's parallel parse", {{"t.tsv", long_line_table}, {"sheet.tsv", kSheet}}, {}, {},
         prep_of("t.tsv", {"-t", "4"}), inject("malloc:200000"), kOOM, 1,
         [](const scratch_t &s) { EXPECT_FALSE(fs::exists(s.path("d/manifest.tsv"))); }, true},
        {"out of memory: prep's parallel ranking", with({{"big.tsv", table(2, 400)}}), {}, {},
         prep_of("big.tsv", {"-t", "4"}), inject("thread-malloc:40000"), kOOM, 1, {}, true},
        // Enough rows that the workers, not only the main thread, take units.
        {"out of memory: the engine's threads in reversals", with({{"big.tsv", table(2, 3000)}}),
         {prep_of("big.tsv")}, {}, {"reversals", "-d", "d", "-t", "4"}, inject("thread-malloc:1000"), kOOM, 1, {},
         true},
        {"out of memory: names", with({{"dd.out", "1\t2\t0\n"}}), {kPrep}, {}, {"names", "-d", "d", "dd.out"},
         inject("malloc:1000000"), kOOM, 1, {}, true},

        // --- size fields that lie: an allocation on their word would fail ---
        {"gzip trailer claims 4 GB", {{"t.tsv.gz", gzip_claiming_4gb()}, {"sheet.tsv", kSheet}}, {}, {},
         prep_of("t.tsv.gz"), kNoBigAllocation,
         "rankpair-kit: error: 't.tsv.gz' is not valid gzip data (incorrect length check)\n", 1},
        {"zstd frame claims 3 GiB", {{"t.tsv.zst", zstd_claiming_3gib()}, {"sheet.tsv", kSheet}}, {}, {},
         prep_of("t.tsv.zst"), kNoBigAllocation,
         "rankpair-kit: error: 't.tsv.zst' ends in the middle of its zstd data (truncated file?)\n", 1},

        // --- an output that is an input ---
        {"names -o its own input", with({{"dd.out", "not read\n"}}), {kPrep}, {}, {"names", "-d", "d", "dd.out", "-o", "dd.out"},
         {}, "rankpair-kit: error: -o 'dd.out' is the input 'dd.out': writing it would destroy that input; give another "
             "output file\n", 1, unchanged("dd.out", "not read\n")},
        {"names --totals its own input", with({{"dd.out", "not read\n"}}), {kPrep}, {},
         {"names", "-d", "d", "dd.out", "--totals", "dd.out"}, {}, "--totals 'dd.out' is the input 'dd.out'", 1,
         unchanged("dd.out", "not read\n")},
        {"names -o a file of the directory", with({{"dd.out", "x\n"}}), {kPrep}, {},
         {"names", "-d", "d", "dd.out", "-o", "d/genes.txt"}, {}, "-o 'd/genes.txt' is the input 'd/genes.txt'", 1,
         unchanged("d/genes.txt", "g1\ng2\ng3\ng4\ng5\ng6\n")},
        {"names: md without its flag line is noted", base, {kPrep},
         [](const scratch_t &s) {
             // Takes real output of rankpair, made from the files prep wrote, so the case follows
             // the actual format and not a copy of it kept here.
             ASSERT_EQ(s.run(analysis_bin("rankpair"), {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin", "-a", "md"}, "",
                             "full.out").status, 0);
             // The text ends in a newline at size - 1, so a search from size - 2 finds the newline
             // before the last line, and one past it is where that line starts. For "a\n#\t0\n",
             // of 6 bytes, the search from 4 finds 1, and the last line starts at 2.
             const std::string full = s.read("full.out");
             // Makes sure that the last line is the flag line, starting with "#\t", before it is
             // removed. Otherwise the next step would cut off a line of data.
             ASSERT_EQ(full.rfind("#\t", full.size() - 2), full.rfind('\n', full.size() - 2) + 1) << "a flag line";
             // Keeps everything before the last line, including the newline that precedes it, so
             // md.out still ends in a complete line.
             s.write("md.out", full.substr(0, full.rfind('\n', full.size() - 2) + 1));
         },
         {"names", "-d", "d", "md.out"}, {},
         "rankpair-kit names: note: the 'md' output ends without its flag line, as rankpair_rt writes it; from "
         "rankpair or rankpair0 it would be cut short\n", 0},
        {"names from /dev/null to /dev/null: not one file to protect", base, {kPrep}, {},
         {"names", "-d", "d", "-o", "/dev/null"}, {}, "rankpair-kit: error: 'standard input' is empty: nothing to name\n", 1},
        {"reversals -o the rank file", base, {kPrep}, {}, {"reversals", "-d", "d", "-o", "d/ranks.bin"}, {},
         "-o 'd/ranks.bin' is the input 'd/ranks.bin'", 1},
        {"portrait -o the manifest through another path", base, {kPrep}, {},
         {"portrait", "g1", "g2", "-d", "d", "-o", "./d/../d/manifest.tsv"}, {},
         "-o './d/../d/manifest.tsv' is the input 'd/manifest.tsv'", 1},
#ifdef KIT_HAS_PLOT
        {"out of memory: report's threads", with({{"big.tsv", table(2, 5000)}}), {prep_of("big.tsv")}, {},
         {"report", "d", "-o", "r.html", "-t", "4"}, inject("thread-malloc:1000"), kOOM, 1,
         [](const scratch_t &s) { EXPECT_FALSE(fs::exists(s.path("r.html"))); }, true},
        {"out of memory: plot md's threads", with({{"big.tsv", table(2, 5000)}}), {prep_of("big.tsv")}, {},
         {"plot", "md", "-d", "d", "-o", "md.svg", "-t", "4"}, inject("thread-malloc:1000"), kOOM, 1, {}, true},
        {"plot fp of 1400 groups: more than --max-groups, said so", {{"w.tsv", wide_table(2800)}, {"w.txt", wide_sheet(2800)}},
         {{"prep", "w.tsv", "-s", "w.txt", "--group-column", "group", "-o", "d"}}, {},
         {"plot", "fp", "-d", "d", "-o", "fp.svg"}, {},
         "rankpair-kit: error: plot fp of 1,400 groups: it draws at most 500 groups (--max-groups), a bar per group; "
         "the counts as a table: 'rankpair -a fp' through 'rankpair-kit names'; choose fewer groups (prep --groups), "
         "or raise --max-groups", 1,
         [](const scratch_t &s) { EXPECT_FALSE(fs::exists(s.path("fp.svg"))); }},
        {"plot md of 1400 groups: more than --max-groups, said so", {{"w.tsv", wide_table(2800)}, {"w.txt", wide_sheet(2800)}},
         {{"prep", "w.tsv", "-s", "w.txt", "--group-column", "group", "-o", "d"}}, {},
         {"plot", "md", "-d", "d", "-o", "md.pdf"}, {},
         "plot md of 1,400 groups: it draws at most 300 groups (--max-groups), a panel per group", 1,
         [](const scratch_t &s) { EXPECT_FALSE(fs::exists(s.path("md.pdf"))); }},
        {"plot portrait of 1400 groups: more than --max-groups, said so",
         {{"w.tsv", wide_table(2800)}, {"w.txt", wide_sheet(2800)}},
         {{"prep", "w.tsv", "-s", "w.txt", "--group-column", "group", "-o", "d"}}, {},
         {"plot", "portrait", "g1", "g2", "-d", "d", "-o", "p.svg", "--max-groups", "1399"}, {},
         "plot portrait of 1,400 groups: it draws at most 1399 groups (--max-groups), a heatmap cell per group pair "
         "and a column per sample; its matrix as a table: 'rankpair-kit portrait GENE_A GENE_B'", 1,
         [](const scratch_t &s) { EXPECT_FALSE(fs::exists(s.path("p.svg"))); }},
        {"plot md --max-groups -1", base, {kPrep}, {}, {"plot", "md", "-d", "d", "-o", "md.svg", "--max-groups", "-1"},
         {}, "rankpair-kit: error: --max-groups takes a positive count\n", 1},
        {"report --group-pairs -1", base, {kPrep}, {}, {"report", "d", "-o", "r.html", "--group-pairs", "-1"}, {},
         "--top, --portraits, --genes, --rows, --group-pairs and --max-groups take positive counts\n", 1},
        {"plot fp of 1400 groups as PNG past --max-groups: too tall, said so",
         {{"w.tsv", wide_table(2800)}, {"w.txt", wide_sheet(2800)}},
         {{"prep", "w.tsv", "-s", "w.txt", "--group-column", "group", "-o", "d"}}, {},
         {"plot", "fp", "-d", "d", "-o", "fp.png", "--max-groups", "1400"}, {},
         "pixels (at most 32767 on a side and 64 million in all): it shows too many groups or genes for one picture; "
         "write .svg or .pdf, or choose fewer groups (prep --groups)\n", 1,
         [](const scratch_t &s) { EXPECT_FALSE(fs::exists(s.path("fp.png"))); }},
        {"report -o the manifest", base, {kPrep}, {}, {"report", "d", "-o", "d/manifest.tsv"}, {},
         "-o 'd/manifest.tsv' is the input 'd/manifest.tsv'", 1},
        {"plot -o the genes", base, {kPrep}, {}, {"plot", "fp", "-d", "d", "-o", "d/../d/genes.txt"}, {},
         "rankpair-kit: error: ", 1, unchanged("d/genes.txt", "g1\ng2\ng3\ng4\ng5\ng6\n")},
#endif

        // --- names the formats cannot carry, and long ones ---
        {"gene id with a control character", {{"t.tsv", table(1, 6, std::string("g\x01x"))}, {"sheet.tsv", kSheet}},
         {}, {}, kPrep, {},
         "rankpair-kit: error: 't.tsv' line 2, column 1: the gene id 'g\\x01x' holds the control character \\x01 "
         "(byte 2); names may not hold control characters\n", 1},
        {"gene id that is not UTF-8", {{"t.tsv", table(1, 6, "caf\xE9")}, {"sheet.tsv", kSheet}}, {}, {}, kPrep, {},
         "'t.tsv' line 2, column 1: the gene id 'caf\\xe9' is not valid UTF-8 (byte 4); save the file as UTF-8\n", 1},
        {"gene id with a NUL byte", {{"t.tsv", table(1, 6, std::string("g\0x", 3))}, {"sheet.tsv", kSheet}}, {}, {},
         kPrep, {}, "'t.tsv' holds a NUL byte (byte " + std::to_string(kHead.size() + 2) + "): it is not a text file\n", 1},
        {"sample id that is not UTF-8", {{"t.tsv", "gene\tS1\tS2\tS3\tS4\tS5\t\xC0\xAF\ng1\t1\t2\t3\t4\t5\t6\n"},
                                         {"sheet.tsv", kSheet}}, {}, {}, kPrep, {},
         "'t.tsv' line 1, column 7: the sample id '\\xc0\\xaf' is not valid UTF-8 (byte 1)", 1},
        {"--genes id with a control character",
         {{"g.txt", "2 2\n"}, {"m.tab", "1\t2\t1\t2\n2\t1\t2\t1\n"}, {"ids.txt", "a\nb\x1b[31m\n"}}, {}, {},
         {"reversals", "-g", "g.txt", "-m", "m.tab", "-r", "--genes", "ids.txt"}, {},
         "'ids.txt' line 2: the gene id 'b\\x1b[31m' holds the control character \\x1b (byte 2)", 1},
        {"group name with a tab", {{"t.tsv", table(1)}, {"sheet.csv", "sample,group\nS1,\"A\tX\"\nS2,\"A\tX\"\n"}}, {}, {},
         {"prep", "t.tsv", "-s", "sheet.csv", "--group-column", "group", "-o", "d"}, {},
         "'sheet.csv' line 2, column 2: the group name 'A\\x09X' holds the control character \\x09 (byte 2)", 1},
        {"a value of 100 KB is quoted short", with({{"v.tsv", kHead + "g1\t1\t2\t3\t" + std::string(100000, '7') +
                                                                "x\t5\t6\ng2\t1\t2\t3\t4\t5\t6\n"}}),
         {}, {}, prep_of("v.tsv"), {},
         "'v.tsv' line 2, column 5: gene 'g1', sample 'S4': the value '7777777777777777777777777777777777777777... "
         "(100001 bytes)' is not a number\n", 1},
        {"a gene id of 300 KB in a message", {{"t.tsv", kHead + long_id + "\t1\t2\t3\t4\t5\tx\n"}, {"sheet.tsv", kSheet}},
         {}, {}, kPrep, {}, "gene 'LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL... (300000 bytes)', sample 'S6'", 1},

        // --- texts the line splitter would misread ---
        {"UTF-16 table", {{"t.tsv", utf16le(table(1))}, {"sheet.tsv", kSheet}}, {}, {}, kPrep, {},
         "'t.tsv' is UTF-16 text (little-endian), as a spreadsheet's \"Unicode text\" export writes it; save it as "
         "UTF-8 text (tab- or comma-separated), or convert it: iconv -f UTF-16 -t UTF-8\n", 1},
        {"CR-only table", {{"t.tsv", [] { std::string t = table(1); std::replace(t.begin(), t.end(), '\n', '\r'); return t; }()},
                          {"sheet.tsv", kSheet}}, {}, {}, kPrep, {},
         "'t.tsv' ends its lines in CR alone (an old Mac export); convert them to line feeds: tr '\\r' '\\n'\n", 1},

        // --- the command line ---
        {"unknown command", {}, {}, {}, {"frobnicate"}, {},
         "rankpair-kit: error: there is no command 'frobnicate'; the commands are prep, names, reversals, portrait", 1},
        {"no threads", base, {kPrep}, {}, {"reversals", "-d", "d", "-t", "0"}, {},
         "--threads: takes a count of threads from 1 up, not '0'\n", 105},
        {"negative threshold", base, {kPrep}, {}, {"reversals", "-d", "d", "--dd-threshold", "-1"}, {},
         "rankpair-kit: error: --dd-threshold and --rd-threshold need a threshold >= 0\n", 1},

        {"--groups: a name with a comma, quoted, and one with spaces",
         {{"t.tsv", table(1)}, {"s.csv", "sample,group\nS1,\"CD4, naive\"\nS2,\"CD4, naive\"\nS3, B \nS4, B \nS5,C\nS6,C\n"}},
         {}, {}, {"prep", "t.tsv", "-s", "s.csv", "--group-column", "group", "-o", "d", "--groups", "\" B \",\"CD4, naive\""},
         {}, "in 2 groups ( B  2, CD4, naive 2)", 0,
         [](const scratch_t &s) {
             // Samples follow the order of --groups and not that of the sheet, so S3 and S4 come
             // first. Group C was not chosen and its samples are left out. The spaces around B are
             // part of the name and have to survive.
             EXPECT_EQ(s.read("d/samples.tsv"), "sample\tgroup\nS3\t B \nS4\t B \nS1\tCD4, naive\nS2\tCD4, naive\n");
         }},
        {"reversals --groups: a quoted name with a comma",
         {{"t.tsv", table(1)}, {"s.csv", "sample,group\nS1,\"CD4, naive\"\nS2,\"CD4, naive\"\nS3,B\nS4,B\nS5,C\nS6,C\n"}},
         {{"prep", "t.tsv", "-s", "s.csv", "--group-column", "group", "-o", "d"}}, {},
         {"reversals", "-d", "d", "--dd-threshold", "0", "--groups", "\"CD4, naive\",C", "-o", "r.tsv"}, {}, "", 0,
         [](const scratch_t &s) {
             // The output went to r.tsv through -o, so it is read from the file and not from the
             // captured standard output.
             const std::string r = s.read("r.tsv");
             // The tabs on both sides make this match whole fields: the quoted name has to arrive
             // as one group, without its quotes and not split at the comma.
             EXPECT_NE(r.find("\tCD4, naive\tC\t"), std::string::npos) << r;
             // B was not among the chosen groups, so no field may consist of its name.
             EXPECT_EQ(r.find("\tB\t"), std::string::npos) << r;
         }},
        {"--groups: an unquoted name with a comma", {{"t.tsv", table(1)}, {"s.csv", "sample,group\nS1,\"CD4, naive\"\n"}},
         {}, {}, {"prep", "t.tsv", "-s", "s.csv", "--group-column", "group", "-o", "d", "--groups", "CD4, naive"}, {},
         "--groups: group 'CD4' does not occur in column 'group' of 's.csv'; its groups are 'CD4, naive'; quote a name "
         "that holds a comma: --groups '\"A, B\",C'\n", 1},

        {"the summary of 14 groups names the first 12", {{"w.tsv", wide_table(28)}, {"w.txt", wide_sheet(28)}}, {}, {},
         {"prep", "w.tsv", "-s", "w.txt", "--group-column", "group", "-o", "d"}, {},
         "prep: 3 genes x 28 samples in 14 groups (G1 2, G2 2, G3 2, G4 2, G5 2, G6 2, G7 2, G8 2, G9 2, G10 2, G11 2, "
         "G12 2 and 2 more, listed in d/samples.tsv) written to d\n", 0},

        // --- values as R reads them: accepted ---
        {"1e-400 is 0 and 0x10 is 16, as R reads them",
         with({{"r.tsv", kHead + "g1\t1e-400\t0x10\t-0x1p3\t4\t5\t6\ng2\t0\t16\t-8\t4\t5\t6\ng3\t1\t2\t3\t1\t2\t3\n"}}),
         {}, {}, prep_of("r.tsv"), {}, "prep: 3 genes x 6 samples in 3 groups", 0,
         [](const scratch_t &s) {
             // g1 and g2 hold the same values: equal ranks in every column.
             const std::string r = s.read("d/ranks.bin");
             // 3 genes x 6 samples x 4 bytes = 72. Checked first because the comparison below
             // takes fixed pieces of the file and is meaningless for another size.
             ASSERT_EQ(r.size(), 3u * 6 * 4);
             // The six ranks of a gene take 6 x 4 = 24 bytes, so these are the first two rows.
             // They can be equal only if 1e-400 ranks as 0, 0x10 as 16 and -0x1p3 as -8.
             EXPECT_EQ(r.substr(0, 24), r.substr(24, 24));
         }},
    };
}

// Two runs of prep into one directory, of one shape and different values,
// in both orders of the formats: every reader sees the second run only, as
// from a directory of its own, and the first run's rank file is gone.
TEST(KitPrepDirectory, HoldsExactlyOneRun)
{
    // Once with a binary run followed by a text run and once the other way round, since each order
    // leaves a different rank file to be cleaned up.
    for (const bool text_second : {true, false}) {
        scratch_t s;
        s.write("t1.tsv", table(1));
        s.write("t2.tsv", table(2));
        s.write("sheet.tsv", kSheet);
        const std::vector<std::string> first = text_second ? std::vector<std::string>{} : std::vector<std::string>{"--text"};
        const std::vector<std::string> second = text_second ? std::vector<std::string>{"--text"} : std::vector<std::string>{};
        // ASSERT_EQ leaves only this lambda when it fails, and it needs a function that returns
        // void, so the lambda returns nothing.
        auto prep = [&](const std::string &table, const std::string &dir, const std::vector<std::string> &extra) {
            std::vector<std::string> a = {"prep", table, "-s", "sheet.tsv", "--group-column", "group", "-o", dir};
            a.insert(a.end(), extra.begin(), extra.end());
            ASSERT_EQ(s.run(kit_bin(), a).status, 0);
        };
        // d receives both runs, fresh only the second and old only the first. The later
        // comparisons rest on this: d must behave like fresh and unlike old.
        prep("t1.tsv", "d", first);
        prep("t2.tsv", "d", second);
        prep("t2.tsv", "fresh", second);
        prep("t1.tsv", "old", first);
        // The file that only the first run writes: --text produces ranks.tab, and without it prep
        // produces ranks.bin.
        const char *stale = text_second ? "d/ranks.bin" : "d/ranks.tab";
        EXPECT_FALSE(fs::exists(s.path(stale))) << stale;
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(s.path("d")))
            left.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no particular order, so they are sorted before
        // the comparison. The expected list has to be in sorted order too; either name of the rank
        // file falls between manifest.tsv and samples.tsv.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"genes.txt", "groups.txt", "manifest.tsv",
                                                  text_second ? "ranks.tab" : "ranks.bin", "samples.tsv"}))
            << "no temporary files left";
        // One command that goes over the whole directory and one that looks up two named genes, so
        // that both ways of reading it are tried.
        for (const std::vector<std::string> &cmd :
             {std::vector<std::string>{"reversals", "--dd-threshold", "0"},
              std::vector<std::string>{"portrait", "g1", "g2", "--dd-threshold", "0"}}) {
            // Runs the current command on one directory and returns its output. It returns a
            // value, so it has to use EXPECT_EQ; the ASSERT macros work only in functions
            // returning void.
            auto on = [&](const std::string &dir) {
                std::vector<std::string> a = cmd;
                a.insert(a.end(), {"-d", dir});
                result_t r = s.run(kit_bin(), a);
                EXPECT_EQ(r.status, 0) << r.err;
                return r.out;
            };
            const std::string got = on("d");
            EXPECT_EQ(got, on("fresh")) << cmd[0] << (text_second ? " after --text" : " after binary");
            if (cmd[0] == "reversals") {
                // If both tables gave the same reversals, agreement with fresh would prove nothing
                // about which run was read. This guards the fixture itself.
                EXPECT_NE(got, on("old")) << "the fixture tells the runs apart";
            }
        }
    }
}

// Holds no state of its own. Each case becomes a separate test with its own scratch directory, so
// damage done in one can't reach another.
class hostile : public testing::TestWithParam<hostile_t> {};

TEST_P(hostile, GivesItsMessageAndStatus)
{
    const hostile_t &c = GetParam();
#ifdef RANKPAIR_SANITIZED
    // Skipped before anything is created, because without the injected failure the command would
    // succeed and the case would fail for the wrong reason.
    if (c.injects)
        GTEST_SKIP() << "the sanitizer's allocator does not go through the preloaded malloc";
#endif
    scratch_t s;
    for (const auto &[name, bytes] : c.files)
        s.write(name, bytes);
    for (const auto &b : c.before) {
        result_t r = s.run(kit_bin(), b);
        // Stops here if the set-up failed: the messages expected below would otherwise be looked
        // for in the output of a different problem.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    if (c.damage)
        c.damage(s);
    // With no file given for standard input the child reads /dev/null, which is what the "names
    // from /dev/null" case relies on. Standard output is captured but not compared here.
    result_t r = s.run(kit_bin(), c.args, "", "", c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << "expected\n  " << c.err << "\nin\n  " << r.err;
    // Keeps the commands from quoting input at full length: the cases with a 100 KB value or a 300
    // KB gene id would go far past this limit if the text were not shortened.
    EXPECT_LT(r.err.size(), 600u) << "a message of one short line";
    // Also reached when the checks above have failed, since they are EXPECTs, so one run reports a
    // wrong message and a damaged file together.
    if (c.after)
        c.after(s);
}

// GoogleTest allows only letters, digits and underscores in a test name and refuses duplicates.
// Everything else becomes an underscore, so "no threads" turns into no_threads, and two case names
// that differ only in punctuation or spaces would collide.
INSTANTIATE_TEST_SUITE_P(Kit, hostile, testing::ValuesIn(cases()), [](const auto &info) {
    std::string n;
    for (char ch : info.param.name)
        n += std::isalnum((unsigned char)ch) ? ch : '_';
    return n;
});

} // namespace
