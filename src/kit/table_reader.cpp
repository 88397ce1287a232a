/*
 * Cuts delimited text into lines and fields and settles which character separates a file's fields.
 * split_lines yields views that keep physical line numbers; choose_separator looks at the option,
 * then the file name, then the header line; split_fields drives a field_cursor along one line and
 * copies what it yields. Line views point into the caller's text and a quoted field points into
 * the cursor's scratch buffer, so a view must not be used after its source changes.
 */
#include "table_reader.h"

#include "kit.h"

#include <cctype>
#include <cstring>

namespace rp::kit {

std::vector<line_t> split_lines(std::string_view text)
{
    std::vector<line_t> lines;
    const char *p = text.data(), *end = p + text.size();
    size_t number = 0;
    while (p < end) {
        const char *nl = (const char *)std::memchr(p, '\n', (size_t)(end - p));
        const char *stop = nl ? nl : end;
        ++number;
        size_t len = (size_t)(stop - p);
        if (len && p[len - 1] == '\r')
            --len;
        if (len)
            lines.push_back({std::string_view(p, len), number});
        p = nl ? nl + 1 : end;
    }
    return lines;
}

namespace {

bool ends_with(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    // Only s is lowered, so the suffix must be passed in lower case. A name that equals the suffix
    // matches too.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != suffix[i])
            return false;
    return true;
}

} // namespace

char choose_separator(const std::string &option, const std::string &path,
                      std::string_view first_line, std::string *how)
{
    if (!option.empty()) {
        *how = "--sep " + option;
        if (option == "tab" || option == "\\t" || option == "\t")
            return '\t';
        if (option == "comma" || option == ",")
            return ',';
        if (option == "semicolon" || option == ";")
            return ';';
        // A double quote is refused because field_cursor reads it as the start of a quoted field.
        if (option.size() == 1 && option[0] != '"' && option[0] != '\n' && option[0] != '\r')
            return option[0];
        throw input_error("--sep " + option + ": give tab, comma, semicolon or a single character");
    }
    std::string name = path;
    // One pass, .gz before .zst: "a.csv.zst.gz" is cut to "a.csv", but "a.csv.gz.zst" only to
    // "a.csv.gz", which then matches no extension below.
    for (const char *z : {".gz", ".zst"})
        if (ends_with(name, z))
            name.resize(name.size() - std::strlen(z));
    if (path != "-") {
        if (ends_with(name, ".csv")) {
            *how = "comma, from the file name";
            return ',';
        }
        if (ends_with(name, ".tsv") || ends_with(name, ".tab") || ends_with(name, ".txt")) {
            *how = "tab, from the file name";
            return '\t';
        }
    }
    if (first_line.find('\t') != std::string_view::npos) {
        *how = "tab, from the header line";
        return '\t';
    }
    if (first_line.find(',') != std::string_view::npos) {
        *how = "comma, from the header line";
        return ',';
    }
    throw input_error("cannot tell the separator of '" + display_name(path) +
                      "': its name does not end in .csv, .tsv, .tab or .txt and its first line "
                      "holds neither a tab nor a comma; give --sep tab or --sep comma");
}

bool field_cursor::next(std::string_view &field)
{
    const char *p = p_;
    // A quote counts only as a field's first byte; in a"b it is ordinary text.
    if (p < end_ && *p == '"') {
        scratch_.clear();
        ++p;
        for (;;) {
            const char *q = (const char *)std::memchr(p, '"', (size_t)(end_ - p));
            if (!q) {
                why_ = "a quoted field has no closing quote (a line break inside quotes is not supported)";
                return false;
            }
            scratch_.append(p, (size_t)(q - p));
            // A doubled quote stands for one: for "x""y" the scratch buffer gets x, then a quote,
            // then y, and the lone quote after y ends the field.
            if (q + 1 < end_ && q[1] == '"') {
                scratch_.push_back('"');
                p = q + 2;
                continue;
            }
            p = q + 1;
            break;
        }
        if (p < end_ && *p != sep_) {
            why_ = "text follows the closing quote of a quoted field";
            return false;
        }
        field = scratch_;
    } else {
        const char *q = p;
        while (q < end_ && *q != sep_)
            ++q;
        field = std::string_view(p, (size_t)(q - p));
        p = q;
    }
    // Stopping on a separator leaves done_ false even at the line's end, so "a," gives "a" and
    // then an empty field. An empty line gives one empty field.
    if (p < end_)
        p_ = p + 1; // past the separator; a field (maybe empty) follows
    else {
        p_ = end_;
        done_ = true;
    }
    return true;
}

bool split_fields(std::string_view line, char sep, std::vector<std::string> &fields,
                  size_t *bad_column, std::string *why)
{
    fields.clear();
    field_cursor c(line, sep);
    std::string_view f;
    while (!c.done()) {
        // On a fault, fields keeps those read so far: if the third is bad it holds two, and the
        // column is 3.
        if (!c.next(f)) {
            *bad_column = fields.size() + 1;
            *why = c.why();
            return false;
        }
        fields.emplace_back(f);
    }
    return true;
}

} // namespace rp::kit
