/*
 * Turns a named rank matrix and the engine's options into the small structs that figures show.
 * Portraits, fixed pairs and histograms take one library call each, with its status checked before
 * the value is read. Reversals are streamed instead: the engine hands batches to a sink that
 * updates counters and, in a scan, bins and a list of the strongest. One running index numbers the
 * group pairs in the pick list, the keep flags and the counts. The ranking helpers break ties by
 * the lower index, so equal input gives equal order.
 */
#include "plot/data.h"

#include "kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <queue>

namespace rp::kit::plot {
namespace {

std::string threshold(float v)
{
    char b[32];
    // %g drops trailing zeros, so a threshold of 0.5 reads 0.5 and not 0.500000.
    std::snprintf(b, sizeof b, "%g", (double)v);
    return b;
}

groups_summary_t summary_head(const named_matrix_t &nm)
{
    groups_summary_t s;
    s.groups = nm.group_names;
    s.sizes.assign(nm.m.group_size, nm.m.group_size + nm.m.groups);
    s.pairs = _nchoose2(nm.m.rows);
    return s;
}

} // namespace

caption_t caption_of(const matrix_args_t &a, bool dd)
{
    namespace fs = std::filesystem;
    caption_t c;
    fs::path p = fs::absolute(fs::path(a.dir)).lexically_normal();
    // A trailing slash leaves the last part of the path empty: 'data/bladder/' is stepped back to
    // 'data/bladder', so that the caption can name bladder.
    if (p.filename().empty())
        p = p.parent_path();
    c.input = "prep directory '" + p.filename().string() + "'";
    if (dd) {
        c.rules = std::string(a.strong ? "strong" : "weak") + " test, |delta-delta| > " + threshold(a.dd_threshold);
        if (a.strong)
            c.rules += ", |mean difference| > " + threshold(a.rd_threshold);
    } else {
        c.rules = "|mean difference| > " + threshold(a.rd_threshold);
    }
    return c;
}

portrait_t portrait_of(const named_matrix_t &nm, const engine::options_t &eo, size_t a, size_t b)
{
    portrait_t p;
    p.gene_a = nm.genes[a];
    p.gene_b = nm.genes[b];
    p.groups = nm.group_names;
    p.sizes.assign(nm.m.group_size, nm.m.group_size + nm.m.groups);
    const size_t C = nm.m.columns;
    const auto v = rankpair::portrait(view_of(nm), library_options(eo.rules), (uint32_t)a, (uint32_t)b);
    check(v.status, v.message);
    p.dd.assign(v.value.dd.begin(), v.value.dd.end());
    // Rows lie one after another, C values each, so row a runs from a * C up to (a + 1) * C. Both
    // a and b must be below the number of rows.
    p.rank_a.assign(nm.m.data + a * C, nm.m.data + (a + 1) * C);
    p.rank_b.assign(nm.m.data + b * C, nm.m.data + (b + 1) * C);
    return p;
}

groups_summary_t fixed_pairs_of(const named_matrix_t &nm, const engine::options_t &eo)
{
    groups_summary_t s = summary_head(nm);
    const auto fp = rankpair::fixed_pairs(view_of(nm), library_options(eo.rules));
    check(fp.status, fp.message);
    s.fixed = fp.value;
    if (s.fixed.size() != s.groups.size())
        throw input_error("the fixed pairs came out with " + std::to_string(s.fixed.size()) + " groups");
    return s;
}

groups_summary_t histograms_of(const named_matrix_t &nm, const engine::options_t &eo)
{
    groups_summary_t s = summary_head(nm);
    const auto md = rankpair::md(view_of(nm), library_options(eo.rules));   // the counts only
    check(md.status, md.message);
    for (const auto &b : md.value.bins)
        s.bins.emplace_back(b.begin(), b.end());
    if (s.bins.size() != s.groups.size())
        throw input_error("the histograms came out with " + std::to_string(s.bins.size()) + " groups");
    return s;
}

reversal_scan_t scan_reversals(const named_matrix_t &nm, const engine::options_t &eo, const std::vector<char> &pick,
                               size_t top, bool participation)
{
    const size_t G = nm.m.groups, NP = (size_t)_nchoose2(G), R = nm.m.rows;
    reversal_scan_t scan;
    std::vector<int> slot(NP, -1);
    // Chars and not a vector of bool, whose packed bits offer no array to pass to the engine.
    std::vector<char> keep(NP, 0);
    for (size_t g1 = 0; g1 < G; g1++)
        for (size_t g2 = g1 + 1; g2 < G; g2++) {
            // With four groups, pair (1, 3) gets 1 * 6 / 2 + 1 = 4, after (0, 1), (0, 2), (0, 3)
            // and (1, 2).
            const size_t k = pair_index(g1, g2, G);
            if (!pick.empty() && !pick[k])
                continue;
            keep[k] = 1;
            // Maps the group-pair index to a place in scan.pairs, which holds the picked pairs
            // only. The others keep -1, so the sink relies on the engine reporting just the pairs
            // marked in keep.
            slot[k] = (int)scan.pairs.size();
            pair_reversals_t p;
            p.g1 = (uint32_t)g1;
            p.g2 = (uint32_t)g2;
            p.bins.assign(kBins, 0);
            scan.pairs.push_back(std::move(p));
        }
    if (participation)
        scan.partners.assign(R, 0);
    // Sized by the number of picked pairs, so it has to follow the loop that collects them;
    // offer() and take() both go by slot.
    top_reversals_t strongest(scan.pairs.size(), top);
    // The sink runs inside the engine's threads, one at a time: it keeps the
    // first failure to throw once the engine is done.
    std::exception_ptr failure;
    engine::each_reversal(&nm.m, eo, (const bool *)keep.data(), [&](const engine::reversal_t *r, size_t n) {
        if (failure)
            return;
        try {
            for (size_t i = 0; i < n; i++) {
                pair_reversals_t &p = scan.pairs[(size_t)slot[r[i].k]];
                p.count++;
                // Spreads [-2, 2] over the 40 bins: 0 falls in bin 20, while 2 comes out as 40 and
                // is clamped into bin 39.
                const int bin = (int)std::floor(((double)r[i].dd + 2) / 4 * kBins);
                p.bins[(size_t)std::clamp(bin, 0, kBins - 1)]++;
                if (participation) {
                    scan.partners[r[i].ra]++;
                    scan.partners[r[i].rb]++;
                }
                strongest.offer((size_t)slot[r[i].k], r[i]);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    for (size_t i = 0; i < scan.pairs.size(); i++)
        scan.pairs[i].top = strongest.take(i);
    return scan;
}

pair_counts_t count_reversals(const named_matrix_t &nm, const engine::options_t &eo)
{
    const size_t NP = (size_t)_nchoose2(nm.m.groups);
    pair_counts_t c;
    c.count.assign(NP, 0);
    c.partners.assign(nm.m.rows, 0);
    const std::vector<char> keep(NP, 1);
    // The sink runs inside the engine's threads, one at a time, and only
    // adds: nothing in it allocates.
    engine::each_reversal(&nm.m, eo, (const bool *)keep.data(), [&](const engine::reversal_t *r, size_t n) {
        for (size_t i = 0; i < n; i++) {
            c.count[r[i].k]++;
            // Both genes of a reversal gain a partner, so the partners add up to twice the total.
            // A gene that reverses with the same partner in two group pairs counts it twice.
            c.partners[r[i].ra]++;
            c.partners[r[i].rb]++;
        }
        c.total += (int64_t)n;
    });
    return c;
}

std::vector<size_t> largest_counts(const std::vector<int64_t> &count, size_t n)
{
    std::vector<size_t> k(count.size());
    for (size_t i = 0; i < k.size(); i++)
        k[i] = i;
    n = std::min(n, k.size());
    // Only the first n places are put in order. Counts 5, 0, 9, 5 with n = 3 give indices 2, 0, 3.
    std::partial_sort(k.begin(), k.begin() + (ptrdiff_t)n, k.end(),
                      [&](size_t x, size_t y) { return count[x] != count[y] ? count[x] > count[y] : x < y; });
    k.resize(n);
    return k;
}

std::vector<uint32_t> top_genes(const std::vector<uint32_t> &partners, size_t top)
{
    std::vector<uint32_t> rows;
    // Rows without a partner go before the cut, so fewer than top may come back: partners 0, 4, 7,
    // 4 with top = 5 give rows 2, 1, 3.
    for (uint32_t r = 0; r < partners.size(); r++)
        if (partners[r])
            rows.push_back(r);
    auto more = [&](uint32_t x, uint32_t y) { return partners[x] != partners[y] ? partners[x] > partners[y] : x < y; };
    const size_t n = std::min(top, rows.size());
    std::partial_sort(rows.begin(), rows.begin() + (ptrdiff_t)n, rows.end(), more);
    rows.resize(n);
    return rows;
}

uint32_t group_index(const named_matrix_t &nm, const std::string &name)
{
    auto it = std::find(nm.group_names.begin(), nm.group_names.end(), name);
    if (it != nm.group_names.end())
        return (uint32_t)(it - nm.group_names.begin());
    std::string known;
    for (const auto &g : nm.group_names)
        known += (known.empty() ? "" : ", ") + g;
    throw input_error("--groups: there is no group '" + name + "'; the groups are " + known);
}

std::string grouped(int64_t v)
{
    std::string d = std::to_string(v < 0 ? -v : v), out;
    for (size_t i = 0; i < d.size(); i++) {
        // A comma goes in wherever a multiple of three digits is left: 12345 gets one at i = 2 and
        // becomes 12,345. The sign is added last, so it does not count as a digit.
        if (i && (d.size() - i) % 3 == 0)
            out += ',';
        out += d[i];
    }
    return v < 0 ? "-" + out : out;
}

} // namespace rp::kit::plot
