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

struct report_options_t {
    matrix_args_t in;
    std::string out;
    long long top = 10, portraits = 3, genes = 20;
    int threads = 0;
};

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

std::string h(const std::string &s) { return escape_xml(s); }

std::string num_cell(double v, const std::string &text, const char *cls = "n")
{
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", v);
    return std::string("<td class=\"") + cls + "\" data-v=\"" + b + "\">" + h(text) + "</td>";
}

std::string svg_figure(const std::string &svg, const std::string &id)
{
    return "<figure>" + inline_svg(svg, id + "-") + "</figure>\n";
}

void run_report(const report_options_t &o)
{
    if (o.top < 0 || o.portraits < 0 || o.genes < 0)
        throw input_error("--top, --portraits and --genes take positive counts");
    use_threads(o.threads);
    refuse_same_file(o.out, matrix_inputs(o.in)); // before the work, not after it
    named_matrix_t nm;
    load_named_matrix(o.in, nm);
    const engine::options_t eo{rules_of(o.in)};
    const caption_t dd_caption = caption_of(o.in, true), fp_caption = caption_of(o.in, false);
    const size_t G = nm.m.groups;

    const groups_summary_t fp = fixed_pairs_of(nm, eo);
    const reversal_scan_t scan = scan_reversals(nm, eo, {}, (size_t)o.top, true);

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
    page += "<table id=\"groups\"><thead><tr><th>group</th><th class=\"n\">samples</th></tr></thead><tbody>\n";
    for (size_t g = 0; g < G; g++)
        page += "<tr><td>" + h(nm.group_names[g]) + "</td><td class=\"n\">" + std::to_string(nm.m.group_size[g]) +
                "</td></tr>\n";
    page += "</tbody></table>\n";

    // Fixed pairs.
    page += "<h2 id=\"fixed\">Fixed pairs per group</h2>\n";
    page += svg_figure(fixed_pairs_figure(format_t::svg, fp, fp_caption), "fp");
    page += "<table id=\"fixed-pairs\"><thead><tr><th>group</th><th class=\"n\">samples</th><th class=\"n\">fixed "
            "pairs</th><th class=\"n\">share</th></tr></thead><tbody>\n";
    for (size_t g = 0; g < G; g++)
        page += "<tr><td>" + h(fp.groups[g]) + "</td><td class=\"n\">" + std::to_string(fp.sizes[g]) +
                "</td><td class=\"n\">" + grouped(fp.fixed[g]) + "</td><td class=\"n\">" +
                percent(fp.pairs ? (double)fp.fixed[g] / (double)fp.pairs : 0) + "</td></tr>\n";
    page += "</tbody></table>\n";

    // Reversals: the count per group pair, then the strongest of each.
    page += "<h2 id=\"reversals\">Strongest reversals per group pair</h2>\n";
    page += "<p class=\"note\">A gene pair (a, b) reverses between two groups when it is in consistent order in both "
            "and the orders are opposite; delta-delta = D2 \u2212 D1, D the mean of rank(b) \u2212 rank(a) over a "
            "group. Up to " +
            std::to_string(o.top) + " per group pair; click a column to sort.</p>\n";
    // With the strict reversals' q: what a strict reversal between the two
    // groups is worth among all gene pairs.
    const std::vector<strict_summary_t> strict = strict_summary(nm);
    page += "<table id=\"pair-counts\"><thead><tr><th>group 1</th><th>group 2</th><th class=\"n\">counted "
            "reversals</th><th class=\"n\">strict reversals</th><th class=\"n\">strict q</th></tr></thead><tbody>\n";
    for (const auto &p : scan.pairs) {
        const strict_summary_t &st = strict[pair_index(p.g1, p.g2, G)];
        char q[32];
        std::snprintf(q, sizeof q, "%.3g", st.q);
        page += "<tr><td>" + h(nm.group_names[p.g1]) + "</td><td>" + h(nm.group_names[p.g2]) +
                "</td><td class=\"n\">" + grouped(p.count) + "</td><td class=\"n\">" + grouped(st.reversals) +
                "</td>" + num_cell(st.q, q) + "</tr>\n";
    }
    page += "</tbody></table>\n";
    page += "<p class=\"note\">Strict reversals: consistent in every sample of both groups, at delta-delta "
            "threshold 0. Their two-sided Fisher p depends only on the group sizes, p = (1 + [n1 = n2]) / "
            "C(n1 + n2, n1); strict q = min(1, p m / R) over the m gene pairs (Benjamini\u2013Hochberg), the "
            "expected share of false discoveries among them. Small groups cannot reach 0.05: 4 against 4 "
            "samples give p = 0.029.</p>\n";
    for (const auto &p : scan.pairs)
        if (p.count)
            page += svg_figure(reversals_figure(format_t::svg, p, nm, dd_caption, o.in.dd_threshold),
                               "reversals" + std::to_string(pair_index(p.g1, p.g2, G)));
    page += "<table id=\"top-reversals\" class=\"sortable\"><thead><tr><th>group 1</th><th>group 2</th>"
            "<th>gene a</th><th>gene b</th><th class=\"n\">mean diff 1</th><th class=\"n\">mean diff 2</th>"
            "<th class=\"n\">delta-delta</th></tr></thead><tbody>\n";
    std::vector<engine::reversal_t> all;
    for (const auto &p : scan.pairs)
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
    std::set<std::pair<uint32_t, uint32_t>> shown;
    std::string portraits;
    for (const auto &r : all) {
        if ((long long)shown.size() >= o.portraits)
            break;
        if (!shown.insert({r.ra, r.rb}).second)
            continue;
        portraits += svg_figure(portrait_figure(format_t::svg, portrait_of(nm, eo, r.ra, r.rb), dd_caption),
                                "portrait" + std::to_string(shown.size()));
    }
    if (!portraits.empty())
        page += "<h2 id=\"portraits\">Portraits of the strongest</h2>\n" + portraits;

    // Participation over all group pairs.
    page += "<h2 id=\"participation\">Gene participation</h2>\n";
    page += "<p class=\"note\">Per gene, its reversing partners counted over every group pair.</p>\n";
    page += svg_figure(participation_figure(format_t::svg, scan, "all group pairs", (size_t)o.genes, nm, dd_caption),
                       "participation");
    page += "<table id=\"genes\" class=\"sortable\"><thead><tr><th>gene</th><th class=\"n\">reversing "
            "partners</th></tr></thead><tbody>\n";
    for (uint32_t r : top_genes(scan.partners, (size_t)o.genes))
        page += "<tr><td>" + h(nm.genes[r]) + "</td>" + num_cell(scan.partners[r], grouped(scan.partners[r])) +
                "</tr>\n";
    page += "</tbody></table>\n";

    page += std::string("<script>") + kScript + "</script>\n</body>\n</html>\n";
    write_bytes(o.out, page, matrix_inputs(o.in));
}

} // namespace

void add_report(CLI::App &app)
{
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
    c->add_option("--top", o->top, "The N strongest reversals of each group pair in the table (default 10)");
    c->add_option("--portraits", o->portraits, "Portraits of the N strongest gene pairs (default 3)");
    c->add_option("--genes", o->genes, "The N genes of most reversing partners (default 20)");
    add_threads_option(c, o->threads);
    c->callback([o] { run_report(*o); });
}

} // namespace rp::kit
