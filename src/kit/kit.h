// Shared pieces of rankpair-kit: the error type every subcommand throws on
// bad input, message helpers, threads, and the entry points of the
// subcommands.
#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// A field of the user's data as a message quotes it: at most 40 bytes (a
// longer one is cut, with its length), control characters and bytes that
// are not UTF-8 written as \xNN, so that a message stays one short line.
std::string brief(std::string_view field);

// What keeps `s` from being a name the outputs can carry (tables, SVG,
// PNG/PDF text), or "" when nothing does: names are valid UTF-8 without
// control characters.
std::string name_fault(std::string_view s);

// The group names of --groups as the option parser split them at every
// comma, read again with CSV quoting: "\"CD4, naive\",B" is two names.
// Throws input_error on a quote left open.
std::vector<std::string> group_list(const std::vector<std::string> &pieces);

// -t/--threads N (N >= 1); 0 leaves the default, all cores.
void add_threads_option(CLI::App *c, int &threads);
void use_threads(int threads);

// The first exception thrown by any thread of a parallel region, carried out
// of it (an exception may not leave an OpenMP region) to be rethrown after.
class thread_failure_t {
public:
    template <class F> void guard(F &&f) noexcept
    {
        if (failed())
            return;
        try {
            f();
        } catch (...) {
            keep(std::current_exception());
        }
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow_if_failed();

private:
    void keep(std::exception_ptr e) noexcept;
    std::atomic<bool> failed_{false};
    std::mutex m_;
    std::exception_ptr first_;
};

// Each subcommand registers its options and its run callback.
void add_prep(CLI::App &app);
void add_names(CLI::App &app);
void add_reversals(CLI::App &app);
void add_portrait(CLI::App &app);
// Built with cairo only (RANKPAIR_KIT_PLOT).
void add_plot(CLI::App &app);
void add_report(CLI::App &app);

} // namespace rp::kit
