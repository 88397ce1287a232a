// portrait: the delta-delta matrix of one gene pair, "dd(a,b)", by gene
// names, labelled as 'names' labels the analysis programs' matrix.
#include "kit.h"
#include "matrix_input.h"
#include "stream.h"

#include "engine/format.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace rp::kit {
namespace {

// Adds a subcommand that prints the delta-delta matrix of two named genes as tab-separated text.
// The registration binds the arguments to one shared options object, and its callback runs the
// work once the command line is parsed. The run loads the matrix, finds both genes' rows,
// computes, and only then opens the output, so that an error before that point leaves an existing
// file as it was.
struct portrait_options_t {
    matrix_args_t in;
    std::string gene_a, gene_b, out = "-";
};

void run_portrait(const portrait_options_t &opt)
{
    named_matrix_t nm;
    load_named_matrix(opt.in, nm);
    const size_t a = gene_row(nm, opt.gene_a), b = gene_row(nm, opt.gene_b);
    // Compares the rows found, not the names as typed.
    if (a == b)
        throw input_error("give two different genes ('" + opt.gene_a + "' twice)");
    const auto p = rankpair::portrait(view_of(nm), library_options(rules_of(opt.in)), (uint32_t)a, (uint32_t)b);
    check(p.status, p.message);

    int fd = 1;
    if (opt.out != "-") {
        fd = ::open(opt.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw input_error("cannot create '" + opt.out + "': " + std::strerror(errno));
    }
    out_stream out(fd, opt.out == "-" ? std::string("standard output") : opt.out);
    out.put("group");
    for (const auto &g : nm.group_names)
        out.put("\t" + g);
    out.put("\n");
    const size_t G = p.value.groups;
    for (size_t g = 0; g < G; g++) {
        out.put(nm.group_names[g]);
        for (size_t c = 0; c < G; c++) {
            // put_f3 returns the end of what it wrote; the 0 stored there makes the cell a C
            // string.
            char cell[64];
            *engine::put_f3(cell, p.value.dd[g * G + c], false) = 0;
            out.put("\t");
            out.put(cell);
        }
        out.put("\n");
    }
    out.flush();
    // Only a file opened here is closed, after the flush has handed over the buffered text. The
    // result is checked because some file systems report a failed write only on close.
    if (fd != 1 && ::close(fd) != 0)
        throw input_error("cannot write '" + opt.out + "': " + std::strerror(errno));
}

} // namespace

void add_portrait(CLI::App &app)
{
    // Shared, because parsing happens after this function has returned: the options write into the
    // object by reference, and the copy in the callback keeps it alive.
    auto opt = std::make_shared<portrait_options_t>();
    CLI::App *c = app.add_subcommand("portrait", "The group x group delta-delta matrix of two genes, by name");
    c->footer(
        "Cell (group_1 line, group_2 column), above the diagonal, holds the delta-delta of the pair\n"
        "(the mean of GENE_B - GENE_A over group_2 minus that over group_1) where its order in\n"
        "group_1 is reversed in group_2 and the test passes; every other cell is 0.000. The same\n"
        "as 'rankpair -a \"dd(a,b)\"' through 'rankpair-kit names'.\n"
        "  rankpair-kit portrait MS4A1_like CD3E_like -d d");
    c->add_option("gene_a", opt->gene_a, "The first gene (its id)")->required();
    c->add_option("gene_b", opt->gene_b, "The second gene")->required();
    add_matrix_options(c, opt->in);
    c->add_option("-o,--out", opt->out, "Write the matrix here instead of standard output");
    c->callback([opt] { run_portrait(*opt); });
}

} // namespace rp::kit
