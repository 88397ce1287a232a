// Whole-file input for the table and the sample sheet: a path or "-" for
// standard input, plain, gzip or zstd (told by the first bytes, not by the
// name, so that standard input may be compressed too).
#pragma once
#include <string>

namespace rp::kit {

struct input_text_t {
    std::string text;        // decompressed bytes, a leading UTF-8 BOM removed
    std::string compression; // "none", "gzip" or "zstd"
};

// Throws input_error naming the file on any failure.
input_text_t read_input(const std::string &path);

} // namespace rp::kit
