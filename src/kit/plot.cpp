// plot: pictures of the analyses on a prep directory, by gene and group
// names, as PNG, SVG or PDF (by the output's extension).  One kind a
// subcommand: portrait, fp, md, overview, reversals, participation.
#include "kit.h"
#include "matrix_input.h"
#include "plot/data.h"
#include "plot/figures.h"
#include "write_file.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace rp::kit {
namespace {

using namespace plot;

// Draws one picture per call. add_plot registers the subcommands through kind(), which ties each
// to an options object of its own and to a callback into run(). run() checks the arguments, loads
// the matrix, computes the data of the chosen kind, renders it to bytes in memory and writes them
// as its last step. The kind travels as the subcommand's name, so a name registered in add_plot
// has to match the text that run() compares; a name it does not know would be drawn as
// "reversals".
struct plot_options_t {
    matrix_args_t in;
    std::string out;
    std::string gene_a, gene_b;
    std::vector<std::string> groups;
    long long top = 0;
    long long max_groups = 0; // portrait, fp, md: the most groups drawn
    int threads = 0;
};

// A picture of one bar, panel or cell per group stops at --max-groups:
// past it the picture is too large to read (or to hold), and the message
// says what to do instead.
void within_max_groups(const std::string &kind, size_t G, long long max)
{
    // A matrix with exactly the limit is still drawn. run() has refused a negative limit before
    // this comparison.
    if ((long long)G <= max)
        return;
    static const char *const what[][2] = {
        {"portrait", "a heatmap cell per group pair and a column per sample; its matrix as a table: 'rankpair-kit "
                     "portrait GENE_A GENE_B'"},
        {"fp", "a bar per group; the counts as a table: 'rankpair -a fp' through 'rankpair-kit names'"},
        {"md", "a panel per group; the counts as a table: 'rankpair -a md' through 'rankpair-kit names'"}};
    std::string why;
    // The table covers the kinds for which run() calls this function. A further kind needs a row
    // here, or the message lacks its explanation.
    for (const auto &w : what)
        if (kind == w[0])
            why = w[1];
    throw input_error("plot " + kind + " of " + grouped((int64_t)G) + " groups: it draws at most " +
                      std::to_string(max) + " groups (--max-groups), " + why +
                      "; choose fewer groups (prep --groups), or raise --max-groups (the PNG format holds at most "
                      "32767 pixels on a side)");
}

// The group pair --groups names: two different groups.
std::vector<char> one_pair(const named_matrix_t &nm, const std::vector<std::string> &pieces)
{
    const std::vector<std::string> names = group_list(pieces); // a quoted name may hold a comma
    if (names.size() != 2)
        throw input_error("--groups: name two groups, comma-separated (--groups A,B)");
    uint32_t a = group_index(nm, names[0]), b = group_index(nm, names[1]);
    // Compares the indices found, not the pieces as typed.
    if (a == b)
        throw input_error("--groups: name two different groups ('" + names[0] + "' twice)");
    // The pair is looked up with the smaller index first, so "B,A" picks the same pair as "A,B".
    if (a > b)
        std::swap(a, b);
    // Holds one mark per group pair, zero for those to skip; with 4 groups that is 6 marks, one of
    // them set.
    std::vector<char> pick((size_t)_nchoose2(nm.m.groups), 0);
    pick[pair_index(a, b, nm.m.groups)] = 1;
    return pick;
}

void run(const std::string &kind, const plot_options_t &o)
{
    // Comes first, so that an unsuitable output name is found before the matrix is loaded.
    const format_t f = format_of(o.out);
    // top is cast to size_t further down, where -1 would turn into an enormous count.
    if (o.top < 0)
        throw input_error("--top takes a positive count");
    use_threads(o.threads);
    refuse_same_file(o.out, matrix_inputs(o.in)); // before the work, not after it
    named_matrix_t nm;
    load_named_matrix(o.in, nm);
    if (o.max_groups < 0)
        throw input_error("--max-groups takes a positive count");
    // Has to wait for the loaded matrix, which gives the number of groups, but still comes before
    // the computing.
    if (kind == "portrait" || kind == "fp" || kind == "md")
        within_max_groups(kind, nm.m.groups, o.max_groups);
    const engine::options_t eo{rules_of(o.in)};
    std::string bytes;
    if (kind == "portrait") {
        const size_t a = gene_row(nm, o.gene_a), b = gene_row(nm, o.gene_b);
        // Compares rows after both lookups, since a pair needs two distinct rows.
        if (a == b)
            throw input_error("give two different genes ('" + o.gene_a + "' twice)");
        bytes = portrait_figure(f, portrait_of(nm, eo, a, b), caption_of(o.in, true));
    } else if (kind == "fp") {
        bytes = fixed_pairs_figure(f, fixed_pairs_of(nm, eo), caption_of(o.in, false));
    } else if (kind == "md") {
        bytes = histograms_figure(f, histograms_of(nm, eo), caption_of(o.in, false), o.in.rd_threshold);
    } else if (kind == "overview") {
        bytes = overview_figure(f, count_reversals(nm, eo).count, nm.group_names, caption_of(o.in, true));
    } else {
        // Both remaining kinds scan a single group pair. "participation" asks the scan for
        // partners and for no strongest reversals, and applies --top in the figure; "reversals"
        // applies it in the scan.
        const bool participation = kind == "participation";
        const reversal_scan_t scan =
            scan_reversals(nm, eo, one_pair(nm, o.groups), participation ? 0 : (size_t)o.top, participation);
        // one_pair marked a single pair, so its result is the first entry.
        const pair_reversals_t &p = scan.pairs[0];
        bytes = participation ? participation_figure(f, scan.partners, p.count,
                                                     nm.group_names[p.g1] + " and " + nm.group_names[p.g2],
                                                     (size_t)o.top, nm, caption_of(o.in, true))
                              : reversals_figure(f, p, nm, caption_of(o.in, true), o.in.dd_threshold);
    }
    // Writing comes after the whole picture is built, so a failure in computing or drawing happens
    // before this call.
    write_bytes(o.out, bytes, matrix_inputs(o.in));
}

// Adds the options that the kinds share and returns the subcommand, so that add_plot can attach
// the others. dd has to agree with the flag that run() gives caption_of: false for "fp" and "md",
// true for the rest.
CLI::App *kind(CLI::App *plot, const std::string &name, const std::string &what, bool dd,
               const std::shared_ptr<plot_options_t> &o)
{
    CLI::App *c = plot->add_subcommand(name, what);
    c->add_option("-d,--dir", o->in.dir, "Directory written by 'rankpair-kit prep'")->required();
    c->add_option("-o,--out", o->out, "The picture: FILE.png, FILE.svg or FILE.pdf")->required();
    add_rules_options(c, o->in, dd);
    add_threads_option(c, o->threads);
    // Captures copies of the name and of the shared pointer, because the callback runs during
    // parsing, after this function has returned.
    c->callback([name, o] { run(name, *o); });
    return c;
}

} // namespace

void add_plot(CLI::App &app)
{
    CLI::App *p = app.add_subcommand("plot", "Draw an analysis by gene and group names: PNG, SVG or PDF");
    p->require_subcommand(1);
    p->footer(
        "The output's extension picks the format. Every picture is titled with what was computed,\n"
        "on which directory, under which rules.\n"
        "  rankpair-kit plot portrait MS4A1_like CD3E_like -d d -o portrait.png\n"
        "  rankpair-kit plot reversals --groups T_cell,B_cell -d d -o reversals.svg");

    // Stores the default before the option is registered, so n holds when the user gives no
    // --max-groups, and the help text shows the same number.
    auto max_groups = [](CLI::App *c, const std::shared_ptr<plot_options_t> &o, long long n) {
        o->max_groups = n;
        c->add_option("--max-groups", o->max_groups,
                      "Draw up to N groups; past them, say so instead (default " + std::to_string(n) + ")");
    };
    auto po = std::make_shared<plot_options_t>();
    CLI::App *c = kind(p, "portrait", "The delta-delta matrix of two genes as a heatmap, and their ranks per sample",
                       true, po);
    c->add_option("gene_a", po->gene_a, "The first gene (its id)")->required();
    c->add_option("gene_b", po->gene_b, "The second gene")->required();
    max_groups(c, po, 100);

    auto fo = std::make_shared<plot_options_t>();
    // The inner call registers the subcommand first; its result then receives the --max-groups
    // option.
    max_groups(kind(p, "fp", "Per group, the share of gene pairs in consistent order", false, fo), fo, 500);
    auto mo = std::make_shared<plot_options_t>();
    max_groups(kind(p, "md", "Per group, the five-bin histogram of the mean differences", false, mo), mo, 300);

    kind(p, "overview",
         "The counted reversals of every group pair as one group x group heatmap (past 100 groups, a cell per "
         "block of groups)",
         true, std::make_shared<plot_options_t>());

    auto ro = std::make_shared<plot_options_t>();
    // Each kind has its own options object, so this default of 10 and the 20 of "participation" do
    // not overwrite each other.
    ro->top = 10;
    c = kind(p, "reversals", "The counted reversals of two groups: their delta-deltas and the strongest", true, ro);
    // The delimiter cuts "A,B" into two pieces; one_pair passes the pieces to group_list before it
    // counts the names.
    c->add_option("--groups", ro->groups, "The two groups (names, comma-separated)")->delimiter(',')->required();
    c->add_option("--top", ro->top, "Name the N strongest (default 10)");

    auto gp = std::make_shared<plot_options_t>();
    gp->top = 20;
    c = kind(p, "participation", "The genes with the most reversing partners between two groups", true, gp);
    c->add_option("--groups", gp->groups, "The two groups (names, comma-separated)")->delimiter(',')->required();
    c->add_option("--top", gp->top, "Show the N genes of most partners (default 20)");
}

} // namespace rp::kit
