// prep: an expression table and a sample sheet into the inputs of the
// analysis programs (groups.txt, ranks.bin or ranks.tab), with the names
// that `names` needs later (genes.txt, samples.tsv) and a manifest.
#include "kit.h"
#include "rank.h"
#include "read_input.h"
#include "sheet.h"
#include "table_reader.h"
#include "write_file.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <memory>
#include <omp.h>
#include <unordered_map>

namespace rp::kit {
namespace {

struct prep_options_t {
    std::string table, sep, out_dir;
    sheet_options_t sheet;
    bool text = false, drop_missing = false;
    int threads = 0;
};

std::string_view trim_spaces(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool unusable_id(std::string_view s)
{
    return s.find_first_of("\t\r\n") != std::string_view::npos;
}

// The parsed table: values of the chosen columns, row-major in output
// column order, and which genes to keep.
struct values_t {
    std::vector<std::string> genes;
    std::unique_ptr<double[]> v; // genes x columns, first touched by the parsing threads
    std::vector<char> missing; // per gene: holds a missing value
};

// A located fault found while parsing in parallel; the first line wins.
struct fault_t {
    size_t line = SIZE_MAX;
    std::string message;
};

enum class cell_t { ok, missing, bad };

cell_t parse_value(std::string_view s, double &out, const char **why)
{
    s = trim_spaces(s);
    if (s.empty() || s == "NA")
        return cell_t::missing;
    const char *b = s.data(), *e = b + s.size();
    if (*b == '+' && e - b > 1 && b[1] != '-' && b[1] != '+')
        ++b;
    auto [p, ec] = std::from_chars(b, e, out, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        *why = "is too large or too small for a double-precision number";
        return cell_t::bad;
    }
    if (ec != std::errc() || p != e) {
        *why = "is not a number";
        return cell_t::bad;
    }
    if (!std::isfinite(out)) {
        *why = std::isnan(out) ? "is NaN; give a number, or NA (with --drop-missing) for a missing value"
                               : "is infinite; give a finite number";
        return cell_t::bad;
    }
    return cell_t::ok;
}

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

void run_prep(const prep_options_t &opt)
{
    const std::string tname = display_name(opt.table);
    if (opt.table == "-" && opt.sheet.path == "-")
        throw input_error("the table and the sample sheet cannot both come from standard input");
    if (opt.threads > 0)
        omp_set_num_threads(opt.threads);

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
    if (!split_fields(lines[1].text, sep, first, &badcol, &why))
        throw input_error(where(tname, lines[1].number, badcol) + why);
    const size_t nfields = first.size();
    std::vector<std::string> samples;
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
            if (unusable_id(samples[c]))
                throw input_error(where(tname, lines[0].number, c + 1 + off) +
                                  "the sample id holds a tab or line break");
            auto [it, fresh] = seen.emplace(samples[c], c);
            if (!fresh)
                throw input_error(where(tname, lines[0].number, c + 1 + off) + "sample id '" +
                                  samples[c] + "' occurs again (first in column " +
                                  std::to_string(it->second + 1 + off) + "); sample ids must be unique");
        }
    }

    column_plan_t plan = plan_columns(opt.sheet, samples, tname);
    const size_t ncols = plan.order.size();
    std::vector<long> slot(samples.size(), -1);
    for (size_t k = 0; k < ncols; ++k)
        slot[plan.order[k]] = (long)k;

    // Values, in parallel over lines.
    const size_t ngenes_in = lines.size() - 1;
    values_t t;
    t.genes.resize(ngenes_in);
    t.missing.assign(ngenes_in, 0);
    t.v.reset(new double[ngenes_in * ncols]);
    fault_t fault;
    std::atomic<size_t> first_bad{SIZE_MAX};
#pragma omp parallel for schedule(dynamic, 16)
    for (size_t g = 0; g < ngenes_in; ++g) {
        const line_t &ln = lines[g + 1];
        if (ln.number > first_bad.load(std::memory_order_relaxed))
            continue;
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
            if (col == 0) {
                if (f.empty() || unusable_id(f)) {
                    msg = where(tname, ln.number, 1) +
                          (f.empty() ? "the gene id is empty" : "the gene id holds a tab or line break");
                    break;
                }
                t.genes[g] = std::string(f);
            } else if (col < nfields && slot[col - 1] >= 0) {
                const char *bad = "";
                cell_t r = parse_value(f, row[slot[col - 1]], &bad);
                if (r == cell_t::missing && opt.drop_missing) {
                    t.missing[g] = 1;
                } else if (r != cell_t::ok) {
                    std::string_view v = trim_spaces(f);
                    msg = where(tname, ln.number, col + 1) + "gene '" + t.genes[g] + "', sample '" +
                          samples[col - 1] + "': ";
                    if (r == cell_t::missing)
                        msg += (v.empty() ? std::string("the value is missing (an empty field)")
                                          : "the value '" + std::string(v) + "' is missing") +
                               "; fill it in, or give --drop-missing to leave out genes with missing values";
                    else
                        msg += "the value '" + std::string(v) + "' " + bad;
                    break;
                }
            }
            ++col;
        }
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
    }
    if (!fault.message.empty())
        throw input_error(fault.message);

    // Duplicate gene ids.
    {
        std::unordered_map<std::string_view, size_t> seen;
        seen.reserve(ngenes_in * 2);
        std::vector<std::string> dups;
        for (size_t g = 0; g < ngenes_in; ++g) {
            auto [it, fresh] = seen.emplace(t.genes[g], g);
            if (!fresh)
                dups.push_back("'" + t.genes[g] + "' (lines " + std::to_string(lines[it->second + 1].number) +
                               " and " + std::to_string(lines[g + 1].number) + ")");
        }
        if (!dups.empty())
            throw input_error("table '" + tname + "' has " + std::to_string(dups.size()) +
                              " duplicate gene id(s): " + first_ten(dups, false) +
                              "; gene ids must be unique (merge or rename those rows)");
    }

    // Leave out genes with missing values.
    size_t nkept = 0;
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
    if (nkept > UINT32_MAX)
        throw input_error("table '" + tname + "' has more than 4294967295 genes");
    t.genes.resize(nkept);

    // Ranks, in parallel over samples.
    std::unique_ptr<uint32_t[]> ranks(new uint32_t[nkept * ncols]);
    rank_columns(t.v.get(), nkept, ncols, ranks.get());
    t.v.reset();

    // The output directory.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(opt.out_dir, ec);
    if (ec || !fs::is_directory(opt.out_dir))
        throw input_error("cannot create the output directory '" + opt.out_dir + "': " +
                          (ec ? ec.message() : std::string("a file of that name is in the way")));
    const std::string dir = opt.out_dir;
    auto path = [&](const char *f) { return (fs::path(dir) / f).string(); };

    {
        out_file o(path("groups.txt"));
        std::string s;
        for (size_t g = 0; g < plan.group_sizes.size(); ++g)
            s += (g ? " " : "") + std::to_string(plan.group_sizes[g]);
        o.puts(s + "\n");
        o.close();
    }
    const char *rank_file = opt.text ? "ranks.tab" : "ranks.bin";
    {
        out_file o(path(rank_file));
        if (!opt.text) {
            o.write(ranks.get(), nkept * ncols * sizeof(uint32_t));
        } else {
            std::string buf;
            buf.reserve(1 << 20);
            char num[16];
            for (size_t g = 0; g < nkept; ++g) {
                for (size_t k = 0; k < ncols; ++k) {
                    auto r = std::to_chars(num, num + sizeof num, ranks[g * ncols + k]);
                    if (k)
                        buf.push_back('\t');
                    buf.append(num, r.ptr);
                }
                buf.push_back('\n');
                if (buf.size() > (1 << 20) - 65536) {
                    o.puts(buf);
                    buf.clear();
                }
            }
            o.puts(buf);
        }
        o.close();
    }
    {
        out_file o(path("genes.txt"));
        std::string buf;
        for (const auto &g : t.genes)
            (buf += g) += '\n';
        o.puts(buf);
        o.close();
    }
    {
        out_file o(path("samples.tsv"));
        std::string buf = "sample\tgroup\n";
        for (size_t k = 0; k < ncols; ++k)
            buf += samples[plan.order[k]] + "\t" + plan.group_of_column[k] + "\n";
        o.puts(buf);
        o.close();
    }

    std::string sizes, groups;
    for (size_t g = 0; g < plan.group_names.size(); ++g) {
        groups += (g ? "," : "") + plan.group_names[g];
        sizes += (g ? " " : "") + std::to_string(plan.group_sizes[g]);
    }
    const std::string next = "rankpair -r -g " + shell_quote(path("groups.txt")) + " -m " +
                             shell_quote(path(rank_file)) + " -a fp";
    {
        out_file o(path("manifest.tsv"));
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
        kv("next", next);
        o.puts(m);
        o.close();
    }

    std::fprintf(stderr, "prep: %zu genes x %zu samples in %zu groups (", nkept, ncols, plan.group_names.size());
    for (size_t g = 0; g < plan.group_names.size(); ++g)
        std::fprintf(stderr, "%s%s %u", g ? ", " : "", plan.group_names[g].c_str(), plan.group_sizes[g]);
    std::fprintf(stderr, ") written to %s\n", dir.c_str());
    if (dropped)
        std::fprintf(stderr, "prep: left out %zu gene(s) with missing values (--drop-missing)\n", dropped);
    if (plan.unlisted_ignored)
        std::fprintf(stderr, "prep: left out %zu sample(s) not in the sample sheet (--ignore-unlisted)\n",
                     plan.unlisted_ignored);
    if (plan.other_groups)
        std::fprintf(stderr, "prep: left out %zu sample(s) of groups not in --groups\n", plan.other_groups);
    std::fprintf(stderr, "next:\n");
    std::printf("%s\n", next.c_str());
    if (std::fflush(stdout) != 0)
        throw input_error(std::string("cannot write standard output: ") + std::strerror(errno));
}

} // namespace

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
    c->add_option("-t,--threads", opt->threads, "Threads (default: all cores)")->check(CLI::PositiveNumber);
    c->callback([opt] { run_prep(*opt); });
}

} // namespace rp::kit
