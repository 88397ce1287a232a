// The figures: each lays itself out from its data, draws on a canvas of
// the format asked for and returns the file's bytes.
#pragma once
#include "plot/data.h"
#include "plot/draw.h"

#include <string>
#include <vector>

namespace rp::kit::plot {

// Where the portrait's heatmap went: the top-left corner of cell (0, 0)
// and the side of a cell.
struct heat_box_t {
    double x = 0, y = 0, cell = 0;
};

std::string portrait_figure(format_t f, const portrait_t &p, const caption_t &c, heat_box_t *heat = nullptr);
std::string fixed_pairs_figure(format_t f, const groups_summary_t &s, const caption_t &c);
std::string histograms_figure(format_t f, const groups_summary_t &s, const caption_t &c, float rd_threshold);
std::string reversals_figure(format_t f, const pair_reversals_t &p, const named_matrix_t &nm, const caption_t &c,
                             float dd_threshold);
// `between`: "T_cell and B_cell", or "all group pairs"; `partners` per
// gene, of `count` counted reversals.
std::string participation_figure(format_t f, const std::vector<uint32_t> &partners, int64_t count,
                                 const std::string &between, size_t top, const named_matrix_t &nm, const caption_t &c);
// The counted reversals of every group pair as one group x group heatmap:
// past `cells` groups, a cell per block of consecutive groups showing the
// most of its group pairs; at most `labels` names per axis.
struct overview_limits_t {
    size_t cells = 100, labels = 50;
};
std::string overview_figure(format_t f, const std::vector<int64_t> &count, const std::vector<std::string> &groups,
                            const caption_t &c, const overview_limits_t &limits = {});
// Horizontal bars with a name and a number each (fixed pairs, participation).
struct bar_t {
    std::string name, value;
    double length; // share of the axis, 0..1
};
std::string bars_figure(format_t f, const std::string &title, const std::vector<std::string> &lines,
                        const std::vector<bar_t> &bars, const std::string &axis, double axis_max, rgb_t colour);

} // namespace rp::kit::plot
