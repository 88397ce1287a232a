// Everything a function writes on a stream, as bytes: the one capture of
// the tests, benchmarks and fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace support {

// Runs fn(FILE *) on a memory stream and returns what it wrote.
template <class Fn>
std::string capture(Fn &&fn)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (f == nullptr)
        abort();
    fn(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

} // namespace support
