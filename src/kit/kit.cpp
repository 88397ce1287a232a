/*
 * Builds the message text, name checks and thread handling that subcommands share. brief() and
 * name_fault() both step through bytes with utf8_length(), so they agree on what counts as valid
 * text: one escapes what the other refuses. For parallel work, keep() stores an exception inside
 * the region and rethrow_if_failed() raises it once the threads have joined.
 */
#include "kit.h"
#include "table_reader.h"

#include <CLI/CLI.hpp>
#include <omp.h>

namespace rp::kit {

std::string where(const std::string &file, size_t line, size_t column)
{
    std::string s = "'" + file + "'";
    if (line)
        s += " line " + std::to_string(line);
    if (column)
        s += ", column " + std::to_string(column);
    return s + ": ";
}

std::string display_name(const std::string &path)
{
    return path == "-" ? std::string("standard input") : path;
}

namespace {

// The length of the UTF-8 sequence at s[i] (1 to 4), or 0 when it is not
// one: overlong forms, surrogates and code points past U+10FFFF included.
size_t utf8_length(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return (unsigned char)s[i + k]; };
    const unsigned c = b(0);
    if (c < 0x80)
        return 1;
    // Lead bytes 0x80 to 0xC1 give 0: they are continuation bytes or could only start an overlong
    // two-byte form.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; k++)
        if ((b(k) & 0xC0) != 0x80)
            return 0;
    // The second byte decides the remaining cases: E0 80 would be overlong, ED A0 a surrogate, F4
    // 90 past U+10FFFF.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0) || (c == 0xF0 && b(1) < 0x90) ||
        (c == 0xF4 && b(1) >= 0x90))
        return 0;
    return n;
}

bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

void hex_byte(std::string &out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

} // namespace

std::string brief(std::string_view field)
{
    constexpr size_t kShown = 40;
    std::string out;
    size_t i = 0;
    // The limit counts bytes of the field, not of the output, and is tested only where a sequence
    // starts, so no character is cut in half.
    while (i < field.size() && i < kShown) {
        const size_t n = utf8_length(field, i);
        if (n == 0 || (n == 1 && control((unsigned char)field[i]))) {
            hex_byte(out, (unsigned char)field[i]);
            ++i;
            continue;
        }
        out.append(field.substr(i, n));
        i += n;
    }
    if (i < field.size())
        out += "... (" + std::to_string(field.size()) + " bytes)";
    return out;
}

std::string name_fault(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(s, i);
        if (n == 0)
            return "is not valid UTF-8 (byte " + std::to_string(i + 1) + "); save the file as UTF-8";
        if (n == 1 && control((unsigned char)s[i])) {
            std::string c;
            hex_byte(c, (unsigned char)s[i]);
            return "holds the control character " + c + " (byte " + std::to_string(i + 1) +
                   "); names may not hold control characters";
        }
        i += n;
    }
    return "";
}

std::vector<std::string> group_list(const std::vector<std::string> &pieces)
{
    std::string joined;
    // Putting the commas back undoes the parser's split, so that pieces such as "CD4 and naive"
    // can become one quoted name again.
    for (size_t i = 0; i < pieces.size(); ++i)
        joined += (i ? "," : "") + pieces[i];
    std::vector<std::string> names;
    size_t column = 0;
    std::string why;
    if (!split_fields(joined, ',', names, &column, &why))
        throw input_error("--groups " + brief(joined) + ": name " + std::to_string(column) + ": " + why);
    return names;
}

void add_threads_option(CLI::App *c, int &threads)
{
    c->add_option("-t,--threads", threads, "Threads (default: all cores)")
        ->check(CLI::Validator(
            [](std::string &s) -> std::string {
                long v = 0;
                try {
                    size_t used = 0;
                    v = std::stol(s, &used);
                    // stol stops at the first character it cannot use: "4x" gives 4 with used at 1
                    // of 2 bytes, so it is set to 0 and refused below.
                    if (used != s.size())
                        v = 0;
                } catch (...) {
                    v = 0;
                }
                return v >= 1 && v <= 100000 ? std::string() : "takes a count of threads from 1 up, not '" + brief(s) + "'";
            },
            "POSITIVE"));
}

void use_threads(int threads)
{
    // Zero means the option was not given; a typed 0 is refused by the validator.
    if (threads > 0)
        omp_set_num_threads(threads);
}

void thread_failure_t::keep(std::exception_ptr e) noexcept
{
    std::lock_guard<std::mutex> lock(m_);
    if (!first_)
        first_ = std::move(e);
    // Relaxed order is enough because the flag only lets other threads skip work; first_ itself is
    // guarded by the mutex.
    failed_.store(true, std::memory_order_relaxed);
}

void thread_failure_t::rethrow_if_failed()
{
    // first_ is read here without the lock, so call this only after the parallel region has ended.
    if (failed())
        std::rethrow_exception(first_);
}

} // namespace rp::kit
