// rankpair-kit: named expression tables in, named results out.
// One program with subcommands; each lives in its own file and registers
// itself through an add_<command>() function declared in kit.h.
#include "kit.h"
#include "cli/process.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

// An exception that leaves a thread of the engine's parallel regions ends
// the program here instead of in abort(): one message, the error status.
// The first thread to arrive speaks; any other waits for the exit.
[[noreturn]] void on_terminate()
{
    static std::atomic<bool> arrived{false};
    if (arrived.exchange(true))
        for (;;)
            pause();
    const char *msg = "rankpair-kit: internal error: an exception left a thread\n";
    int status = 70;
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc &) {
            msg = "rankpair-kit: error: out of memory\n";
            status = 1;
        } catch (...) {
        }
    }
    ssize_t ignored = ::write(2, msg, std::strlen(msg));
    (void)ignored;
    _exit(status);
}

// A first argument that is neither an option nor a command: CLI11 would
// only say that a subcommand is required.
bool unknown_command(const CLI::App &app, int argc, char **argv, std::string &known)
{
    if (argc < 2 || argv[1][0] == '-')
        return false;
    bool found = false;
    for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; })) {
        known += (known.empty() ? "" : ", ") + c->get_name();
        found |= c->get_name() == argv[1];
    }
    return !found;
}

} // namespace

int main(int argc, char **argv)
{
    rp::reserve_for_threads();
    std::set_terminate(on_terminate);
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
        std::string known;
        if (unknown_command(app, argc, argv, known)) {
            std::fprintf(stderr, "rankpair-kit: error: there is no command '%s'; the commands are %s\n",
                         rp::kit::brief(argv[1]).c_str(), known.c_str());
            return 1;
        }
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
