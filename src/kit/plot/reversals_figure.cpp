// The counted reversals of one group pair: a histogram of their
// delta-deltas over [-2, 2] and the strongest pairs by name.
#include "plot/chart.h"
#include "plot/figures.h"

#include <algorithm>
#include <cmath>

namespace rp::kit::plot {

// Draws a histogram of the delta-deltas on the left and a numbered list of the strongest pairs on
// the right. The tallest bin sets the vertical scale and the longest pair name the width of the
// list, so both are found before the canvas is made. Grid and threshold lines are drawn before the
// bars and the two axes after them, so that bars hide the grid but not the axes. Blue stands for
// the negative side and vermillion for the other, in bars and list alike.
std::string reversals_figure(format_t f, const pair_reversals_t &p, const named_matrix_t &nm, const caption_t &c,
                             float dd_threshold)
{
    const std::string &g1 = nm.group_names[p.g1], &g2 = nm.group_names[p.g2];
    const std::string title = "Reversals between " + g1 + " and " + g2 + ": " + grouped(p.count) + " counted";
    const std::vector<std::string> lines = {
        "Delta-delta = D(" + g2 + ") \u2212 D(" + g1 + "), D the mean of rank(b) \u2212 rank(a) over a group's samples",
        c.input + "; " + c.rules};

    int64_t most = 0;
    for (int64_t v : p.bins)
        most = std::max(most, v);
    // Taken from at least 1, so that a group pair without counts still has a scale to divide by.
    const double ymax = std::ceil(round_up(std::max<double>((double)most, 1)));

    // The list of the strongest: "1.  gene_a / gene_b  -1.224".
    std::vector<std::string> names;
    for (const auto &r : p.top)
        names.push_back(nm.genes[r.ra] + " / " + nm.genes[r.rb]);
    // At least 120 wide, which keeps room for the heading when the list is empty.
    const double names_w = std::max(widest(names, kLabelSize, 300), 120.0);
    const double top = 24 + 22 + 17 * 2 + 10 + 8;
    const double px = kMargin + 60, pw = 440, ph = 260;
    const double list_x = px + pw + 40, row = 17;
    // One row more than there are pairs, for the heading. The histogram's 260 + 56 = 316 sets the
    // height up to 17 pairs (306); from 18 pairs (323) the list does.
    const double list_h = row * (double)(p.top.size() + 1);
    const double width = std::max(list_x + 26 + names_w + 12 + measure("\u22121.000", kLabelSize) + kMargin,
                                  title_width(title, lines));
    const double height = top + std::max(ph + 56, list_h) + kMargin;
    canvas_t cv(f, std::ceil(width), std::ceil(height));
    draw_title(cv, title, lines);

    // Axes.
    const std::vector<double> ty = ticks(0, ymax, 4, true);
    const double ystep = ty.size() > 1 ? ty[1] - ty[0] : ymax;
    for (double v : ty) {
        const double y = top + ph * (1 - v / ymax);
        cv.line(px, y, px + pw, y, kGrid, 1);
        cv.text(px - 6, y, tick_label(v, ystep), {kTickSize, align_t::right});
    }
    cv.text(px - 48, top + ph / 2, "gene pairs", {kLabelSize, align_t::centre, false, 90});
    for (double v : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
        // Maps [-2, 2] to the width of 440: -2 falls on px, 0 on px + 220 and 1 on px + 330.
        const double x = px + pw * (v + 2) / 4;
        cv.line(x, top + ph, x, top + ph + 4, kGrey, 1);
        cv.text(x, top + ph + 14, fixed(v, 0), {kTickSize, align_t::centre});
    }
    cv.text(px + pw / 2, top + ph + 34, "delta-delta", {kLabelSize, align_t::centre});
    // Below the threshold nothing is counted.
    for (double t : {-(double)dd_threshold, (double)dd_threshold})
        if (std::fabs(t) < 2) {
            const double x = px + pw * (t + 2) / 4;
            cv.line(x, top, x, top + ph, kGrey, 1, true);
        }
    const double bw = pw / kBins;
    for (int b = 0; b < kBins; b++) {
        const int64_t v = p.bins[(size_t)b];
        // Empty bins are skipped here, as the minimum height below would give them a bar.
        if (!v)
            continue;
        // A filled bin stays visible however small: 1 pair on a scale of 1000 would be 0.26 high
        // and is drawn as 1.
        const double h = std::max(ph * (double)v / ymax, 1.0);
        cv.fill_rect(px + bw * b + 0.5, top + ph - h, bw - 1, h, okabe_ito(b < kBins / 2 ? kBlue : kVermillion));
    }
    cv.line(px, top + ph, px + pw, top + ph, kGrey, 1);
    cv.line(px, top, px, top + ph, kGrey, 1);

    // The strongest, named.
    if (!p.count || !p.top.empty())
        cv.text(list_x, top + 2, !p.count ? "No counted reversal"
                                          : "The " + std::to_string(p.top.size()) + " strongest (gene a / gene b)",
                {kLabelSize, align_t::left, true});
    for (size_t i = 0; i < p.top.size(); i++) {
        // Row 0 is the heading's, so the first pair stands 17 below it.
        const double y = top + 2 + row * (double)(i + 1);
        const auto &r = p.top[i];
        cv.text(list_x + 20, y, std::to_string(i + 1) + ".", {kTickSize, align_t::right, false, 0, kGrey});
        cv.text(list_x + 26, y, fit(names[i], kLabelSize, 300), {kLabelSize});
        // Right-aligned at the margin, so that the decimals line up; the width reserved room for
        // this column.
        cv.text(width - kMargin, y, fixed(r.dd, 3),
                {kLabelSize, align_t::right, false, 0, okabe_ito(r.dd < 0 ? kBlue : kVermillion)});
    }
    return cv.finish();
}

} // namespace rp::kit::plot
