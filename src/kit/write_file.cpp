/*
 * Writes the kit's output, plain or compressed, after checking that it would not overwrite an
 * input. An output_t compares device and inode numbers, sets up its compressor and only then opens
 * the file, since opening truncates it. Data goes through write, by way of the packer's buffer
 * when there is one, to write_raw, which turns failed system calls into input_error. Callers must
 * finish with close(): it ends the compressed stream and reports late errors, which the destructor
 * does not.
 */
#include "write_file.h"

#include "kit.h"
#include "matrix_input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

namespace rp::kit {
namespace {

// Case matters here, and the name must be longer than the suffix, so a file called just ".gz" is
// written plain.
bool ends_with(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

bool stat_of(const std::string &path, struct stat &st)
{
    return path == "-" ? fstat(0, &st) == 0 : ::stat(path.c_str(), &st) == 0;
}

} // namespace

void refuse_same_file(const std::string &out, const std::vector<std::string> &inputs, const std::string &option)
{
    // Only a regular file is destroyed by writing it (not /dev/null, a pipe
    // or a terminal, which input and output may well share).
    struct stat o;
    // An output that does not exist yet fails stat and passes: there is nothing to destroy.
    if ((out == "-" ? fstat(1, &o) : ::stat(out.c_str(), &o)) != 0 || !S_ISREG(o.st_mode))
        return;
    for (const std::string &in : inputs) {
        struct stat i;
        // Inputs that are unnamed or cannot be examined are skipped. Comparing device and inode
        // also catches links and different spellings of one path.
        if (in.empty() || !stat_of(in, i) || i.st_dev != o.st_dev || i.st_ino != o.st_ino)
            continue;
        const std::string what = out == "-" ? std::string("standard output") : option + " '" + out + "'";
        throw input_error(what + " is the input '" + display_name(in) +
                          "': writing it would destroy that input; give another output file");
    }
}

std::vector<std::string> prep_dir_files(const std::string &dir)
{
    namespace fs = std::filesystem;
    // Listed whether or not they exist; refuse_same_file passes over the absent ones.
    std::vector<std::string> v;
    for (const char *f : {"manifest.tsv", "groups.txt", "genes.txt", "samples.tsv", "ranks.bin", "ranks.tab"})
        v.push_back((fs::path(dir) / f).string());
    return v;
}

std::vector<std::string> matrix_inputs(const matrix_args_t &a)
{
    std::vector<std::string> v = a.dir.empty() ? std::vector<std::string>{} : prep_dir_files(a.dir);
    for (const std::string *f : {&a.groups_file, &a.matrix_file, &a.genes_file})
        if (!f->empty())
            v.push_back(*f);
    return v;
}

// The compressor of a .gz or .zst output: input in, compressed bytes out
// through the owner's write_raw.
struct output_t::packer_t {
    // Set only once the compressor is ready, so the destructor calls deflateEnd just for a stream
    // that deflateInit2 has set up.
    packing_t how = packing_t::none;
    z_stream z{};
    ZSTD_CCtx *zc = nullptr;
    std::vector<char> buf = std::vector<char>(1u << 18);
    ~packer_t()
    {
        if (how == packing_t::gzip)
            deflateEnd(&z);
        ZSTD_freeCCtx(zc);
    }
};

output_t::output_t(const std::string &path, const std::vector<std::string> &inputs, bool by_name,
                   const std::string &option)
    : name_(path == "-" ? std::string("standard output") : path)
{
    // Has to precede the open below, whose O_TRUNC would already have emptied the input.
    refuse_same_file(path, inputs, option);
    auto p = std::make_unique<packer_t>();
    if (by_name && ends_with(path, ".gz")) {
        // windowBits 15 + 16: a gzip wrapper whose header zlib writes with a
        // zero time stamp and no name.
        if (deflateInit2(&p->z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        p->how = packing_t::gzip;
    } else if (by_name && ends_with(path, ".zst")) {
        p->zc = ZSTD_createCCtx();
        if (!p->zc)
            throw std::bad_alloc();
        ZSTD_CCtx_setParameter(p->zc, ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(p->zc, ZSTD_c_checksumFlag, 1);
        p->how = packing_t::zstd;
    }
    if (p->how != packing_t::none)
        packer_ = std::move(p);
    if (path == "-") {
        fd_ = 1;
        return;
    }
    // Opened last, so a compressor that cannot be set up leaves an existing file untouched, and no
    // later step can throw and leak the descriptor.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw input_error("cannot create '" + path + "': " + std::strerror(errno));
    own_fd_ = true;
}

output_t::~output_t()
{
    // Only releases the descriptor, for instance while an exception unwinds; a compressed stream
    // not ended by close() stays incomplete.
    if (own_fd_)
        ::close(fd_);
}

void output_t::write_raw(const void *data, size_t n)
{
    const char *p = (const char *)data;
    while (n) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // return of 0 sets no errno and is reported as EIO rather than retried forever.
        if (w <= 0)
            throw input_error("cannot write '" + name_ + "': " + std::strerror(w < 0 ? errno : EIO));
        p += w;
        n -= (size_t)w;
    }
}

void output_t::write(const void *data, size_t n)
{
    if (!packer_) {
        write_raw(data, n);
        return;
    }
    packer_t &k = *packer_;
    if (k.how == packing_t::gzip) {
        const char *p = (const char *)data;
        while (n) {
            // zlib counts input in a uInt, commonly 32 bits, so larger blocks go in pieces: 2.5
            // GiB takes rounds of 1, 1 and 0.5 GiB.
            const uInt chunk = (uInt)std::min<size_t>(n, 1u << 30);
            k.z.next_in = (Bytef *)p;
            k.z.avail_in = chunk;
            // Ends when the input is consumed, not when all output is out; zlib keeps the rest for
            // the next call or for close().
            do {
                k.z.next_out = (Bytef *)k.buf.data();
                k.z.avail_out = (uInt)k.buf.size();
                deflate(&k.z, Z_NO_FLUSH);
                write_raw(k.buf.data(), k.buf.size() - k.z.avail_out);
            } while (k.z.avail_in);
            p += chunk;
            n -= chunk;
        }
        return;
    }
    ZSTD_inBuffer in{data, n, 0};
    while (in.pos < in.size) {
        ZSTD_outBuffer out{k.buf.data(), k.buf.size(), 0};
        const size_t rc = ZSTD_compressStream2(k.zc, &out, &in, ZSTD_e_continue);
        if (ZSTD_isError(rc))
            throw input_error("cannot compress '" + name_ + "': " + ZSTD_getErrorName(rc));
        write_raw(k.buf.data(), out.pos);
    }
}

void output_t::close()
{
    if (packer_) {
        packer_t &k = *packer_;
        if (k.how == packing_t::gzip) {
            int rc;
            k.z.avail_in = 0;
            // Z_OK means the buffer filled before the end; Z_STREAM_END, after the trailer, stops
            // the loop. With nothing written before, this still yields a valid empty gzip stream.
            do {
                k.z.next_out = (Bytef *)k.buf.data();
                k.z.avail_out = (uInt)k.buf.size();
                rc = deflate(&k.z, Z_FINISH);
                write_raw(k.buf.data(), k.buf.size() - k.z.avail_out);
            } while (rc == Z_OK || rc == Z_BUF_ERROR);
        } else {
            ZSTD_inBuffer in{nullptr, 0, 0};
            size_t left;
            // With ZSTD_e_end the result is the number of bytes still to flush, so 0 means the
            // frame, checksum included, is complete.
            do {
                ZSTD_outBuffer out{k.buf.data(), k.buf.size(), 0};
                left = ZSTD_compressStream2(k.zc, &out, &in, ZSTD_e_end);
                if (ZSTD_isError(left))
                    throw input_error("cannot compress '" + name_ + "': " + ZSTD_getErrorName(left));
                write_raw(k.buf.data(), out.pos);
            } while (left);
        }
        // Dropped so that a second close() does not end the stream again.
        packer_.reset();
    }
    if (own_fd_) {
        // Cleared before the call, so the destructor does not close the same descriptor again when
        // the throw below happens.
        own_fd_ = false;
        if (::close(fd_) != 0)
            throw input_error("cannot write '" + name_ + "': " + std::strerror(errno));
    }
}

void write_whole(const std::string &path, const std::string &bytes, const std::vector<std::string> &inputs)
{
    // by_name stays false, so the bytes are stored as given even if the path ends in .gz or .zst.
    output_t o(path, inputs);
    o.puts(bytes);
    o.close();
}

} // namespace rp::kit
