// The counted reversals of every group pair at once: a group x group
// heatmap (first group the row, second the column, above the diagonal),
// for more groups than one figure per group pair can show.  Past the
// cells it draws, consecutive groups share a cell, which shows the most
// counted reversals among its group pairs; past the labels, every k-th
// cell is named.
#include "plot/chart.h"
#include "plot/figures.h"

#include <algorithm>
#include <cmath>

namespace rp::kit::plot {
namespace {

// Per block pair (i <= j, row-major over n x n), the largest count of a
// group pair g1 < g2 with g1 in block i and g2 in block j; -1 where there
// is none (a block of one group on the diagonal).
std::vector<int64_t> block_maxima(const std::vector<int64_t> &count, size_t G, size_t per, size_t n)
{
    std::vector<int64_t> m(n * n, -1);
    size_t k = 0;
    for (size_t g1 = 0; g1 < G; g1++)
        for (size_t g2 = g1 + 1; g2 < G; g2++, k++) {
            int64_t &cell = m[(g1 / per) * n + g2 / per];
            cell = std::max(cell, count[k]);
        }
    return m;
}

} // namespace

std::string overview_figure(format_t f, const std::vector<int64_t> &count, const std::vector<std::string> &groups,
                            const caption_t &c, const overview_limits_t &limits)
{
    const size_t G = groups.size();
    const size_t per = std::max<size_t>(1, (G + limits.cells - 1) / std::max<size_t>(limits.cells, 1));
    const size_t n = (G + per - 1) / per;
    const size_t label_every = std::max<size_t>(1, (n + limits.labels - 1) / std::max<size_t>(limits.labels, 1));
    const std::vector<int64_t> m = block_maxima(count, G, per, n);
    int64_t most = 0;
    for (int64_t v : m)
        most = std::max(most, v);
    const double vmax = std::ceil(round_up(std::max<double>((double)most, 1)));

    const std::string title = "Counted reversals of every group pair";
    std::vector<std::string> lines = {
        grouped((int64_t)G) + " groups, " + grouped((int64_t)count.size()) +
            " group pairs (row: first group, column: second group)",
        c.input + "; " + c.rules};
    if (per > 1)
        lines[0] += "; a cell: " + std::to_string(per) + " consecutive groups, the most of their group pairs";

    // A row name for each labelled cell: its first group.
    auto name = [&](size_t i) {
        const size_t first = i * per, last = std::min(G, first + per) - 1;
        const std::string n1 = fit(groups[first], kLabelSize, 150);
        return per == 1 || first == last ? n1 : n1 + " \u2026";
    };
    std::vector<std::string> labels;
    for (size_t i = 0; i < n; i += label_every)
        labels.push_back(name(i));
    const double names_w = widest(labels, kLabelSize, 170);
    const double cell = std::clamp(std::floor(600.0 / (double)n), 4.0, 28.0);
    const double top = 24 + 22 + 17 * 2 + 10 + 8;
    const double x0 = kMargin + names_w + 8, side = cell * (double)n;
    const double bar_x = x0 + side + 18, bar_h = std::max(side, 160.0);
    const double width =
        std::max(bar_x + 14 + 8 + std::max(measure(grouped((int64_t)vmax), kTickSize), measure("none", kTickSize)) +
                     kMargin,
                 title_width(title, lines));
    const double height = std::max(top + side + 8 + names_w + 8, top + bar_h + 40) + kMargin;
    canvas_t cv(f, std::ceil(width), std::ceil(height));
    draw_title(cv, title, lines);

    for (size_t i = 0; i < n; i++)
        for (size_t j = i; j < n; j++) {
            const int64_t v = m[i * n + j];
            if (v < 0)
                continue;
            cv.fill_rect(x0 + cell * (double)j, top + cell * (double)i, cell, cell,
                         v == 0 ? kNeutral : sequential((double)v / vmax));
        }
    cv.stroke_rect(x0, top, side, side, kGrey, 0.8);
    for (size_t i = 0, l = 0; i < n; i += label_every, l++) {
        const double mid = cell * ((double)i + 0.5);
        if (label_every > 1 || cell < 13) {
            cv.line(x0 - 4, top + mid, x0, top + mid, kGrey, 0.8);
            cv.line(x0 + mid, top + side, x0 + mid, top + side + 4, kGrey, 0.8);
        }
        cv.text(x0 - 6, top + mid, labels[l], {kLabelSize, align_t::right});
        cv.text(x0 + mid, top + side + 8, labels[l], {kLabelSize, align_t::right, false, 90});
    }

    // The colour bar: 0 at the bottom.
    const int steps = 64;
    for (int s = 0; s < steps; s++)
        cv.fill_rect(bar_x, top + bar_h * s / steps, 14, bar_h / steps + 0.5, sequential(1 - (s + 0.5) / steps));
    cv.stroke_rect(bar_x, top, 14, bar_h, kGrey, 0.8);
    const std::vector<double> tk = ticks(0, vmax, 4, true);
    const double step = tk.size() > 1 ? tk[1] - tk[0] : vmax;
    for (double v : tk) {
        const double y = top + bar_h * (1 - v / vmax);
        cv.line(bar_x + 14, y, bar_x + 18, y, kGrey, 0.8);
        cv.text(bar_x + 21, y, tick_label(v, step), {kTickSize, align_t::left});
    }
    // A group pair without a counted reversal: apart from the scale.
    cv.fill_rect(bar_x, top + bar_h + 16, 14, 14, kNeutral);
    cv.stroke_rect(bar_x, top + bar_h + 16, 14, 14, kGrey, 0.8);
    cv.text(bar_x + 21, top + bar_h + 23, "none", {kTickSize, align_t::left});
    return cv.finish();
}

} // namespace rp::kit::plot
