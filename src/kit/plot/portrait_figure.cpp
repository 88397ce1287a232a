// The gene pair portrait: the group x group delta-delta matrix as a
// heatmap with its colour bar, and beside it the two genes' ranks in every
// sample, the samples grouped by group.
#include "plot/chart.h"
#include "plot/figures.h"

#include <algorithm>
#include <cmath>

namespace rp::kit::plot {

// Lays out and draws a square heatmap, its colour bar and a panel of per-sample ranks, side by
// side from the same top edge. Positions are worked out from left to right, each part starting
// where the one before it ends, and the canvas is made only once the widest and lowest parts are
// known. Drawing then goes from back to front, so later shapes cover earlier ones. The samples are
// read in one run through the rank arrays, so they must lie in group order and the group sizes
// must add up to their number.
std::string portrait_figure(format_t f, const portrait_t &p, const caption_t &c, heat_box_t *heat)
{
    const size_t G = p.groups.size(), C = p.rank_a.size();
    const std::string title = "Gene pair portrait: " + p.gene_a + " and " + p.gene_b;
    const std::vector<std::string> lines = {
        "Delta-delta of each group pair (row: first group, column: second group) and the ranks of both genes",
        c.input + ", " + std::to_string(C) + " samples; " + c.rules};

    double vmax = 0;
    for (double v : p.dd)
        vmax = std::max(vmax, std::fabs(v));
    // When every delta-delta is 0 the scale becomes 1, because the cells and the colour bar divide
    // by vmax.
    vmax = vmax > 0 ? round_up(vmax) : 1;

    // Heatmap: row names on the left, column names under it, upright when
    // they fit the cells.
    const double cell = std::clamp(std::floor(360.0 / (double)G), 14.0, 56.0);
    const double names_w = widest(p.groups, kLabelSize, 150);
    // The widest name decides for all columns: one that does not fit its cell with 4 to spare
    // turns them all by 90 degrees.
    const bool upright = names_w <= cell - 4;
    const double top = 24 + 22 + 17 * 2 + 10 + 16;
    heat_box_t hb{kMargin + names_w + 8, top, cell};
    const double heat_w = cell * (double)G;
    // Turned names run downwards, so their width becomes the height to keep free under the
    // heatmap.
    const double heat_bottom = hb.y + heat_w + 8 + (upright ? 14 : names_w) + 8;

    // Colour bar.
    const double bar_x = hb.x + heat_w + 18, bar_h = std::max(heat_w, 140.0);
    const double bar_right = bar_x + 14 + 8 + measure(fixed(-vmax, 2), kTickSize);

    // Ranks per sample.
    // The gaps between groups take at most half the panel, so that many
    // groups leave room for their samples.
    const double gap = G > 1 ? std::min(10.0, 300.0 / (double)(G - 1)) : 10;
    const double panel_x = std::max(bar_right + 64, bar_x + 14 + 56), panel_y = top;
    // Each sample asks for 12, within limits: 10 samples in 3 groups ask for 120 + 20 = 140 and
    // get 300.
    const double panel_w = std::clamp(12.0 * (double)C + gap * (double)(G - 1), 300.0, 600.0), panel_h = 280;
    // What the gaps leave is shared evenly among the samples, here (300 - 20) / 10 = 28 each. The
    // lower bound of 1 avoids a division by zero without samples.
    const double step = (panel_w - gap * (double)(G - 1)) / (double)std::max<size_t>(C, 1);
    std::vector<double> span_w(G);
    for (size_t g = 0; g < G; g++)
        span_w[g] = step * p.sizes[g];
    bool group_upright = true;
    // A name may reach into the gaps beside its span. One that is still too wide turns the names
    // of all groups.
    for (size_t g = 0; g < G; g++)
        group_upright = group_upright && measure(fit(p.groups[g], kLabelSize, 150), kLabelSize) <= span_w[g] + gap - 2;
    const double panel_bottom = panel_y + panel_h + 10 + (group_upright ? 14 : names_w) + 8 + 18;

    const double width = std::max(panel_x + panel_w + kMargin, title_width(title, lines));
    // The colour bar can be taller than the heatmap (at least 140), so its bottom end counts too;
    // it starts at the same height as the panel.
    const double height = std::max({heat_bottom, panel_y + bar_h + 10, panel_bottom}) + kMargin;
    canvas_t cv(f, std::ceil(width), std::ceil(height));
    draw_title(cv, title, lines);

    // The heatmap, its cells and their values.
    cv.text(hb.x + heat_w / 2, top - 10, "delta-delta", {kLabelSize, align_t::centre, true});
    for (size_t i = 0; i < G; i++)
        for (size_t j = 0; j < G; j++) {
            // The matrix is row-major, G values to a row; dividing by vmax brings the value to the
            // range of diverging().
            const double v = p.dd[i * G + j], t = v / vmax;
            const double x = hb.x + cell * (double)j, y = hb.y + cell * (double)i;
            cv.fill_rect(x, y, cell, cell, diverging(t));
            // As the analysis prints it, or shorter where that does not fit.
            std::string s = fixed(v, 3);
            if (measure(s, kTickSize) > cell - 4)
                s = fixed(v, 2);
            // Zero cells stay blank, and so do cells too narrow even for two decimals; there the
            // colour alone tells the value. Strong colours, past 0.55 of the scale, take white
            // text to stay readable.
            if (v != 0 && measure(s, kTickSize) <= cell - 4)
                cv.text(x + cell / 2, y + cell / 2, s,
                        {kTickSize, align_t::centre, false, 0, std::fabs(t) > 0.55 ? rgb_t{1, 1, 1} : kInk});
        }
    // G + 1 lines each way, drawn after the fills so that they part the cells; the grey frame then
    // covers the outermost ones.
    for (size_t g = 0; g <= G; g++) {
        const double o = cell * (double)g;
        cv.line(hb.x + o, hb.y, hb.x + o, hb.y + heat_w, {1, 1, 1}, 1);
        cv.line(hb.x, hb.y + o, hb.x + heat_w, hb.y + o, {1, 1, 1}, 1);
    }
    cv.stroke_rect(hb.x, hb.y, heat_w, heat_w, kGrey, 1);
    for (size_t g = 0; g < G; g++) {
        const std::string n = fit(p.groups[g], kLabelSize, 150);
        cv.text(hb.x - 6, hb.y + cell * ((double)g + 0.5), n, {kLabelSize, align_t::right});
        if (upright)
            cv.text(hb.x + cell * ((double)g + 0.5), hb.y + heat_w + 14, n, {kLabelSize, align_t::centre});
        else
            cv.text(hb.x + cell * ((double)g + 0.5), hb.y + heat_w + 8, n, {kLabelSize, align_t::right, false, 90});
    }

    // The colour bar, 0 in the middle.
    const int steps = 64;
    for (int s = 0; s < steps; s++) {
        // The colour at the middle of each slice, from 1 - 1/64 at the top to -(1 - 1/64) at the
        // bottom. The extra 0.5 of height makes neighbouring slices overlap, so no seams show.
        const double t = 1 - 2 * (s + 0.5) / steps;
        cv.fill_rect(bar_x, hb.y + bar_h * s / steps, 14, bar_h / steps + 0.5, diverging(t));
    }
    cv.stroke_rect(bar_x, hb.y, 14, bar_h, kGrey, 0.8);
    for (double v : {vmax, vmax / 2, 0.0, -vmax / 2, -vmax}) {
        // Maps vmax to the top of the bar, 0 to its middle and -vmax to its bottom.
        const double y = hb.y + bar_h * (1 - (v / vmax + 1) / 2);
        cv.line(bar_x + 14, y, bar_x + 18, y, kGrey, 0.8);
        cv.text(bar_x + 21, y, tick_label(v, vmax / 2), {kTickSize, align_t::left});
    }

    // Ranks: gene_a as orange circles, gene_b as blue squares, their group
    // means as dashed lines.
    const rgb_t ca = okabe_ito(kOrange), cb = okabe_ito(kBlue);
    // Markers shrink with the space per sample: a step of 28 gives the full 4, a step of 5.2 gives
    // 2, and below 3.9 they stay at 1.5.
    const double r = std::clamp(step / 2.6, 1.5, 4.0);
    for (double v : ticks(0, 1, 4)) {
        const double y = panel_y + panel_h * (1 - v);
        cv.line(panel_x, y, panel_x + panel_w, y, kGrid, 1);
        cv.text(panel_x - 6, y, tick_label(v, 0.25), {kTickSize, align_t::right});
    }
    cv.text(panel_x - 40, panel_y + panel_h / 2, "rank in sample / genes (1: highest value)",
            {kLabelSize, align_t::centre, false, 90});
    // Runs on across the groups and is not reset, as the rank arrays hold the samples of all
    // groups in one row.
    size_t col = 0;
    double gx = panel_x, last_named = 0;
    for (size_t g = 0; g < G; g++) {
        double mean_a = 0, mean_b = 0;
        for (uint32_t k = 0; k < p.sizes[g]; k++, col++) {
            const double x = gx + step * (k + 0.5);
            mean_a += p.rank_a[col];
            mean_b += p.rank_b[col];
            // The link between the two ranks is drawn first, so that both markers lie on top of
            // it.
            cv.line(x, panel_y + panel_h * (1 - p.rank_a[col]), x, panel_y + panel_h * (1 - p.rank_b[col]), kGrid, 1);
            cv.circle(x, panel_y + panel_h * (1 - p.rank_a[col]), r, ca);
            cv.square(x, panel_y + panel_h * (1 - p.rank_b[col]), r * 0.85, cb);
        }
        // An empty group has no mean, and dividing by its size would fail.
        if (p.sizes[g]) {
            mean_a /= p.sizes[g];
            mean_b /= p.sizes[g];
            cv.line(gx, panel_y + panel_h * (1 - mean_a), gx + span_w[g], panel_y + panel_h * (1 - mean_a), ca, 1.2, true);
            cv.line(gx, panel_y + panel_h * (1 - mean_b), gx + span_w[g], panel_y + panel_h * (1 - mean_b), cb, 1.2, true);
        }
        // Names at least a line apart: past that, every few groups are named.
        const double centre = gx + span_w[g] / 2;
        // The first group is named in any case, as last_named does not yet hold a real position.
        const bool named = group_upright || g == 0 || centre - last_named >= kLabelSize + 2;
        if (named)
            last_named = centre;
        const std::string n = named ? fit(p.groups[g], kLabelSize, 150) : std::string();
        if (group_upright)
            cv.text(gx + span_w[g] / 2, panel_y + panel_h + 14, n, {kLabelSize, align_t::centre});
        else
            cv.text(gx + span_w[g] / 2, panel_y + panel_h + 8, n, {kLabelSize, align_t::right, false, 90});
        if (g + 1 < G)
            cv.line(gx + span_w[g] + gap / 2, panel_y, gx + span_w[g] + gap / 2, panel_y + panel_h, kGrey, 0.6);
        gx += span_w[g] + gap;
    }
    cv.stroke_rect(panel_x, panel_y, panel_w, panel_h, kGrey, 0.8);

    // Legend above the panel.
    double lx = panel_x;
    const double ly = panel_y - 10;
    cv.circle(lx + 5, ly, 4, ca);
    cv.text(lx + 14, ly, p.gene_a, {kLabelSize});
    lx += 14 + measure(p.gene_a, kLabelSize) + 18;
    cv.square(lx + 5, ly, 3.4, cb);
    cv.text(lx + 14, ly, p.gene_b, {kLabelSize});
    lx += 14 + measure(p.gene_b, kLabelSize) + 18;
    cv.line(lx, ly, lx + 18, ly, kGrey, 1.2, true);
    cv.text(lx + 24, ly, "group mean", {kLabelSize, align_t::left, false, 0, kGrey});

    // The caller's box is optional; it is in the canvas's own units.
    if (heat)
        *heat = hb;
    return cv.finish();
}

} // namespace rp::kit::plot
