// plot: every kind in every format from a small prep directory; what the
// pictures say against what the analyses say; the heatmap's colours read
// back from the PNG; the colour scales; the errors.
#include "plot_fixture.h"

#include "matrix_input.h"
#include "plot/chart.h"
#include "plot/figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

using namespace kit_test;

namespace {

namespace pl = rp::kit::plot;

// The text of every <text> element of an SVG, in order, as written (escaped).
std::vector<std::string> svg_texts(const std::string &svg)
{
    std::vector<std::string> out;
    for (size_t i = 0; (i = svg.find("<text ", i)) != std::string::npos;) {
        const size_t b = svg.find('>', i) + 1, e = svg.find("</text>", b);
        out.push_back(svg.substr(b, e - b));
        i = e;
    }
    return out;
}

bool has_text(const std::vector<std::string> &texts, const std::string &escaped)
{
    return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t.find(escaped) != std::string::npos; });
}

// "%.3f" with a real minus sign, as the pictures print numbers.
std::string shown(double v, int decimals = 3)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    return s[0] == '-' ? "\u2212" + s.substr(1) : s;
}

TEST(KitPlot, EveryKindInEveryFormatNamesItsGroupsAndGenes)
{
    plot_fixture_t f;
    struct case_t {
        std::vector<std::string> args;
        std::vector<std::string> names; // must be text of the SVG
    };
    const std::vector<std::string> &G = kPlotGroups;
    const std::vector<case_t> cases = {
        {{"portrait", "X", "Y"}, {G[0], G[1], G[2], "X", "Y", "1.667", "\u22121.667", "prep directory 'd'"}},
        {{"portrait", "A<&>B", "G4"}, {G[0], G[1], G[2], "A<&>B", "G4"}},
        {{"fp"}, {G[0] + " (3)", G[1] + " (3)", G[2] + " (3)", "|mean difference| > 0"}},
        {{"md", "--rd-threshold", "0.1"}, {G[0] + " (3)", G[1] + " (3)", G[2] + " (3)", "|mean difference| > 0.1"}},
        {{"overview", "--dd-threshold", "0"}, {G[0], G[1], G[2], "Counted reversals of every group pair", "3 groups, 3 group pairs"}},
        {{"reversals", "--groups", "beta<1>,alpha", "--dd-threshold", "0"},
         {"Reversals between alpha and beta<1>", "X / Y", "1.667", "|delta-delta| > 0"}},
        {{"participation", "--groups", "gamma & co,beta<1>", "--dd-threshold", "0", "-s"},
         {"beta<1> and gamma & co", "strong test", "X", "Y", "A<&>B", "G4"}},
    };
    for (const auto &c : cases)
        for (const char *ext : {"png", "svg", "pdf"}) {
            const std::string out = "out." + std::string(ext);
            std::vector<std::string> args = {"plot"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), {"-d", "d", "-o", out});
            SCOPED_TRACE(c.args[0] + " " + out);
            result_t r = f.s.run(kit_bin(), args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            const std::string bytes = f.s.read(out);
            ASSERT_GT(bytes.size(), 500u);
            if (ext[0] == 'p' && ext[1] == 'n') {
                EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
            } else if (ext[0] == 'p') {
                EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
                EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
            } else {
                std::string why;
                EXPECT_TRUE(well_formed(bytes, why)) << why;
                EXPECT_NE(bytes.find("<svg"), std::string::npos);
                const auto texts = svg_texts(bytes);
                for (const auto &n : c.names)
                    EXPECT_TRUE(has_text(texts, xml(n))) << "no text '" << xml(n) << "'";
                EXPECT_EQ(bytes.find("A<&>B"), std::string::npos) << "a name is not escaped";
            }
        }
}

// What the reversals, participation and fp pictures list is what the
// analyses and 'reversals' print, on the bundled example.
TEST(KitPlot, ListsAndNumbersAreTheAnalyses)
{
    scratch_t s;
    const std::string ex = std::string(KIT_SOURCE_DIR) + "/examples/table/";
    ASSERT_EQ(s.run(kit_bin(), {"prep", ex + "expression.tsv", "-s", ex + "samples.tsv", "--group-column", "cell_type",
                                "-o", "d"})
                  .status,
              0);

    // reversals: the title's count and the list, strongest first.
    result_t all = s.run(kit_bin(), {"reversals", "-d", "d", "--groups", "T_cell,B_cell", "--dd-threshold", "0.5"});
    result_t top = s.run(kit_bin(),
                         {"reversals", "-d", "d", "--groups", "T_cell,B_cell", "--dd-threshold", "0.5", "--top", "12"});
    ASSERT_EQ(top.status, 0) << top.err;
    ASSERT_EQ(s.run(kit_bin(), {"plot", "reversals", "-d", "d", "--groups", "B_cell,T_cell", "--dd-threshold", "0.5",
                                "--top", "12", "-o", "r.svg"})
                  .status,
              0);
    auto texts = svg_texts(s.read("r.svg"));
    const size_t count = tsv(all.out).size() - 1;
    EXPECT_GT(count, 100u);
    EXPECT_TRUE(has_text(texts, ": " + pl::grouped((int64_t)count) + " counted")) << count;
    auto rows = tsv(top.out);
    ASSERT_EQ(rows.size(), 13u);
    auto at = std::find(texts.begin(), texts.end(), "1.");
    ASSERT_NE(at, texts.end());
    for (size_t i = 1; i < rows.size(); i++, at += 3) {
        ASSERT_LT(at + 2, texts.end());
        EXPECT_EQ(at[0], std::to_string(i) + ".");
        EXPECT_EQ(at[1], rows[i][0] + " / " + rows[i][1]);
        EXPECT_EQ(at[2], shown(std::strtof(rows[i][6].c_str(), nullptr)));
    }

    // participation: the partners "mdd" counts, most first, the earlier
    // gene among equals.
    ASSERT_EQ(s.run(analysis_bin("rankpair_rt"), {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin", "-a", "mdd", "-T", "0.5"},
                    "", "mdd.out")
                  .status,
              0);
    result_t mdd = s.run(kit_bin(), {"names", "-d", "d", "mdd.out"});
    ASSERT_EQ(mdd.status, 0) << mdd.err;
    std::vector<std::pair<std::string, long>> want;
    for (const auto &f : tsv(mdd.out))
        if (f[1] == "T_cell" && f[2] == "B_cell" && std::stol(f[3]) > 0)
            want.push_back({f[0], std::stol(f[3])});
    std::stable_sort(want.begin(), want.end(), [](const auto &x, const auto &y) { return x.second > y.second; });
    want.resize(15);
    ASSERT_EQ(s.run(kit_bin(), {"plot", "participation", "-d", "d", "--groups", "T_cell,B_cell", "--dd-threshold",
                                "0.5", "--top", "15", "-o", "p.svg"})
                  .status,
              0);
    texts = svg_texts(s.read("p.svg"));
    at = std::find(texts.begin(), texts.end(), want[0].first);
    ASSERT_NE(at, texts.end());
    for (const auto &[gene, n] : want) {
        ASSERT_LT(at + 1, texts.end());
        EXPECT_EQ(at[0], gene);
        EXPECT_EQ(at[1], pl::grouped(n)) << gene;
        at += 2;
    }
    EXPECT_EQ(at, texts.end()) << "more bars than asked for";

    // fp: each group's count of fixed pairs.
    ASSERT_EQ(s.run(analysis_bin("rankpair"), {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin", "-a", "fp"}, "", "fp.out")
                  .status,
              0);
    result_t fp = s.run(kit_bin(), {"names", "-d", "d", "fp.out"});
    ASSERT_EQ(s.run(kit_bin(), {"plot", "fp", "-d", "d", "-o", "fp.svg"}).status, 0);
    texts = svg_texts(s.read("fp.svg"));
    auto fp_rows = tsv(fp.out);
    ASSERT_EQ(fp_rows.size(), 4u);
    for (size_t i = 1; i < fp_rows.size(); i++) {
        auto name = std::find(texts.begin(), texts.end(), fp_rows[i][0] + " (" + fp_rows[i][1] + ")");
        ASSERT_NE(name, texts.end()) << fp_rows[i][0];
        ASSERT_LT(name + 1, texts.end());
        const std::string n = pl::grouped(std::stoll(fp_rows[i][2]));
        EXPECT_EQ(name[1].substr(name[1].size() - n.size()), n);
    }
}

uint32_t pixel(cairo_surface_t *s, double x, double y)
{
    const unsigned char *d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    return *reinterpret_cast<const uint32_t *>(d + (int)y * stride + (int)x * 4) & 0xffffff;
}

uint32_t packed(pl::rgb_t c)
{
    auto byte = [](double v) { return (uint32_t)std::lround(v * 255); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// The portrait's heatmap, read back from its PNG: the zero cells in the
// scale's neutral colour, the reversing cells in the scale's colour of
// their value (+5/3 red, -5/3 blue, on a scale to 2).
TEST(KitPlot, PortraitHeatmapColoursReadBackFromThePng)
{
    plot_fixture_t f;
    rp::kit::matrix_args_t a;
    a.dir = f.s.path("d").string();
    rp::kit::named_matrix_t nm;
    rp::kit::load_named_matrix(a, nm);
    const rp::engine::options_t eo{rp::kit::rules_of(a)};
    const pl::portrait_t p = pl::portrait_of(nm, eo, rp::kit::gene_row(nm, "X"), rp::kit::gene_row(nm, "Y"));
    // The engine's single-precision values, not their three printed decimals.
    const std::vector<double> want{0, 5.0 / 3, 0, 0, 0, -5.0 / 3, 0, 0, 0};
    ASSERT_EQ(p.dd.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_NEAR(p.dd[i], want[i], 1e-6) << "cell " << i;
        EXPECT_EQ(p.dd[i], (double)(float)p.dd[i]) << "cell " << i;
    }
    pl::heat_box_t box;
    f.s.write("p.png", pl::portrait_figure(pl::format_t::png, p, pl::caption_of(a, true), &box));
    cairo_surface_t *png = cairo_image_surface_create_from_png(f.s.path("p.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    ASSERT_GT(box.cell, 10);
    const uint32_t neutral = packed(pl::kNeutral);
    EXPECT_EQ(neutral, 0xf7f7f7u);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const double v = p.dd[(size_t)(i * 3 + j)];
            // The middle of a zero cell (it holds no text); a corner of the others.
            const double inset = v == 0 ? box.cell / 2 : 4;
            const uint32_t got = pixel(png, box.x + box.cell * j + inset, box.y + box.cell * i + inset);
            const uint32_t want = v == 0 ? neutral : packed(pl::diverging(v / 2));
            for (int shift : {16, 8, 0})
                EXPECT_NEAR((int)(got >> shift & 255), (int)(want >> shift & 255), 1) << "cell " << i << "," << j;
        }
    const uint32_t up = pixel(png, box.x + box.cell + 4, box.y + 4), down = pixel(png, box.x + 2 * box.cell + 4, box.y + box.cell + 4);
    EXPECT_GT(up >> 16 & 255, up & 255) << "+5/3 is on the red side";
    EXPECT_GT(down & 255, down >> 16 & 255) << "-5/3 is on the blue side";
    cairo_surface_destroy(png);
}

// The overview's blocks, read back from its PNG: 5 groups in cells of 3
// show the most counted reversals of their group pairs, each in the
// scale's colour of it (a cell of 28 px: far more pixels than the colour
// bar's strips of the same colour).
TEST(KitPlot, OverviewBlocksShowTheMostOfTheirGroupPairs)
{
    // Group pairs (0,1) (0,2) (0,3) (0,4) (1,2) (1,3) (1,4) (2,3) (2,4) (3,4).
    const std::vector<int64_t> count = {5, 2, 9, 4, 1, 6, 7, 0, 3, 10};
    const std::vector<std::string> groups = {"a", "b", "c", "d", "e"};
    rp::kit::matrix_args_t a;
    a.dir = "d";
    scratch_t s;
    s.write("o.png", pl::overview_figure(pl::format_t::png, count, groups, pl::caption_of(a, true), {2, 50}));
    cairo_surface_t *png = cairo_image_surface_create_from_png(s.path("o.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    std::map<uint32_t, size_t> pixels;
    for (int y = 0; y < cairo_image_surface_get_height(png); y++)
        for (int x = 0; x < cairo_image_surface_get_width(png); x++)
            pixels[pixel(png, x, y)]++;
    cairo_surface_destroy(png);
    auto near = [&](pl::rgb_t want) {
        size_t n = 0;
        const uint32_t w = packed(want);
        for (const auto &[c, k] : pixels)
            if (std::abs((int)(c >> 16 & 255) - (int)(w >> 16 & 255)) <= 1 &&
                std::abs((int)(c >> 8 & 255) - (int)(w >> 8 & 255)) <= 1 && std::abs((int)(c & 255) - (int)(w & 255)) <= 1)
                n += k;
        return n;
    };
    // Blocks {a, b, c} and {d, e}: the most of (0,1) (0,2) (1,2) is 5; of the
    // six across, 9 (the first of them); of (3,4), 10; on a scale to 10.
    for (const double v : {5.0, 9.0, 10.0})
        EXPECT_GT(near(pl::sequential(v / 10)), 700u) << v;
    for (const double v : {1.0, 3.0, 7.0, 8.0})
        EXPECT_LT(near(pl::sequential(v / 10)), 200u) << v << ": a block's last, or its sum";
}

// The diverging scale gets darker from its neutral centre towards both
// ends, so that it reads in grey; the sequential one lightens throughout;
// the bar colours differ in lightness from each other and from white.
TEST(KitPlot, ScalesReadInGrey)
{
    EXPECT_EQ(packed(pl::diverging(0)), packed(pl::kNeutral));
    double last_neg = pl::luminance(pl::kNeutral), last_pos = last_neg;
    for (int i = 1; i <= 100; i++) {
        const double t = i / 100.0, neg = pl::luminance(pl::diverging(-t)), pos = pl::luminance(pl::diverging(t));
        EXPECT_LT(neg, last_neg) << -t;
        EXPECT_LT(pos, last_pos) << t;
        last_neg = neg;
        last_pos = pos;
    }
    EXPECT_LT(last_neg, 0.05);
    EXPECT_LT(last_pos, 0.05);
    // Clamped beyond the ends.
    EXPECT_EQ(packed(pl::diverging(-3)), packed(pl::diverging(-1)));
    double last = -1;
    for (int i = 0; i <= 100; i++) {
        const double l = pl::luminance(pl::sequential(i / 100.0));
        EXPECT_GT(l, last) << i;
        last = l;
    }
    for (auto c : {pl::kBlue, pl::kOrange, pl::kGreen, pl::kVermillion})
        EXPECT_LT(pl::luminance(pl::okabe_ito(c)), 0.5);
    EXPECT_GT(std::fabs(pl::luminance(pl::okabe_ito(pl::kBlue)) - pl::luminance(pl::okabe_ito(pl::kOrange))), 0.2);
}

TEST(KitPlot, RoundTicksAndNumbers)
{
    EXPECT_EQ(pl::ticks(0, 1, 4), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(pl::ticks(0, 400, 4), (std::vector<double>{0, 100, 200, 300, 400}));
    EXPECT_EQ(pl::ticks(0, 10, 4, true), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(pl::ticks(0, 3, 4, true), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(pl::ticks(0, 100, 5, true), (std::vector<double>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(pl::tick_label(15000, 5000), "15,000");
    EXPECT_EQ(pl::tick_label(0.25, 0.25), "0.25");
    EXPECT_EQ(pl::tick_label(-1, 0.5), "\u22121.0");
    EXPECT_EQ(pl::round_up(1.667), 2);
    EXPECT_EQ(pl::round_up(301), 500);
    EXPECT_EQ(pl::round_up(0.0012), 0.002);
    EXPECT_EQ(pl::fixed(-0.0004, 3), "0.000");
    EXPECT_EQ(pl::fixed(-1.5, 1), "\u22121.5");
    EXPECT_EQ(pl::grouped(248254903), "248,254,903");
    EXPECT_EQ(pl::grouped(999), "999");
    EXPECT_EQ(pl::fit("abcdefghijklmnopqrstuvwxyz", 11, 60).substr(0, 3), "abc");
    EXPECT_LE(pl::measure(pl::fit("abcdefghijklmnopqrstuvwxyz", 11, 60), 11), 60);
    EXPECT_EQ(pl::fit("short", 11, 600), "short");
    // A 64 KB id of two-byte characters: the longest prefix of whole
    // characters that fits with the dots, one more character would not.
    std::string id;
    for (int i = 0; i < 32768; i++)
        id += i % 3 ? "\u00e9" : "\u00df";
    const std::string cut = pl::fit(id, 11, 120), dots = "\u2026";
    ASSERT_GT(cut.size(), dots.size());
    const std::string kept = cut.substr(0, cut.size() - dots.size());
    EXPECT_EQ(id.compare(0, kept.size(), kept), 0);
    EXPECT_EQ(kept.size() % 2, 0u) << "whole characters";
    EXPECT_LE(pl::measure(cut, 11), 120);
    EXPECT_GT(pl::measure(id.substr(0, kept.size() + 2) + dots, 11), 120);
}

// Pictures of hundreds of groups: drawn within what a PNG holds where the
// kind's --max-groups allows, else refused with the limit named and no
// file left; each drawn PNG's size as its layout gives it.
TEST(KitPlot, HundredsOfGroupsDrawWithinBoundsOrSayWhy)
{
    scratch_t s;
    prep_many_groups(s, 300, 8);
    struct case_t {
        std::vector<std::string> args;
        std::string out;
        std::string refusal; // empty: drawn
    };
    const std::vector<case_t> cases = {
        {{"fp"}, "fp.png", ""},
        {{"md"}, "md.png", ""},
        {{"md"}, "md.svg", ""},
        {{"fp", "--max-groups", "299"}, "fp.pdf", "plot fp of 300 groups: it draws at most 299 groups (--max-groups)"},
        {{"portrait", "g1", "g2"}, "p.png", "plot portrait of 300 groups: it draws at most 100 groups (--max-groups)"},
        {{"portrait", "g1", "g2", "--max-groups", "300"}, "p.png", ""},
        {{"portrait", "g1", "g2", "--max-groups", "300"}, "p.svg", ""},
        {{"overview"}, "o.png", ""},
        {{"overview"}, "o.svg", ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"plot"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-d", "d", "-o", c.out, "-t", "4"});
        SCOPED_TRACE(c.args[0] + " " + c.out);
        fs::remove(s.path(c.out));
        result_t r = s.run(kit_bin(), args);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("choose fewer groups (prep --groups), or raise --max-groups"), std::string::npos);
            EXPECT_FALSE(fs::exists(s.path(c.out)));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.out.substr(c.out.size() - 3) == "svg") {
            std::string why;
            EXPECT_TRUE(well_formed(s.read(c.out), why)) << why;
            const auto texts = svg_texts(s.read(c.out));
            if (c.args[0] == "overview") {
                EXPECT_TRUE(has_text(texts, "a cell: 3 consecutive groups")) << "300 groups in 100 cells";
                EXPECT_LE(texts.size(), 2u * 50 + 12) << "50 names an axis";
            } else {
                EXPECT_TRUE(has_text(texts, "group_300")) << "the last group is named";
            }
            continue;
        }
        cairo_surface_t *png = cairo_image_surface_create_from_png(s.path(c.out).c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        const long w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
        cairo_surface_destroy(png);
        EXPECT_LE(std::max(w, h), 32767);
        EXPECT_LE(w * h, 64000000L);
        if (c.args[0] == "fp") {
            EXPECT_GT(h, 300 * 24) << "a bar of 24 px per group";
        } else if (c.args[0] == "md") {
            EXPECT_GT(h, 75 * 130) << "75 rows of four panels";
        } else if (c.args[0] == "portrait") {
            EXPECT_GT(w, 300 * 14) << "a cell of 14 px per group";
        } else {
            EXPECT_LT(std::max(w, h), 1200) << "100 cells of 6 px an axis, whatever the groups";
        }
    }
}

// The portrait's ranks at many groups: the group names under them a line
// apart at least and within the panel's 600 px (the gaps between groups
// once took more than the panel past 61 groups, giving the samples a
// negative width, and the names ran over each other).
TEST(KitPlot, PortraitRanksOfManyGroupsStayInTheirPanel)
{
    pl::portrait_t p;
    p.gene_a = "a";
    p.gene_b = "b";
    const size_t G = 100;
    for (size_t g = 0; g < G; g++) {
        p.groups.push_back("group_" + std::to_string(g + 1));
        p.sizes.push_back(2);
    }
    p.dd.assign(G * G, 0);
    for (size_t c = 0; c < 2 * G; c++) {
        p.rank_a.push_back(0.25f);
        p.rank_b.push_back(0.75f);
    }
    rp::kit::matrix_args_t a;
    a.dir = "d";
    const std::string svg = pl::portrait_figure(pl::format_t::svg, p, pl::caption_of(a, true));
    std::vector<double> xs;
    for (size_t i = 0; (i = svg.find("<text transform=\"translate(", i)) != std::string::npos; i++) {
        const double x = std::strtod(svg.c_str() + i + 27, nullptr);
        const size_t end = svg.find("</text>", i), open = svg.find('>', i) + 1;
        const std::string t = svg.substr(open, end - open);
        if (t.rfind("group_", 0) == 0 && svg.substr(i, open - i).find("rotate(-90.0)") != std::string::npos)
            xs.push_back(x);
    }
    // Two rotated rows of names: under the heatmap (every group) and under
    // the ranks (a line apart at least); the second starts right of the first.
    ASSERT_GT(xs.size(), G);
    std::vector<double> ranks(xs.begin() + (ptrdiff_t)G, xs.end());
    ASSERT_GE(ranks.size(), 2u);
    for (size_t i = 1; i < ranks.size(); i++)
        EXPECT_GE(ranks[i] - ranks[i - 1], 12.9) << "names " << i - 1 << " and " << i;
    EXPECT_GT(ranks.front(), xs[G - 1]) << "the ranks' panel right of the heatmap";
    EXPECT_LE(ranks.back() - ranks.front(), 600);
}

TEST(KitPlot, BadRequestsAreClearErrors)
{
    plot_fixture_t f;
    struct case_t {
        std::vector<std::string> args;
        std::string message;
        std::string absent; // a file that must not be left behind
    };
    const std::vector<case_t> cases = {
        {{"plot", "portrait", "X", "NOPE", "-d", "d", "-o", "p.png"}, "gene 'NOPE' is not in 'd/genes.txt'", "p.png"},
        {{"plot", "portrait", "Y", "Y", "-d", "d", "-o", "p.png"}, "give two different genes ('Y' twice)", "p.png"},
        {{"plot", "reversals", "--groups", "alpha,delta", "-d", "d", "-o", "r.png"},
         "--groups: there is no group 'delta'; the groups are alpha, beta<1>, gamma & co", "r.png"},
        {{"plot", "participation", "--groups", "alpha", "-d", "d", "-o", "r.png"}, "--groups: name two groups", "r.png"},
        {{"plot", "reversals", "--groups", "alpha,alpha", "-d", "d", "-o", "r.png"},
         "--groups: name two different groups ('alpha' twice)", "r.png"},
        {{"plot", "participation", "-d", "d", "-o", "r.png"}, "--groups is required", "r.png"},
        {{"plot", "fp", "-d", "d", "-o", "no/such/dir/fp.png"}, "cannot create 'no/such/dir/fp.png'", ""},
        {{"plot", "fp", "-d", "d", "-o", "fp.jpg"}, "'fp.jpg': the output's extension picks the format: name it .png, .svg or .pdf", "fp.jpg"},
        {{"plot", "md", "-d", "d", "-o", "md"}, "name it .png, .svg or .pdf", "md"},
        {{"plot", "md", "-d", "nowhere", "-o", "md.png"}, "'nowhere' is not a directory", "md.png"},
        {{"plot", "reversals", "--groups", "alpha,beta<1>", "--top", "-2", "-d", "d", "-o", "r.svg"},
         "--top takes a positive count", "r.svg"},
        {{"plot", "portrait", "X", "Y", "-s", "-w", "-d", "d", "-o", "p.png"}, "excludes", "p.png"},
        {{"plot", "fp", "-o", "fp.png"}, "--dir is required", "fp.png"},
        {{"plot", "fp", "--dd-threshold", "1", "-d", "d", "-o", "fp.png"}, "--dd-threshold", "fp.png"},
        {{"plot", "-d", "d"}, "", ""},
        {{"report", "d", "-o", "no/such/dir/r.html"}, "cannot create 'no/such/dir/r.html'", ""},
        {{"report", "nowhere", "-o", "r.html"}, "'nowhere' is not a directory", "r.html"},
    };
    for (const auto &c : cases) {
        result_t r = f.s.run(kit_bin(), c.args);
        SCOPED_TRACE(c.args[1] + " " + c.message);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "got: " << r.err;
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(f.s.path(c.absent))) << c.absent << " was written";
        }
    }
}

} // namespace
