// A part's text from any rank to rank 0, in order and in bounded memory.
//
// A rank writes its part on a sender's stream: the bytes go to rank 0 in
// chunks of CHUNK bytes with at most WINDOW chunks in flight, so a rank
// that runs ahead of rank 0's writing waits instead of piling up its text.
// Marks in the stream carry the five bins of an "md" group.  Rank 0 copies
// one rank's stream at a time onto its output, up to the next mark or the
// end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mpi.h>

namespace rp::mpi {

inline constexpr size_t CHUNK = (size_t)4 << 20;
inline constexpr int WINDOW = 4;

class sender_t {
public:
    explicit sender_t(int to);
    sender_t(const sender_t &) = delete;
    sender_t &operator=(const sender_t &) = delete;
    ~sender_t();

    FILE *stream() const { return stream_; }
    // Send what is written so far, then a mark with five bins.
    void mark(const int64_t *bins);
    // Send what is left and the end of the stream; the stream is closed.
    void close();

    // The stream's write (fopencookie).
    void write(const char *p, size_t n);

private:
    void send_chunk();

    int to_;
    FILE *stream_ = nullptr;
    char *buf_[WINDOW] = {};
    MPI_Request req_[WINDOW];
    int cur_ = 0;          // the chunk being filled
    size_t fill_ = 0;
};

// On rank 0: copy the stream of rank `from` onto `out` up to its next mark
// (adding its bins to `bins`, true) or its end (false).
bool _relay(int from, FILE *out, int64_t *bins);

} // namespace rp::mpi
