// Whole-file input for the table and the sample sheet: a path or "-" for
// standard input, plain, gzip or zstd (told by the first bytes, not by the
// name, so that standard input may be compressed too). A plain regular
// file is mapped, not copied.
#pragma once
#include <string>
#include <string_view>

namespace rp::kit {

class input_text_t {
public:
    input_text_t() = default;
    input_text_t(input_text_t &&o) noexcept { *this = std::move(o); }
    input_text_t &operator=(input_text_t &&o) noexcept;
    ~input_text_t();

    // The decompressed bytes, a leading UTF-8 BOM left out.
    std::string_view text() const { return text_; }
    std::string compression; // "none", "gzip" or "zstd"

private:
    friend input_text_t read_input(const std::string &path);
    void release();
    std::string owned_;
    void *map_ = nullptr;
    size_t map_len_ = 0;
    std::string_view text_;
};

// Throws input_error naming the file on any failure.
input_text_t read_input(const std::string &path);

} // namespace rp::kit
