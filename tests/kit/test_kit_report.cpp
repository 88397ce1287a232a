// report: the page's content against the analyses, its self-containment
// and escaping, and the page in a real browser (headless Chromium): what
// the DOM holds once the page has run, the table sorted by a click, and a
// screenshot that shows the figures.
#include "plot_fixture.h"

#include "plot/data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cairo.h>
#include <map>
#include <set>
#include <sstream>

using namespace kit_test;

namespace {

// The cells of the body rows of the table with this id, as written.
std::vector<std::vector<std::string>> table_rows(const std::string &html, const std::string &id)
{
    std::vector<std::vector<std::string>> rows;
    const size_t b = html.find("<table id=\"" + id + "\""), e = html.find("</table>", b);
    if (b == std::string::npos)
        return rows;
    const std::string t = html.substr(b, e - b);
    for (size_t i = t.find("<tbody>"); (i = t.find("<tr", i + 1)) != std::string::npos;) {
        const size_t end = t.find("</tr>", i);
        std::vector<std::string> cells;
        for (size_t c = i; (c = t.find("<td", c + 1)) != std::string::npos && c < end;) {
            const size_t s = t.find('>', c) + 1;
            cells.push_back(t.substr(s, t.find("</td>", s) - s));
        }
        rows.push_back(cells);
    }
    return rows;
}

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t i = 0; (i = s.find(what, i)) != std::string::npos; i += what.size())
        n++;
    return n;
}

std::string four(const std::string &printed)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", (double)std::strtof(printed.c_str(), nullptr));
    std::string s = b;
    return s[0] == '-' ? "\u2212" + s.substr(1) : s;
}

struct report_t {
    plot_fixture_t f;
    std::string html;
    report_t()
    {
        result_t r = f.s.run(kit_bin(), {"report", "d", "-o", "r.html", "--dd-threshold", "0", "--top", "4",
                                         "--portraits", "2", "--genes", "5"});
        if (r.status != 0)
            throw std::runtime_error("report failed: " + r.err);
        html = f.s.read("r.html");
    }
};

TEST(KitReport, PageHoldsTheAnalysesByEscapedName)
{
    report_t rp;
    const std::string &html = rp.html;
    std::string why;
    EXPECT_TRUE(well_formed(html, why, true)) << why;
    EXPECT_EQ(html.find("A<&>B"), std::string::npos);
    EXPECT_EQ(html.find("beta<1>"), std::string::npos);

    // Self-contained: the only URLs are the SVG namespaces.
    std::string rest = html;
    for (const std::string ns : {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"})
        for (size_t i; (i = rest.find(ns)) != std::string::npos;)
            rest.erase(i, ns.size());
    for (const char *ref : {"http:", "https:", "//", "<link", "src=", "@import", "@font-face", "url(h"})
        EXPECT_EQ(rest.find(ref), std::string::npos) << ref;

    // The input.
    auto groups = table_rows(html, "groups");
    ASSERT_EQ(groups.size(), 3u);
    for (size_t g = 0; g < 3; g++)
        EXPECT_EQ(groups[g], (std::vector<std::string>{xml(kPlotGroups[g]), "3"}));
    EXPECT_NE(html.find("6 genes \u00d7 9 samples in 3 groups; 15 gene pairs"), std::string::npos);

    // The table of reversals is 'reversals --top 4', by escaped name.
    result_t top = rp.f.s.run(kit_bin(), {"reversals", "-d", "d", "--dd-threshold", "0", "--top", "4"});
    ASSERT_EQ(top.status, 0) << top.err;
    auto want = tsv(top.out);
    auto got = table_rows(html, "top-reversals");
    ASSERT_EQ(got.size() + 1, want.size());
    std::set<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < got.size(); i++) {
        const auto &w = want[i + 1];
        EXPECT_EQ(got[i], (std::vector<std::string>{xml(w[2]), xml(w[3]), xml(w[0]), xml(w[1]), four(w[4]), four(w[5]),
                                                    four(w[6])}))
            << "row " << i;
        pairs.insert({w[0], w[1]});
    }
    // Figures: the fixed pairs, the reversals of each group pair that has
    // some, two portraits, the participation.
    std::set<std::string> reversing;
    for (size_t i = 1; i < want.size(); i++)
        reversing.insert(want[i][2] + "\t" + want[i][3]);
    EXPECT_EQ(count(html, "<svg"), 1 + reversing.size() + std::min<size_t>(2, pairs.size()) + 1);
    EXPECT_EQ(count(html, "</svg>"), count(html, "<svg"));

    // Participation: the partners "mdd" counts, summed over the group pairs.
    ASSERT_EQ(rp.f.s.run(analysis_bin("rankpair0"), {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin", "-a", "mdd"}, "",
                         "mdd.out")
                  .status,
              0);
    result_t mdd = rp.f.s.run(kit_bin(), {"names", "-d", "d", "mdd.out"});
    std::vector<std::pair<std::string, long>> total;
    for (const auto &g : kPlotGenes)
        total.push_back({g, 0});
    for (size_t i = 1; i < tsv(mdd.out).size(); i++) {
        const auto row = tsv(mdd.out)[i];
        std::find_if(total.begin(), total.end(), [&](const auto &t) { return t.first == row[0]; })->second +=
            std::stol(row[3]);
    }
    std::stable_sort(total.begin(), total.end(), [](const auto &x, const auto &y) { return x.second > y.second; });
    auto genes = table_rows(html, "genes");
    ASSERT_EQ(genes.size(), 5u);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(genes[i], (std::vector<std::string>{xml(total[i].first), std::to_string(total[i].second)}));

    // The fixed pairs are the analysis's.
    ASSERT_EQ(rp.f.s.run(analysis_bin("rankpair"), {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin", "-a", "fp"}, "",
                         "fp.out")
                  .status,
              0);
    auto fp = tsv(rp.f.s.run(kit_bin(), {"names", "-d", "d", "fp.out"}).out);
    auto fixed = table_rows(html, "fixed-pairs");
    ASSERT_EQ(fixed.size(), 3u);
    for (size_t g = 0; g < 3; g++)
        EXPECT_EQ(std::vector<std::string>(fixed[g].begin(), fixed[g].begin() + 3),
                  (std::vector<std::string>{xml(fp[g + 1][0]), fp[g + 1][1], fp[g + 1][2]}));
}

// Past --group-pairs the page details the group pairs of most counted
// reversals, most first, under an overview of all; past --rows its tables
// list the first groups and the group pairs of most reversals. What it
// shows of them is what the one-pass page shows.
TEST(KitReport, PastItsBoundsThePageShowsTheGroupPairsOfMostReversals)
{
    plot_fixture_t f;
    auto page = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = {"report", "d", "-o", "r.html", "--dd-threshold", "0", "--top", "4",
                                      "--portraits", "2", "--genes", "5"};
        a.insert(a.end(), extra.begin(), extra.end());
        result_t r = f.s.run(kit_bin(), a);
        EXPECT_EQ(r.status, 0) << r.err;
        return f.s.read("r.html");
    };
    const std::string full = page({}), cut = page({"--group-pairs", "2", "--rows", "2"});
    std::string why;
    EXPECT_TRUE(well_formed(cut, why, true)) << why;

    // Each group pair's count, from every reversal 'reversals' lists; most
    // first, the earlier group pair among equals.
    result_t all = f.s.run(kit_bin(), {"reversals", "-d", "d", "--dd-threshold", "0"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::map<std::pair<std::string, std::string>, long> n;
    const auto listed = tsv(all.out);
    for (size_t i = 1; i < listed.size(); i++)
        n[{listed[i][2], listed[i][3]}]++;
    std::vector<std::pair<std::pair<std::string, std::string>, long>> pairs;
    for (size_t g1 = 0; g1 < kPlotGroups.size(); g1++)
        for (size_t g2 = g1 + 1; g2 < kPlotGroups.size(); g2++)
            pairs.push_back({{kPlotGroups[g1], kPlotGroups[g2]}, n[{kPlotGroups[g1], kPlotGroups[g2]}]});
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &x, const auto &y) { return x.second > y.second; });
    ASSERT_GT(pairs[1].second, 0) << "the fixture has two reversing group pairs";

    const auto counts = table_rows(cut, "pair-counts"), full_counts = table_rows(full, "pair-counts");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(full_counts.size(), 3u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(std::vector<std::string>(counts[i].begin(), counts[i].begin() + 3),
                  (std::vector<std::string>{xml(pairs[i].first.first), xml(pairs[i].first.second),
                                            std::to_string(pairs[i].second)}));
        EXPECT_NE(std::find(full_counts.begin(), full_counts.end(), counts[i]), full_counts.end())
            << "the strict reversals and q of row " << i;
    }
    // The strongest of the two group pairs, in their order, as the full page has them.
    std::vector<std::vector<std::string>> want;
    std::set<std::pair<std::string, std::string>> genes;
    for (size_t i = 0; i < 2; i++)
        for (const auto &r : table_rows(full, "top-reversals"))
            if (r[0] == xml(pairs[i].first.first) && r[1] == xml(pairs[i].first.second)) {
                want.push_back(r);
                genes.insert({r[2], r[3]});
            }
    EXPECT_EQ(table_rows(cut, "top-reversals"), want);
    EXPECT_EQ(table_rows(cut, "genes"), table_rows(full, "genes")) << "partners over every group pair";
    auto groups = table_rows(full, "groups");
    groups.resize(2);
    EXPECT_EQ(table_rows(cut, "groups"), groups);
    EXPECT_EQ(table_rows(cut, "fixed-pairs").size(), 2u);
    // Figures: fixed pairs, the overview, the two group pairs, the
    // portraits, participation; the overview only where the detail is cut.
    EXPECT_EQ(count(cut, "<svg"), 1 + 1 + 2 + std::min<size_t>(2, genes.size()) + 1);
    EXPECT_NE(cut.find("Counted reversals of every group pair"), std::string::npos);
    EXPECT_EQ(full.find("Counted reversals of every group pair"), std::string::npos);
    for (const std::string note : {"the 2 of 3 group pairs of most counted reversals, most first (--group-pairs)",
                                   "The first 2 of 3 groups are listed (--rows)",
                                   "The 2 of 3 group pairs of most counted reversals are listed, most first (--rows)"})
        EXPECT_NE(cut.find(note), std::string::npos) << note;
}

// Hundreds and thousands of groups: a page of bounded size, figures and
// rows, made in bounded memory (it was 241 MB at 300 groups, and out of
// memory at 2,000).
TEST(KitReport, HundredsAndThousandsOfGroupsGiveABoundedPage)
{
    for (const size_t G : {300, 2000}) {
        SCOPED_TRACE(std::to_string(G) + " groups");
        scratch_t s;
        prep_many_groups(s, G, 12);
        result_t r = s.run(kit_bin(), {"report", "d", "-o", "r.html", "-t", "4"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string html = s.read("r.html");
        EXPECT_LT(html.size(), 3u << 20);
        std::string why;
        EXPECT_TRUE(well_formed(html, why, true)) << why;
        // The overview, the 45 group pairs of most reversals, participation:
        // no figure of a bar or cell per group.
        EXPECT_EQ(count(html, "<svg"), 1 + 45 + 1);
        const std::string g = rp::kit::plot::grouped((int64_t)G);
        EXPECT_NE(html.find("No figure of " + g + " groups"), std::string::npos);
        EXPECT_NE(html.find("No portraits of " + g + " groups"), std::string::npos);
        EXPECT_EQ(table_rows(html, "groups").size(), std::min<size_t>(G, 1000));
        EXPECT_EQ(table_rows(html, "fixed-pairs").size(), std::min<size_t>(G, 1000));
        EXPECT_EQ(table_rows(html, "pair-counts").size(), 1000u);
        EXPECT_LE(table_rows(html, "top-reversals").size(), 450u) << "10 of each group pair shown";
        EXPECT_GT(table_rows(html, "top-reversals").size(), 300u);
        // The overview: at most 100 x 100 cells (half of them drawn), 50
        // names an axis.
        const size_t b = html.find("<svg", html.find("id=\"reversals\"")), e = html.find("</svg>", b);
        const std::string overview = html.substr(b, e - b);
        ASSERT_NE(overview.find("Counted reversals of every group pair"), std::string::npos);
        EXPECT_LT(count(overview, "<path"), 100u * 101 / 2 + 200);
        EXPECT_LE(count(overview, "<text"), 2u * 50 + 12);
#ifndef RANKPAIR_SANITIZED
        EXPECT_LT(r.max_rss_kb, 400L << 10);
#endif
    }
}

// Chromium's arguments for one page, under `timeout` so that a browser
// that hangs fails the test instead of holding it.
std::vector<std::string> headless(const std::string &chromium, const std::string &profile)
{
    return {"20", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile, "--no-first-run"};
}
const std::string kTimeout = "/usr/bin/timeout";

TEST(KitReport, LooksRightInABrowser)
{
    const std::string chromium = CHROMIUM_BIN;
    if (chromium.empty() || !fs::exists(chromium))
        GTEST_SKIP() << "chromium is not installed (scripts/packages.sh browser installs it): the page is not "
                        "opened in a browser";
    report_t rp;
    const std::string page = "file://" + rp.f.s.path("r.html").string();
    const std::string profile = rp.f.s.path("profile").string();

    // The DOM once the page has run: names, rows and figures are there.
    auto args = headless(chromium, profile);
    args.insert(args.end(), {"--dump-dom", page});
    result_t dom = rp.f.s.run(kTimeout, args);
    ASSERT_EQ(dom.status, 0) << dom.err;
    for (const auto &g : kPlotGroups)
        EXPECT_NE(dom.out.find(xml(g)), std::string::npos) << g;
    EXPECT_NE(dom.out.find("A&lt;&amp;&gt;B"), std::string::npos);
    EXPECT_EQ(table_rows(dom.out, "top-reversals").size(), table_rows(rp.html, "top-reversals").size());
    EXPECT_EQ(count(dom.out, "<svg"), count(rp.html, "<svg"));
    EXPECT_GT(count(dom.out, "<text"), 50u);

    // A click on "delta-delta" sorts the rows by it, ascending.
    std::string clicked = rp.html;
    clicked.insert(clicked.rfind("</body>"),
                   "<script>document.querySelectorAll('#top-reversals th')[6].click()</script>\n");
    rp.f.s.write("clicked.html", clicked);
    args = headless(chromium, profile);
    args.insert(args.end(), {"--dump-dom", "file://" + rp.f.s.path("clicked.html").string()});
    result_t sorted = rp.f.s.run(kTimeout, args);
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    auto rows = table_rows(sorted.out, "top-reversals");
    ASSERT_GT(rows.size(), 2u);
    std::vector<double> dd;
    for (const auto &r : rows) {
        std::string v = r[6];
        if (v.rfind("\u2212", 0) == 0)
            v = "-" + v.substr(3);
        dd.push_back(std::stod(v));
    }
    EXPECT_TRUE(std::is_sorted(dd.begin(), dd.end()));
    EXPECT_LT(dd.front(), 0);
    EXPECT_GT(dd.back(), 0);

    // A screenshot of fixed size: the title's dark text at the top, and the
    // fixed pairs' bars in their blue.
    const std::string shot = rp.f.s.path("shot.png").string();
    args = headless(chromium, profile);
    args.insert(args.end(), {"--screenshot=" + shot, "--window-size=1200,2000", "--hide-scrollbars", page});
    result_t r = rp.f.s.run(kTimeout, args);
    ASSERT_EQ(r.status, 0) << r.err;
    cairo_surface_t *png = cairo_image_surface_create_from_png(shot.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 1200);
    EXPECT_EQ(cairo_image_surface_get_height(png), 2000);
    const unsigned char *d = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    std::map<uint32_t, size_t> colours;
    size_t dark_top = 0;
    for (int y = 0; y < 2000; y++)
        for (int x = 0; x < 1200; x++) {
            const uint32_t c = *reinterpret_cast<const uint32_t *>(d + y * stride + x * 4) & 0xffffff;
            colours[c]++;
            if (y < 80 && (c >> 16 & 255) < 80 && (c >> 8 & 255) < 80 && (c & 255) < 80)
                dark_top++;
        }
    cairo_surface_destroy(png);
    EXPECT_GT(colours.size(), 50u) << "the screenshot is nearly blank";
    EXPECT_GT(dark_top, 200u) << "no title at the top";
    EXPECT_GT(colours[0x0072b2], 500u) << "no bars of the fixed pairs";
}

} // namespace
