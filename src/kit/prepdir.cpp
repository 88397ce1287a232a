#include "prepdir.h"

#include "kit.h"
#include "read_input.h"
#include "table_reader.h"

#include <charconv>
#include <filesystem>

namespace rp::kit {

prep_dir_t load_prep_dir(const std::string &dir)
{
    namespace fs = std::filesystem;
    prep_dir_t d;
    d.dir = dir;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw input_error("'" + dir + "' is not a directory: give -d the output directory of 'rankpair-kit prep'");
    auto file = [&](const char *f) { return (fs::path(dir) / f).string(); };
    auto load = [&](const char *f) {
        if (!fs::exists(file(f), ec))
            throw input_error("'" + dir + "' holds no " + f + ": is it an output directory of 'rankpair-kit prep'?");
        return std::string(read_input(file(f)).text());
    };

    const std::string genes = load("genes.txt");
    for (const line_t &l : split_lines(genes))
        d.genes.emplace_back(l.text);
    if (d.genes.empty())
        throw input_error("'" + file("genes.txt") + "' is empty");

    const std::string samples = load("samples.tsv");
    std::vector<line_t> lines = split_lines(samples);
    if (lines.empty() || lines[0].text != "sample\tgroup")
        throw input_error(where(file("samples.tsv"), 1) + "expected the header line 'sample<TAB>group'");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view t = lines[i].text;
        size_t tab = t.find('\t');
        if (tab == std::string_view::npos || t.find('\t', tab + 1) != std::string_view::npos)
            throw input_error(where(file("samples.tsv"), lines[i].number) + "expected two fields, sample and group");
        std::string_view g = t.substr(tab + 1);
        if (d.group_names.empty() || d.group_names.back() != g) {
            for (const auto &n : d.group_names)
                if (n == g)
                    throw input_error(where(file("samples.tsv"), lines[i].number) + "group '" +
                                      std::string(g) + "' occurs again after another group; "
                                      "the columns of a group must be contiguous");
            d.group_names.emplace_back(g);
            d.group_sizes.push_back(0);
        }
        ++d.group_sizes.back();
        ++d.columns;
    }

    const std::string groups = load("groups.txt");
    std::vector<unsigned> sizes;
    const char *p = groups.data(), *end = p + groups.size();
    while (p < end) {
        while (p < end && std::isspace((unsigned char)*p))
            ++p;
        if (p == end)
            break;
        unsigned v = 0;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc())
            throw input_error("'" + file("groups.txt") + "' holds something other than group sizes");
        sizes.push_back(v);
        p = r.ptr;
    }
    if (sizes != d.group_sizes)
        throw input_error("'" + file("groups.txt") + "' and '" + file("samples.tsv") +
                          "' disagree on the group sizes: run 'rankpair-kit prep' again");
    return d;
}

} // namespace rp::kit
