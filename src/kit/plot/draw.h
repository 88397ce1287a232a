// The drawing layer of the plots: a canvas on a cairo surface chosen by the
// output file's extension (PNG, SVG, PDF), text in DejaVu Sans, and the
// colour scales.  In SVG the labels are written as <text> elements, so that
// the names stay text a reader can search and copy.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

namespace rp::kit::plot {

struct rgb_t {
    double r, g, b; // 0..1 each
};

// Blue (t = -1) through a light neutral grey (t = 0) to red (t = +1); the
// lightness falls from the centre towards both ends, so it reads in grey
// and for colour-blind readers.  t is clamped to [-1, 1].
rgb_t diverging(double t);
// Dark violet (0) through blue and green to yellow (1), lightness rising.
rgb_t sequential(double t);
// The centre of diverging(): the colour of a zero.
inline constexpr rgb_t kNeutral = {247 / 255.0, 247 / 255.0, 247 / 255.0};
// Okabe and Ito's eight colours, distinct for colour-blind readers.
enum okabe_t { kBlack, kOrange, kSkyBlue, kGreen, kYellow, kBlue, kVermillion, kPurple };
rgb_t okabe_ito(okabe_t c);
// Relative luminance (sRGB, 0..1): what the colour looks like in grey.
double luminance(rgb_t c);
// "#rrggbb".
std::string hex(rgb_t c);

enum class format_t { png, svg, pdf };
// By extension, any case; anything else throws input_error naming the three.
format_t format_of(const std::string &path);

enum class align_t { left, centre, right };

struct text_style_t {
    double size = 11;
    align_t align = align_t::left;
    bool bold = false;
    double angle = 0; // degrees, counter-clockwise, about the anchor
    rgb_t colour = {0.1, 0.1, 0.1};
};

class canvas_t {
public:
    // width x height in points (pixels for PNG).
    canvas_t(format_t format, double width, double height);
    ~canvas_t();
    canvas_t(const canvas_t &) = delete;
    canvas_t &operator=(const canvas_t &) = delete;

    cairo_t *cr() { return cr_; }
    double width() const { return width_; }
    double height() const { return height_; }

    void fill_rect(double x, double y, double w, double h, rgb_t fill);
    void stroke_rect(double x, double y, double w, double h, rgb_t line, double line_width = 1);
    void line(double x0, double y0, double x1, double y1, rgb_t colour, double line_width = 1, bool dashed = false);
    void circle(double x, double y, double r, rgb_t fill);
    void square(double x, double y, double half, rgb_t fill);
    // Text whose vertical middle (of capitals) sits at y.
    void text(double x, double y, const std::string &s, const text_style_t &style = {});
    double text_width(const std::string &s, double size, bool bold = false);

    // The finished file's bytes; the canvas takes no more drawing.
    std::string finish();

private:
    void select_font(double size, bool bold);
    format_t format_;
    double width_, height_;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *cr_ = nullptr;
    std::string bytes_;    // what the SVG and PDF surfaces wrote
    std::string svg_text_; // the SVG's <text> elements
};

// An SVG as it goes inline into an HTML page: no XML declaration, its ids
// prefixed with `prefix` so that several figures share one page.
std::string inline_svg(const std::string &svg, const std::string &prefix);

// XML and HTML escaping of text and attribute values.
std::string escape_xml(const std::string &s);

// Writes the bytes to `path`; throws input_error naming it when it cannot.
void write_bytes(const std::string &path, const std::string &bytes, const std::vector<std::string> &inputs);

} // namespace rp::kit::plot
