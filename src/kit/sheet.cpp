/*
 * Turns a sample sheet into a column plan: which table columns to keep, in what order, and the
 * group of each. plan_columns runs in passes that build on each other: it reads and checks every
 * sheet line, settles the groups and their order, matches the table's samples against the sheet,
 * then lays the columns out group by group. Each pass relies on the checks of the one before, and
 * a failed check ends the run with an input_error that names the place or the option to change.
 * The small helpers shorten lists for those messages and decide what counts as a missing group.
 */
#include "sheet.h"

#include "kit.h"
#include "read_input.h"
#include "table_reader.h"

#include <algorithm>
#include <unordered_map>

namespace rp::kit {

// Twelve items give the first ten followed by "and 2 more". With quote off the items are printed
// as they are, for callers whose entries already carry quotes and extra text; brief() is then up
// to the caller.
std::string first_ten(const std::vector<std::string> &items, bool quote)
{
    std::string s;
    size_t n = std::min<size_t>(items.size(), 10);
    for (size_t i = 0; i < n; ++i)
        s += (i ? ", " : "") + (quote ? "'" + brief(items[i]) + "'" : items[i]);
    if (items.size() > n)
        s += " and " + std::to_string(items.size() - n) + " more";
    return s;
}

namespace {

// The match is exact: "na" or " NA" is an ordinary group name.
bool no_group(const std::string &g) { return g.empty() || g == "NA"; }

// Strips spaces only, not tabs. A string of nothing but spaces becomes empty, which the --groups
// check then reports as an empty name.
std::string trim(std::string s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

} // namespace

column_plan_t plan_columns(const sheet_options_t &opt, const std::vector<std::string> &table_samples,
                           const std::string &table_name)
{
    const std::string name = display_name(opt.path);
    column_plan_t plan;
    input_text_t in = read_input(opt.path);
    plan.sheet_compression = in.compression;
    std::vector<line_t> lines = split_lines(in.text());
    if (lines.empty())
        throw input_error("sample sheet '" + name + "' is empty: expected a header line naming its "
                          "columns, then one line per sample");
    char sep = choose_separator(opt.sep, opt.path, lines[0].text, &plan.sheet_separator);

    std::vector<std::string> header, f;
    size_t badcol = 0;
    std::string why;
    if (!split_fields(lines[0].text, sep, header, &badcol, &why))
        throw input_error(where(name, lines[0].number, badcol) + why);
    // The comparison is exact, and the first of two columns with the same name wins. The option's
    // name is passed in so that the message tells the user which one to change.
    auto column_index = [&](const std::string &col, const char *option) {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == col)
                return i;
        throw input_error("sample sheet '" + name + "' has no column '" + col + "' (" + option +
                          "); its columns are " + first_ten(header));
    };
    // Without --sample-column the ids come from the first column. The group column has no such
    // default and must be found by name.
    size_t scol = opt.sample_column.empty() ? 0 : column_index(opt.sample_column, "--sample-column");
    size_t gcol = column_index(opt.group_column, "--group-column");
    plan.sample_column = header[scol];
    if (lines.size() == 1)
        throw input_error("sample sheet '" + name + "' holds only its header line: add one line per sample");

    // The line number is kept with the group so that later messages about a sample can point back
    // to its place in the sheet.
    struct entry_t { std::string group; size_t line; };
    std::unordered_map<std::string, entry_t> sheet;
    // The hash maps have no useful order, so these two lists remember the sheet's own: one for
    // messages about samples, the other for the default group order.
    std::vector<std::string> sheet_order, first_seen;
    std::unordered_map<std::string, bool> seen_group;
    for (size_t i = 1; i < lines.size(); ++i) {
        const line_t &ln = lines[i];
        if (!split_fields(ln.text, sep, f, &badcol, &why))
            throw input_error(where(name, ln.number, badcol) + why);
        // A short line would make the accesses by scol and gcol below run past the end of f, so
        // the counts are compared before either is used.
        if (f.size() != header.size())
            throw input_error(where(name, ln.number) + "has " + std::to_string(f.size()) +
                              " fields but the header line has " + std::to_string(header.size()) +
                              "; every line needs one field per column");
        const std::string &s = f[scol];
        if (s.empty())
            throw input_error(where(name, ln.number, scol + 1) + "the sample id (column '" +
                              brief(header[scol]) + "') is empty");
        // emplace leaves an existing entry alone, so on a repeat the iterator still holds the
        // first line's number, which the message quotes.
        auto [it, fresh] = sheet.emplace(s, entry_t{f[gcol], ln.number});
        if (!fresh)
            throw input_error(where(name, ln.number, scol + 1) + "sample '" + brief(s) +
                              "' is listed again (first on line " + std::to_string(it->second.line) +
                              "); list each sample once, or name the column of sample ids with --sample-column");
        sheet_order.push_back(s);
        // A name is checked only at its first occurrence, which is why this stands before the
        // insertion below. Empty and NA groups are passed over here; whether they matter depends
        // on --groups and is decided during the matching.
        if (!no_group(f[gcol]) && !seen_group.count(f[gcol]))
            if (std::string bad = name_fault(f[gcol]); !bad.empty())
                throw input_error(where(name, ln.number, gcol + 1) + "the group name '" + brief(f[gcol]) + "' " + bad);
        // Only real group names enter seen_group, so asking for NA with --groups later fails as a
        // group that does not occur.
        if (!no_group(f[gcol]) && !seen_group[f[gcol]]) {
            seen_group[f[gcol]] = true;
            first_seen.push_back(f[gcol]);
        }
    }

    // The groups and their order.
    std::vector<std::string> picked;
    if (!opt.groups.empty()) {
        // Comma-separated, CSV quoting for a name that holds a comma
        // ("CD4, naive",B); spaces around a name are dropped unless the
        // group's name has them.
        std::vector<std::string> names;
        size_t badcol = 0;
        std::string why;
        if (!split_fields(opt.groups, ',', names, &badcol, &why))
            throw input_error("--groups " + brief(opt.groups) + ": name " + std::to_string(badcol) + ": " + why);
        for (const std::string &given : names) {
            // The name as typed is tried first: in "A, B" the second name is " B", which becomes
            // "B" unless the sheet really has a group " B".
            const std::string g = seen_group.count(given) ? given : trim(given);
            if (g.empty())
                throw input_error("--groups " + brief(opt.groups) +
                                  ": a group name is empty; give names separated by commas");
            if (!seen_group.count(g))
                throw input_error("--groups: group '" + brief(g) + "' does not occur in column '" +
                                  opt.group_column + "' of '" + name + "'; its groups are " +
                                  first_ten(first_seen) +
                                  (std::any_of(first_seen.begin(), first_seen.end(),
                                               [](const std::string &n) { return n.find(',') != std::string::npos; })
                                       ? "; quote a name that holds a comma: --groups '\"A, B\",C'"
                                       : ""));
            // Compared after trimming, so "A, A" is caught as well. A repeat would give two output
            // groups one name, and group_index could hold only one of them.
            for (const auto &p : picked)
                if (p == g)
                    throw input_error("--groups: group '" + brief(g) + "' is given twice");
            picked.push_back(g);
        }
    } else {
        picked = first_seen;
        if (picked.empty())
            throw input_error("column '" + opt.group_column + "' of '" + name + "' holds no group names");
    }
    // Maps a group name to its position in the output; a name missing here was not picked.
    std::unordered_map<std::string, size_t> group_index;
    for (size_t i = 0; i < picked.size(); ++i)
        group_index[picked[i]] = i;

    // Match the table's samples.
    std::vector<std::string> unlisted;
    std::vector<std::vector<size_t>> members(picked.size());
    std::unordered_map<std::string, bool> in_table;
    size_t matched = 0;
    for (size_t c = 0; c < table_samples.size(); ++c) {
        const std::string &s = table_samples[c];
        // Recorded for every table sample, listed or not, because the search for absent samples
        // below asks about the table alone.
        in_table[s] = true;
        auto it = sheet.find(s);
        if (it == sheet.end()) {
            unlisted.push_back(s);
            continue;
        }
        ++matched;
        const std::string &g = it->second.group;
        auto gi = group_index.find(g);
        if (gi != group_index.end()) {
            members[gi->second].push_back(c);
        } else if (opt.groups.empty()) {
            // Only a sample without a group gets here.
            throw input_error(where(name, it->second.line, gcol + 1) + "sample '" + brief(s) +
                              "' has no group (the field is empty or NA); give it one, or pick "
                              "the groups to keep with --groups");
        } else {
            // With --groups a sample outside the picked groups is left out and counted. One with
            // an empty or NA group is counted here too, not refused.
            ++plan.other_groups;
        }
    }
    // Comes before the check for unlisted samples: when nothing matches, a wrong id column is the
    // likelier cause, and --ignore-unlisted would otherwise let the plan go on with no samples.
    if (matched == 0)
        throw input_error("no sample id of the header of '" + table_name + "' (" +
                          first_ten(table_samples) + ") is in column '" + brief(header[scol]) + "' of '" +
                          name + "'; name the column of sample ids with --sample-column");
    if (!unlisted.empty()) {
        if (!opt.ignore_unlisted)
            throw input_error(std::to_string(unlisted.size()) + " sample(s) of '" + table_name +
                              "' are not in the sample sheet '" + name + "': " + first_ten(unlisted) +
                              "; add them to the sheet, or give --ignore-unlisted to leave them out");
        plan.unlisted_ignored = unlisted.size();
    }
    std::vector<std::string> absent;
    // Only samples of picked groups have to be in the table, so leaving a group out also excuses
    // its absent samples. Walking sheet_order keeps the message in sheet order; each of its ids is
    // a key of sheet, so the lookups by [] add nothing.
    for (const auto &s : sheet_order)
        if (!in_table.count(s) && group_index.count(sheet[s].group))
            absent.push_back("'" + brief(s) + "' (line " + std::to_string(sheet[s].line) + ")");
    if (!absent.empty()) {
        std::string list = first_ten(absent, false);
        throw input_error(std::to_string(absent.size()) + " sample(s) of the sheet '" + name +
                          "' are not in the header of '" + table_name + "': " + list +
                          "; remove them from the sheet, or leave out their groups with --groups");
    }
    // Columns are laid out group by group, in table order within a group. If the table's samples
    // belong to B, A, B, A and the groups are A, B, then order becomes 1, 3, 0, 2, the sizes are 2
    // and 2, and group_of_column reads A, A, B, B.
    for (size_t g = 0; g < picked.size(); ++g) {
        if (members[g].size() < 2)
            throw input_error("group '" + brief(picked[g]) + "' has " + std::to_string(members[g].size()) +
                              " sample(s) in the table; the analyses need at least two per group: "
                              "leave it out with --groups, or add samples");
        plan.group_names.push_back(picked[g]);
        plan.group_sizes.push_back((unsigned)members[g].size());
        for (size_t c : members[g]) {
            plan.order.push_back(c);
            plan.group_of_column.push_back(picked[g]);
        }
    }
    return plan;
}

} // namespace rp::kit
