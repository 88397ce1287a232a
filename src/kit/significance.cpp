// reversals --relaxed / --permutations / --summary: the library's exact
// tests by gene and group names.
#include "significance.h"
#include "kit.h"
#include "matrix_input.h"
#include "stream.h"
#include "write_file.h"

#include "rankpair/rankpair.h"
#include "core/primitives.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <unistd.h>

namespace rp::kit {
namespace {

// The shortest text that reads back as the same double; NA for NaN.
std::string number(double v)
{
    // Tested first because to_chars would write a NaN as "nan".
    if (std::isnan(v))
        return "NA";
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and its error code is not looked at.
    char buf[40];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// "%+.8e", as the counted reversals print their floats.
char *put_float(char *p, float v)
{
    const double x = v;
    // to_chars gives no plus sign, so it is added here; the sign bit also tells negative zero from
    // zero.
    if (!std::signbit(x))
        *p++ = '+';
    return std::to_chars(p, p + 40, x, std::chars_format::scientific, 8).ptr;
}

// Ends the field with a tab, so it does not suit the last column of a line; there the text is
// copied by hand and followed by the line break.
char *put_text(char *p, const std::string &s)
{
    p = std::copy(s.begin(), s.end(), p);
    *p++ = '\t';
    return p;
}

// The largest 64-bit value has 20 digits, which fits the 24 characters offered. The caller
// reserves the space.
char *put_uint(char *p, uint64_t v)
{
    p = std::to_chars(p, p + 24, v).ptr;
    *p++ = '\t';
    return p;
}


// Turns a library status into this program's exceptions; what names the option or the analysis at
// the head of the message. It must run before a result's value is used.
void check(const char *what, rankpair::status s, const std::string &message)
{
    if (s == rankpair::status::out_of_memory)
        throw std::bad_alloc(); // one message for every allocation failure
    if (s != rankpair::status::ok)
        throw input_error(std::string(what) + ": " + message);
}

} // namespace

// Runs with the library's default options, unlike run_significance, which passes the rules of the
// command line. The rows keep the library's order.
std::vector<strict_summary_t> strict_summary(const named_matrix_t &nm)
{
    auto strict = rankpair::strict_significance(view_of(nm), {});
    check("the strict reversals", strict.status, strict.message);
    std::vector<strict_summary_t> out;
    for (const auto &r : strict.value)
        out.push_back(strict_summary_t{r.reversals, r.p, r.q});
    return out;
}

// The options write straight into a, so the caller must keep it alive until parsing is over.
void add_significance_options(CLI::App *c, significance_args_t &a)
{
    c->add_option("--relaxed", a.relaxed,
                  "List relaxed reversals instead: an order is consistent in a group when it holds in at least "
                  "kappa of its columns, kappa the smallest count with binomial tail P <= ALPHA; each pair gets "
                  "Fisher's exact p and a BH q over all gene pairs")
        ->option_text("ALPHA");
    c->add_option("--fdr", a.fdr, "With --relaxed: list the reversing pairs with q <= Q (default 0.05)")
        ->option_text("Q");
    c->add_option("--permutations", a.permutations,
                  "Add to the --summary table a permutation check: the labels of each group pair's samples "
                  "permuted B times, the counted reversals recounted each time")
        ->option_text("B");
    c->add_option("--seed", a.seed, "The permutations' seed (default 1): the same table for a seed, on any machine")
        ->option_text("S");
    c->add_option("--summary", a.summary,
                  "Write one line per group pair to FILE: the strict reversals and their q, and the columns of "
                  "--permutations and --relaxed")
        ->option_text("FILE");
}

bool run_significance(const named_matrix_t &nm, const rules_t &rules, const std::vector<char> &keep,
                      const significance_args_t &a, const std::string &out_path, long long top,
                      const std::vector<std::string> &inputs)
{
    // Zero means that --relaxed was not given and passes. Both ends of the range are excluded, so
    // 0.5 itself is refused.
    if (a.relaxed != 0.0 && !(a.relaxed > 0.0 && a.relaxed < 0.5))
        throw input_error("--relaxed takes a level ALPHA between 0 and 0.5, such as 0.01");
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too.
    if (!(a.fdr > 0.0 && a.fdr <= 1.0))
        throw input_error("--fdr takes a false discovery rate Q in (0, 1], such as 0.05");
    if (a.permutations > 0 && a.summary.empty())
        throw input_error("--permutations adds columns to the --summary table: name its file with --summary FILE");
    if (a.relaxed > 0.0 && top > 0)
        throw input_error("--top orders the counted reversals; with --relaxed every pair at q <= --fdr is listed");
    if (!a.summary.empty() && a.summary == "-" && (a.relaxed == 0.0 || out_path == "-"))
        throw input_error("--summary -: the table of pairs goes to standard output too; name a file for one of them");

    const uint32_t G = nm.m.groups;
    const size_t NP = (size_t)_nchoose2(G);
    const rankpair::matrix_view view = view_of(nm);
    const rankpair::options o = library_options(rules);
    // Stays empty when keep is empty, which asks the library for every pair.
    std::vector<uint8_t> pairs(keep.begin(), keep.end());

    rankpair::result<rankpair::relaxed_result> relaxed;
    if (a.relaxed > 0.0) {
        rankpair::relaxed_request q;
        q.alpha = a.relaxed;
        q.fdr = a.fdr;
        // Both requests take the same filter, and the summary loop below counts on that when it
        // reads their rows.
        q.group_pairs = pairs;
        output_t out(out_path, inputs, true);
        out_stream s(out);
        s.put("gene_a\tgene_b\tgroup_1\tgroup_2\tk_1\tn_1\tl_1\tk_2\tn_2\tl_2\tmean_diff_1\tmean_diff_2\tdelta_delta"
              "\tp\tq\n");
        std::exception_ptr failure;
        // Formats each batch into s as it arrives. An exception is stored and false returned to
        // stop the listing, instead of letting it unwind through the library.
        q.sink = [&](std::span<const rankpair::relaxed_reversal> batch) {
            try {
                for (const rankpair::relaxed_reversal &r : batch) {
                    const std::string &ga = nm.genes[r.row_a], &gb = nm.genes[r.row_b];
                    const std::string &g1 = nm.group_names[r.group_1], &g2 = nm.group_names[r.group_2];
                    const std::string p = number(r.p), qv = number(r.q);
                    // The 200 covers all that is not a name or a p or q text: six counts of at
                    // most 21 characters with their tabs, three floats of 16 with theirs, and six
                    // separators, 180 in all. Raise it when adding a column.
                    char *c = s.reserve(ga.size() + gb.size() + g1.size() + g2.size() + p.size() + qv.size() + 200);
                    c = put_text(c, ga);
                    c = put_text(c, gb);
                    c = put_text(c, g1);
                    c = put_text(c, g2);
                    c = put_uint(c, r.k1);
                    // The group sizes come from the loaded matrix, not from the reversal, and
                    // stand between k and l to match the header.
                    c = put_uint(c, nm.m.group_size[r.group_1]);
                    c = put_uint(c, r.l1);
                    c = put_uint(c, r.k2);
                    c = put_uint(c, nm.m.group_size[r.group_2]);
                    c = put_uint(c, r.l2);
                    c = put_float(c, r.d1);
                    *c++ = '\t';
                    c = put_float(c, r.d2);
                    *c++ = '\t';
                    c = put_float(c, r.dd);
                    *c++ = '\t';
                    c = put_text(c, p);
                    c = std::copy(qv.begin(), qv.end(), c);
                    *c++ = '\n';
                    s.commit(c);
                }
                return true;
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        };
        relaxed = rankpair::relaxed(view, o, q);
        // Looked at before the status, so that a failed write is reported by its own message and
        // not as a stopped analysis.
        if (failure)
            std::rethrow_exception(failure);
        check("--relaxed", relaxed.status, relaxed.message);
        // s holds lines that the file has not seen yet, so it is flushed before the close. The
        // notes on standard error follow once the table is complete.
        s.flush();
        out.close();
        // Explains an empty or short table: in a group whose kappa is out of reach no order can
        // count as consistent, so each pair with that group stays empty. This is a note, not an
        // error, and it covers groups outside --groups as well.
        for (uint32_t g = 0; g < G; g++)
            if (!relaxed.value.groups[g].reachable)
                std::cerr << "rankpair-kit reversals: group '" << nm.group_names[g] << "' has "
                          << relaxed.value.groups[g].size << " samples: no order is consistent at --relaxed "
                          << a.relaxed << " (it would take " << relaxed.value.groups[g].kappa
                          << "); its group pairs have no relaxed reversals\n";
    }
    // True tells run_reversals that the main output is written. Permutations without a summary
    // were refused above, so a caller that checked wanted() gets here only with --relaxed.
    if (a.summary.empty())
        return a.relaxed > 0.0;

    auto strict = rankpair::strict_significance(view, o);
    check("the strict reversals", strict.status, strict.message);
    // Left empty without --permutations; the row loop reads it only under the same condition.
    rankpair::result<std::vector<rankpair::permutation_row>> perm;
    if (a.permutations > 0) {
        rankpair::permutation_request q;
        q.permutations = a.permutations;
        q.seed = a.seed;
        q.group_pairs = pairs;
        perm = rankpair::permutation_check(view, o, q);
        check("--permutations", perm.status, perm.message);
    }
    output_t out(a.summary, inputs, true, "--summary");
    out_stream s(out);
    // Seven columns are always there, --permutations adds four and --relaxed five, so both
    // together make 16. The rows below append their fields under the same conditions and in the
    // same order, which has to stay so.
    std::string head = "group_1\tgroup_2\tn_1\tn_2\tstrict_reversals\tstrict_p\tstrict_q";
    if (a.permutations > 0)
        head += "\tcounted_reversals\tpermuted_mean\tpermuted_p95\tpermutation_fdr";
    if (a.relaxed > 0.0)
        head += "\tkappa_1\tkappa_2\trelaxed_reversals\trelaxed_at_fdr\trelaxed_min_q";
    s.put(head + "\n");
    // The strict result is read by k over all group pairs, while the other two are read as holding
    // a row per kept pair and need counters of their own. With three groups and keep 0 1 0, the
    // one line printed takes strict row 1 but permutation row 0 and relaxed row 0. The skip must
    // therefore come before either counter moves.
    size_t pi = 0, ri = 0;
    for (size_t k = 0; k < NP; k++) {
        if (!keep.empty() && !keep[k])
            continue;
        const rankpair::strict_row &r = strict.value[k];
        std::string line = nm.group_names[r.group_1] + "\t" + nm.group_names[r.group_2] + "\t" +
                           std::to_string(nm.m.group_size[r.group_1]) + "\t" +
                           std::to_string(nm.m.group_size[r.group_2]) + "\t" + std::to_string(r.reversals) + "\t" +
                           number(r.p) + "\t" + number(r.q);
        if (a.permutations > 0) {
            const rankpair::permutation_row &p = perm.value[pi++];
            line += "\t" + std::to_string(p.observed) + "\t" + number(p.mean) + "\t" + number(p.p95) + "\t" +
                    number(p.fdr);
        }
        if (a.relaxed > 0.0) {
            const rankpair::relaxed_pair &x = relaxed.value.pairs[ri++];
            line += "\t" + std::to_string(relaxed.value.groups[r.group_1].kappa) + "\t" +
                    std::to_string(relaxed.value.groups[r.group_2].kappa) + "\t" + std::to_string(x.reversing) +
                    "\t" + std::to_string(x.selected) + "\t" + number(x.min_q);
        }
        s.put(line + "\n");
    }
    s.flush();
    out.close();
    // False after a summary alone, so the caller goes on to list the counted reversals.
    return a.relaxed > 0.0;
}

} // namespace rp::kit
