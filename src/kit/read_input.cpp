#include "read_input.h"

#include "kit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

namespace rp::kit {
namespace {

std::string read_fd(int fd, const std::string &name)
{
    std::string buf;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        buf.reserve((size_t)st.st_size + 1);
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        throw input_error("'" + name + "' is a directory; give the path of a file");
    size_t used = 0;
    for (;;) {
        if (buf.size() - used < (1u << 20))
            buf.resize(std::max(buf.capacity(), used + (1u << 20)));
        ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw input_error("cannot read '" + name + "': " + std::strerror(errno));
        }
        used += (size_t)n;
    }
    buf.resize(used);
    return buf;
}

std::string gunzip(const std::string &in, const std::string &name)
{
    std::string out;
    out.resize(std::max<size_t>(in.size() * 4, 1 << 16));
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK)
        throw input_error("cannot start gzip decompression of '" + name + "'");
    z.next_in = (Bytef *)in.data();
    size_t in_left = in.size(), used = 0;
    int rc = Z_OK;
    for (;;) {
        if (out.size() - used < (1u << 16))
            out.resize(out.size() * 2);
        uInt in_chunk = (uInt)std::min<size_t>(in_left, 1u << 30);
        uInt out_chunk = (uInt)std::min<size_t>(out.size() - used, 1u << 30);
        z.avail_in = in_chunk;
        z.next_out = (Bytef *)out.data() + used;
        z.avail_out = out_chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        in_left -= in_chunk - z.avail_in;
        used += out_chunk - z.avail_out;
        if (rc == Z_STREAM_END) {
            // Concatenated gzip members are one file.
            if (in_left == 0)
                break;
            inflateReset(&z);
            continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            inflateEnd(&z);
            throw input_error("'" + name + "' is not valid gzip data (" +
                              (z.msg ? z.msg : "corrupt") + ")");
        }
        if (rc == Z_BUF_ERROR && in_left == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            throw input_error("'" + name + "' ends in the middle of its gzip data (truncated file?)");
        }
    }
    inflateEnd(&z);
    out.resize(used);
    return out;
}

std::string unzstd(const std::string &in, const std::string &name)
{
    std::string out;
    out.resize(std::max<size_t>(in.size() * 4, 1 << 16));
    ZSTD_DStream *d = ZSTD_createDStream();
    if (!d)
        throw input_error("out of memory decompressing '" + name + "'");
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    size_t used = 0, rc = 0;
    while (ib.pos < ib.size) {
        if (out.size() - used < (1u << 16))
            out.resize(out.size() * 2);
        ZSTD_outBuffer ob{out.data() + used, out.size() - used, 0};
        rc = ZSTD_decompressStream(d, &ob, &ib);
        used += ob.pos;
        if (ZSTD_isError(rc)) {
            ZSTD_freeDStream(d);
            throw input_error("'" + name + "' is not valid zstd data (" +
                              ZSTD_getErrorName(rc) + ")");
        }
    }
    // Drain what the decoder still holds.
    while (rc != 0) {
        if (out.size() - used < (1u << 16))
            out.resize(out.size() * 2);
        ZSTD_outBuffer ob{out.data() + used, out.size() - used, 0};
        rc = ZSTD_decompressStream(d, &ob, &ib);
        used += ob.pos;
        if (ZSTD_isError(rc) || (ob.pos == 0 && rc != 0)) {
            ZSTD_freeDStream(d);
            throw input_error("'" + name + "' ends in the middle of its zstd data (truncated file?)");
        }
    }
    ZSTD_freeDStream(d);
    out.resize(used);
    return out;
}

} // namespace

input_text_t read_input(const std::string &path)
{
    const std::string name = display_name(path);
    std::string raw;
    if (path == "-") {
        raw = read_fd(0, name);
    } else {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw input_error("cannot open '" + name + "': " + std::strerror(errno));
        try {
            raw = read_fd(fd, name);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    input_text_t r;
    const auto *u = (const unsigned char *)raw.data();
    if (raw.size() >= 2 && u[0] == 0x1f && u[1] == 0x8b) {
        r.text = gunzip(raw, name);
        r.compression = "gzip";
    } else if (raw.size() >= 4 && u[0] == 0x28 && u[1] == 0xb5 && u[2] == 0x2f && u[3] == 0xfd) {
        r.text = unzstd(raw, name);
        r.compression = "zstd";
    } else {
        r.text = std::move(raw);
        r.compression = "none";
    }
    if (r.text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        r.text.erase(0, 3);
    return r;
}

} // namespace rp::kit
