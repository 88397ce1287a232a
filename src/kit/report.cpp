// report: one self-contained HTML page on a prep directory: the input, the
// fixed pairs per group, the strongest reversals of every group pair as a
// sortable table, portraits of the strongest, gene participation.  Figures
// are inline SVG; the only script sorts the table; nothing is fetched.
#include "kit.h"
#include "matrix_input.h"
#include "significance.h"
#include "plot/chart.h"
#include "plot/figures.h"
#include "write_file.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

namespace rp::kit {
namespace {

using namespace plot;

// add_report binds the command line options to these fields, so an option that is not given keeps
// the value set here. The counts are signed so that run_report can see a negative one and refuse
// it before it turns into a size_t.
struct report_options_t {
    matrix_args_t in;
    std::string out;
    long long top = 10, portraits = 3, genes = 20;
    long long rows = 1000, group_pairs = 45, max_groups = 60;
    int threads = 0;
};

// The classes are used by the builders below: n for right-aligned numbers, neg and pos for the
// sign of delta-delta, sortable for tables the script handles. Being a raw string, it passes the
// backslash of the arrow's CSS escape on to the browser.
const char *const kStyle = R"(
body{font-family:"DejaVu Sans",Verdana,sans-serif;color:#1a1a1a;margin:24px auto;max-width:1100px;padding:0 16px;line-height:1.4}
h1{font-size:24px;margin:0 0 4px}h2{font-size:18px;margin:32px 0 8px;border-bottom:1px solid #ccc;padding-bottom:4px}
p.note{color:#555;margin:4px 0}
table{border-collapse:collapse;font-size:13px;margin:8px 0}
th,td{padding:3px 10px;border-bottom:1px solid #e2e2e2;text-align:left}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
th{background:#f2f2f2}
table.sortable th{cursor:pointer;user-select:none}
table.sortable th:after{content:" \2195";color:#999}
figure{margin:12px 0}
.neg{color:#0072b2}.pos{color:#d55e00}
)";

// Sorts a table by the clicked column: numbers as numbers (data-v when
// given), text as text; a second click reverses.
const char *const kScript = R"(
document.querySelectorAll("table.sortable").forEach(function (t) {
  t.querySelectorAll("th").forEach(function (th, i) {
    th.addEventListener("click", function () {
      var body = t.tBodies[0], rows = Array.prototype.slice.call(body.rows);
      var up = th.getAttribute("data-dir") !== "up";
      t.querySelectorAll("th").forEach(function (h) { h.removeAttribute("data-dir"); });
      th.setAttribute("data-dir", up ? "up" : "down");
      function key(r) { var c = r.cells[i]; var v = c.getAttribute("data-v"); return v === null ? c.textContent : parseFloat(v); }
      rows.sort(function (a, b) {
        var x = key(a), y = key(b);
        var d = typeof x === "number" ? x - y : String(x).localeCompare(String(y));
        return up ? d : -d;
      });
      rows.forEach(function (r) { body.appendChild(r); });
    });
  });
});
)";

// Names and other text from the input go through here before they enter the markup. num_cell and
// note call it themselves, so their callers pass raw text; escaping it first would turn & into
// &amp;amp; on the page.
std::string h(const std::string &s) { return escape_xml(s); }

// The script sorts by data-v, not by the visible text: a count shown as "1,234" would otherwise be
// compared as a string. Nine significant digits also keep apart values that look equal after
// rounding to four decimals. cls goes in unescaped, so it has to be a plain class name.
std::string num_cell(double v, const std::string &text, const char *cls = "n")
{
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", v);
    return std::string("<td class=\"") + cls + "\" data-v=\"" + b + "\">" + h(text) + "</td>";
}

// Ids inside inline SVG share one namespace with the whole page, so every figure needs its own id
// here; the dash ends the prefix handed to inline_svg.
std::string svg_figure(const std::string &svg, const std::string &id)
{
    return "<figure>" + inline_svg(svg, id + "-") + "</figure>\n";
}

// What the page shows in full and what it bounds: past these, a table
// lists the largest, the figures of one group pair each go to the group
// pairs of most reversals (with an overview of all), and the figures of
// one row per group are left out, each with a note saying what to run.
struct page_bounds_t {
    // These come from --rows, --group-pairs and --max-groups, cast after run_report has refused
    // negative values. The three bounds work independently: a table may be cut while its figure is
    // still drawn, and the other way round.
    size_t rows, group_pairs, groups;
};

std::string note(const std::string &text) { return "<p class=\"note\">" + h(text) + "</p>\n"; }

// "The first 1,000 of 2,000 groups are listed (--rows); all of them in d/samples.tsv."
std::string cut_note(size_t shown, size_t of, const std::string &what, const std::string &rest)
{
    // The full stop is added here, so rest comes without one. It may hold raw paths and quotes,
    // since note escapes the whole sentence.
    return note("The first " + grouped((int64_t)shown) + " of " + grouped((int64_t)of) + " " + what + " are listed (--rows); " +
                rest + ".");
}

std::string groups_table(const named_matrix_t &nm, size_t rows, const std::string &dir)
{
    // Groups are listed in their own order, not by size, so a cut table holds the first ones: with
    // 2,000 groups and the default of 1,000 rows it ends at the thousandth and the note below
    // gives both numbers.
    const size_t G = nm.m.groups, n = std::min(G, rows);
    std::string t = "<table id=\"groups\"><thead><tr><th>group</th><th class=\"n\">samples</th></tr></thead><tbody>\n";
    for (size_t g = 0; g < n; g++)
        t += "<tr><td>" + h(nm.group_names[g]) + "</td><td class=\"n\">" + std::to_string(nm.m.group_size[g]) +
             "</td></tr>\n";
    t += "</tbody></table>\n";
    if (n < G)
        t += cut_note(n, G, "groups", "all of them in " + (std::filesystem::path(dir) / "samples.tsv").string());
    return t;
}

// The figure depends on the --max-groups bound and the table on the --rows bound. With the
// defaults 60 groups get a figure; 61 get a note instead, while the table still lists all 61.
std::string fixed_pairs_section(const groups_summary_t &fp, const caption_t &caption, const page_bounds_t &b)
{
    const size_t G = fp.groups.size(), n = std::min(G, b.rows);
    std::string t = "<h2 id=\"fixed\">Fixed pairs per group</h2>\n";
    if (G <= b.groups)
        t += svg_figure(fixed_pairs_figure(format_t::svg, fp, caption), "fp");
    else
        t += note("No figure of " + grouped((int64_t)G) + " groups: the page draws one bar per group for up to " +
                  grouped((int64_t)b.groups) + " (--max-groups); 'rankpair-kit plot fp --max-groups " +
                  std::to_string(G) + "' draws them all.");
    t += "<table id=\"fixed-pairs\"><thead><tr><th>group</th><th class=\"n\">samples</th><th class=\"n\">fixed "
         "pairs</th><th class=\"n\">share</th></tr></thead><tbody>\n";
    // The share is taken as 0 when there are no gene pairs at all, which avoids a division by
    // zero.
    for (size_t g = 0; g < n; g++)
        t += "<tr><td>" + h(fp.groups[g]) + "</td><td class=\"n\">" + std::to_string(fp.sizes[g]) +
             "</td><td class=\"n\">" + grouped(fp.fixed[g]) + "</td><td class=\"n\">" +
             percent(fp.pairs ? (double)fp.fixed[g] / (double)fp.pairs : 0) + "</td></tr>\n";
    t += "</tbody></table>\n";
    if (n < G)
        t += cut_note(n, G, "groups", "every group's: 'rankpair -a fp' through 'rankpair-kit names'");
    return t;
}

// The reversals' scan for the page: with few group pairs one pass gives
// each its histogram and strongest; with more, a first pass counts them
// all (and the genes' partners), a second the group pairs shown in detail.
struct page_scan_t {
    // Covers every group pair whether or not the detail is cut, indexed as pair_index numbers
    // them; pair_counts_table and the overview figure rely on that numbering.
    std::vector<int64_t> count; // per group-pair index
    // One entry per gene row, counted over all group pairs and not only those in detail.
    std::vector<uint32_t> partners;
    int64_t total = 0;
    // Entries with a count of 0 can occur only when nothing was cut, so run_report tests the count
    // before it draws a histogram.
    std::vector<pair_reversals_t> detail; // most counted first when cut, else in group-pair order
    bool cut = false;
};

// Fills a page_scan_t in one pass or two, depending on the number of group pairs. Counts, total
// and partners cover every group pair either way; only detail is limited by the bound.
page_scan_t scan_for_page(const named_matrix_t &nm, const engine::options_t &eo, size_t top, const page_bounds_t &b)
{
    // G groups make G(G - 1)/2 pairs. 10 groups give 45, which just meets the default bound and
    // takes the single pass; 11 give 55 and take two.
    const size_t G = nm.m.groups, NP = (size_t)_nchoose2(G);
    page_scan_t ps;
    if (NP <= b.group_pairs) {
        reversal_scan_t scan = scan_reversals(nm, eo, {}, top, true);
        // The counts are appended in the order of scan.pairs, so that order has to be the
        // group-pair order. They are read before the pairs are moved into detail.
        for (const auto &p : scan.pairs) {
            ps.count.push_back(p.count);
            ps.total += p.count;
        }
        ps.partners = std::move(scan.partners);
        ps.detail = std::move(scan.pairs);
        return ps;
    }
    ps.cut = true;
    // This pass delivers counts and partners but no strongest reversals; it decides which group
    // pairs are worth the second pass.
    pair_counts_t c = count_reversals(nm, eo);
    ps.count = std::move(c.count);
    ps.partners = std::move(c.partners);
    ps.total = c.total;
    // Indices of group pairs, most counted first. Those without a reversal are dropped, so fewer
    // than the bound may remain.
    std::vector<size_t> chosen;
    for (size_t k : largest_counts(ps.count, b.group_pairs))
        if (ps.count[k])
            chosen.push_back(k);
    // The selection for the second pass has one flag per group-pair index, which loses the order
    // by count; chosen keeps it for the end.
    std::vector<char> pick(NP, 0);
    for (size_t k : chosen)
        pick[k] = 1;
    // With no reversal anywhere, or with --group-pairs 0, the second pass is skipped and detail
    // stays empty.
    if (chosen.empty())
        return ps;
    reversal_scan_t scan = scan_reversals(nm, eo, pick, top, false);
    // Only places of chosen indices are read below, so the 0 left in the others does no harm.
    std::vector<size_t> at(NP, 0); // group-pair index -> its place in scan.pairs
    for (size_t i = 0; i < scan.pairs.size(); i++)
        at[pair_index(scan.pairs[i].g1, scan.pairs[i].g2, G)] = i;
    // Restores the order by count whatever order the scan returned. If chosen is 7, 2 and the scan
    // gives 2, 7, then at[2] = 0 and at[7] = 1, and detail becomes 7, 2. Each pair is moved out,
    // so an index may occur only once in chosen.
    for (size_t k : chosen)
        ps.detail.push_back(std::move(scan.pairs[at[k]]));
    return ps;
}

// Lists counted and strict reversals side by side. rows holds group-pair indices, and ps.count and
// strict are both read by such an index, so all must use the same numbering.
std::string pair_counts_table(const named_matrix_t &nm, const page_scan_t &ps, const page_bounds_t &b)
{
    const size_t G = nm.m.groups, NP = ps.count.size();
    // With the strict reversals' q: what a strict reversal between the two
    // groups is worth among all gene pairs.
    const std::vector<strict_summary_t> strict = strict_summary(nm);
    // When everything fits, the rows stay in group-pair order; when it does not, they are ordered
    // by count, largest first, as the note below the table says.
    std::vector<size_t> rows;
    if (NP <= b.rows)
        for (size_t k = 0; k < NP; k++)
            rows.push_back(k);
    else
        rows = largest_counts(ps.count, b.rows);
    std::string t = "<table id=\"pair-counts\"><thead><tr><th>group 1</th><th>group 2</th><th class=\"n\">counted "
                    "reversals</th><th class=\"n\">strict reversals</th><th class=\"n\">strict q</th></tr></thead><tbody>\n";
    // The groups of each listed index, by one walk over the pairs.
    std::vector<std::pair<uint32_t, uint32_t>> of(rows.size());
    {
        // The inverse of rows: for a group-pair index its line in the table, or SIZE_MAX when it
        // is not listed.
        std::vector<size_t> place(NP, SIZE_MAX);
        for (size_t i = 0; i < rows.size(); i++)
            place[rows[i]] = i;
        // k has to run in step with the numbering of ps.count. For 4 groups (0,1), (0,2), (0,3)
        // are 0 to 2, (1,2) and (1,3) are 3 and 4, and (2,3) is 5.
        for (size_t g1 = 0, k = 0; g1 < G; g1++)
            for (size_t g2 = g1 + 1; g2 < G; g2++, k++)
                if (place[k] != SIZE_MAX)
                    of[place[k]] = {(uint32_t)g1, (uint32_t)g2};
    }
    for (size_t i = 0; i < rows.size(); i++) {
        const strict_summary_t &st = strict[rows[i]];
        char q[32];
        std::snprintf(q, sizeof q, "%.3g", st.q);
        t += "<tr><td>" + h(nm.group_names[of[i].first]) + "</td><td>" + h(nm.group_names[of[i].second]) +
             "</td><td class=\"n\">" + grouped(ps.count[rows[i]]) + "</td><td class=\"n\">" + grouped(st.reversals) +
             "</td>" + num_cell(st.q, q) + "</tr>\n";
    }
    t += "</tbody></table>\n";
    if (rows.size() < NP)
        t += note("The " + grouped((int64_t)rows.size()) + " of " + grouped((int64_t)NP) +
                  " group pairs of most counted reversals are listed, most first (--rows); every group pair's count: "
                  "'rankpair -a dd' through 'rankpair-kit names', its strict reversals: 'rankpair-kit reversals "
                  "--summary'.");
    return t;
}

// Checks the options, loads the matrix, does the scans and then appends the sections to one string
// in page order. The file is written only at the end, so an error on the way does not leave half a
// page behind.
void run_report(const report_options_t &o)
{
    // This has to come before the casts to size_t below, where -1 would become a huge bound and
    // lift the limit instead of failing.
    if (o.top < 0 || o.portraits < 0 || o.genes < 0 || o.rows < 0 || o.group_pairs < 0 || o.max_groups < 0)
        throw input_error("--top, --portraits, --genes, --rows, --group-pairs and --max-groups take positive counts");
    use_threads(o.threads);
    refuse_same_file(o.out, matrix_inputs(o.in)); // before the work, not after it
    named_matrix_t nm;
    load_named_matrix(o.in, nm);
    // The same rules go to the fixed pairs, the scans and the portraits, so that the numbers in
    // the sections agree with each other.
    const engine::options_t eo{rules_of(o.in)};
    // Two captions, because the reversals and the fixed pairs each state their own rules under
    // their figures and in the note at the top.
    const caption_t dd_caption = caption_of(o.in, true), fp_caption = caption_of(o.in, false);
    const size_t G = nm.m.groups;
    const page_bounds_t bounds{(size_t)o.rows, (size_t)o.group_pairs, (size_t)o.max_groups};

    const groups_summary_t fp = fixed_pairs_of(nm, eo);
    // This one result feeds the overview, the count table, the histograms, the table of strongest
    // reversals and the participation section.
    const page_scan_t scan = scan_for_page(nm, eo, (size_t)o.top, bounds);

    std::string page;
    page.reserve(1 << 20);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>rankpair report: " +
            h(dd_caption.input) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    page += "<h1>rankpair report: " + h(dd_caption.input) + "</h1>\n";
    page += "<p class=\"note\">Reversals: " + h(dd_caption.rules) + ". Fixed pairs: " + h(fp_caption.rules) +
            ". Made by rankpair-kit " RANKPAIR_VERSION ".</p>\n";

    // The input.
    page += "<h2 id=\"input\">Input</h2>\n<p>" + grouped(nm.m.rows) + " genes \u00d7 " + grouped(nm.m.columns) +
            " samples in " + std::to_string(G) + " groups; " + grouped(fp.pairs) + " gene pairs.</p>\n";
    page += groups_table(nm, bounds.rows, o.in.dir);

    page += fixed_pairs_section(fp, fp_caption, bounds);

    // Reversals: the count per group pair, then the strongest of each.
    page += "<h2 id=\"reversals\">Strongest reversals per group pair</h2>\n";
    page += "<p class=\"note\">A gene pair (a, b) reverses between two groups when it is in consistent order in both "
            "and the orders are opposite; delta-delta = D2 \u2212 D1, D the mean of rank(b) \u2212 rank(a) over a "
            "group. Up to " +
            std::to_string(o.top) + " per group pair; click a column to sort.</p>\n";
    // The overview is drawn from the counts of all group pairs, so a reader can still see those
    // that get no histogram below.
    if (scan.cut) {
        page += svg_figure(overview_figure(format_t::svg, scan.count, nm.group_names, dd_caption), "overview");
        page += note("In detail below: the " + grouped((int64_t)scan.detail.size()) + " of " +
                     grouped((int64_t)scan.count.size()) +
                     " group pairs of most counted reversals, most first (--group-pairs); 'rankpair-kit plot "
                     "reversals --groups A,B' draws any other, 'rankpair-kit plot overview' the overview alone.");
    }
    page += pair_counts_table(nm, scan, bounds);
    // The 0.029 follows from the formula: for 4 against 4, C(8, 4) = 70 and p = 2/70 = 0.0286. For
    // 3 against 5, C(8, 3) = 56 and p = 1/56 = 0.018, since with unequal sizes no mirrored split
    // is equally extreme.
    page += "<p class=\"note\">Strict reversals: consistent in every sample of both groups, at delta-delta "
            "threshold 0. Their two-sided Fisher p depends only on the group sizes, p = (1 + [n1 = n2]) / "
            "C(n1 + n2, n1); strict q = min(1, p m / R) over the m gene pairs (Benjamini\u2013Hochberg), the "
            "expected share of false discoveries among them. Small groups cannot reach 0.05: 4 against 4 "
            "samples give p = 0.029.</p>\n";
    // The figure's id is built from the group-pair index rather than its position, so it is unique
    // and stays the same whether detail is in group-pair order or sorted by count.
    for (const auto &p : scan.detail)
        if (p.count)
            page += svg_figure(reversals_figure(format_t::svg, p, nm, dd_caption, o.in.dd_threshold),
                               "reversals" + std::to_string(pair_index(p.g1, p.g2, G)));
    page += "<table id=\"top-reversals\" class=\"sortable\"><thead><tr><th>group 1</th><th>group 2</th>"
            "<th>gene a</th><th>gene b</th><th class=\"n\">mean diff 1</th><th class=\"n\">mean diff 2</th>"
            "<th class=\"n\">delta-delta</th></tr></thead><tbody>\n";
    // Collects the listed reversals for the portraits. The table rows are appended in the same
    // loop, so sorting this vector afterwards does not change the table.
    std::vector<engine::reversal_t> all;
    for (const auto &p : scan.detail)
        for (const auto &r : p.top) {
            all.push_back(r);
            page += "<tr><td>" + h(nm.group_names[r.g1]) + "</td><td>" + h(nm.group_names[r.g2]) + "</td><td>" +
                    h(nm.genes[r.ra]) + "</td><td>" + h(nm.genes[r.rb]) + "</td>" + num_cell(r.d1, fixed(r.d1, 4)) +
                    num_cell(r.d2, fixed(r.d2, 4)) +
                    num_cell(r.dd, fixed(r.dd, 4), r.dd < 0 ? "n neg" : "n pos") + "</tr>\n";
        }
    page += "</tbody></table>\n";
    if (all.empty())
        page += "<p>No counted reversal under these rules.</p>\n";

    // Portraits of the strongest gene pairs, each pair once.
    std::stable_sort(all.begin(), all.end(), [](const auto &x, const auto &y) { return std::fabs(x.dd) > std::fabs(y.dd); });
    // Keyed by the two gene rows alone, because one gene pair may reverse in several group pairs.
    // If the strongest entries are (a, b) at 90, (a, b) at 80 and (c, d) at 70, the second is
    // skipped and two portraits result.
    std::set<std::pair<uint32_t, uint32_t>> shown;
    std::string portraits;
    for (const auto &r : all) {
        // With too many groups the loop stops at the first entry, which leaves portraits empty and
        // leads to the note further down.
        if ((long long)shown.size() >= o.portraits || G > bounds.groups)
            break;
        if (!shown.insert({r.ra, r.rb}).second)
            continue;
        // The insertion has already happened, so the size counts from 1 and the ids run portrait1,
        // portrait2 and so on without gaps. The matrix of a pair is computed only for those
        // actually drawn.
        portraits += svg_figure(portrait_figure(format_t::svg, portrait_of(nm, eo, r.ra, r.rb), dd_caption),
                                "portrait" + std::to_string(shown.size()));
    }
    // The heading is written only when there is something under it: figures, or the note when the
    // number of groups is what kept portraits out. With --portraits 0 the section is absent.
    if (!portraits.empty())
        page += "<h2 id=\"portraits\">Portraits of the strongest</h2>\n" + portraits;
    else if (!all.empty() && o.portraits > 0 && G > bounds.groups)
        page += "<h2 id=\"portraits\">Portraits of the strongest</h2>\n" +
                note("No portraits of " + grouped((int64_t)G) + " groups: the page draws them for up to " +
                     grouped((int64_t)bounds.groups) + " groups (--max-groups); 'rankpair-kit portrait' gives a pair's "
                     "matrix as a table.");

    // Participation over all group pairs.
    page += "<h2 id=\"participation\">Gene participation</h2>\n";
    page += "<p class=\"note\">Per gene, its reversing partners counted over every group pair.</p>\n";
    // partners and total come from the pass over all group pairs, so --group-pairs does not change
    // this section.
    page += svg_figure(participation_figure(format_t::svg, scan.partners, scan.total, "all group pairs",
                                            (size_t)o.genes, nm, dd_caption),
                       "participation");
    page += "<table id=\"genes\" class=\"sortable\"><thead><tr><th>gene</th><th class=\"n\">reversing "
            "partners</th></tr></thead><tbody>\n";
    // top_genes returns gene rows, which index both the names and the partner counts. The list
    // takes the same --genes limit as the figure above it.
    for (uint32_t r : top_genes(scan.partners, (size_t)o.genes))
        page += "<tr><td>" + h(nm.genes[r]) + "</td>" + num_cell(scan.partners[r], grouped(scan.partners[r])) +
                "</tr>\n";
    page += "</tbody></table>\n";

    // The script stands at the end of the body because it looks up the tables as soon as it runs;
    // placed in the head it would find none. It goes in unescaped, as its quotes and comparison
    // signs must reach the browser unchanged.
    page += std::string("<script>") + kScript + "</script>\n</body>\n</html>\n";
    // The inputs are passed along once more with the finished page, the same list that was
    // compared with the output path before loading.
    write_bytes(o.out, page, matrix_inputs(o.in));
}

} // namespace

void add_report(CLI::App &app)
{
    // The options outlive this function through shared ownership: parsing happens after it returns
    // and writes through the addresses registered below.
    auto o = std::make_shared<report_options_t>();
    CLI::App *c = app.add_subcommand("report", "One self-contained HTML page summarising a prep directory");
    c->footer(
        "The input, the fixed pairs per group, the strongest reversals of every group pair as a\n"
        "table that sorts by any column, portraits of the strongest gene pairs, and the genes of\n"
        "most reversing partners. Figures are inline SVG; the page fetches nothing.\n"
        "  rankpair-kit report d -o report.html");
    c->add_option("dir", o->in.dir, "Directory written by 'rankpair-kit prep'")->required();
    c->add_option("-o,--out", o->out, "The page to write (report.html)")->required();
    add_rules_options(c, o->in, true);
    // The defaults named in the help texts are written by hand, so a change in report_options_t
    // has to be repeated here and in the options that follow.
    c->add_option("--top", o->top, "The N strongest reversals of each group pair in the table (default 10)");
    c->add_option("--portraits", o->portraits, "Portraits of the N strongest gene pairs (default 3)");
    c->add_option("--genes", o->genes, "The N genes of most reversing partners (default 20)");
    c->add_option("--rows", o->rows,
                  "Rows of a table of groups or group pairs at most; past them, the first groups or the group pairs "
                  "of most reversals (default 1000)");
    c->add_option("--group-pairs", o->group_pairs,
                  "Group pairs in detail (a histogram and their strongest) at most; past them, the N of most "
                  "reversals and an overview of all (default 45)");
    c->add_option("--max-groups", o->max_groups,
                  "Figures of one bar or cell per group (fixed pairs, portraits) up to N groups (default 60)");
    add_threads_option(c, o->threads);
    // The lambda captures the pointer by value, which keeps the options alive for as long as the
    // subcommand exists. CLI11 runs it once report has been parsed, so run_report sees the final
    // values.
    c->callback([o] { run_report(*o); });
}

} // namespace rp::kit
