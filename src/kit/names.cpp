// names: the analysis programs' output with gene and group names, as tidy
// tab-separated tables with a header line. Recognises the analysis from the
// first lines, then converts line by line, checking every line against the
// shape of the prep directory (rows, groups) so that output of another
// matrix is refused rather than mislabelled.
#include "kit.h"
#include "names.h"
#include "prepdir.h"
#include "stream.h"
#include "write_file.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace rp::kit {
namespace {

// Turns analysis output that carries row and group numbers into tables of names, matching names by
// position. run_names loads the prep directory and opens the files; one converter then checks the
// run header, lets classify pick the analysis and passes control to that analysis's method. Lines
// that classify had to read wait in pending_ and are handed out again before new ones. The gene
// count R_, the group count G_ and the pair counts P_ and C_ derived from them are what the checks
// compare with. A misfit throws input_error, and rows before it may already have gone to the
// output stream. A converter serves one input, since its counters are not reset.
struct names_options_t {
    std::string input = "-", dir, out = "-", totals;
};

// dd and dd_x share one method; its flag says that delta-delta cells stand between the row numbers
// and the count.
enum class kind_t { dd, dd_x, mdd, fp, portrait, md };

const char *kind_name(kind_t k)
{
    switch (k) {
    case kind_t::dd: return "dd";
    case kind_t::dd_x: return "dd -x";
    case kind_t::mdd: return "mdd";
    case kind_t::fp: return "fp";
    case kind_t::portrait: return "dd(a,b)";
    case kind_t::md: return "md";
    }
    return "?";
}

// Fields of a short line, as views.
std::vector<std::string_view> fields_of(std::string_view s)
{
    // The fields point into s, so the text behind it has to outlive them. An empty line gives one
    // empty field, so f[0] exists for callers; "1\t\t3" gives "1", "" and "3".
    std::vector<std::string_view> f;
    size_t a = 0;
    for (;;) {
        size_t b = s.find('\t', a);
        f.push_back(s.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
        if (b == std::string_view::npos)
            return f;
        a = b + 1;
    }
}

// The empty test is needed because all_of is true for an empty range. Length is not limited here,
// so a digit string can still be too long for to_uint.
bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An unsigned decimal at p, up to 19 digits; advances p.
[[gnu::always_inline]] inline bool read_uint(const char *&p, const char *e, uint64_t &v)
{
    // Nineteen nines still fit in 64 bits, so the sum below cannot overflow; a twentieth digit
    // could.
    const char *s = p, *stop = e - p > 19 ? p + 19 : e;
    uint64_t x = 0;
    unsigned d;
    // The unsigned cast turns characters below '0' into huge values, so one comparison rejects
    // both sides of the digit range.
    while (p < stop && (d = (unsigned)(*p - '0')) < 10) {
        x = x * 10 + d;
        ++p;
    }
    v = x;
    // Needs at least one digit and no digit left over, which refuses a 20-digit number. p and v
    // have changed even when this is false.
    return p > s && (p == e || (unsigned)(*p - '0') >= 10);
}

// The whole text has to be a number; "12x" or an empty field gives UINT64_MAX. No accepted value
// can equal that mark, because read_uint stops at 19 digits, and the callers' upper bounds refuse
// it along with numbers that are too large.
uint64_t to_uint(std::string_view s)
{
    const char *p = s.data();
    uint64_t v = 0;
    if (!read_uint(p, s.data() + s.size(), v) || p != s.data() + s.size())
        return UINT64_MAX;
    return v;
}

// Holds references to the directory, the reader, the stream, the options and the input list, so
// these have to outlive it.
class converter {
public:
    converter(const prep_dir_t &d, line_reader &in, out_stream &out, const names_options_t &opt,
              const std::vector<std::string> &inputs)
        : d_(d), in_(in), out_(out), opt_(opt), inputs_(inputs), R_(d.genes.size()), G_(d.group_names.size()),
          C_(G_ * (G_ - 1) / 2), P_(R_ * (R_ - 1) / 2)
    {
        // The order of the pairs is the column order of the cells, totals and mdd entries. With 4
        // groups it runs (0,1), (0,2), (0,3), (1,2), (1,3), (2,3), so column 3 is (1,2).
        for (size_t a = 0; a < G_; ++a)
            for (size_t b = a + 1; b < G_; ++b)
                pairs_.push_back({a, b});
        // Gene names, each followed by a tab, back to back, with slack for
        // the fixed-size copies of put_short().
        name_off_.push_back(0);
        // The offsets count the tab as part of the name: genes "AB" and "C" give 0, 3, 5, and the
        // difference of two neighbours is the length to copy.
        for (const auto &g : d.genes) {
            arena_ += g;
            arena_ += '\t';
            name_off_.push_back(arena_.size());
        }
        arena_.append(64, '\0');
    }

    void run();

private:
    // Reports line_no_, so a reader has to set it before checking a line. read_ahead leaves it
    // alone, so refusals in classify name the first line.
    [[noreturn]] void refuse(const std::string &why) const
    {
        throw input_error("'" + in_.name() + "' line " + std::to_string(line_no_) + ": " + why);
    }
    std::string shape() const
    {
        return "'" + d_.dir + "' (" + std::to_string(R_) + " genes in " + std::to_string(G_) + " groups)";
    }
    bool next(std::string_view &l);
    bool read_ahead(std::string_view &l); // reads a line and keeps it for next()
    kind_t classify(std::string_view l1);
    const char *dd_line(const char *p, const char *end, bool exhaustive);
    void dd(bool exhaustive);
    void dd_totals(std::string_view line);
    void mdd();
    void fp();
    void portrait();
    void md();
    // Takes the 0-based pair number and writes no tab after the second name; the caller adds the
    // separator.
    void put_pair_name(size_t k)
    {
        out_.put(d_.group_names[pairs_[k].first]);
        out_.put("\t");
        out_.put(d_.group_names[pairs_[k].second]);
    }

    const prep_dir_t &d_;
    line_reader &in_;
    out_stream &out_;
    const names_options_t &opt_;
    const std::vector<std::string> &inputs_; // what no output may be
    // The constructor derives C_ and P_ from G_ and R_, and members are initialised in the order
    // declared here, so R_ and G_ have to stay in front. 4 groups give C_ = 6, 5 genes give P_ =
    // 10.
    size_t R_, G_, C_, P_;
    std::vector<std::pair<size_t, size_t>> pairs_;
    std::string arena_;
    // Has one entry more than there are genes, so the end of the last name can be looked up like
    // the others.
    std::vector<size_t> name_off_;
    // Lines read during recognition, handed out again by next().
    std::vector<std::pair<std::string, size_t>> pending_;
    // pending_pos_ is the next pending line to hand out; line_no_ is the line that refuse()
    // reports.
    size_t pending_pos_ = 0, line_no_ = 0;
    uint64_t ea_ = 1, eb_ = 2; // the next row pair of "dd", 1-based
    uint64_t dd_done_ = 0;     // row pairs of "dd" seen
    std::string pair_text_ = "1\t2\t"; // ea_ and eb_ as they are written
};

bool converter::next(std::string_view &l)
{
    // Pending lines come first and bring their own line numbers, so input order and messages stay
    // right after a look ahead.
    if (pending_pos_ < pending_.size()) {
        l = pending_[pending_pos_].first;
        line_no_ = pending_[pending_pos_++].second;
        return true;
    }
    bool ok = in_.next(l);
    line_no_ = in_.number();
    return ok;
}

bool converter::read_ahead(std::string_view &l)
{
    if (!in_.next(l))
        return false;
    // Stores a copy and points l at it, so the view does not depend on the reader's buffer.
    pending_.push_back({std::string(l), in_.number()});
    l = pending_.back().first;
    return true;
}

void converter::run()
{
    std::string_view l;
    // The run header of -v / -D: check it against the directory, skip it.
    for (;;) {
        // An input of header lines alone ends up here too, because the loop leaves only at a line
        // without "# ".
        if (!in_.next(l))
            throw input_error("'" + in_.name() + "' is empty: nothing to name");
        line_no_ = in_.number();
        if (l.rfind("# ", 0) != 0)
            break;
        if (l.rfind("# Input matrix is", 0) == 0)
            refuse("the input holds a matrix dump (verbosity above 3); run the analysis without it");
        int r = 0, c = 0, g = 0;
        std::string s(l);
        // Three conversions mark the one header line that gives the shape; other header lines
        // convert fewer and are skipped. A negative number becomes huge in the cast and so counts
        // as a mismatch.
        if (std::sscanf(s.c_str(), "# Input is %d(row) x %d(col) matrix with %d column groups.", &r, &c, &g) == 3 &&
            ((size_t)r != R_ || (size_t)c != d_.columns || (size_t)g != G_))
            refuse("the run header describes " + std::to_string(r) + " rows x " + std::to_string(c) +
                   " columns in " + std::to_string(g) + " groups, but '" + d_.dir + "' has " + std::to_string(R_) + " genes and " +
                   std::to_string(d_.columns) + " columns in " + std::to_string(G_) + " groups: was the analysis run on this directory's files?");
    }
    // A reallocation would move the strings, and the characters of a short string lie inside the
    // string object, so the view would dangle. classify adds at most one line, well within the
    // space reserved.
    pending_.reserve(4); // classify() holds a view of the first entry
    pending_.push_back({std::string(l), line_no_});
    kind_t k = classify(pending_[0].first);
    switch (k) {
    case kind_t::dd: dd(false); break;
    case kind_t::dd_x: dd(true); break;
    case kind_t::mdd: mdd(); break;
    case kind_t::fp: fp(); break;
    case kind_t::portrait: portrait(); break;
    case kind_t::md: md(); break;
    }
    std::string_view extra;
    // For "dd" this finds text in a later buffer than the totals line; dd() itself checks the rest
    // of the current one.
    if (next(extra))
        refuse(std::string("text after the end of the '") + kind_name(k) + "' output");
    out_.flush();
}

// The order of the tests matters: fixed tags first, then "md" by the ends of the line, and the
// split into fields once a huge line is ruled out. "fp" and "dd" come last because a short line of
// integers can be either.
kind_t converter::classify(std::string_view l1)
{
    if (l1 == "CO" || l1.rfind("CO\t", 0) == 0)
        return kind_t::mdd;
    // A totals line in first place means no gene pairs; dd_totals accepts that when there are
    // fewer than two genes.
    if (l1.rfind(">\t>", 0) == 0)
        return kind_t::dd;
    std::string_view l2;
    bool have_l2 = false, looked = false;
    // Reads the second line at most once, and just when a test needs it. False means the input has
    // a single line.
    auto second = [&] {
        if (!looked)
            have_l2 = read_ahead(l2);
        looked = true;
        return have_l2;
    };
    // md: the group number 1, the P pair characters, five counts. Its second
    // field may be huge, so look at the ends of the line only.
    size_t t1 = l1.find('\t');
    if (t1 != std::string_view::npos && l1.substr(0, t1) == "1") {
        size_t pos = l1.size();
        int tabs = 0;
        // Walks back over five tabs, leaving pos at the tab after the pair characters. In
        // "1\t013\t1\t1\t0\t1\t0" that leaves "013", which fits 3 genes with P_ = 3.
        while (tabs < 5 && pos > t1 + 1) {
            size_t t = l1.rfind('\t', pos - 1);
            if (t == std::string_view::npos || t <= t1)
                break;
            pos = t;
            ++tabs;
        }
        std::string_view bins = l1.substr(t1 + 1, tabs == 5 ? pos - t1 - 1 : 0);
        bool digits = tabs == 5 &&
                      std::all_of(bins.begin(), bins.end(), [](char c) { return c >= '0' && c <= '4'; });
        // With 7 groups the one line of "fp" can look the same; "md" has
        // more than one line then.
        if (digits && bins.size() == P_ && (G_ != 7 || second()))
            return kind_t::md;
        // Up to 7 digits can be an ordinary number in another analysis's line, so a shorter run
        // falls through to the tests below.
        if (digits && bins.size() > 7 && bins.size() != P_)
            refuse("this looks like 'md' output but it has " + std::to_string(bins.size()) +
                   " pair characters per group, not one per gene pair (" + std::to_string(P_) + ") of " + shape());
    }
    if (l1.size() > (1u << 20))
        refuse("cannot tell which analysis wrote this input: its first line is " + std::to_string(l1.size()) +
               " bytes long but does not look like 'md' output for " + shape());
    std::vector<std::string_view> f = fields_of(l1);
    // A decimal point in the first cell is enough to rule out the integer formats, so a wrong cell
    // count can be refused here with a precise message.
    if (f[0].find('.') != std::string_view::npos) {
        if (f.size() != G_)
            refuse("this looks like 'dd(a,b)' output (a matrix of decimals) but its first line has " +
                   std::to_string(f.size()) + " cells, not one per group of " + shape());
        return kind_t::portrait;
    }
    bool ints = std::all_of(f.begin(), f.end(), all_digits);
    // With 3 groups, "1\t2\t0" fits both "fp" and "dd". The second line decides: "fp" is one line,
    // while "dd" has at least its totals line after a pair.
    if (ints && f.size() == G_ && !second())
        return kind_t::fp;
    if (f.size() >= 3 && f[0] == "1" && f[1] == "2" && R_ >= 2) {
        if (f.size() == 3)
            return kind_t::dd;
        // With 4 groups and C_ = 6, a "dd -x" line has 9 fields. With one group C_ is 0 and the
        // test above has already taken the line as plain "dd".
        if (f.size() == 3 + C_)
            return kind_t::dd_x;
        refuse("this looks like 'dd' output but its first line has " + std::to_string(f.size() - 3) +
               " cells between the row numbers and the count, not one per group pair (" +
               std::to_string(C_) + ") of " + shape());
    }
    if (ints && !second())
        refuse("this looks like 'fp' output but it has " + std::to_string(f.size()) + " counts, not one per group of " + shape());
    refuse("cannot tell which analysis wrote this input: expected the output of dd, dd -x, mdd, fp, "
           "dd(a,b) or md of the analysis programs, run on the files of " + shape());
}

// Copies n bytes; short ones with one fixed 32-byte move (the name arena and
// the output buffer both have that much slack).
inline char *put_short(char *o, const char *s, size_t n)
{
    // The full 32 bytes are written even for a 5-byte name, but the result moves on by 5, so the
    // next copy overwrites the surplus. Both sides need 32 bytes of room whatever n is.
    if (n <= 32)
        std::memcpy(o, s, 32);
    else
        std::memcpy(o, s, n);
    return o + n;
}

// One "dd" line at p, ending in '\n' before `end`; returns the start of the
// next line, or nullptr for the totals line.
const char *converter::dd_line(const char *p, const char *end, bool exhaustive)
{
    // Returns before the pair counters move, so dd_totals sees how far the input came.
    if (*p == '>')
        return nullptr;
    // The counters advance below, before the names are written, so the current pair is kept here.
    const uint64_t a = ea_, b = eb_;
    const char *e = end; // the line's '\n' once found
    // The row numbers are known in advance: compare the text "a\tb\t" as a
    // whole (a short line fails the comparison at its '\n'; the buffer has
    // slack past the end).
    if (std::memcmp(p, pair_text_.data(), pair_text_.size()) != 0) {
        // The numbers are parsed just for the message, to tell a malformed line from a well-formed
        // one with the wrong pair.
        uint64_t fa, fb;
        if (!read_uint(p, e, fa) || *p++ != '\t' || !read_uint(p, e, fb) || *p++ != '\t')
            refuse("expected a 'dd' line: two row numbers and the count, tab-separated");
        refuse("expected the row pair " + std::to_string(a) + ", " + std::to_string(b) + " but found " +
               std::to_string(fa) + ", " + std::to_string(fb) + ": the input is not 'dd' output for " +
               shape() + ", or lines are missing");
    }
    p += pair_text_.size();
    ++dd_done_;
    // With 3 genes the pairs run 1,2 then 1,3 then 2,3, and end at 3,4, which stands for
    // "complete": ea_ has reached R_.
    if (++eb_ > R_) {
        ++ea_;
        eb_ = ea_ + 1;
        pair_text_ = std::to_string(ea_) + "\t" + std::to_string(eb_) + "\t";
    } else {
        // Add one to the decimal text of b, before its tab.
        size_t i = pair_text_.size() - 2;
        // Nines become zeros until a smaller digit or the tab before b stops the carry. "1\t19\t"
        // becomes "1\t20\t"; in "1\t9\t" the tab is reached and a 1 is inserted, giving "1\t10\t".
        while (pair_text_[i] == '9') {
            pair_text_[i] = '0';
            --i;
        }
        if (pair_text_[i] == '\t')
            pair_text_.insert(i + 1, 1, '1');
        else
            ++pair_text_[i];
    }
    const char *count = p, *cells = p, *cells_end = p;
    if (!exhaustive) {
        // Only the count follows: no search for the line's end needed.
        const char *q = p;
        uint64_t c;
        if (!read_uint(q, end, c) || *q != '\n' || c > C_)
            refuse("expected the count of reversals, a number from 0 to " + std::to_string(C_) +
                   ", then the end of the line, for " + shape());
        e = q;
    } else {
        e = (const char *)std::memchr(p, '\n', (size_t)(end - p));
        count = (const char *)memrchr(p, '\t', (size_t)(e - p));
        // The last tab separates the cells from the count, so the tabs before it number one less
        // than the cells: "0.1\t0.2\t0.3\t2" has two there, hence 3 cells.
        if (!count || (size_t)std::count(p, count, '\t') + 1 != C_)
            refuse("expected " + std::to_string(C_) + " delta-delta cells and the count after the row numbers");
        cells_end = count++;
        const char *q = count;
        uint64_t c;
        if (!read_uint(q, e, c) || q != e || c > C_)
            refuse("the count of reversals is not a number from 0 to " + std::to_string(C_) + ", for " + shape());
    }
    // a and b are 1-based, so the name of row a lies between offsets a - 1 and a; both lengths
    // include the tab.
    const size_t la = name_off_[a] - name_off_[a - 1], lb = name_off_[b] - name_off_[b - 1];
    // The extra 96 bytes hold the added tab and newline and the surplus that put_short writes past
    // the last piece.
    char *o = out_.reserve(la + lb + (size_t)(e - cells) + 96);
    o = put_short(o, arena_.data() + name_off_[a - 1], la);
    o = put_short(o, arena_.data() + name_off_[b - 1], lb);
    o = put_short(o, count, (size_t)(e - count));
    // The count moves in front of the cells, as the header line written by dd() has it.
    if (exhaustive) {
        *o++ = '\t';
        o = put_short(o, cells, (size_t)(cells_end - cells));
    }
    *o++ = '\n';
    out_.commit(o);
    return e + 1;
}

void converter::dd(bool exhaustive)
{
    out_.put("gene_a\tgene_b\treversals");
    if (exhaustive)
        for (size_t k = 0; k < C_; ++k) {
            out_.put("\t");
            out_.put(d_.group_names[pairs_[k].first]);
            out_.put(":");
            out_.put(d_.group_names[pairs_[k].second]);
        }
    out_.put("\n");

    // First the lines read during recognition, then whole buffers of lines.
    std::string_view l;
    while (pending_pos_ < pending_.size()) {
        next(l);
        // dd_line needs a '\n' to end the line and readable bytes beyond it for its fixed-size
        // copies; the padding supplies both.
        std::string t(l);
        t.append(64, '\n');
        if (!dd_line(t.data(), t.data() + t.size(), exhaustive)) {
            dd_totals(l);
            return;
        }
    }
    std::string_view blk;
    while (in_.block(blk)) {
        const char *p = blk.data(), *e = p + blk.size();
        while (p < e) {
            // Set before dd_line runs, so that a refusal names this line and not the one before.
            line_no_ = in_.number() + 1;
            in_.count_lines(1);
            const char *n = dd_line(p, e, exhaustive);
            if (!n) {
                const char *nl = (const char *)std::memchr(p, '\n', (size_t)(e - p));
                dd_totals(std::string_view(p, (size_t)(nl - p)));
                // Just the rest of this buffer is checked here; run() asks for a further line
                // after dd() returns.
                if (nl + 1 != e)
                    refuse("text after the end of the 'dd' output");
                return;
            }
            p = n;
        }
    }
    refuse("the input ends before the totals line ('>\t>' ...): is it cut short?");
}

void converter::dd_totals(std::string_view line)
{
    // After the last pair ea_ equals R_, so a smaller value means that pairs are missing. With
    // fewer than two genes it starts at 1 and passes at once.
    if (ea_ < R_)
        refuse("the totals line comes after " + std::to_string(dd_done_) + " of the " + std::to_string(P_) +
               " gene pairs of " + shape() + ": is the input cut short, or of another matrix?");
    std::vector<std::string_view> f = fields_of(line);
    if (f.size() != 2 + C_ || f[0] != ">" || f[1] != ">" ||
        !std::all_of(f.begin() + 2, f.end(), all_digits))
        refuse("expected the totals line: '>', '>' and " + std::to_string(C_) + " counts");
    // The file is opened after the totals line has passed its checks, so a refused line does not
    // touch it. Its text is flushed before the file is closed.
    if (!opt_.totals.empty()) {
        output_t file(opt_.totals, inputs_, true, "--totals");
        out_stream t(file);
        t.put("group_1\tgroup_2\treversals\n");
        for (size_t k = 0; k < C_; ++k) {
            t.put(d_.group_names[pairs_[k].first]);
            t.put("\t");
            t.put(d_.group_names[pairs_[k].second]);
            t.put("\t");
            t.put(f[2 + k]);
            t.put("\n");
        }
        t.flush();
        file.close();
        return;
    }
    out_.put("# totals: gene pairs with a reversal, by group pair\ngroup_1\tgroup_2\treversals\n");
    for (size_t k = 0; k < C_; ++k) {
        put_pair_name(k);
        out_.put("\t");
        out_.put(f[2 + k]);
        out_.put("\n");
    }
}

// Reads three lines a gene, tagged CO, VA and ID, with one entry per group pair, and turns them
// sideways into one row per gene and pair: 2 genes in 3 groups give 6 rows.
void converter::mdd()
{
    out_.put("gene\tgroup_1\tgroup_2\tpartners\tstrongest_dd\tpartner\n");
    std::string co, va;
    std::vector<std::string_view> fc, fv;
    std::string_view l;
    size_t gene = 0;
    auto entries = [&](std::string_view line, const char *tag, std::vector<std::string_view> &f) {
        f = fields_of(line);
        if (f[0] != tag)
            refuse(std::string("expected the '") + tag + "' line of gene " + std::to_string(gene + 1) +
                   " of 'mdd' output");
        if (f.size() != C_ + 1)
            refuse(std::string("the '") + tag + "' line has " + std::to_string(f.size() - 1) +
                   " entries, not one per group pair (" + std::to_string(C_) + ") of " + shape());
    };
    while (next(l)) {
        if (gene == R_)
            refuse("more gene blocks than the " + std::to_string(R_) + " genes of '" + d_.dir + "'");
        // fc and fv point into co and va. The copies are needed because l is reused for the next
        // line; the ID line needs none, as nothing is read until its entries are written.
        co.assign(l);
        entries(co, "CO", fc);
        if (!next(l))
            refuse("the input ends inside the block of gene " + std::to_string(gene + 1));
        va.assign(l);
        entries(va, "VA", fv);
        if (!next(l))
            refuse("the input ends inside the block of gene " + std::to_string(gene + 1));
        std::vector<std::string_view> fi;
        entries(l, "ID", fi);
        const std::string &name = d_.genes[gene];
        for (size_t k = 0; k < C_; ++k) {
            uint64_t count = to_uint(fc[k + 1]), which = to_uint(fi[k + 1]);
            // A gene has at most R_ - 1 partners and cannot be its own. The partner is a 1-based
            // row with 0 for none, which has to go with a count of 0. Text that is no number
            // arrives as UINT64_MAX and fails the bounds.
            if (count >= R_ || which > R_ || which == gene + 1 || (which == 0) != (count == 0))
                refuse("entry " + std::to_string(k + 1) + " of gene " + std::to_string(gene + 1) +
                       " does not fit 'mdd' output for " + shape());
            out_.put(name);
            out_.put("\t");
            put_pair_name(k);
            out_.put("\t");
            out_.put(fc[k + 1]);
            out_.put("\t");
            out_.put(fv[k + 1]);
            out_.put("\t");
            // Without a partner the last column stays empty, so the row keeps its six columns.
            if (which)
                out_.put(d_.genes[which - 1]);
            out_.put("\n");
        }
        ++gene;
    }
    if (gene != R_)
        refuse("the input ends after " + std::to_string(gene) + " gene blocks, not the " + std::to_string(R_) + " of " + shape() +
               ": is it cut short?");
}

// The line comes back from pending_, and classify has already found G_ fields in it, so they are
// indexed without another count.
void converter::fp()
{
    std::string_view line;
    next(line);
    std::vector<std::string_view> f = fields_of(line);
    out_.put("group\tsize\tfixed_pairs\tfraction\n");
    for (size_t g = 0; g < G_; ++g) {
        uint64_t v = to_uint(f[g]);
        if (v > P_)
            refuse("group " + std::to_string(g + 1) + " has " + brief(f[g]) +
                   " fixed pairs, more than the " + std::to_string(P_) + " pairs of " + shape());
        char buf[64];
        // Fewer than two genes leave no pairs to divide by, hence "NA". Otherwise 3 fixed pairs of
        // 10 print as 0.3.
        if (P_)
            std::snprintf(buf, sizeof buf, "%.6g", (double)v / (double)P_);
        else
            std::snprintf(buf, sizeof buf, "NA");
        out_.put(d_.group_names[g] + "\t" + std::to_string(d_.group_sizes[g]) + "\t" + std::string(f[g]) +
                 "\t" + buf + "\n");
    }
}

void converter::portrait()
{
    out_.put("group");
    for (const auto &g : d_.group_names)
        out_.put("\t" + g);
    out_.put("\n");
    std::string_view l;
    for (size_t g = 0; g < G_; ++g) {
        if (!next(l))
            refuse("the 'dd(a,b)' matrix ends after " + std::to_string(g) + " of its " +
                   std::to_string(G_) + " lines");
        std::vector<std::string_view> f = fields_of(l);
        if (f.size() != G_ || f[0].find('.') == std::string_view::npos)
            refuse("expected a line of " + std::to_string(G_) + " decimals of the 'dd(a,b)' matrix, for " + shape());
        out_.put(d_.group_names[g]);
        out_.put("\t");
        // The cells are copied as text, so the decimals keep the digits they came with.
        out_.put(l);
        out_.put("\n");
    }
}

void converter::md()
{
    out_.put("group\tsize\tbin_0\tbin_1\tbin_2\tbin_3\tbin_4\n");
    std::string_view l;
    for (size_t g = 0; g < G_; ++g) {
        if (!next(l))
            refuse("the 'md' output ends after " + std::to_string(g) + " of its " + std::to_string(G_) +
                   " group lines");
        const char *p = l.data(), *e = p + l.size();
        uint64_t num;
        // The order of the tests matters: the end is checked before the tab is read, and p then
        // stands behind the tab when the remaining length is compared with P_.
        if (!read_uint(p, e, num) || num != g + 1 || p == e || *p++ != '\t' || (size_t)(e - p) < P_)
            refuse("expected the 'md' line of group " + std::to_string(g + 1) + ", for " + shape());
        std::string_view bins(p, P_);
        if (std::any_of(bins.begin(), bins.end(), [](char c) { return (unsigned)(c - '0') > 4; }))
            refuse("the pair characters of group " + std::to_string(g + 1) + " are not " +
                   std::to_string(P_) + " digits from 0 to 4, for " + shape());
        // The rest starts with a tab, so "\t1\t1\t0\t1\t0" splits into an empty field and five
        // counts, six in all.
        std::vector<std::string_view> f = fields_of(std::string_view(p + P_, (size_t)(e - p - (long)P_)));
        uint64_t sum = 0;
        bool ok = f.size() == 6 && f[0].empty();
        for (size_t i = 1; ok && i < 6; ++i) {
            uint64_t v = to_uint(f[i]);
            ok = v != UINT64_MAX;
            sum += v;
        }
        // Each gene pair falls into one bin, so the counts have to add up to P_: 1 + 1 + 0 + 1 + 0
        // = 3 for 3 genes.
        if (!ok || sum != P_)
            refuse("the histogram of group " + std::to_string(g + 1) + " is not five counts adding up to the " +
                   std::to_string(P_) + " pairs of " + shape());
        out_.put(d_.group_names[g] + "\t" + std::to_string(d_.group_sizes[g]));
        for (size_t i = 1; i < 6; ++i) {
            out_.put("\t");
            out_.put(f[i]);
        }
        out_.put("\n");
    }
    if (!next(l)) {
        // rankpair_rt writes no flag line; rankpair and rankpair0 always do,
        // so from them this is output cut short: the reader is told.
        std::fprintf(stderr, "rankpair-kit names: note: the 'md' output ends without its flag line, as rankpair_rt "
                             "writes it; from rankpair or rankpair0 it would be cut short\n");
        return;
    }
    // The length is tested first, so reading l[0] and l[1] is valid even for an empty line.
    if (l.size() != 2 + P_ || l[0] != '#' || l[1] != '\t')
        refuse("expected the flag line of 'md': '#', a tab and " + std::to_string(P_) + " flags");
    std::string_view flags = l.substr(2);
    size_t zeros = (size_t)std::count(flags.begin(), flags.end(), '0');
    size_t ones = (size_t)std::count(flags.begin(), flags.end(), '1');
    // The line holds P_ flags, so zeros and ones adding up to P_ proves that there is no other
    // character.
    if (zeros + ones != P_)
        refuse("the flags of the last 'md' line are not all 0 or 1");
    out_.put("# gene pairs in consistent order in no group\nuninformative_pairs\tpairs\n" +
             std::to_string(zeros) + "\t" + std::to_string(P_) + "\n");
}

void run_names(const names_options_t &opt)
{
    prep_dir_t d = load_prep_dir(opt.dir);
    std::vector<std::string> inputs = prep_dir_files(opt.dir);
    inputs.push_back(opt.input);
    if (!opt.totals.empty()) {
        // The --totals file is opened only when the conversion reaches its totals line, so a clash
        // with an input is refused here, before the work.
        refuse_same_file(opt.totals, inputs, "--totals");
        std::error_code ec;
        namespace fs = std::filesystem;
        // Compares resolved paths, not the text as typed; weakly_canonical also takes files that
        // do not exist yet. Standard output is left out, as "-" is no path.
        if (opt.out != "-" && fs::weakly_canonical(opt.totals, ec) == fs::weakly_canonical(opt.out, ec))
            throw input_error("--totals and -o name the same file '" + opt.out + "': give two files");
    }
    int in_fd = 0;
    if (opt.input != "-") {
        in_fd = ::open(opt.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0)
            throw input_error("cannot open '" + opt.input + "': " + std::strerror(errno));
    }
    // Closes the input on a throw as well. Descriptor 0, standard input, is left open.
    struct fd_closer {
        int fd;
        ~fd_closer() { if (fd > 0) ::close(fd); }
    } in_closer{in_fd};
    output_t file(opt.out, inputs, true);
    // Added after the table's own output_t is made, which would otherwise find its path among the
    // files it may not write.
    if (!opt.totals.empty() && opt.out != "-")
        inputs.push_back(opt.out); // --totals may not overwrite the table either
    line_reader in(in_fd, display_name(opt.input));
    out_stream out(file);
    converter(d, in, out, opt, inputs).run();
    file.close();
}

} // namespace

// Default options leave the totals path empty, which puts the totals into the table. The stream is
// flushed at the end, and closing what lies behind it stays with the caller.
void name_analysis_output(const prep_dir_t &d, line_reader &in, out_stream &out)
{
    const names_options_t opt;
    const std::vector<std::string> none;
    converter(d, in, out, opt, none).run();
}

void add_names(CLI::App &app)
{
    // CLI11 fills these fields and runs the callback during parsing, after this function has
    // returned; the callback's shared pointer keeps them alive until then.
    auto opt = std::make_shared<names_options_t>();
    CLI::App *c = app.add_subcommand("names", "Give the output of an analysis program gene and group names");
    c->footer(
        "Writes tidy tab-separated tables with a header line. Recognises the analysis (dd, dd -x,\n"
        "mdd, fp, dd(a,b), md) and refuses output that does not fit the directory.\n"
        "  rankpair -r -g d/groups.txt -m d/ranks.bin -a mdd | rankpair-kit names -d d");
    c->add_option("input", opt->input, "Output of an analysis program (path or '-', the default)");
    c->add_option("-d,--dir", opt->dir, "Directory written by 'rankpair-kit prep'")->required();
    c->add_option("-o,--out", opt->out, "Write the table here instead of standard output (.gz, .zst: compressed)");
    c->add_option("--totals", opt->totals,
                  "dd: write the totals by group pair to this file instead of a section at the end");
    c->callback([opt] { run_names(*opt); });
}

} // namespace rp::kit
