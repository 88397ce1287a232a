// Delimited text: lines and fields, with CSV quoting ("a,b", "say ""hi""")
// as real CSV writers produce it, for tab- and comma-separated files alike.
// A line break inside a quoted field is not supported (it is reported).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace rp::kit {

// One physical line of a text: its bytes without the line break (and
// without a trailing '\r'), and its 1-based line number.
struct line_t {
    std::string_view text;
    size_t number;
};

// The non-blank lines of a text, in order. Blank lines (empty, or only a
// '\r') are skipped, as spreadsheet and R exports sometimes end with one.
std::vector<line_t> split_lines(std::string_view text);

// The separator of a file: "tab", "comma" or a single character from
// --sep; otherwise by the name's extension (.csv comma; .tsv, .tab, .txt
// tab; a .gz or .zst suffix is looked through); otherwise by the first
// line: tab when it holds a tab, else comma when it holds a comma.
// Throws input_error when none of these decides. `how` receives a note on
// how the separator was chosen, for the manifest.
char choose_separator(const std::string &option, const std::string &path,
                      std::string_view first_line, std::string *how);

// Splits one line into fields, removing quotes. On a quoting fault returns
// false and sets *bad_column (1-based) and *why.
bool split_fields(std::string_view line, char sep, std::vector<std::string> &fields,
                  size_t *bad_column, std::string *why);

// A field cursor over one line without copies, for the hot loop: next()
// gives each field in turn; quoted fields are unquoted into a scratch buffer.
class field_cursor {
public:
    field_cursor(std::string_view line, char sep) : p_(line.data()), end_(line.data() + line.size()), sep_(sep) {}
    bool done() const { return done_; }
    // Returns false on a quoting fault (why() tells which).
    bool next(std::string_view &field);
    const char *why() const { return why_; }

private:
    const char *p_, *end_;
    char sep_;
    bool done_ = false;
    const char *why_ = "";
    std::string scratch_;
};

} // namespace rp::kit
