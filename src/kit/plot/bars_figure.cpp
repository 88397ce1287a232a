// Horizontal bars, one per name: the fixed pairs of each group, the genes
// of most reversing partners.
#include "plot/chart.h"
#include "plot/figures.h"

#include <algorithm>
#include <cmath>

namespace rp::kit::plot {

// Lays out a horizontal bar chart and returns the picture as bytes. Names and values are measured
// first, because the canvas needs its size when it is made; then title, grid, bars and axis are
// drawn, each over the last. The two figures below only turn their results into bars and captions.
// A bar's length is a fraction of the axis, while axis_max scales just the ticks, so callers must
// keep the two in step.
std::string bars_figure(format_t f, const std::string &title, const std::vector<std::string> &lines,
                        const std::vector<bar_t> &bars, const std::string &axis, double axis_max, rgb_t colour)
{
    std::vector<std::string> names;
    double value_w = 0;
    for (const auto &b : bars) {
        names.push_back(b.name);
        value_w = std::max(value_w, measure(b.value, kTickSize));
    }
    const double row = 24, bar_h = 16, area_w = 420;
    // The cap of 220 must match the one given to fit() where the names are drawn, or long names
    // would overrun this column.
    const double names_w = widest(names, kLabelSize, 220);
    // Repeats the heights draw_title() steps through, plus a gap of 6: two lines give 24 + 22 + 34
    // + 10 + 6 = 96. Its return value is not used, so a change there must be made here too.
    const double top = 24 + 22 + 17 * (double)lines.size() + 10 + 6;
    const double x0 = kMargin + names_w + 10;
    // With no bars, one empty row still gives the plot area a height.
    const double plot_h = row * (double)std::max<size_t>(bars.size(), 1);
    const double width = std::max(x0 + area_w + 8 + value_w + kMargin, title_width(title, lines));
    const double height = top + plot_h + 46 + kMargin;
    canvas_t cv(f, std::ceil(width), std::ceil(height));
    draw_title(cv, title, lines);

    const std::vector<double> tk = ticks(0, axis_max, 5, true);
    const double step = tk.size() > 1 ? tk[1] - tk[0] : axis_max;
    for (double v : tk) {
        const double x = x0 + area_w * v / axis_max;
        cv.line(x, top, x, top + plot_h, kGrid, 1);
        cv.text(x, top + plot_h + 12, tick_label(v, step), {kTickSize, align_t::centre});
    }
    cv.text(x0 + area_w / 2, top + plot_h + 32, axis, {kLabelSize, align_t::centre});
    for (size_t i = 0; i < bars.size(); i++) {
        const double y = top + row * (double)i + (row - bar_h) / 2;
        const double w = area_w * std::clamp(bars[i].length, 0.0, 1.0);
        cv.fill_rect(x0, y, w, bar_h, colour);
        cv.text(x0 - 8, y + bar_h / 2, fit(bars[i].name, kLabelSize, 220), {kLabelSize, align_t::right});
        cv.text(x0 + w + 6, y + bar_h / 2, bars[i].value, {kTickSize});
    }
    cv.line(x0, top, x0, top + plot_h, kGrey, 1);
    return cv.finish();
}

std::string fixed_pairs_figure(format_t f, const groups_summary_t &s, const caption_t &c)
{
    std::vector<bar_t> bars;
    for (size_t g = 0; g < s.groups.size(); g++) {
        const double share = s.pairs ? (double)s.fixed[g] / (double)s.pairs : 0;
        bars.push_back({s.groups[g] + " (" + std::to_string(s.sizes[g]) + ")",
                        percent(share) + "  " + grouped(s.fixed[g]), share});
    }
    return bars_figure(f, "Fixed pairs per group",
                       {"Gene pairs in consistent order in every sample of the group, of all " + grouped(s.pairs) +
                            " pairs; (n): samples",
                        c.input + "; " + c.rules},
                       bars, "share of gene pairs in consistent order (%)", 100, okabe_ito(kBlue));
}

std::string participation_figure(format_t f, const std::vector<uint32_t> &partners, int64_t count,
                                 const std::string &between, size_t top, const named_matrix_t &nm, const caption_t &c)
{
    const std::vector<uint32_t> rows = top_genes(partners, top);
    // top_genes() puts the largest first, so rows[0] sets the scale: 23 partners give an axis up
    // to 25 and a bar of 0.92, or 386.4 of the 420 units. With no rows, 1 avoids an axis of zero
    // length.
    const double most = rows.empty() ? 1 : std::ceil(round_up(partners[rows[0]]));
    std::vector<bar_t> bars;
    for (uint32_t r : rows)
        bars.push_back({nm.genes[r], grouped(partners[r]), partners[r] / most});
    return bars_figure(f, "Gene participation: " + between,
                       {"The " + std::to_string(rows.size()) + " genes with the most reversing partners, of " +
                            grouped(count) + " counted reversals",
                        c.input + "; " + c.rules},
                       bars, "reversing partners", most, okabe_ito(kGreen));
}

} // namespace rp::kit::plot
