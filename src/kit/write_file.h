// Output files of the kit: written whole, every write checked.
#pragma once
#include <cstdio>
#include <string>

namespace rp::kit {

class out_file {
public:
    explicit out_file(const std::string &path); // throws input_error
    ~out_file();
    out_file(const out_file &) = delete;
    out_file &operator=(const out_file &) = delete;
    void write(const void *p, size_t n);
    void puts(const std::string &s) { write(s.data(), s.size()); }
    void close(); // throws input_error on a failed write
    FILE *get() { return f_; }

private:
    std::string path_;
    FILE *f_;
};

} // namespace rp::kit
