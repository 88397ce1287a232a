/*
 * Turns the command line's matrix arguments into a named matrix in memory, and serves the steps
 * around it: thresholds, gene lookup, the strongest reversals and the hand-over to the library.
 * The options fill a matrix_args_t; load_named_matrix() checks it, loads the arrays through the io
 * loader and attaches gene and group names from a prep directory, a gene file or plain numbering.
 * Failures the user can fix leave as input_error. The named_matrix_t owns the arrays, and
 * view_of() only points into them.
 */
#include "matrix_input.h"

#include <algorithm>

#include "kit.h"
#include "prepdir.h"
#include "read_input.h"
#include "table_reader.h"
#include "io/matrix_file.h"
#include "engine/engine.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace rp::kit {

named_matrix_t::~named_matrix_t()
{
    // The arrays were malloc'd by the readers and handed over by matrix_file_t::release(), so
    // free() is the matching call.
    free(m.data);
    free(m.group_size);
}

void add_matrix_options(CLI::App *c, matrix_args_t &a)
{
    // The parser does not enforce that -d and -g/-m exclude each other; load_named_matrix() does.
    c->add_option("-d,--dir", a.dir, "Directory written by 'rankpair-kit prep'");
    c->add_option("-g", a.groups_file, "Instead of -d: the file of group sizes, as the analysis programs read it");
    c->add_option("-m", a.matrix_file, "With -g: the matrix, as the analysis programs read it");
    c->add_option("--genes", a.genes_file, "With -g/-m: gene ids, one a line in row order (default: row numbers)");
    c->add_flag("-r", a.raw_ranks, "With -g/-m: the matrix holds raw ranks 1..rows (as rankpair -r)");
    add_rules_options(c, a, true);
}

void add_rules_options(CLI::App *c, matrix_args_t &a, bool dd)
{
    // Without the delta-delta test only this threshold is registered, and the other rule fields of
    // a keep the values they came with.
    if (!dd) {
        c->add_option("--rd-threshold", a.rd_threshold,
                      "Rank-difference threshold: a pair counts in a group where |mean difference| exceeds it (default 0)");
        return;
    }
    auto *s = c->add_flag("-s,--strong", a.strong, "The strong delta-delta test (as rankpair -s)");
    auto *w = c->add_flag("-w,--weak", a.weak, "The weak delta-delta test, the default (as rankpair -w)");
    // Giving both flags is a parse error. rules_of() reads only a.strong, so -w merely states the
    // default.
    s->excludes(w);
    c->add_option("--dd-threshold", a.dd_threshold,
                  "Delta-delta threshold: |D2 - D1| must exceed it (default 1.0 as rankpair; 0 as rankpair0)");
    c->add_option("--rd-threshold", a.rd_threshold,
                  "Rank-difference threshold of the strong test: |D1| and |D2| must exceed it (default 0)");
}

rules_t rules_of(const matrix_args_t &a)
{
    // This test has to come first: a NaN compares false with 0 and would pass the check for
    // negative values.
    if (!std::isfinite(a.dd_threshold) || !std::isfinite(a.rd_threshold))
        throw input_error("--dd-threshold and --rd-threshold take finite numbers");
    if (a.dd_threshold < 0 || a.rd_threshold < 0) // as the analysis programs refuse them
        throw input_error("--dd-threshold and --rd-threshold need a threshold >= 0");
    return rules_t{a.rd_threshold, a.dd_threshold, a.strong, false};
}

namespace {

// The loader's matrix into `m`, or its reason thrown.
void load_matrix(const std::string &groups_file, const std::string &matrix_file, bool ranks, rank_matrix_t &m)
{
    io::matrix_load_t r = io::load_matrix_files(groups_file, matrix_file, ranks);
    if (r.ok) {
        // Ownership moves to m, whose old pointers are overwritten without being freed, so m must
        // not own arrays yet.
        m = r.matrix.release();
        return;
    }
    std::string why = r.message;
    // The loader ends its lines with a newline and main() adds its own, so the trailing ones are
    // dropped.
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    // The message may be empty here: a binary matrix file of size 0 sets only fatal, and this line
    // is then the whole reason.
    if (r.fatal)
        why += (why.empty() ? "" : "\n") + std::string("cannot load the matrix: ") + r.fatal;
    throw input_error(why);
}

} // namespace

void load_named_matrix(const matrix_args_t &a, named_matrix_t &out)
{
    namespace fs = std::filesystem;
    const bool files = !a.groups_file.empty() || !a.matrix_file.empty();
    // Both sides are equal in exactly the two refused cases: neither source given, or both. One of
    // -g and -m alone counts as files here and is refused further down.
    if (a.dir.empty() == !files)
        throw input_error("give either -d DIR (a directory written by 'rankpair-kit prep') or -g and -m");
    rules_of(a);   // the thresholds checked before any file is read
    prep_dir_t d;
    std::string groups_file, matrix_file;
    // A prep directory is read as raw ranks, which the loader scales to rank / rows; with -g/-m
    // the -r flag decides.
    bool ranks = true;
    if (!a.dir.empty()) {
        if (!a.genes_file.empty() || a.raw_ranks)
            throw input_error("--genes and -r go with -g/-m; a prep directory has its own gene ids and ranks");
        d = load_prep_dir(a.dir);
        groups_file = (fs::path(a.dir) / "groups.txt").string();
        matrix_file = d.rank_file; // the one the manifest names, its size checked
    } else {
        if (a.groups_file.empty() || a.matrix_file.empty())
            throw input_error("-g and -m go together: the file of group sizes and the matrix");
        for (const std::string *f : {&a.groups_file, &a.matrix_file})
            if (!fs::is_regular_file(*f))
                throw input_error("cannot read '" + *f + "': no such file");
        groups_file = a.groups_file;
        matrix_file = a.matrix_file;
        ranks = a.raw_ranks;
    }
    // From here on out owns the arrays, so the exceptions thrown below do not leak them.
    load_matrix(groups_file, matrix_file, ranks, out.m);

    const size_t R = out.m.rows, G = out.m.groups;
    if (!a.dir.empty()) {
        // Names are matched to rows and groups by position alone, so a differing count would label
        // the results wrongly.
        if (d.genes.size() != R || d.group_names.size() != G)
            throw input_error("'" + a.dir + "': the matrix has " + std::to_string(R) + " rows and " +
                              std::to_string(G) + " groups, genes.txt and samples.tsv name " +
                              std::to_string(d.genes.size()) + " and " + std::to_string(d.group_names.size()) +
                              ": run 'rankpair-kit prep' again");
        out.genes = std::move(d.genes);
        out.group_names = std::move(d.group_names);
        out.genes_source = (fs::path(a.dir) / "genes.txt").string();
        return;
    }
    // The file of group sizes carries no names, so groups are numbered from 1. The names are
    // appended, so out must arrive with empty lists.
    for (size_t g = 0; g < G; g++)
        out.group_names.push_back(std::to_string(g + 1));
    if (a.genes_file.empty()) {
        for (size_t r = 0; r < R; r++)
            out.genes.push_back(std::to_string(r + 1));
        // gene_row() recognises this text by its opening words "the row" and then leaves out the
        // quotes; change both together.
        out.genes_source = "the row numbers 1.." + std::to_string(R);
        return;
    }
    // The copy is needed because the object returned by read_input() is a temporary that is gone
    // after this statement.
    const std::string text(read_input(a.genes_file).text());
    for (const line_t &l : split_lines(text)) {
        if (std::string why = name_fault(l.text); !why.empty()) // the pictures must carry every id
            throw input_error(where(a.genes_file, l.number) + "the gene id '" + brief(l.text) + "' " + why);
        out.genes.emplace_back(l.text);
    }
    if (out.genes.size() != R)
        throw input_error("'" + a.genes_file + "' names " + std::to_string(out.genes.size()) + " genes, the matrix '" +
                          a.matrix_file + "' has " + std::to_string(R) + " rows: give one id a line, in row order");
    out.genes_source = a.genes_file;
}

// Returns the zero-based row, found by a linear scan; if an id occurs twice, the first row wins.
size_t gene_row(const named_matrix_t &nm, const std::string &gene)
{
    for (size_t r = 0; r < nm.genes.size(); r++)
        if (nm.genes[r] == gene)
            return r;
    throw input_error("gene '" + gene + "' is not in " +
                      (nm.genes_source.rfind("the row", 0) == 0 ? nm.genes_source : "'" + nm.genes_source + "'"));
}

// Orders by |dd|, larger first, so -3 comes before 2. Ties go to the smaller ra, then the smaller
// rb, which keeps the ranking independent of the order in which distinct pairs are offered.
bool stronger(const engine::reversal_t &x, const engine::reversal_t &y)
{
    const float ax = std::fabs(x.dd), ay = std::fabs(y.dd);
    if (ax != ay)
        return ax > ay;
    return x.ra != y.ra ? x.ra < y.ra : x.rb < y.rb;
}

// With stronger() as the heap's less-than, the top of each heap is the weakest reversal kept, the
// one to give up next.
top_reversals_t::top_reversals_t(size_t lists, size_t top) : heaps_(lists, heap_t(&stronger)), top_(top) {}

void top_reversals_t::offer(size_t list, const engine::reversal_t &r)
{
    heap_t &h = heaps_[list];
    if (h.size() < top_) {
        // With top 2 and 5 and 3 held, an offered 4 replaces the 3 and an offered 2 is dropped.
        // Testing top_ first keeps top() from being called on an empty heap when top is 0. No lock
        // is taken, so a list must not be offered to from two threads at once.
        h.push(r);
    } else if (top_ && stronger(r, h.top())) {
        h.pop();
        h.push(r);
    }
}

std::vector<engine::reversal_t> top_reversals_t::take(size_t list)
{
    std::vector<engine::reversal_t> v;
    // Popping yields the weakest first, hence the reversal below. The list is empty afterwards, so
    // a second take() returns nothing.
    for (heap_t &h = heaps_[list]; !h.empty(); h.pop())
        v.push_back(h.top());
    std::reverse(v.begin(), v.end());
    return v;
}

rankpair::matrix_view view_of(const named_matrix_t &nm)
{
    // The view points at nm's arrays, so nm must outlive it.
    return {nm.m.rows, nm.m.columns, nm.m.data, 0, std::span<const uint32_t>(nm.m.group_size, nm.m.groups)};
}

rankpair::options library_options(const rules_t &rules)
{
    rankpair::options o;
    o.rules = {rules.rd_threshold, rules.dd_threshold, rules.strong ? rankpair::test::strong : rankpair::test::weak};
    return o;
}

void check(rankpair::status status, const std::string &message)
{
    if (status == rankpair::status::ok)
        return;
    // Thrown as bad_alloc so that main() reports it as out of memory; message is not used in this
    // case. Any other failure becomes an input_error carrying message.
    if (status == rankpair::status::out_of_memory)
        throw std::bad_alloc();
    throw input_error(message);
}

} // namespace rp::kit
