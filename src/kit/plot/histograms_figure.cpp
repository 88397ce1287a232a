// "md" per group: the five-bin histogram of the gene pairs' mean
// differences, one small panel per group on a common scale.
#include "plot/chart.h"
#include "plot/figures.h"

#include <algorithm>
#include <cmath>

namespace rp::kit::plot {
namespace {

// Draws a panel for each group, at most four in a row, with five bars for the shares of the gene
// pairs in the group's bins. The largest share over all groups is found first, since it sets the
// one scale that the grid, labels and bars of every panel use. The sizes follow from the number of
// groups before the canvas is made; then come the title, the panels and a legend below the last
// row. Bars and legend share one colour function, which gives the middle bin its own darker grey
// because diverging(0) is nearly white.
rgb_t bin_colour(int b)
{
    static const double t[] = {-0.8, -0.4, 0, 0.4, 0.8};
    return b == 2 ? rgb_t{0.6, 0.6, 0.6} : diverging(t[b]);
}

} // namespace

std::string histograms_figure(format_t f, const groups_summary_t &s, const caption_t &c, float rd_threshold)
{
    const size_t G = s.groups.size();
    const std::string t = fixed(rd_threshold, rd_threshold == std::round(rd_threshold) ? 0 : 3);
    // A threshold of 0 takes no minus sign, so that bin 0 reads "D < 0" and not a negative zero.
    const std::string minus_t = rd_threshold == 0 ? t : "\u2212" + t;
    const std::string bins[5] = {"0: D < " + minus_t + " (gene_b lower)", "1: " + minus_t + " \u2264 D < 0",
                                 "2: not in consistent order", "3: 0 < D < " + t,
                                 "4: D \u2265 " + t + " (gene_b higher)"};
    const std::string title = "Mean-difference histograms per group";
    const std::vector<std::string> lines = {
        "Per group, the gene pairs (a, b) by D, the mean of rank(b) \u2212 rank(a) over its samples; (n): samples",
        c.input + "; " + c.rules};

    double most = 0;
    for (const auto &b : s.bins)
        for (int64_t v : b)
            most = std::max(most, s.pairs ? (double)v / (double)s.pairs : 0.0);
    // A share cannot pass 1, so the rounded top of the scale is held at 100%.
    most = std::min(round_up(most), 1.0);

    const size_t per_row = std::min<size_t>(G, 4);
    const double panel_w = 170, panel_h = 130, label_w = 44, head = 22, foot = 20, gap = 26;
    const double top = 24 + 22 + 17 * 2 + 10;
    // Rounded up, so that a part-filled row counts: 5 groups make (5 + 3) / 4 = 2 rows, each 22 +
    // 130 + 20 + 26 = 198 high.
    const size_t rows = (G + per_row - 1) / per_row;
    const double legend_y = top + (double)rows * (head + panel_h + foot + gap);
    const double width = std::max(kMargin + (double)per_row * (label_w + panel_w + gap) + kMargin, title_width(title, lines));
    const double height = legend_y + 5 * 18 + kMargin;
    canvas_t cv(f, std::ceil(width), std::ceil(height));
    draw_title(cv, title, lines);

    const std::vector<double> tk = ticks(0, most, 4);
    const double step = tk.size() > 1 ? tk[1] - tk[0] : most;
    for (size_t g = 0; g < G; g++) {
        const double px = kMargin + label_w + (double)(g % per_row) * (label_w + panel_w + gap);
        const double py = top + (double)(g / per_row) * (head + panel_h + foot + gap) + head;
        cv.text(px, py - 12, fit(s.groups[g], kLabelSize, panel_w - 40) + " (" + std::to_string(s.sizes[g]) + ")",
                {kLabelSize, align_t::left, true});
        for (double v : tk) {
            const double y = py + panel_h * (1 - v / most);
            cv.line(px, y, px + panel_w, y, kGrid, 1);
            cv.text(px - 5, y, tick_label(100 * v, 100 * step) + "%", {kTickSize, align_t::right});
        }
        // Each bin takes 170 / 5 = 34 of the width, its bar the middle 26.
        const double bw = panel_w / 5;
        for (int b = 0; b < 5; b++) {
            const double share = s.pairs ? (double)s.bins[g][(size_t)b] / (double)s.pairs : 0;
            const double h = panel_h * std::min(share / most, 1.0);
            const double x = px + bw * b + 4;
            cv.fill_rect(x, py + panel_h - h, bw - 8, h, bin_colour(b));
            // A bar of no height gets no outline, which would show as a line on the axis.
            if (h > 0)
                cv.stroke_rect(x, py + panel_h - h, bw - 8, h, kGrey, 0.6);
            cv.text(x + (bw - 8) / 2, py + panel_h + 11, std::to_string(b), {kTickSize, align_t::centre});
        }
        cv.line(px, py + panel_h, px + panel_w, py + panel_h, kGrey, 1);
    }
    for (int b = 0; b < 5; b++) {
        const double y = legend_y + 18 * b;
        cv.fill_rect(kMargin, y - 6, 12, 12, bin_colour(b));
        cv.stroke_rect(kMargin, y - 6, 12, 12, kGrey, 0.6);
        cv.text(kMargin + 18, y, bins[b], {kLabelSize});
    }
    return cv.finish();
}

} // namespace rp::kit::plot
