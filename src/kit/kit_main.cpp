// rankpair-kit: named expression tables in, named results out.
// One program with subcommands; each lives in its own file and registers
// itself through an add_<command>() function declared in kit.h.
#include "kit.h"

#include <CLI/CLI.hpp>
#include <cstdio>


int main(int argc, char **argv)
{
    CLI::App app{"rankpair-kit: from a named expression table to the inputs of the rankpair\n"
                 "programs, and from their output back to gene and group names."};
    app.name("rankpair-kit");
    app.set_version_flag("--version", "rankpair-kit " RANKPAIR_VERSION);
    app.require_subcommand(1);
    app.footer("Run 'rankpair-kit <command> --help' for the options of a command.");
    rp::kit::add_prep(app);
    rp::kit::add_names(app);
    rp::kit::add_reversals(app);
    rp::kit::add_portrait(app);
#ifdef RANKPAIR_KIT_PLOT
    rp::kit::add_plot(app);
    rp::kit::add_report(app);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    } catch (const rp::kit::input_error &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "rankpair-kit: error: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc &) {
        std::fflush(stdout);
        std::fprintf(stderr, "rankpair-kit: error: out of memory\n");
        return 1;
    }
    return 0;
}
