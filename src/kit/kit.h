// Shared pieces of rankpair-kit: the error type every subcommand throws on
// bad input, and the entry points of the subcommands.
#pragma once
#include <stdexcept>
#include <string>

namespace CLI { class App; }

namespace rp::kit {

// A failure the user can fix: the message names the file, the line and the
// column where they apply, and what to change. main() prints it and exits 1.
struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "'file' line 12, column 3: " -- the common prefix of located messages.
std::string where(const std::string &file, size_t line, size_t column = 0);

// The printable name of a user-given path ("standard input" for "-").
std::string display_name(const std::string &path);

// Each subcommand registers its options and its run callback.
void add_prep(CLI::App &app);
void add_names(CLI::App &app);
void add_reversals(CLI::App &app);
void add_portrait(CLI::App &app);
// Built with cairo only (RANKPAIR_KIT_PLOT).
void add_plot(CLI::App &app);
void add_report(CLI::App &app);

} // namespace rp::kit
