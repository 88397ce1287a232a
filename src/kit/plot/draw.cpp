/*
 * Draws shapes and text through cairo and returns a whole PNG, SVG or PDF as a string of bytes.
 * Shapes go straight to the surface in all formats. Text does so for PNG and PDF, but for SVG it
 * is gathered as markup in svg_text_ and put into the document at the end, so there it lies above
 * every shape. A canvas is used in one order: construct, draw, then finish() once, which destroys
 * the context and moves the bytes out. The helpers supply colours, choose the format from a file
 * name and prepare an SVG for use inside a page.
 */
#include "plot/draw.h"

#include "kit.h"
#include "write_file.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

// fontconfig, under cairo's text, keeps its configuration and font cache
// for the life of the process by design; LeakSanitizer is told so, and
// still checks everything else.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace rp::kit::plot {
namespace {

rgb_t from_hex(unsigned v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

// Piecewise-linear through n anchors spread evenly over [0, 1].
rgb_t ramp(const unsigned *anchors, size_t n, double t)
{
    t = std::clamp(t, 0.0, 1.0) * (double)(n - 1);
    // The last segment also serves t = 1: with 11 anchors t becomes 10, i is held at 9 and f is 1,
    // which gives the last anchor. The limit n - 2 means there must be at least two anchors.
    const size_t i = std::min((size_t)t, n - 2);
    const double f = t - (double)i;
    const rgb_t a = from_hex(anchors[i]), b = from_hex(anchors[i + 1]);
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// cairo calls this with each piece of output, and closure is the canvas's bytes_. The surface
// keeps that address, so the canvas must stay where it is in memory while the surface lives.
cairo_status_t append(void *closure, const unsigned char *data, unsigned int length)
{
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The middle of DejaVu Sans' capitals above the baseline, per unit of size.
constexpr double kCapMiddle = 0.3645;

} // namespace

rgb_t diverging(double t)
{
    // Blue to red through a light grey, after ColorBrewer's RdBu.
    static const unsigned anchors[] = {0x053061, 0x2166ac, 0x4393c3, 0x92c5de, 0xd1e5f0, 0xf7f7f7,
                                       0xfddbc7, 0xf4a582, 0xd6604d, 0xb2182b, 0x67001f};
    // An exact zero has a colour of its own and skips the ramp. Other values move from [-1, 1] to
    // [0, 1]: -0.5 becomes 0.25, halfway between the third and fourth anchors.
    if (t == 0)
        return kNeutral;
    return ramp(anchors, std::size(anchors), (std::clamp(t, -1.0, 1.0) + 1) / 2);
}

rgb_t sequential(double t)
{
    static const unsigned anchors[] = {0x440154, 0x482878, 0x3e4989, 0x31688e, 0x26828e,
                                       0x1f9e89, 0x35b779, 0x6ece58, 0xb5de2b, 0xfde725};
    return ramp(anchors, std::size(anchors), t);
}

rgb_t okabe_ito(okabe_t c)
{
    static const unsigned colours[] = {0x000000, 0xe69f00, 0x56b4e9, 0x009e73,
                                       0xf0e442, 0x0072b2, 0xd55e00, 0xcc79a7};
    // The enumerator's value is the index, so the table and the enum must keep the same order.
    return from_hex(colours[c]);
}

double luminance(rgb_t c)
{
    // Undoes the sRGB curve before weighting, because the weights hold for linear light. They add
    // up to 1, so black gives 0 and white gives 1.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

std::string hex(rgb_t c)
{
    char b[8];
    auto byte = [](double v) { return (int)std::lround(std::clamp(v, 0.0, 1.0) * 255); };
    // The clamp keeps each channel to two digits, so the seven characters and the closing zero
    // just fill b. A channel of 0.5 rounds to 128 and prints as 80.
    std::snprintf(b, sizeof b, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    return b;
}

format_t format_of(const std::string &path)
{
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: 'out.d/plot' has no extension and ends
    // in the error below.
    std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot + 1);
    for (char &c : ext)
        c = (char)std::tolower((unsigned char)c);
    if (ext == "png")
        return format_t::png;
    if (ext == "svg")
        return format_t::svg;
    if (ext == "pdf")
        return format_t::pdf;
    throw input_error("'" + path + "': the output's extension picks the format: name it .png, .svg or .pdf");
}

namespace {

// A PNG's pixels are held whole while it is drawn: beyond these a picture
// of hundreds or thousands of groups takes gigabytes (and cairo refuses a
// side past 32767 with only "invalid value").
constexpr double kMaxPngSide = 32767, kMaxPngPixels = 64e6;

} // namespace

canvas_t::canvas_t(format_t format, double width, double height) : format_(format), width_(width), height_(height)
{
    // Written as a negated test so that a size that is not a number is refused too. 8000 x 8000
    // just passes, at 4 bytes a pixel or 256 MB; 10000 x 7000 does not. SVG and PDF have no such
    // limit here.
    if (format == format_t::png &&
        !(width <= kMaxPngSide && height <= kMaxPngSide && width * height <= kMaxPngPixels))
        throw input_error("cannot draw a PNG of " + std::to_string((long long)std::ceil(width)) + " x " +
                          std::to_string((long long)std::ceil(height)) +
                          " pixels (at most 32767 on a side and 64 million in all): it shows too many groups or "
                          "genes for one picture; write .svg or .pdf, or choose fewer groups (prep --groups)");
    switch (format) {
    case format_t::png:
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, (int)std::ceil(width), (int)std::ceil(height));
        break;
    case format_t::svg:
        surface_ = cairo_svg_surface_create_for_stream(append, &bytes_, width, height);
        // Makes the width and height count as pixels, the unit the layout is worked out in.
        cairo_svg_surface_set_document_unit(surface_, CAIRO_SVG_UNIT_PX);
        break;
    case format_t::pdf:
        surface_ = cairo_pdf_surface_create_for_stream(append, &bytes_, width, height);
        break;
    }
    cr_ = cairo_create(surface_);
    // cairo_create() returns a context even for a failed surface and passes the error on through
    // its status, so this one test covers both.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS)
        throw input_error(std::string("cannot draw: ") + cairo_status_to_string(cairo_status(cr_)));
    // A new RGB24 image is black, and the vector surfaces start with nothing painted.
    fill_rect(0, 0, width, height, {1, 1, 1});
}

canvas_t::~canvas_t()
{
    // finish() has already destroyed the context and set it to null; the surface is left for here
    // in either case.
    if (cr_)
        cairo_destroy(cr_);
    if (surface_)
        cairo_surface_destroy(surface_);
}

void canvas_t::fill_rect(double x, double y, double w, double h, rgb_t fill)
{
    cairo_set_source_rgb(cr_, fill.r, fill.g, fill.b);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
}

void canvas_t::stroke_rect(double x, double y, double w, double h, rgb_t c, double line_width)
{
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_set_line_width(cr_, line_width);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_stroke(cr_);
}

void canvas_t::line(double x0, double y0, double x1, double y1, rgb_t c, double line_width, bool dashed)
{
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_set_line_width(cr_, line_width);
    const double dash[] = {4, 3};
    cairo_set_dash(cr_, dash, dashed ? 2 : 0, 0);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
    // The dash pattern stays set in the context, so without this reset a later stroke_rect() would
    // come out dashed.
    cairo_set_dash(cr_, dash, 0, 0);
}

void canvas_t::circle(double x, double y, double r, rgb_t fill)
{
    cairo_set_source_rgb(cr_, fill.r, fill.g, fill.b);
    cairo_arc(cr_, x, y, r, 0, 2 * M_PI);
    cairo_fill(cr_);
}

void canvas_t::square(double x, double y, double half, rgb_t fill) { fill_rect(x - half, y - half, 2 * half, 2 * half, fill); }

void canvas_t::select_font(double size, bool bold)
{
    cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
}

double canvas_t::text_width(const std::string &s, double size, bool bold)
{
    // Leaves this font selected in the context; text() depends on that when it shows the string.
    select_font(size, bold);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    return e.x_advance;
}

void canvas_t::text(double x, double y, const std::string &s, const text_style_t &st)
{
    if (s.empty())
        return;
    if (format_ == format_t::svg) {
        // Indexed by the value of align_t, so the order has to be left, centre, right.
        static const char *const anchor[] = {"start", "middle", "end"};
        char turn[32] = "";
        // Angles count anticlockwise, while SVG and cairo turn clockwise when y points down; hence
        // the minus sign here and in the cairo branch.
        if (st.angle != 0)
            std::snprintf(turn, sizeof turn, " rotate(%.1f)", -st.angle);
        char head[512];
        std::snprintf(head, sizeof head,
                      "<text transform=\"translate(%.2f %.2f)%s\" y=\"%.2f\" font-size=\"%.1f\" "
                      "text-anchor=\"%s\" fill=\"%s\"%s>",
                      x, y, turn, kCapMiddle * st.size, st.size, anchor[(int)st.align], hex(st.colour).c_str(),
                      st.bold ? " font-weight=\"bold\"" : "");
        svg_text_ += head + escape_xml(s) + "</text>\n";
        return;
    }
    // Must come before the drawing, as it also selects the font. A centred text 40 wide then
    // starts at dx = -20.
    const double w = text_width(s, st.size, st.bold);
    const double dx = st.align == align_t::left ? 0 : st.align == align_t::centre ? -w / 2 : -w;
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_rotate(cr_, -st.angle * M_PI / 180);
    cairo_set_source_rgb(cr_, st.colour.r, st.colour.g, st.colour.b);
    // Moves the baseline down by 0.3645 of the size, or 3.645 at size 10, so the capitals are
    // centred on y. It follows the rotation, so turned text is centred across its own direction.
    cairo_move_to(cr_, dx, kCapMiddle * st.size);
    cairo_show_text(cr_, s.c_str());
    cairo_restore(cr_);
}

std::string canvas_t::finish()
{
    // Drawing errors collect in the context, so its status has to be read before it is destroyed.
    const cairo_status_t drawn = cairo_status(cr_);
    cairo_destroy(cr_);
    cr_ = nullptr;
    if (drawn != CAIRO_STATUS_SUCCESS)
        throw input_error(std::string("cannot draw: ") + cairo_status_to_string(drawn));
    if (format_ == format_t::png) {
        cairo_surface_flush(surface_);
        if (cairo_surface_write_to_png_stream(surface_, append, &bytes_) != CAIRO_STATUS_SUCCESS)
            throw input_error("cannot encode the PNG");
    } else {
        // The vector surfaces write the end of their document only when finished, so bytes_ is not
        // complete before this call.
        cairo_surface_finish(surface_);
    }
    const cairo_status_t done = cairo_surface_status(surface_);
    if (done != CAIRO_STATUS_SUCCESS)
        throw input_error(std::string("cannot draw: ") + cairo_status_to_string(done));
    if (format_ == format_t::svg) {
        // Searches from the back to find the end of the outermost element; the text goes in just
        // before it and is painted last.
        const size_t end = bytes_.rfind("</svg>");
        if (end == std::string::npos)
            throw input_error("cannot draw: the SVG surface wrote no document");
        bytes_.insert(end, "<g font-family=\"DejaVu Sans, Verdana, sans-serif\">\n" + svg_text_ + "</g>\n");
    }
    return std::move(bytes_);
}

std::string inline_svg(const std::string &svg, const std::string &prefix)
{
    // Drops what stands before the svg element, such as the XML declaration, which may not appear
    // inside a page. Without such an element the result is empty.
    std::string s = svg.substr(std::min(svg.find("<svg"), svg.size()));
    std::string out;
    out.reserve(s.size() + 256);
    // An id and both ways of referring to it must get the same prefix, or the references break.
    // With prefix 'p1-', the id 'clip0' becomes 'p1-clip0' and url(#clip0) becomes url(#p1-clip0),
    // so several pictures on one page do not clash.
    static const std::string marks[] = {"id=\"", "url(#", "href=\"#"};
    for (size_t i = 0; i < s.size();) {
        bool hit = false;
        for (const std::string &m : marks)
            if (s.compare(i, m.size(), m) == 0) {
                out += m + prefix;
                i += m.size();
                hit = true;
                break;
            }
        if (!hit)
            out += s[i++];
    }
    // Scales down with a narrow window, keeping its proportions.
    const size_t tag = out.find("<svg");
    if (tag != std::string::npos)
        out.insert(tag + 4, " style=\"max-width:100%;height:auto\" role=\"img\"");
    return out;
}

std::string escape_xml(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    // One pass over the input, so the ampersands of the replacements are not escaped again. Bytes
    // of longer UTF-8 characters pass through unchanged.
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

void write_bytes(const std::string &path, const std::string &bytes, const std::vector<std::string> &inputs)
{
    write_whole(path, bytes, inputs);
}

} // namespace rp::kit::plot
