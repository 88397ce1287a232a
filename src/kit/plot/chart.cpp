/*
 * Measures text and finds the round numbers, labels and title space that figures need. Measuring
 * uses a small cairo surface of its own, so names can be fitted before any canvas exists.
 * round_up() picks the step for ticks(), and the distance between ticks then tells tick_label()
 * how many decimals to print.
 */
#include "plot/chart.h"

#include "plot/data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rp::kit::plot {

double measure(const std::string &s, double size, bool bold)
{
    // A private one-pixel surface: the same font and metrics as the canvas.
    thread_local struct measurer_t {
        // Made on a thread's first call and kept until the thread ends, so threads share no cairo
        // context here.
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        cairo_t *cr = cairo_create(surface);
        ~measurer_t()
        {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    } m;
    cairo_select_font_face(m.cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(m.cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(m.cr, s.c_str(), &e);
    return e.x_advance;
}

std::string fit(const std::string &s, double size, double width)
{
    if (measure(s, size) <= width)
        return s;
    const std::string dots = "\u2026";
    // The longest prefix of whole UTF-8 characters that fits with the dots,
    // by bisection over the characters' starts: a long name costs a few
    // dozen measurements, not one per character.
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); i++)
        if (((unsigned char)s[i] & 0xC0) != 0x80)
            starts.push_back(i);
    // hi starts at the full character count, already known to be too wide, and lo moves only to
    // prefixes that fit. If lo stays 0 the result is the dots alone, even where width is too small
    // for them.
    size_t lo = 0, hi = starts.size(); // prefixes of starts[k] bytes: k = lo fits (the empty one)
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (measure(s.substr(0, starts[mid]) + dots, size) <= width)
            lo = mid;
        else
            hi = mid;
    }
    return s.substr(0, lo ? starts[lo] : 0) + dots;
}

double widest(const std::vector<std::string> &names, double size, double cap)
{
    double w = 0;
    for (const auto &n : names)
        w = std::max(w, measure(fit(n, size, cap), size));
    return w;
}

double draw_title(canvas_t &c, const std::string &title, const std::vector<std::string> &lines)
{
    double y = kMargin;
    c.text(kMargin, y, title, {kTitleSize, align_t::left, true, 0, kInk});
    y += 22;
    for (const auto &l : lines) {
        c.text(kMargin, y, l, {kLabelSize, align_t::left, false, 0, kGrey});
        y += 17;
    }
    return y + 10;
}

double title_width(const std::string &title, const std::vector<std::string> &lines)
{
    double w = measure(title, kTitleSize, true);
    for (const auto &l : lines)
        w = std::max(w, measure(l, kLabelSize));
    return w + 2 * kMargin;
}

double round_up(double v)
{
    if (!(v > 0))
        return 1;
    const double p = std::pow(10, std::floor(std::log10(v)));
    // For 37, p is 10 and 5 is the first factor to reach it, giving 50. The tolerance stops
    // rounding noise from pushing an already round value to the next one.
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= v * (1 - 1e-12))
            return m * p;
    return 10 * p;
}

std::vector<double> ticks(double lo, double hi, int n, bool integers)
{
    std::vector<double> t;
    if (!(hi > lo))
        return {lo};
    double step = round_up((hi - lo) / std::max(n, 1));
    // From 0 to 12 with n = 5, the step 2.4 is rounded up to 2.5 and then cut to 2, which gives
    // seven ticks.
    if (integers && step != std::round(step))
        step = step < 1 ? 1 : std::floor(step); // 2.5 -> 2, 25 stays
    
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step)
        t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return t;
}

std::string fixed(double v, int decimals)
{
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    if (s[0] == '-' && s.find_first_of("123456789") == std::string::npos)
        s.erase(0, 1); // no "-0.00"
    if (s[0] == '-')
        s = "\u2212" + s.substr(1); // a real minus sign
    return s;
}

std::string tick_label(double v, double step)
{
    // grouped() writes a plain hyphen, so it gets the absolute value and the real minus goes in
    // front.
    if (std::fabs(v) >= 1000 && step == std::round(step))
        return (v < 0 ? "\u2212" : "") + grouped((int64_t)std::llround(std::fabs(v)));
    int d = 0;
    // A step of 0.25 stops at d = 2, where it becomes the whole number 25.
    while (d < 6 && std::fabs(step * std::pow(10, d) - std::round(step * std::pow(10, d))) > 1e-6)
        d++;
    return fixed(v, d);
}

std::string percent(double share)
{
    // The extra decimals let a share of 0.0004 print as 0.040% and not as 0.0%.
    return fixed(100 * share, share > 0 && share < 0.001 ? 3 : 1) + "%";
}

} // namespace rp::kit::plot
