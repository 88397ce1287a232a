// A prep directory for the pictures: six genes, three groups of three
// samples, names that need escaping (the first gene's among them, so that
// it is gene_a of its pairs).  X and Y trade places between alpha
// and beta<1> and back between beta<1> and "gamma & co": their portrait has
// two strong cells (+5/3 and -5/3) and zeros elsewhere.
#pragma once
#include "kit_run.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace kit_test {

inline const std::vector<std::string> kPlotGroups = {"alpha", "beta<1>", "gamma & co"};
inline const std::vector<std::string> kPlotGenes = {"A<&>B", "X", "Y", "G4", "G5", "G6"};

struct plot_fixture_t {
    scratch_t s;
    plot_fixture_t()
    {
        s.write("t.tsv", "gene\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\ts9\n"
                         "A<&>B\t50\t20\t30\t40\t45\t50\t30\t35\t40\n"
                         "X\t90\t91\t92\t5\t6\t7\t93\t94\t95\n"
                         "Y\t5\t6\t7\t90\t91\t92\t8\t9\t10\n"
                         "G4\t30\t40\t20\t30\t35\t40\t50\t55\t60\n"
                         "G5\t60\t60\t60\t60\t60\t60\t60\t60\t60\n"
                         "G6\t10\t11\t12\t10\t11\t12\t20\t21\t22\n");
        s.write("sheet.tsv", "sample\tgroup\ns1\talpha\ns2\talpha\ns3\talpha\ns4\tbeta<1>\ns5\tbeta<1>\n"
                             "s6\tbeta<1>\ns7\tgamma & co\ns8\tgamma & co\ns9\tgamma & co\n");
        result_t r = s.run(kit_bin(), {"prep", "t.tsv", "-s", "sheet.tsv", "--group-column", "group", "-o", "d"});
        if (r.status != 0)
            throw std::runtime_error("prep failed: " + r.err);
    }
};

// A prep directory "d" of `groups` groups of two samples each ("group_1",
// ...) and `genes` genes whose values follow a fixed pseudo-random
// sequence: most group pairs have some counted reversals.
inline void prep_many_groups(const scratch_t &s, size_t groups, size_t genes)
{
    std::string t = "gene", sheet = "sample\tgroup\n";
    for (size_t c = 0; c < 2 * groups; c++) {
        t += "\tS" + std::to_string(c + 1);
        sheet += "S" + std::to_string(c + 1) + "\tgroup_" + std::to_string(c / 2 + 1) + "\n";
    }
    uint64_t x = 88172645463325252ull;
    for (size_t g = 0; g < genes; g++) {
        t += "\ng" + std::to_string(g + 1);
        for (size_t c = 0; c < 2 * groups; c++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            t += "\t" + std::to_string(x % 1000);
        }
    }
    s.write("many.tsv", t + "\n");
    s.write("many.txt", sheet);
    result_t r = s.run(kit_bin(), {"prep", "many.tsv", "-s", "many.txt", "--group-column", "group", "-o", "d"});
    if (r.status != 0)
        throw std::runtime_error("prep failed: " + r.err);
}

// What XML escaping makes of a name.
inline std::string xml(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : c == '\'' ? "&#39;" : std::string(1, c);
    return out;
}

// Whether the text is well-formed as far as a plot or a page needs: every
// '<' opens a tag, comment, declaration or processing instruction that
// closes; elements nest and close in order (void HTML elements aside);
// every '&' starts an entity.  `why` says what is wrong.
inline bool well_formed(const std::string &t, std::string &why, bool html = false)
{
    static const std::vector<std::string> kVoid = {"meta", "br", "img", "input", "hr", "link"};
    std::vector<std::string> open;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '&') {
            const size_t semi = t.find(';', i);
            if (semi == std::string::npos || semi - i > 10 || semi == i + 1) {
                why = "a bare '&' at " + std::to_string(i);
                return false;
            }
            continue;
        }
        if (t[i] != '<')
            continue;
        const char *closer = t.compare(i, 4, "<!--") == 0 ? "-->" : t.compare(i, 2, "<?") == 0 ? "?>" : ">";
        const size_t end = t.find(closer, i);
        if (end == std::string::npos) {
            why = "an unclosed '<' at " + std::to_string(i);
            return false;
        }
        const std::string tag = t.substr(i + 1, end - i - 1);
        i = end;
        if (tag.empty() || tag[0] == '!' || tag[0] == '?')
            continue;
        const bool closing = tag[0] == '/';
        const std::string name = tag.substr(closing, tag.find_first_of(" \t\n/>", 1) - closing);
        if (name.empty() || !(std::isalpha((unsigned char)name[0]))) {
            why = "a '<' that opens no tag: <" + tag.substr(0, 20);
            return false;
        }
        if (closing) {
            if (open.empty() || open.back() != name) {
                why = "</" + name + "> closes " + (open.empty() ? std::string("nothing") : "<" + open.back() + ">");
                return false;
            }
            open.pop_back();
        } else if (html && (name == "script" || name == "style")) {
            // Their text is not markup: on to the closing tag.
            const size_t close = t.find("</" + name + ">", i);
            if (close == std::string::npos) {
                why = "<" + name + "> is never closed";
                return false;
            }
            i = close + name.size() + 2;
        } else if (tag.back() != '/' && !(html && std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end())) {
            open.push_back(name);
        }
    }
    if (!open.empty()) {
        why = "<" + open.back() + "> is never closed";
        return false;
    }
    return true;
}

// A tab-separated text as rows of fields.
inline std::vector<std::vector<std::string>> tsv(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream l(line);
        for (std::string x; std::getline(l, x, '\t');)
            f.push_back(x);
        rows.push_back(f);
    }
    return rows;
}

} // namespace kit_test
