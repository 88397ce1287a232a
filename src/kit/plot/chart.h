// Pieces every figure uses: titles, axes with round ticks, names that fit.
#pragma once
#include "plot/draw.h"

#include <string>
#include <vector>

namespace rp::kit::plot {

inline constexpr double kMargin = 24;
inline constexpr double kTitleSize = 15, kLabelSize = 11, kTickSize = 10;
inline constexpr rgb_t kInk = {0.1, 0.1, 0.1}, kGrey = {0.4, 0.4, 0.4}, kGrid = {0.88, 0.88, 0.88};

// The width of text in DejaVu Sans, for laying out before a canvas exists.
double measure(const std::string &s, double size, bool bold = false);
// `s`, cut short with an ellipsis to fit `width`.
std::string fit(const std::string &s, double size, double width);
// The widest of `names`, each fitted into `cap`.
double widest(const std::vector<std::string> &names, double size, double cap);

// A title and up to two lines under it at the top; returns the y below them.
double draw_title(canvas_t &c, const std::string &title, const std::vector<std::string> &lines);
// The width the title block needs.
double title_width(const std::string &title, const std::vector<std::string> &lines);

// About n round values from lo to hi, both included when round; with
// `integers` (counts) in whole steps.
std::vector<double> ticks(double lo, double hi, int n, bool integers = false);
// A round value at or above v (1, 2, 2.5, 5 times a power of ten).
double round_up(double v);
// v with the decimals the step between ticks needs.
std::string tick_label(double v, double step);
std::string fixed(double v, int decimals);
std::string percent(double share);

} // namespace rp::kit::plot
