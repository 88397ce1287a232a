#include "kit.h"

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

} // namespace rp::kit
