/*
 * Turns a path or standard input into one contiguous text. read_input maps a regular file, or
 * collects the bytes with read_fd where it cannot, picks gunzip or unzstd by the leading bytes,
 * drops a UTF-8 byte order mark and lets check_encoding refuse texts that would split wrongly. The
 * result owns either a mapping or a string, and its view points into whichever it holds, so the
 * view lasts only as long as the object. Failures to open, read or decode are thrown as
 * input_error with the display name.
 */
#include "read_input.h"

#include "kit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

namespace rp::kit {
namespace {

std::string read_fd(int fd, const std::string &name)
{
    struct stat st;
    // A directory opens without error for reading, so it is caught here, where the message can say
    // what to give instead.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        throw input_error("'" + name + "' is a directory; give the path of a file");
    std::string buf(1u << 20, '\0');
    size_t used = 0;
    for (;;) {
        // A full buffer must grow before the read: a request for 0 bytes would return 0 and pass
        // for the end of the input.
        if (used == buf.size())
            buf.resize(buf.size() * 2);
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

// A first size for a decompressed buffer: the size field of the file's own
// header or trailer is a hint at most (a 60-byte file may claim gigabytes),
// so never more than a small multiple of the compressed bytes; the buffer
// grows by what actually arrives.
size_t first_guess(size_t compressed, unsigned long long claimed)
{
    // For 60 compressed bytes 8 x 60 = 480, so the bound is 65536; a claim of 1000 then gives 1001
    // and a claim of 4 GB gives 65536. A claim of 0 means no claim and takes the bound.
    const size_t bound = std::max<size_t>(compressed * 8, 1 << 16);
    return claimed ? (size_t)std::min<unsigned long long>(claimed + 1, bound) : bound;
}

std::string gunzip(std::string_view in, const std::string &name)
{
    std::string out;
    // The trailer holds the size modulo 2^32.
    uint32_t isize = 0;
    // The smallest gzip member has a 10-byte header and an 8-byte trailer; shorter input leaves
    // isize at 0.
    if (in.size() >= 18)
        std::memcpy(&isize, in.data() + in.size() - 4, 4);
    out.resize(first_guess(in.size(), isize));
    z_stream z{};
    // 15 is the largest window, and adding 32 makes zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&z, 15 + 32) != Z_OK)
        throw input_error("cannot start gzip decompression of '" + name + "'");
    z.next_in = (Bytef *)in.data();
    size_t in_left = in.size(), used = 0;
    int rc = Z_OK;
    for (;;) {
        // inflate needs room on every pass. A first guess of 1001 bytes is already doubled to 2002
        // before the first call.
        if (out.size() - used < (1u << 16))
            out.resize(out.size() * 2);
        // zlib counts in uInt, so larger buffers are passed in pieces of at most 1 GiB. next_in is
        // set once and advanced by zlib; only avail_in is renewed per pass.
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
            // The reset leaves next_in where it is, so the next member starts at the following
            // byte and its output is appended at used.
            inflateReset(&z);
            continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            inflateEnd(&z);
            throw input_error("'" + name + "' is not valid gzip data (" +
                              (z.msg ? z.msg : "corrupt") + ")");
        }
        // No progress with the input used up and room left in the output means that the end marker
        // never came. The same code with a full output buffer only asks for another pass.
        if (rc == Z_BUF_ERROR && in_left == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            throw input_error("'" + name + "' ends in the middle of its gzip data (truncated file?)");
        }
    }
    inflateEnd(&z);
    out.resize(used);
    return out;
}

std::string unzstd(std::string_view in, const std::string &name)
{
    std::string out;
    // Both special values must become 0 before first_guess: the one for unknown is the largest
    // unsigned value, so adding 1 would wrap to 0, and an empty buffer stays empty however often
    // it is doubled.
    unsigned long long known = ZSTD_getFrameContentSize(in.data(), in.size());
    if (known == ZSTD_CONTENTSIZE_UNKNOWN || known == ZSTD_CONTENTSIZE_ERROR)
        known = 0;
    out.resize(first_guess(in.size(), known));
    ZSTD_DStream *d = ZSTD_createDStream();
    if (!d)
        throw input_error("out of memory decompressing '" + name + "'");
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    size_t used = 0, rc = 0;
    // A frame that ends with input left leads straight into the next, so concatenated frames come
    // out as one text.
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
        // rc is 0 once a frame is complete and flushed. A call that yields nothing while rc is not
        // 0 has neither input nor held output to go on with.
        if (ZSTD_isError(rc) || (ob.pos == 0 && rc != 0)) {
            ZSTD_freeDStream(d);
            throw input_error("'" + name + "' ends in the middle of its zstd data (truncated file?)");
        }
    }
    ZSTD_freeDStream(d);
    out.resize(used);
    return out;
}

// Texts the line splitter would misread: UTF-16 (a spreadsheet's "Unicode
// text" export: a NUL in every other byte) and lines ending in CR alone.
void check_encoding(std::string_view t, const std::string &name)
{
    const std::string_view head = t.substr(0, 4096);
    const bool bom = head.rfind("\xFF\xFE", 0) == 0 || head.rfind("\xFE\xFF", 0) == 0;
    // Without a byte order mark the first character tells the byte order: "A" is 41 00 in
    // little-endian and 00 41 in big-endian, so the NUL is at index 1 or 0. A later NUL within the
    // head is reported as binary data.
    const size_t nul = head.find('\0');
    if (bom || (nul != std::string_view::npos && nul < 2)) {
        const bool le = bom ? head[0] == '\xFF' : nul == 1;
        throw input_error("'" + name + "' is UTF-16 text" + (le ? " (little-endian)" : " (big-endian)") +
                          ", as a spreadsheet's \"Unicode text\" export writes it; save it as UTF-8 text "
                          "(tab- or comma-separated), or convert it: iconv -f UTF-16 -t UTF-8");
    }
    if (nul != std::string_view::npos)
        throw input_error("'" + name + "' holds a NUL byte (byte " + std::to_string(nul + 1) +
                          "): it is not a text file");
    if (t.find('\n') == std::string_view::npos && t.find('\r') != std::string_view::npos)
        throw input_error("'" + name + "' ends its lines in CR alone (an old Mac export); convert them to line "
                          "feeds: tr '\\r' '\\n'");
}

} // namespace

input_text_t &input_text_t::operator=(input_text_t &&o) noexcept
{
    if (this != &o) {
        release();
        compression = std::move(o.compression);
        const bool in_owned = !o.map_;
        // The offset is taken before the string moves and the view is rebuilt from it, because a
        // short string keeps its bytes inside the object and they change address. After a skipped
        // byte order mark the offset is 3.
        size_t off = in_owned ? (size_t)(o.text_.data() - o.owned_.data()) : 0;
        owned_ = std::move(o.owned_);
        map_ = o.map_;
        map_len_ = o.map_len_;
        text_ = in_owned ? std::string_view(owned_).substr(off, o.text_.size()) : o.text_;
        // The mapping now belongs to this object; left set in the source, it would be unmapped
        // twice.
        o.map_ = nullptr;
        o.map_len_ = 0;
        o.text_ = {};
    }
    return *this;
}

input_text_t::~input_text_t() { release(); }

void input_text_t::release()
{
    if (map_)
        munmap(map_, map_len_);
    map_ = nullptr;
    map_len_ = 0;
    owned_.clear();
    text_ = {};
}

input_text_t read_input(const std::string &path)
{
    const std::string name = display_name(path);
    input_text_t r;
    std::string raw;
    std::string_view bytes;
    if (path == "-") {
        raw = read_fd(0, name);
        bytes = raw;
    } else {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw input_error("cannot open '" + name + "': " + std::strerror(errno));
        struct stat st;
        // A mapping of length 0 fails, and some special files report size 0 although they have
        // content, so these go to read_fd, as do pipes and files whose mapping fails.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void *m = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (m != MAP_FAILED) {
                madvise(m, (size_t)st.st_size, MADV_SEQUENTIAL | MADV_WILLNEED);
                // From here on the destructor of r unmaps, also when decompression or
                // check_encoding throws.
                r.map_ = m;
                r.map_len_ = (size_t)st.st_size;
                bytes = std::string_view((const char *)m, r.map_len_);
            }
        }
        if (!r.map_) {
            try {
                raw = read_fd(fd, name);
            } catch (...) {
                ::close(fd);
                throw;
            }
            bytes = raw;
        }
        ::close(fd);
    }
    const auto *u = (const unsigned char *)bytes.data();
    if (bytes.size() >= 2 && u[0] == 0x1f && u[1] == 0x8b) {
        r.owned_ = gunzip(bytes, name);
        r.compression = "gzip";
    } else if (bytes.size() >= 4 && u[0] == 0x28 && u[1] == 0xb5 && u[2] == 0x2f && u[3] == 0xfd) {
        r.owned_ = unzstd(bytes, name);
        r.compression = "zstd";
    } else {
        r.compression = "none";
        if (!r.map_)
            r.owned_ = std::move(raw);
    }
    // The mapping can go only after decompression, since bytes is a view into it.
    if (r.compression != "none" && r.map_) {
        munmap(r.map_, r.map_len_);
        r.map_ = nullptr;
        r.map_len_ = 0;
    }
    // For bytes that were read rather than mapped, the view has to be taken from owned_: raw has
    // been moved from, so bytes may no longer point at valid data.
    r.text_ = r.map_ ? bytes : std::string_view(r.owned_);
    if (r.text_.substr(0, 3) == "\xEF\xBB\xBF")
        r.text_.remove_prefix(3);
    check_encoding(r.text_, name);
    return r;
}

} // namespace rp::kit
