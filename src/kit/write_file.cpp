#include "write_file.h"

#include "kit.h"

#include <cerrno>
#include <cstring>

namespace rp::kit {

out_file::out_file(const std::string &path) : path_(path), f_(std::fopen(path.c_str(), "wb"))
{
    if (!f_)
        throw input_error("cannot create '" + path + "': " + std::strerror(errno));
}

out_file::~out_file()
{
    if (f_)
        std::fclose(f_);
}

void out_file::write(const void *p, size_t n)
{
    if (n && std::fwrite(p, 1, n, f_) != n)
        throw input_error("cannot write '" + path_ + "': " + std::strerror(errno));
}

void out_file::close()
{
    FILE *f = f_;
    f_ = nullptr;
    int failed = std::ferror(f);
    failed |= std::fclose(f);
    if (failed)
        throw input_error("cannot write '" + path_ + "': " + std::strerror(errno));
}

} // namespace rp::kit
