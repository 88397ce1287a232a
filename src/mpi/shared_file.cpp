/*
 * Writes a rank's text into given places of a file that is open through MPI-IO. Bytes printed on
 * the stream reach write(), which cuts them at place boundaries and gathers them in one block;
 * flush() hands the block to _write_at() at the offset noted when its first byte came in. close()
 * must come after the last byte, as it writes the remainder and checks that the places were
 * filled.
 */
#include "mpi/shared_file.h"
#include "cli/fail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rp::mpi {

namespace {

constexpr size_t BLOCK = (size_t)16 << 20;

ssize_t writer_write(void *cookie, const char *p, size_t n)
{
    ((file_writer_t *)cookie)->write(p, n);
    return (ssize_t)n;
}

} // namespace

std::string _mpi_error(int code)
{
    char s[MPI_MAX_ERROR_STRING];
    int n = 0;
    MPI_Error_string(code, s, &n);
    return std::string(s, (size_t)n);
}

void _write_at(MPI_File fh, const char *name, int64_t offset, const char *p, size_t size)
{
    for (size_t at = 0; at < size;) {
        // The MPI count is an int, so a piece is at most 2^30 bytes: 2.5 GiB goes out as 1, 1 and
        // 0.5 GiB.
        const int n = (int)std::min(size - at, (size_t)1 << 30);
        MPI_Status st;
        const int rc = MPI_File_write_at(fh, (MPI_Offset)(offset + (int64_t)at), p + at, n, MPI_BYTE, &st);
        if (rc != MPI_SUCCESS)
            _stop("error writing '%s': %s\n", name, _mpi_error(rc).c_str());
        // Some MPI-IO layers report a failed write (a full disk) only as
        // fewer bytes written.
        int written = 0;
        MPI_Get_count(&st, MPI_BYTE, &written);
        if (written != n)
            _stop("error writing '%s': %d of %d bytes written (is the disk full?)\n", name, written < 0 ? 0 : written, n);
        at += (size_t)n;
    }
}

file_writer_t::file_writer_t(MPI_File fh, const char *name, std::vector<place_t> places)
    : fh_(fh), name_(name), places_(std::move(places))
{
    if (!(buf_ = (char *)malloc(BLOCK)))
        _out_of_memory("the buffer of the output file");
    stream_ = fopencookie(this, "w", cookie_io_functions_t{nullptr, writer_write, nullptr, nullptr});
    if (!stream_)
        _out_of_memory("the output file's stream");
    setvbuf(stream_, nullptr, _IONBF, 0);
    // Empty places are passed over here and in write(), because close() takes a pending place with
    // a known length as a part that came out short.
    while (at_ < places_.size() && places_[at_].length == 0)
        at_++;
}

file_writer_t::~file_writer_t()
{
    if (stream_)
        close();
    free(buf_);
}

void file_writer_t::flush()
{
    if (fill_)
        _write_at(fh_, name_, buf_offset_, buf_, fill_);
    fill_ = 0;
}

void file_writer_t::write(const char *p, size_t n)
{
    while (n) {
        if (at_ == places_.size())
            _stop("internal error: this rank's part of '%s' is longer than its place in the file\n", name_);
        const place_t &pl = places_[at_];
        if (fill_ == BLOCK)
            flush();
        // The block always maps to one contiguous run of the file, so its offset is fixed by the
        // first byte put into it.
        if (!fill_)
            buf_offset_ = pl.offset + done_;
        size_t k = std::min(n, BLOCK - fill_);
        if (pl.length >= 0)
            k = std::min(k, (size_t)(pl.length - done_));
        memcpy(buf_ + fill_, p, k);
        fill_ += k;
        done_ += (int64_t)k;
        p += k;
        n -= k;
        if (pl.length >= 0 && done_ == pl.length) {
            // The next place may lie elsewhere in the file, so the block cannot run on into it.
            // With places {0, 10} and {50, 5}, 12 bytes are split into 10 at offset 0 and 2 at
            // offset 50.
            flush();
            done_ = 0;
            do
                at_++;
            while (at_ < places_.size() && places_[at_].length == 0);
        }
    }
}

void file_writer_t::close()
{
    fclose(stream_);
    stream_ = nullptr;
    flush();
    // A place of length -1 never completes, so it may still be pending here.
    if (at_ < places_.size() && places_[at_].length >= 0)
        _stop("internal error: this rank's part of '%s' is shorter than its place in the file\n", name_);
}

} // namespace rp::mpi
