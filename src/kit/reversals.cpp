// reversals: every counted reversal by gene and group names, straight from
// the engine: one line per gene pair and group pair, in row-pair order, or
// with --top the strongest of each group pair.
#include "kit.h"
#include "matrix_input.h"
#include "stream.h"
#include "write_file.h"
#include "significance.h"

#include "core/primitives.h"
#include "engine/engine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <queue>
#include <unistd.h>

namespace rp::kit {
namespace {

// Filled by the option parser and read by run_reversals. A top of 0 means no limit, so the full
// listing runs; groups stays empty unless --groups is given, and then no group pair is filtered
// out.
struct reversals_options_t {
    matrix_args_t in;
    std::vector<std::string> groups;
    long long top = 0;
    std::string out = "-";
    int threads = 0;
    significance_args_t significance;
};

// "%+.8e": nine significant digits, enough to read every float back exactly.
char *put_number(char *p, float v)
{
    const double x = v;
    // to_chars writes a sign only for negative values, so the plus is added here. Testing the sign
    // bit rather than x < 0 leaves negative zero with its own minus: 1.5 gives +1.50000000e+00 and
    // -0.0 gives -0.00000000e+00.
    if (!std::signbit(x))
        *p++ = '+';
    return std::to_chars(p, p + 40, x, std::chars_format::scientific, 8).ptr;
}

// The group pairs the --groups names select, by group-pair index.
std::vector<char> selected_pairs(const named_matrix_t &nm, const std::vector<std::string> &names)
{
    const size_t G = nm.group_names.size();
    // One flag per group rather than a list of hits, so a name given twice sets the same flag and
    // counts once below.
    std::vector<char> pick(G, 0);
    for (const std::string &n : group_list(names)) { // a quoted name may hold a comma
        auto it = std::find(nm.group_names.begin(), nm.group_names.end(), n);
        if (it == nm.group_names.end()) {
            std::string known;
            for (const auto &g : nm.group_names)
                known += (known.empty() ? "" : ", ") + g;
            throw input_error("--groups: there is no group '" + n + "'; the groups are " + known);
        }
        pick[(size_t)(it - nm.group_names.begin())] = 1;
    }
    // Counts distinct groups, not names: "A,A" leaves one flag set and is refused, since one group
    // forms no pair.
    if (std::count(pick.begin(), pick.end(), 1) < 2)
        throw input_error("--groups: name at least two different groups (a group pair)");
    // Pairs are numbered with g1 outermost and g2 > g1, the numbering that the engine's filter
    // must share. With four groups and the first and third picked, the order 01 02 03 12 13 23
    // gives 0 1 0 0 0 0. The elements are char because a vector<bool> packs its bits and has no
    // plain array to pass on.
    std::vector<char> keep;
    for (size_t g1 = 0; g1 < G; g1++)
        for (size_t g2 = g1 + 1; g2 < G; g2++)
            keep.push_back(pick[g1] && pick[g2]);
    return keep;
}

// Room for a reversal's line.
size_t line_bound(const named_matrix_t &nm, const engine::reversal_t &r)
{
    // The names are counted exactly and 100 covers the rest: four tabs after the names, then three
    // numbers of at most 15 characters with one separator each, 52 in all. The surplus also covers
    // the 40 characters that put_number offers to_chars. A new column in put_line has to fit in
    // here too.
    return nm.genes[r.ra].size() + nm.genes[r.rb].size() + nm.group_names[r.g1].size() +
           nm.group_names[r.g2].size() + 100;
}

// A reversal's line at p; returns its end.
char *put_line(const named_matrix_t &nm, const engine::reversal_t &r, char *p)
{
    // Advances the captured p itself, so the four calls below must stay in the column order of the
    // header line.
    auto text = [&](const std::string &s) {
        p = std::copy(s.begin(), s.end(), p);
        *p++ = '\t';
    };
    text(nm.genes[r.ra]);
    text(nm.genes[r.rb]);
    text(nm.group_names[r.g1]);
    text(nm.group_names[r.g2]);
    p = put_number(p, r.d1);
    *p++ = '\t';
    p = put_number(p, r.d2);
    *p++ = '\t';
    p = put_number(p, r.dd);
    *p++ = '\n';
    return p;
}

// Every reversal's line, each batch formatted on the thread that found it
// into its slot's text and written in order.
void write_all(const named_matrix_t &nm, const engine::options_t &eo, const std::vector<char> &keep, output_t &file)
{
    // One slot's formatted lines. used is kept apart from buf.size() because the buffer may still
    // be longer than the batch now in it.
    struct slot_text_t {
        std::vector<char> buf;   // only grows
        size_t used = 0;
    };
    std::vector<slot_text_t> text;
    engine::sink_t<engine::reversal_batch_t> stream;
    // The vector gets its full size before any batch is rendered. Resizing it later would move the
    // slots while other threads format into them.
    stream.open = [&](int64_t slots) { text.resize((size_t)slots); };
    stream.render = [&](const engine::reversal_batch_t &b, int64_t slot) {
        slot_text_t &t = text[(size_t)slot];
        // The bounds of the whole batch are added up first, so the buffer grows at most once per
        // batch and put_line can write through a bare pointer without checks.
        size_t need = 0;
        for (size_t i = 0; i < b.n; i++)
            need += line_bound(nm, b.reversals[i]);
        if (t.buf.size() < need)
            t.buf.resize(need);
        char *p = t.buf.data();
        for (size_t i = 0; i < b.n; i++)
            p = put_line(nm, b.reversals[i], p);
        // The bytes really written, usually fewer than need, because line_bound overestimates
        // every line.
        t.used = (size_t)(p - t.buf.data());
    };
    stream.write = [&](const engine::reversal_batch_t &, int64_t slot) {
        const slot_text_t &t = text[(size_t)slot];
        file.write(t.buf.data(), t.used);
    };
    // The longest line, held per reversal in a slot's text.
    size_t gene = 0, group = 0;
    for (const std::string &g : nm.genes)
        gene = std::max(gene, g.size());
    for (const std::string &g : nm.group_names)
        group = std::max(group, g.size());
    // The last argument applies line_bound's formula to the longest gene and group names, so no
    // single line can exceed it. Change the two together.
    engine::each_reversal(&nm.m, eo, keep.empty() ? nullptr : (const bool *)keep.data(), stream,
                          2 * gene + 2 * group + 100);
}

void run_reversals(const reversals_options_t &opt)
{
    if (opt.top < 0)
        throw input_error("--top takes a positive count");
    use_threads(opt.threads);
    named_matrix_t nm;
    load_named_matrix(opt.in, nm);
    engine::options_t eo{rules_of(opt.in)};
    std::vector<char> keep;
    // Without --groups keep stays empty, which the calls below turn into a null filter, meaning
    // every group pair.
    if (!opt.groups.empty())
        keep = selected_pairs(nm, opt.groups);
    // A true result means the relaxed reversals already went to the main output, so nothing more
    // is listed. With only a summary written it returns false, and the counted reversals follow as
    // usual.
    if (opt.significance.wanted() && run_significance(nm, eo.rules, keep, opt.significance, opt.out, opt.top, matrix_inputs(opt.in)))
        return;

    output_t file(opt.out, matrix_inputs(opt.in), true);
    out_stream out(file);
    out.put("gene_a\tgene_b\tgroup_1\tgroup_2\tmean_diff_1\tmean_diff_2\tdelta_delta\n");
    auto line = [&](const engine::reversal_t &r) {
        // reserve must be given the upper bound before put_line writes; commit then takes the true
        // end of the line.
        out.commit(put_line(nm, r, out.reserve(line_bound(nm, r))));
    };
    if (opt.top <= 0) {
        // write_all writes to file directly, past the buffer of out. Without this flush the header
        // would still sit in that buffer and would miss its place ahead of the rows.
        out.flush();
        write_all(nm, eo, keep, file);
        file.close();
        return;
    }

    // --top: the strongest of each group pair, kept in order, then their lines.
    const size_t NP = (size_t)_nchoose2(nm.m.groups);
    // One ranking for each group pair, addressed by the pair index k that every reversal carries;
    // four groups make six.
    top_reversals_t strongest(NP, (size_t)opt.top);
    // The sink runs inside the engine's threads: it keeps the first failure
    // to throw once the engine is done.
    std::exception_ptr failure;
    engine::each_reversal(&nm.m, eo, keep.empty() ? nullptr : (const bool *)keep.data(),
                          [&](const engine::reversal_t *r, size_t n) {
                              // After a first failure the remaining batches are passed over, so
                              // the stored exception is not replaced by a later one.
                              if (failure)
                                  return;
                              try {
                                  for (size_t i = 0; i < n; i++)
                                      strongest.offer(r[i].k, r[i]);
                              } catch (...) {
                                  failure = std::current_exception();
                              }
                          });
    if (failure)
        std::rethrow_exception(failure);
    // Taking the pairs by index gives output grouped by pair, with the order inside a pair left to
    // take(). A pair that --groups left out is offered nothing.
    for (size_t k = 0; k < NP; k++)
        for (const auto &r : strongest.take(k))
            line(r);
    out.flush();
    file.close();
}

} // namespace

void add_reversals(CLI::App &app)
{
    // The parser fills these fields and runs the callback after this function has returned. The
    // callback's copy of the shared pointer keeps them alive until then, so it must be captured by
    // value.
    auto opt = std::make_shared<reversals_options_t>();
    CLI::App *c = app.add_subcommand("reversals", "List every counted reversal: gene pairs that flip between groups");
    c->footer(
        "One line per gene pair and group pair where the pair is in consistent order in both\n"
        "groups, the orders are opposite and the delta-delta test passes, as 'rankpair -a dd'\n"
        "counts them; in row-pair order, or with --top group pair by group pair, strongest first.\n"
        "Columns: gene_a, gene_b, group_1, group_2, mean_diff_1 and mean_diff_2 (the mean of\n"
        "gene_b - gene_a over each group), delta_delta (mean_diff_2 - mean_diff_1); numbers as\n"
        "%+.8e, which reads back to the exact single-precision value.\n"
        "  rankpair-kit reversals -d d --groups T_cell,B_cell --top 20");
    add_matrix_options(c, opt->in);
    c->add_option("--groups", opt->groups, "Only the group pairs among these groups (names, comma-separated)")
        ->delimiter(',');
    c->add_option("--top", opt->top,
                  "Keep the N strongest by |delta_delta| per group pair (ties: the earlier gene pair)");
    c->add_option("-o,--out", opt->out, "Write the table here instead of standard output (.gz, .zst: compressed)");
    add_threads_option(c, opt->threads);
    add_significance_options(c, opt->significance);
    c->callback([opt] { run_reversals(*opt); });
}

} // namespace rp::kit
