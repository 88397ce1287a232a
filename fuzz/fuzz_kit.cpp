// rankpair-kit's readers of user files on arbitrary bytes.
//
// Byte 0 picks the reader, the rest is its input:
//   0  the table reader: split_lines, then every line split by split_fields
//      and by field_cursor, which must agree field for field and fault for
//      fault, for tab and comma; choose_separator on the first line
//   1  the sample sheet: plan_columns against a fixed table header; a plan
//      must be a consistent column order of groups of two or more
//   2  the prep-directory reader: four texts (manifest, genes.txt,
//      samples.tsv, groups.txt; byte 1 and 2 give the first lengths in
//      units of 4, the rest is split evenly) and two rank file sizes;
//      what it accepts must agree with the manifest
//   3  names' recogniser and converters: the bytes as an analysis's output
//      for a fixed directory of 5 genes in groups A, B, C of 2
//   4  read_input on the bytes as a file: plain, gzip or zstd; what it
//      decompresses never exceeds what the data holds
// Every reader either returns or throws input_error; anything else (a
// sanitizer report, another exception, a broken invariant) is a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "kit.h"
#include "names.h"
#include "prepdir.h"
#include "read_input.h"
#include "sheet.h"
#include "stream.h"
#include "table_reader.h"
#include "write_file.h"

namespace {

using namespace rp::kit;

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "\n*** fuzz_kit: %s\n", what.c_str());
    abort();
}

// A file in memory, for the readers that take a path or a descriptor.
struct mem_file_t {
    int fd;
    explicit mem_file_t(std::string_view bytes) : fd(memfd_create("fuzz_kit", 0))
    {
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size() || lseek(fd, 0, SEEK_SET) != 0)
            fail("memfd");
    }
    ~mem_file_t() { close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

void table_reader(std::string_view data)
{
    const std::vector<line_t> lines = split_lines(data);
    for (const line_t &l : lines) {
        if (l.text.find('\n') != std::string_view::npos)
            fail("a line holds a line break");
        for (char sep : {'\t', ','}) {
            std::vector<std::string> fields;
            size_t col = 0;
            std::string why;
            const bool ok = split_fields(l.text, sep, fields, &col, &why);
            field_cursor cur(l.text, sep);
            std::vector<std::string> seen;
            bool cursor_ok = true;
            std::string_view f;
            while (!cur.done()) {
                if (!cur.next(f)) {
                    cursor_ok = false;
                    break;
                }
                seen.emplace_back(f);
            }
            if (ok != cursor_ok)
                fail("split_fields and field_cursor disagree on a fault");
            if (ok && seen != fields)
                fail("split_fields and field_cursor disagree on the fields");
        }
    }
    if (!lines.empty()) {
        std::string how;
        try {
            const char sep = choose_separator("", "table", lines[0].text, &how);
            if (sep != '\t' && sep != ',')
                fail("a separator found that is neither tab nor comma");
        } catch (const input_error &) {
        }
    }
}

void sheet(std::string_view data)
{
    const std::vector<std::string> samples = {"S1", "S2", "S3", "S4", "S5", "S6"};
    mem_file_t f(data);
    sheet_options_t opt;
    opt.path = f.path();
    opt.sep = "tab";
    opt.group_column = "group";
    opt.ignore_unlisted = data.size() % 2;
    column_plan_t plan;
    try {
        plan = plan_columns(opt, samples, "table");
    } catch (const input_error &) {
        return;
    }
    size_t total = 0;
    std::vector<int> used(samples.size(), 0);
    for (size_t g = 0; g < plan.group_names.size(); ++g) {
        if (plan.group_sizes[g] < 2)
            fail("a group of fewer than two samples");
        if (!name_fault(plan.group_names[g]).empty())
            fail("a group name the outputs cannot carry");
        total += plan.group_sizes[g];
    }
    if (total != plan.order.size() || plan.group_of_column.size() != total)
        fail("the group sizes do not add up to the columns");
    for (size_t c : plan.order)
        if (c >= samples.size() || used[c]++)
            fail("a column twice or out of range");
}

void prep_dir(std::string_view data)
{
    if (data.size() < 4)
        return;
    const size_t a = std::min<size_t>((size_t)(uint8_t)data[0] * 4, data.size() - 4);
    const size_t b = std::min<size_t>((size_t)(uint8_t)data[1] * 4, data.size() - 4 - a);
    const long long bin = (int8_t)data[2] < 0 ? -1 : (uint8_t)data[2], tab = (int8_t)data[3] < 0 ? -1 : (uint8_t)data[3];
    std::string_view rest = data.substr(4);
    const std::string_view manifest = rest.substr(0, a), genes = rest.substr(a, b);
    rest.remove_prefix(a + b);
    const std::string_view samples = rest.substr(0, rest.size() / 2), groups = rest.substr(rest.size() / 2);
    prep_dir_t d;
    try {
        d = check_prep_texts("d", manifest, genes, samples, groups, bin, tab);
    } catch (const input_error &) {
        return;
    }
    size_t total = 0;
    for (unsigned s : d.group_sizes)
        total += s;
    if (total != d.columns || d.group_sizes.size() != d.group_names.size() || d.genes.empty())
        fail("an accepted directory whose groups do not add up");
    if (d.rank_file != "d/ranks.bin" && d.rank_file != "d/ranks.tab")
        fail("an accepted directory with another rank file");
    if (d.rank_file == "d/ranks.bin" && (size_t)bin != d.genes.size() * d.columns * 4)
        fail("an accepted ranks.bin of the wrong size");
}

void names(std::string_view data)
{
    static const prep_dir_t d = [] {
        prep_dir_t p;
        p.dir = "d";
        p.genes = {"g1", "g2", "g3", "g4", "g5"};
        p.group_names = {"A", "B", "C"};
        p.group_sizes = {2, 2, 2};
        p.columns = 6;
        return p;
    }();
    mem_file_t in(data);
    output_t sink("/dev/null", {});
    line_reader reader(in.fd, "input");
    out_stream out(sink);
    try {
        name_analysis_output(d, reader, out);
    } catch (const input_error &) {
    }
}

void whole_file(std::string_view data)
{
    mem_file_t f(data);
    try {
        const input_text_t t = read_input(f.path());
        // Deflate expands at most 1032-fold; zstd's raw and RLE blocks can
        // claim more, but never past a block (128 KB) for every 4 bytes.
        if (t.text().size() > data.size() * 32768 + (1u << 17))
            fail("more text than the data can hold");
    } catch (const input_error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view data((const char *)bytes + 1, size - 1);
    switch (bytes[0] % 5) {
    case 0: table_reader(data); break;
    case 1: sheet(data); break;
    case 2: prep_dir(data); break;
    case 3: names(data); break;
    case 4: whole_file(data); break;
    }
    return 0;
}
