/*
 * Checks that a directory holds the matching output of one prep run before its contents are used.
 * load_prep_dir reads the four text files, takes the sizes of the rank files and hands both to
 * check_prep_texts, which compares them without opening any file itself. Gene names and the runs
 * of equal group names are collected first, then held against groups.txt and the counts in the
 * manifest, and last the size of the rank file is checked. The ranks themselves are not read here;
 * the result carries their path along with the names and group sizes. A mismatch ends in an
 * input_error.
 */
#include "prepdir.h"

#include "kit.h"
#include "read_input.h"
#include "table_reader.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace rp::kit {
namespace {

namespace fs = std::filesystem;

std::string file_of(const std::string &dir, const char *f) { return (fs::path(dir) / f).string(); }

const char *const kAgain = "run 'rankpair-kit prep' again";

// Splits a line at its first tab, so a value may contain further tabs. If a key is repeated, the
// first line wins, because emplace does not overwrite. Unknown keys are kept without complaint and
// simply not looked up.
std::map<std::string, std::string, std::less<>> manifest_values(const std::string &dir, std::string_view text)
{
    const std::string name = file_of(dir, "manifest.tsv");
    std::vector<line_t> lines = split_lines(text);
    if (lines.empty() || lines[0].text != "key\tvalue")
        throw input_error(where(name, 1) + "expected the header line 'key<TAB>value'; " + kAgain);
    std::map<std::string, std::string, std::less<>> kv;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view t = lines[i].text;
        const size_t tab = t.find('\t');
        if (tab == std::string_view::npos)
            throw input_error(where(name, lines[i].number) + "expected a key and a value; " + kAgain);
        kv.emplace(std::string(t.substr(0, tab)), std::string(t.substr(tab + 1)));
    }
    return kv;
}

// Looks up a key that must be present and hold a plain count. The whole value has to be used up:
// "12 " and "12x" stop early, "-1" does not parse as unsigned, and a number too large for size_t
// sets ec; all are refused.
size_t count_of(const std::map<std::string, std::string, std::less<>> &kv, const std::string &key,
                const std::string &manifest)
{
    auto it = kv.find(key);
    size_t v = 0;
    if (it == kv.end())
        throw input_error("'" + manifest + "' has no '" + key + "'; it was written by an older or interrupted prep: " +
                          kAgain);
    const std::string &s = it->second;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        throw input_error("'" + manifest + "': '" + key + "' is not a count ('" + brief(s) + "'); " + kAgain);
    return v;
}

// Reads sizes separated by white space, for both groups.txt and the manifest's group_sizes: "3
// 4\n" gives {3, 4}. Parsing stops at the first non-digit, so in "3,4" the 3 is read and the comma
// then fails on the next round. Empty text gives an empty list, which is left to the callers'
// comparison.
std::vector<unsigned> sizes_of(std::string_view text, const std::string &name)
{
    std::vector<unsigned> sizes;
    const char *p = text.data(), *end = p + text.size();
    while (p < end) {
        while (p < end && std::isspace((unsigned char)*p))
            ++p;
        // Reached after trailing white space such as the final newline, which would otherwise be
        // taken for a bad number.
        if (p == end)
            break;
        unsigned v = 0;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc())
            throw input_error("'" + name + "' holds something other than group sizes");
        sizes.push_back(v);
        p = r.ptr;
    }
    return sizes;
}

} // namespace

// bin_bytes and tab_bytes are the sizes of ranks.bin and ranks.tab, negative where there is no
// such file. Taking texts and sizes rather than paths keeps the checks independent of the file
// system.
prep_dir_t check_prep_texts(const std::string &dir, std::string_view manifest, std::string_view genes,
                            std::string_view samples, std::string_view groups, long long bin_bytes,
                            long long tab_bytes)
{
    prep_dir_t d;
    d.dir = dir;
    const std::string mname = file_of(dir, "manifest.tsv");
    const auto kv = manifest_values(dir, manifest);

    // A directory edited by hand must not carry names the writers cannot.
    auto check_name = [](const std::string &file, const line_t &l, std::string_view n, const char *what) {
        if (std::string why = name_fault(n); !why.empty())
            throw input_error(where(file, l.number) + "the " + what + " '" + brief(n) + "' " + why + "; " + kAgain);
    };
    for (const line_t &l : split_lines(genes)) {
        check_name(file_of(dir, "genes.txt"), l, l.text, "gene id");
        d.genes.emplace_back(l.text);
    }
    if (d.genes.empty())
        throw input_error("'" + file_of(dir, "genes.txt") + "' is empty");

    std::vector<line_t> lines = split_lines(samples);
    const std::string sname = file_of(dir, "samples.tsv");
    if (lines.empty() || lines[0].text != "sample\tgroup")
        throw input_error(where(sname, 1) + "expected the header line 'sample<TAB>group'");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view t = lines[i].text;
        size_t tab = t.find('\t');
        // Exactly one tab is allowed, so a line with a third field is refused rather than having
        // it read as part of the group name.
        if (tab == std::string_view::npos || t.find('\t', tab + 1) != std::string_view::npos)
            throw input_error(where(sname, lines[i].number) + "expected two fields, sample and group");
        std::string_view g = t.substr(tab + 1);
        check_name(sname, lines[i], t.substr(0, tab), "sample id");
        check_name(sname, lines[i], g, "group name");
        // A name different from the last one opens a new group, and the scan then makes sure it
        // has not been used before. Groups A, A, B give the sizes {2, 1}; a further A would be
        // refused, since a plain list of sizes can describe only contiguous columns.
        if (d.group_names.empty() || d.group_names.back() != g) {
            for (const auto &n : d.group_names)
                if (n == g)
                    throw input_error(where(sname, lines[i].number) + "group '" + brief(g) +
                                      "' occurs again after another group; "
                                      "the columns of a group must be contiguous");
            d.group_names.emplace_back(g);
            d.group_sizes.push_back(0);
        }
        ++d.group_sizes.back();
        ++d.columns;
    }

    const std::string gname = file_of(dir, "groups.txt");
    // The comparison includes the order: {2, 1} and {1, 2} have the same total but assign columns
    // to different groups.
    if (sizes_of(groups, gname) != d.group_sizes)
        throw input_error("'" + gname + "' and '" + sname + "' disagree on the group sizes: " + kAgain);

    // The manifest says what the run wrote: the files must be those.
    const size_t want_genes = count_of(kv, "genes", mname), want_samples = count_of(kv, "samples", mname);
    if (d.genes.size() != want_genes)
        throw input_error("'" + file_of(dir, "genes.txt") + "' names " + std::to_string(d.genes.size()) +
                          " genes, the manifest " + std::to_string(want_genes) +
                          ": the files are of different runs; " + kAgain);
    if (d.columns != want_samples)
        throw input_error("'" + sname + "' lists " + std::to_string(d.columns) + " samples, the manifest " +
                          std::to_string(want_samples) + ": the files are of different runs; " + kAgain);
    // Compared as well as the total, because samples.tsv and groups.txt of another run could agree
    // with each other and have the same number of samples, split differently.
    auto gs = kv.find("group_sizes");
    if (gs == kv.end() || sizes_of(gs->second, mname) != d.group_sizes)
        throw input_error("'" + gname + "' and the manifest disagree on the group sizes: " + kAgain);
    // The rank file the run wrote.  Manifests of earlier versions name it
    // only in their "ranks" line ("ranks.bin: uint32, ...") and give no size:
    // a ranks.bin must then hold 4 bytes per gene and sample, and a
    // ranks.tab is checked by the loader's count of values.
    std::string rank_name;
    bool sized = true;
    if (auto rf = kv.find("rank_file"); rf != kv.end()) {
        rank_name = rf->second;
    } else if (auto old = kv.find("ranks"); old != kv.end()) {
        // Takes the part before the colon. Without a colon find() gives npos and the whole value
        // is used, which the name test below then judges.
        rank_name = old->second.substr(0, old->second.find(':'));
        sized = false;
    }
    // Also catches a manifest with neither key, which leaves rank_name empty.
    if (rank_name != "ranks.bin" && rank_name != "ranks.tab")
        throw input_error("'" + mname + "' names no rank file (ranks.bin or ranks.tab); it was written by an "
                          "interrupted prep: " + kAgain);
    d.rank_file = file_of(dir, rank_name.c_str());
    const long long rank_bytes = rank_name == "ranks.bin" ? bin_bytes : tab_bytes;
    size_t want_bytes = want_genes * want_samples * 4;
    if (sized) {
        // The recorded size replaces the computed one. For ranks.bin the two must agree, 24 bytes
        // for 3 genes x 2 samples; for ranks.tab the length depends on the digits of the ranks, so
        // the recorded number is the only measure.
        want_bytes = count_of(kv, "rank_file_bytes", mname);
        if (rank_name == "ranks.bin" && want_bytes != want_genes * want_samples * 4)
            throw input_error("'" + mname + "': rank_file_bytes is not 4 bytes per gene and sample; " + kAgain);
    }
    // Has to come before the cast to size_t below, which would turn -1 into a huge size.
    if (rank_bytes < 0)
        throw input_error("'" + dir + "' holds no " + rank_name + ", the rank file its manifest names: " + kAgain);
    // With no recorded size there is nothing to compare a text file with.
    if (!sized && rank_name == "ranks.tab")
        return d;
    // The message subtracts the smaller size from the larger, since size_t would wrap around below
    // zero. With 20 bytes found and 24 wanted it says "4 bytes fewer" in effect and calls the file
    // cut short; a longer file is put down to another run.
    if ((size_t)rank_bytes != want_bytes) {
        const size_t have = (size_t)rank_bytes;
        throw input_error("'" + d.rank_file + "' holds " + std::to_string(have) + " bytes, " +
                          std::to_string(have < want_bytes ? want_bytes - have : have - want_bytes) +
                          (have < want_bytes ? " fewer" : " more") + " than the " + std::to_string(want_bytes) +
                          " the manifest names (" + std::to_string(want_genes) + " genes x " +
                          std::to_string(want_samples) + " samples): the file is " +
                          (have < want_bytes ? "cut short" : "of another run") + "; " + kAgain);
    }
    return d;
}

// Loads the manifest before the other files, so that a directory without one gets the message
// about an interrupted prep instead of a complaint about another file.
prep_dir_t load_prep_dir(const std::string &dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw input_error("'" + dir + "' is not a directory: give -d the output directory of 'rankpair-kit prep'");
    auto load = [&](const char *f) {
        if (!fs::exists(file_of(dir, f), ec))
            throw input_error("'" + dir + "' holds no " + f +
                              ": is it an output directory of 'rankpair-kit prep'" +
                              (std::string(f) == "manifest.tsv" ? ", or was prep stopped before it was done?" : "?"));
        // Copies the text into a string because the object returned by read_input is a temporary
        // that ends with this statement.
        return std::string(read_input(file_of(dir, f)).text());
    };
    const std::string manifest = load("manifest.tsv");
    const std::string genes = load("genes.txt"), samples = load("samples.tsv"), groups = load("groups.txt");
    // The rank file's size, for the manifest's rank_file_bytes: stat
    // whichever the manifest names (missing: -1).
    long long bytes[2] = {-1, -1};
    // The order matches `bytes`: index 0 is passed on as bin_bytes and index 1 as tab_bytes.
    const char *rank_names[2] = {"ranks.bin", "ranks.tab"};
    for (int i = 0; i < 2; i++) {
        struct stat st;
        // Anything but a regular file, such as a directory of that name, counts as absent. stat
        // follows symbolic links, so a link to a regular file is accepted. Both sizes are taken
        // because the manifest is not interpreted until check_prep_texts.
        if (::stat(file_of(dir, rank_names[i]).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            bytes[i] = (long long)st.st_size;
    }
    return check_prep_texts(dir, manifest, genes, samples, groups, bytes[0], bytes[1]);
}

} // namespace rp::kit
