// Text into one shared output file at known places (-o FILE): every rank
// writes its own part with MPI-IO, and the file's bytes are the bytes one
// process writes on standard output.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <mpi.h>

namespace rp::mpi {

// Where a run of the stream's bytes goes in the file; a length of -1 takes
// every byte that is left.
struct place_t {
    int64_t offset, length;
};

// A stream whose bytes fill the places in order, written in large blocks.
class file_writer_t {
public:
    file_writer_t(MPI_File fh, const char *name, std::vector<place_t> places);
    file_writer_t(const file_writer_t &) = delete;
    file_writer_t &operator=(const file_writer_t &) = delete;
    ~file_writer_t();

    FILE *stream() const { return stream_; }
    // Write what is left; every place must be full by now.
    void close();

    void write(const char *p, size_t n);

private:
    void flush();

    MPI_File fh_;
    const char *name_;
    std::vector<place_t> places_;
    size_t at_ = 0;            // the place being filled
    int64_t done_ = 0;         // bytes of it so far
    FILE *stream_ = nullptr;
    char *buf_ = nullptr;
    size_t fill_ = 0;
    int64_t buf_offset_ = 0;   // the file offset of buf_[0]
};

// Write `text` at `offset` (a small piece, from one rank).
void _write_at(MPI_File fh, const char *name, int64_t offset, const char *p, size_t size);
inline void _write_at(MPI_File fh, const char *name, int64_t offset, const std::string &text)
{
    _write_at(fh, name, offset, text.data(), text.size());
}

// MPI's message for an error code.
std::string _mpi_error(int code);

} // namespace rp::mpi
