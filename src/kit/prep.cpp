// prep: an expression table and a sample sheet into the inputs of the
// analysis programs (groups.txt, ranks.bin or ranks.tab), with the names
// that `names` needs later (genes.txt, samples.tsv) and a manifest.
#include "kit.h"
#include "rank.h"
#include "read_input.h"
#include "sheet.h"
#include "table_reader.h"
#include "write_file.h"
#include "kit.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <memory>
#include <unordered_map>

namespace rp::kit {
namespace {

// Filled by CLI11 while the command line is parsed and read afterwards by run_prep. An empty
// string stands for an option that was not given, which is how run_prep decides what to list under
// "options" in the manifest.
struct prep_options_t {
    std::string table, sep, out_dir;
    sheet_options_t sheet;
    bool text = false, drop_missing = false;
    int threads = 0;
};

// Strips blanks only; tabs and other white space stay. The result points into the caller's
// characters, so it must not outlive them.
std::string_view trim_spaces(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// The parsed table: values of the chosen columns, row-major in output
// column order, and which genes to keep.
struct values_t {
    std::vector<std::string> genes;
    std::unique_ptr<double[]> v; // genes x columns, first touched by the parsing threads
    // One char per gene rather than vector<bool>: parsing threads set flags of neighbouring genes
    // at the same time, and packed bits sharing a byte would be a data race.
    std::vector<char> missing; // per gene: holds a missing value
};

// A located fault found while parsing in parallel; the first line wins.
struct fault_t {
    // Starts at the largest value so that the first real fault compares as earlier.
    size_t line = SIZE_MAX;
    std::string message;
};

// `missing` is kept apart from `bad` because --drop-missing forgives the first but not the second.
enum class cell_t { ok, missing, bad };

// Numbers as R reads them: decimal or hexadecimal ("0x10", "0x1p-3"), a
// value below the smallest double as 0 (or the nearest subnormal); one past
// the largest is refused, as is anything not finite.
cell_t parse_value(std::string_view s, double &out, const char **why)
{
    // From here on s is not empty, which the reads of *b below rely on. "NA" is matched exactly,
    // so "na" goes on to the number parser and is refused there.
    s = trim_spaces(s);
    if (s.empty() || s == "NA")
        return cell_t::missing;
    const char *b = s.data(), *e = b + s.size();
    bool negative = false;
    // The sign is taken off by hand: std::from_chars does not accept a leading '+', and a '-'
    // before "0x" would hide the prefix. "-0x10" becomes negative plus "0x10", giving -16. With
    // two signs, as in "+-5", nothing is taken off and from_chars fails on the text.
    if ((*b == '+' || *b == '-') && e - b > 1 && b[1] != '-' && b[1] != '+') {
        negative = *b == '-';
        ++b;
    }
    // At least one character must follow the prefix. A bare "0x" is therefore read as decimal:
    // parsing stops after the "0", p differs from e, and the field is refused.
    const bool hex = e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X');
    if (hex)
        b += 2;
    // The hex format of from_chars expects no "0x", hence the skip above. It also accepts words
    // such as "inf" and "nan" as successes, which is why the result is tested for finiteness
    // further down.
    auto [p, ec] = std::from_chars(b, e, out, hex ? std::chars_format::hex : std::chars_format::general);
    // from_chars reports too large and too small with the same code and leaves `out` alone, so
    // strtod has to tell them apart. "1e-400" comes back as 0 and is kept, "1e400" as infinity and
    // is refused. The copy supplies the terminating null strtod needs, and for hex it starts two
    // characters earlier to include the prefix again.
    if (ec == std::errc::result_out_of_range && p == e) {
        // Below the normal range: what the C library rounds it to (0 or a
        // subnormal); above it: refused.
        const std::string copy((hex ? b - 2 : b), e);
        out = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(out)) {
            *why = "is too large for a double-precision number (R reads it as Inf); give a finite number";
            return cell_t::bad;
        }
        ec = std::errc();
    }
    // The sign test catches a sign after the hex prefix: in "0x-5" from_chars happily reads "-5",
    // and the field would pass as a number without it.
    if (ec != std::errc() || p != e || (e > b && (*b == '-' || *b == '+'))) {
        *why = "is not a number";
        return cell_t::bad;
    }
    if (!std::isfinite(out)) {
        *why = std::isnan(out) ? "is NaN; give a number, or NA (with --drop-missing) for a missing value"
                               : "is infinite; give a finite number";
        return cell_t::bad;
    }
    if (negative)
        out = -out;
    return cell_t::ok;
}

// Text made of harmless characters is returned unchanged to keep the printed command readable.
// Otherwise it goes in single quotes, where the shell interprets nothing, and a single quote
// inside closes, escapes and reopens them: a'b becomes 'a'\''b'. An empty string becomes '' so
// that it still counts as an argument.
std::string shell_quote(const std::string &s)
{
    bool plain = !s.empty();
    for (char c : s)
        if (!(std::isalnum((unsigned char)c) || std::strchr("/._-+=:,@%", c)))
            plain = false;
    if (plain)
        return s;
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The files of one run of prep, written under temporary names in the
// output directory and renamed into place only once all are complete. The
// manifest goes last and the old one first: a directory holds the whole of
// one run, or (when prep was stopped in between) no manifest, which every
// reader refuses.
class staged_files_t {
public:
    explicit staged_files_t(std::string dir) : dir_(std::move(dir)) {}
    // Cleans up when an exception ends the run before commit() is through. After a successful
    // commit the list is empty and nothing is removed. Errors are ignored, since a destructor must
    // not throw.
    ~staged_files_t()
    {
        std::error_code ec;
        for (const auto &f : files_)
            std::filesystem::remove(temp_of(f.name), ec);
    }
    // Starts the next file and closes the one before it, so a returned reference is for writing
    // only until the next call. The order of calls matters: commit() renames in that order, so the
    // manifest has to be opened last.
    output_t &open(const std::string &name)
    {
        if (!files_.empty())
            files_.back().out->close();
        // The name is recorded before the file is created, so the destructor also cleans up if
        // creating the output_t throws.
        files_.push_back({name, nullptr});
        files_.back().out = std::make_unique<output_t>(temp_of(name), std::vector<std::string>{});
        return *files_.back().out;
    }
    // Closes the last file, removes the old manifest and `stale`, renames the
    // new files into place, the manifest last.
    void commit(const std::vector<std::string> &stale)
    {
        namespace fs = std::filesystem;
        // Needs at least one earlier open(). Closing comes before anything is removed, so an
        // exception from close() leaves the earlier run's files as they were.
        files_.back().out->close();
        std::error_code ec;
        std::vector<std::string> old{"manifest.tsv"};
        old.insert(old.end(), stale.begin(), stale.end());
        for (const std::string &f : old) {
            // A file that does not exist is not an error for fs::remove: it returns false and
            // leaves ec clear, so a first run into an empty directory passes.
            fs::remove(final_of(f), ec);
            if (ec)
                throw input_error("cannot remove '" + final_of(f) + "' of an earlier run: " + ec.message());
        }
        for (const auto &f : files_) {
            fs::rename(temp_of(f.name), final_of(f.name), ec);
            if (ec)
                throw input_error("cannot rename '" + temp_of(f.name) + "' to '" + final_of(f.name) +
                                  "': " + ec.message());
        }
        // The temporary names no longer exist; clearing the list leaves the destructor nothing to
        // do.
        files_.clear();
    }

private:
    struct file_t {
        std::string name;
        std::unique_ptr<output_t> out;
    };
    std::string final_of(const std::string &name) const { return (std::filesystem::path(dir_) / name).string(); }
    // The temporary name lies in the output directory itself, so the rename stays within one
    // directory. "groups.txt" is written as ".groups.txt.partial".
    std::string temp_of(const std::string &name) const
    {
        return (std::filesystem::path(dir_) / ("." + name + ".partial")).string();
    }
    std::string dir_;
    std::vector<file_t> files_;
};

// Runs the whole subcommand: read and split the table, settle the sample columns, parse the values
// in parallel, drop incomplete genes, rank, then write through staged_files_t. Input is checked
// and ranks are computed before the output directory is touched, so a fault in the table or sheet
// leaves an earlier run's files intact. Faults surface as input_error.
void run_prep(const prep_options_t &opt)
{
    const std::string tname = display_name(opt.table);
    // Standard input can be read to its end just once, so it can serve one of the two inputs.
    if (opt.table == "-" && opt.sheet.path == "-")
        throw input_error("the table and the sample sheet cannot both come from standard input");
    use_threads(opt.threads);

    input_text_t in = read_input(opt.table);
    std::vector<line_t> lines = split_lines(in.text());
    if (lines.empty())
        throw input_error("table '" + tname + "' is empty: expected a header line of sample ids, "
                          "then one line per gene (its id, then one value per sample)");
    std::string sep_how;
    const char sep = choose_separator(opt.sep, opt.table, lines[0].text, &sep_how);

    std::vector<std::string> header;
    size_t badcol = 0;
    std::string why;
    if (!split_fields(lines[0].text, sep, header, &badcol, &why))
        throw input_error(where(tname, lines[0].number, badcol) + why);
    if (lines.size() == 1)
        throw input_error("table '" + tname + "' holds only its header line: no genes");

    // The header names the samples, with or without a name for the id column
    // (R's write.table leaves that one out).
    std::vector<std::string> first;
    // The first gene line sets the field count that the header and the other lines are held to. It
    // is parsed again with the rest below.
    if (!split_fields(lines[1].text, sep, first, &badcol, &why))
        throw input_error(where(tname, lines[1].number, badcol) + why);
    const size_t nfields = first.size();
    std::vector<std::string> samples;
    // With the gene line "g1 5 7" (3 fields), the header "gene A B" also has 3, so its first name
    // is dropped; the header "A B" has one fewer and is taken whole. Both give the samples A and
    // B.
    if (header.size() == nfields)
        samples.assign(header.begin() + 1, header.end());
    else if (header.size() + 1 == nfields)
        samples = header;
    else
        throw input_error(where(tname, lines[1].number) + "has " + std::to_string(nfields) +
                          " fields but the header line has " + std::to_string(header.size()) +
                          "; expected a gene id and then one value per sample of the header");
    if (samples.empty())
        throw input_error("table '" + tname + "' has no sample columns: its header line names none");
    {
        std::unordered_map<std::string, size_t> seen;
        size_t off = nfields - samples.size();
        for (size_t c = 0; c < samples.size(); ++c) {
            if (samples[c].empty())
                throw input_error(where(tname, lines[0].number, c + 1 + off) + "the sample id is empty");
            if (std::string why = name_fault(samples[c]); !why.empty())
                throw input_error(where(tname, lines[0].number, c + 1 + off) + "the sample id '" +
                                  brief(samples[c]) + "' " + why);
            auto [it, fresh] = seen.emplace(samples[c], c);
            if (!fresh)
                throw input_error(where(tname, lines[0].number, c + 1 + off) + "sample id '" +
                                  brief(samples[c]) + "' occurs again (first in column " +
                                  std::to_string(it->second + 1 + off) + "); sample ids must be unique");
        }
    }

    // plan.order[k] is the index, among the table's samples, of the one that goes to output column
    // k.
    column_plan_t plan = plan_columns(opt.sheet, samples, tname);
    const size_t ncols = plan.order.size();
    // The inverse of plan.order: for each table sample its output column, or -1 if it is left out.
    // With samples A, B, C and order {2, 0}, slot is {1, -1, 0}.
    std::vector<long> slot(samples.size(), -1);
    for (size_t k = 0; k < ncols; ++k)
        slot[plan.order[k]] = (long)k;

    // Values, in parallel over lines.
    const size_t ngenes_in = lines.size() - 1;
    values_t t;
    t.genes.resize(ngenes_in);
    t.missing.assign(ngenes_in, 0);
    // A plain new[] leaves the doubles uninitialised on purpose. make_unique<double[]> would zero
    // them in this thread and so touch the memory before the parsing threads do.
    t.v.reset(new double[ngenes_in * ncols]);
    fault_t fault;
    // A copy of fault.line that threads can read without entering the critical section.
    std::atomic<size_t> first_bad{SIZE_MAX};
    // Parses gene g from line g + 1. A call writes only row g, genes[g] and missing[g], so calls
    // for different genes need no lock; the fault record is the shared exception.
    auto parse_line = [&](size_t g) {
        const line_t &ln = lines[g + 1];
        // Skips lines after a fault already found, while earlier ones are still parsed because
        // they could hold an earlier fault. A stale relaxed read costs some extra parsing but
        // cannot change which fault is reported.
        if (ln.number > first_bad.load(std::memory_order_relaxed))
            return;
        std::string msg;
        field_cursor cur(ln.text, sep);
        std::string_view f;
        size_t col = 0;
        double *row = t.v.get() + g * ncols;
        while (!cur.done()) {
            if (!cur.next(f)) {
                msg = where(tname, ln.number, col + 1) + cur.why();
                break;
            }
            // Field 0 is the gene id, and field col belongs to sample col - 1. The test col <
            // nfields keeps slot[col - 1] in bounds on a line with too many fields. Columns whose
            // slot is -1 are not parsed, so odd text in a sample that is left out is no fault.
            if (col == 0) {
                if (f.empty()) {
                    msg = where(tname, ln.number, 1) + "the gene id is empty";
                    break;
                }
                if (std::string why = name_fault(f); !why.empty()) {
                    msg = where(tname, ln.number, 1) + "the gene id '" + brief(f) + "' " + why;
                    break;
                }
                t.genes[g] = std::string(f);
            } else if (col < nfields && slot[col - 1] >= 0) {
                const char *bad = "";
                cell_t r = parse_value(f, row[slot[col - 1]], &bad);
                // The cell in `row` stays unwritten here, and the flag makes sure the row is
                // dropped before anyone reads it. Scanning goes on, so a bad value later in the
                // same line is still reported.
                if (r == cell_t::missing && opt.drop_missing) {
                    t.missing[g] = 1;
                } else if (r != cell_t::ok) {
                    std::string_view v = trim_spaces(f);
                    msg = where(tname, ln.number, col + 1) + "gene '" + brief(t.genes[g]) + "', sample '" +
                          brief(samples[col - 1]) + "': ";
                    if (r == cell_t::missing)
                        msg += (v.empty() ? std::string("the value is missing (an empty field)")
                                          : "the value '" + brief(v) + "' is missing") +
                               "; fill it in, or give --drop-missing to leave out genes with missing values";
                    else
                        msg += "the value '" + brief(v) + "' " + bad;
                    break;
                }
            }
            ++col;
        }
        // Checked only when no other fault was found, because a break above leaves col short of
        // the true field count.
        if (msg.empty() && col != nfields)
            msg = where(tname, ln.number) + "has " + std::to_string(col) + " fields but line " +
                  std::to_string(lines[1].number) + " has " + std::to_string(nfields) +
                  (col < nfields ? " (too few)" : " (too many)") +
                  "; every gene needs its id and one value per sample";
        if (!msg.empty()) {
#pragma omp critical(kit_prep_fault)
            if (ln.number < fault.line) {
                fault.line = ln.number;
                fault.message = std::move(msg);
                first_bad.store(ln.number, std::memory_order_relaxed);
            }
        }
    };
    // An exception must not leave an OpenMP region, so calls go through guard() and
    // rethrow_if_failed() runs once the loop has ended. Faults in the table do not take this way:
    // they go to `fault`, so the one reported does not depend on thread timing.
    thread_failure_t failure;
#pragma omp parallel for schedule(dynamic, 16)
    for (size_t g = 0; g < ngenes_in; ++g)
        failure.guard([&] { parse_line(g); });
    failure.rethrow_if_failed();
    if (!fault.message.empty())
        throw input_error(fault.message);

    // Duplicate gene ids.
    {
        // The keys are views of the strings in t.genes, so the map has to be gone before the
        // compaction below moves those strings; the block's end sees to that. Genes about to be
        // dropped are still present here, so a duplicate with a missing value is reported too.
        std::unordered_map<std::string_view, size_t> seen;
        seen.reserve(ngenes_in * 2);
        std::vector<std::string> dups;
        for (size_t g = 0; g < ngenes_in; ++g) {
            auto [it, fresh] = seen.emplace(t.genes[g], g);
            if (!fresh)
                dups.push_back("'" + brief(t.genes[g]) + "' (lines " + std::to_string(lines[it->second + 1].number) +
                               " and " + std::to_string(lines[g + 1].number) + ")");
        }
        if (!dups.empty())
            throw input_error("table '" + tname + "' has " + std::to_string(dups.size()) +
                              " duplicate gene id(s): " + first_ten(dups, false) +
                              "; gene ids must be unique (merge or rename those rows)");
    }

    // Leave out genes with missing values.
    size_t nkept = 0;
    // Compacts names and values in place, keeping the table's order. nkept does not exceed g, so a
    // row is copied only to an earlier place whose content is no longer needed. With missing = {0,
    // 1, 0}, gene 2 moves to row 1 and nkept ends at 2.
    for (size_t g = 0; g < ngenes_in; ++g) {
        if (t.missing[g])
            continue;
        if (nkept != g) {
            t.genes[nkept] = std::move(t.genes[g]);
            std::copy_n(t.v.get() + g * ncols, ncols, t.v.get() + nkept * ncols);
        }
        ++nkept;
    }
    const size_t dropped = ngenes_in - nkept;
    if (nkept == 0)
        throw input_error("table '" + tname + "': every gene has a missing value; no genes are left");
    // Ranks are stored as uint32_t and can be as large as the number of genes.
    if (nkept > UINT32_MAX)
        throw input_error("table '" + tname + "' has more than 4294967295 genes");
    t.genes.resize(nkept);

    // Ranks, in parallel over samples.
    std::unique_ptr<uint32_t[]> ranks(new uint32_t[nkept * ncols]);
    // The ranks take the same genes x columns layout as the values, which can be released straight
    // after, before the output text is built.
    rank_columns(t.v.get(), nkept, ncols, ranks.get());
    t.v.reset();

    // The output directory: every file under a temporary name first, then
    // renamed into place (see staged_files_t).
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(opt.out_dir, ec);
    if (ec || !fs::is_directory(opt.out_dir))
        throw input_error("cannot create the output directory '" + opt.out_dir + "': " +
                          (ec ? ec.message() : std::string("a file of that name is in the way")));
    const std::string dir = opt.out_dir;
    auto path = [&](const char *f) { return (fs::path(dir) / f).string(); };
    // From here on an exception removes the temporary files on its way out.
    staged_files_t staged(dir);

    {
        // The blocks below keep each `o` in its own scope, since the next open() closes the file
        // it refers to.
        output_t &o = staged.open("groups.txt");
        std::string s;
        for (size_t g = 0; g < plan.group_sizes.size(); ++g)
            s += (g ? " " : "") + std::to_string(plan.group_sizes[g]);
        o.puts(s + "\n");
    }
    const char *rank_file = opt.text ? "ranks.tab" : "ranks.bin";
    size_t rank_bytes = 0;
    {
        output_t &o = staged.open(rank_file);
        if (!opt.text) {
            // The byte count goes into the manifest, where check_prep_texts compares it with the
            // file's real size: 3 genes x 2 samples make 24 bytes.
            rank_bytes = nkept * ncols * sizeof(uint32_t);
            o.write(ranks.get(), rank_bytes);
        } else {
            std::string buf;
            buf.reserve(1 << 20);
            // Room enough for any uint32_t, which has at most 10 digits, so the result of to_chars
            // needs no check.
            char num[16];
            for (size_t g = 0; g < nkept; ++g) {
                for (size_t k = 0; k < ncols; ++k) {
                    auto r = std::to_chars(num, num + sizeof num, ranks[g * ncols + k]);
                    if (k)
                        buf.push_back('\t');
                    buf.append(num, r.ptr);
                }
                buf.push_back('\n');
                // Tested after a complete row, with 64 KiB of the reserved 1 MiB left over. A rank
                // and its separator take at most 11 bytes, so up to 5957 columns fit without a
                // reallocation; a longer row merely makes the string grow.
                if (buf.size() > (1 << 20) - 65536) {
                    o.puts(buf);
                    rank_bytes += buf.size();
                    buf.clear();
                }
            }
            // Writes what remains after the last flush, which is everything for a small table.
            o.puts(buf);
            rank_bytes += buf.size();
        }
    }
    {
        // Line i names row i of the rank file, so both must come from the compacted arrays.
        output_t &o = staged.open("genes.txt");
        std::string buf;
        for (const auto &g : t.genes)
            (buf += g) += '\n';
        o.puts(buf);
    }
    {
        // Line k after the header describes column k of the rank file. check_prep_texts takes the
        // group sizes from the runs of equal names here.
        output_t &o = staged.open("samples.tsv");
        std::string buf = "sample\tgroup\n";
        for (size_t k = 0; k < ncols; ++k)
            buf += samples[plan.order[k]] + "\t" + plan.group_of_column[k] + "\n";
        o.puts(buf);
    }

    std::string sizes, groups;
    for (size_t g = 0; g < plan.group_names.size(); ++g) {
        groups += (g ? "," : "") + plan.group_names[g];
        sizes += (g ? " " : "") + std::to_string(plan.group_sizes[g]);
    }
    const std::string next = "rankpair -r -g " + shell_quote(path("groups.txt")) + " -m " +
                             shell_quote(path(rank_file)) + " -a fp";
    {
        // Opened last so that commit() renames it last. The keys "genes", "samples",
        // "group_sizes", "rank_file" and "rank_file_bytes" are read back by check_prep_texts, so
        // renaming one here needs the same change there.
        output_t &o = staged.open("manifest.tsv");
        std::string m = "key\tvalue\n";
        auto kv = [&](const char *k, const std::string &v) { m += std::string(k) + "\t" + v + "\n"; };
        kv("program", "rankpair-kit prep " RANKPAIR_VERSION);
        kv("table", tname);
        kv("table_compression", in.compression);
        kv("table_separator", sep_how);
        kv("sample_sheet", display_name(opt.sheet.path));
        kv("sheet_compression", plan.sheet_compression);
        kv("sheet_separator", plan.sheet_separator);
        kv("sample_column", plan.sample_column);
        kv("group_column", opt.sheet.group_column);
        kv("groups", groups);
        kv("group_sizes", sizes);
        // Collects the options given on the command line, quoted for the shell. The output
        // directory and thread count are not among them.
        std::string given;
        auto flag = [&](bool on, const char *f) { if (on) given += std::string(given.empty() ? "" : " ") + f; };
        auto opt_kv = [&](const std::string &v, const char *f) {
            if (!v.empty())
                given += std::string(given.empty() ? "" : " ") + f + " " + shell_quote(v);
        };
        opt_kv(opt.sep, "--sep");
        opt_kv(opt.sheet.sep, "--sheet-sep");
        opt_kv(opt.sheet.sample_column, "--sample-column");
        opt_kv(opt.sheet.groups, "--groups");
        flag(opt.text, "--text");
        flag(opt.drop_missing, "--drop-missing");
        flag(opt.sheet.ignore_unlisted, "--ignore-unlisted");
        kv("options", given.empty() ? "(none)" : given);
        kv("genes_in_table", std::to_string(ngenes_in));
        kv("genes_dropped_missing", std::to_string(dropped));
        kv("genes", std::to_string(nkept));
        kv("samples_in_table", std::to_string(samples.size()));
        kv("samples_not_in_sheet_ignored", std::to_string(plan.unlisted_ignored));
        kv("samples_in_other_groups", std::to_string(plan.other_groups));
        kv("samples", std::to_string(ncols));
        kv("ranks", std::string(rank_file) +
                        (opt.text ? ": text, genes x samples" : ": uint32, native byte order, genes x samples, row-major") +
                        "; 1 = lowest value, ties share the smallest rank");
        kv("rank_file", rank_file);
        kv("rank_file_bytes", std::to_string(rank_bytes));
        kv("next", next);
        o.puts(m);
    }
    // The other format's ranks of an earlier run must not outlive it.
    staged.commit({opt.text ? "ranks.bin" : "ranks.tab"});

    // The summary names the first groups only: it stays one readable line.
    constexpr size_t kNamed = 12;
    std::fprintf(stderr, "prep: %zu genes x %zu samples in %zu groups (", nkept, ncols, plan.group_names.size());
    // plan.group_sizes is indexed in step with plan.group_names.
    for (size_t g = 0; g < plan.group_names.size() && g < kNamed; ++g)
        std::fprintf(stderr, "%s%s %u", g ? ", " : "", brief(plan.group_names[g]).c_str(), plan.group_sizes[g]);
    if (plan.group_names.size() > kNamed)
        std::fprintf(stderr, " and %zu more, listed in %s", plan.group_names.size() - kNamed,
                     path("samples.tsv").c_str());
    std::fprintf(stderr, ") written to %s\n", dir.c_str());
    if (dropped)
        std::fprintf(stderr, "prep: left out %zu gene(s) with missing values (--drop-missing)\n", dropped);
    if (plan.unlisted_ignored)
        std::fprintf(stderr, "prep: left out %zu sample(s) not in the sample sheet (--ignore-unlisted)\n",
                     plan.unlisted_ignored);
    if (plan.other_groups)
        std::fprintf(stderr, "prep: left out %zu sample(s) of groups not in --groups\n", plan.other_groups);
    std::fprintf(stderr, "next:\n");
    // The command is the only thing sent to standard output; the summary and the word "next:" go
    // to standard error, so a script can capture the command alone.
    std::printf("%s\n", next.c_str());
    // printf may only fill a buffer, so a failure such as a full disk can first show at the flush.
    // The output files are already in place by then and stay valid.
    if (std::fflush(stdout) != 0)
        throw input_error(std::string("cannot write standard output: ") + std::strerror(errno));
}

} // namespace

// Registers the subcommand. The options bind references to fields of *opt, which CLI11 fills after
// this function has returned, so the object lives on the heap and the callback's copy of the
// shared_ptr keeps it alive.
void add_prep(CLI::App &app)
{
    auto opt = std::make_shared<prep_options_t>();
    CLI::App *c = app.add_subcommand("prep", "Rank an expression table into the inputs of the analysis programs");
    c->footer(
        "Reads a genes x samples table (a header of sample ids; first column gene ids;\n"
        "tab- or comma-separated, plain, gzip or zstd, '-' for standard input) and a\n"
        "sample sheet. Writes to DIR: groups.txt, ranks.bin (ranks.tab with --text),\n"
        "genes.txt, samples.tsv and manifest.tsv, and prints the command to run next.\n"
        "Within each sample 1 = lowest value; ties share the smallest rank. Columns\n"
        "are ordered by group; within a group they keep the table's order.\n"
        "  rankpair-kit prep expr.tsv.gz -s samples.tsv --group-column cell_type -o d");
    c->add_option("table", opt->table, "Expression table (path or '-')")->required();
    c->add_option("-s,--sheet", opt->sheet.path, "Sample sheet: a delimited file with a header line")->required();
    c->add_option("--group-column", opt->sheet.group_column, "Sheet column holding each sample's group")->required();
    c->add_option("--sample-column", opt->sheet.sample_column,
                  "Sheet column holding the sample ids of the table's header (default: the first)");
    c->add_option("--groups", opt->sheet.groups,
                  "Groups to keep, in this order, comma-separated (default: all, in order of first appearance in the sheet)");
    c->add_option("-o,--out", opt->out_dir, "Output directory (created if missing)")->required();
    c->add_option("--sep", opt->sep, "Separator of the table: tab, comma, or one character (default: by the name's extension, else by the header line)");
    c->add_option("--sheet-sep", opt->sheet.sep, "Separator of the sample sheet (default: as for the table)");
    c->add_flag("--text", opt->text, "Write ranks.tab (text) instead of ranks.bin");
    c->add_flag("--drop-missing", opt->drop_missing, "Leave out genes with a missing value (empty or NA) instead of failing");
    c->add_flag("--ignore-unlisted", opt->sheet.ignore_unlisted, "Leave out table samples that the sheet does not list instead of failing");
    add_threads_option(c, opt->threads);
    // Called by CLI11 during parsing once the options are set, so an input_error from run_prep
    // comes out of the application's parse call.
    c->callback([opt] { run_prep(*opt); });
}

} // namespace rp::kit
