/*
 * Carries the text a rank prints to rank 0 as MPI messages told apart by their tag. On the sending
 * side a stdio stream hands its bytes to write(), which fills a ring of buffers that send_chunk()
 * ships without blocking; mark() and close() push out the partial chunk before their own message.
 * On rank 0, _relay() takes one rank's messages in the order sent and returns at a mark or at the
 * end, so a whole stream takes one call per mark plus one.
 */
#include "mpi/relay.h"
#include "cli/fail.h"
#include "engine/output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rp::mpi {

namespace {

enum tag_t { DATA = 101, MARK = 102, END = 103 };

ssize_t cookie_write(void *cookie, const char *p, size_t n)
{
    ((sender_t *)cookie)->write(p, n);
    return (ssize_t)n;
}

} // namespace

sender_t::sender_t(int to) : to_(to)
{
    for (int i = 0; i < WINDOW; i++) {
        if (!(buf_[i] = (char *)malloc(CHUNK)))
            _out_of_memory("the buffers of the output stream to rank 0");
        // A null request counts as complete, so waiting on a buffer that was never sent returns at
        // once.
        req_[i] = MPI_REQUEST_NULL;
    }
    stream_ = fopencookie(this, "w", cookie_io_functions_t{nullptr, cookie_write, nullptr, nullptr});
    if (!stream_)
        _out_of_memory("the output stream to rank 0");
    // Unbuffered: the chunks are the buffer.
    setvbuf(stream_, nullptr, _IONBF, 0);
}

sender_t::~sender_t()
{
    if (stream_)
        close();
    for (char *b : buf_)
        free(b);
}

void sender_t::write(const char *p, size_t n)
{
    while (n) {
        const size_t k = std::min(n, CHUNK - fill_);
        memcpy(buf_[cur_] + fill_, p, k);
        fill_ += k;
        p += k;
        n -= k;
        if (fill_ == CHUNK)
            send_chunk();
    }
}

void sender_t::send_chunk()
{
    if (!fill_)
        return;
    MPI_Isend(buf_[cur_], (int)fill_, MPI_BYTE, to_, DATA, MPI_COMM_WORLD, &req_[cur_]);
    // MPI owns the sent buffer until its request completes, so filling moves on around the ring:
    // 0, 1, 2, 3, then 0 again.
    cur_ = (cur_ + 1) % WINDOW;
    fill_ = 0;
    // The next chunk's buffer is free once rank 0 has taken what it held.
    MPI_Wait(&req_[cur_], MPI_STATUS_IGNORE);
}

void sender_t::mark(const int64_t *bins)
{
    fflush(stream_);
    send_chunk();
    MPI_Send(bins, 5 * (int)sizeof(int64_t), MPI_BYTE, to_, MARK, MPI_COMM_WORLD);
}

void sender_t::close()
{
    fclose(stream_);
    stream_ = nullptr;
    send_chunk();
    // The destructor frees the buffers after this, so no send may still be reading them.
    MPI_Waitall(WINDOW, req_, MPI_STATUSES_IGNORE);
    MPI_Send(nullptr, 0, MPI_BYTE, to_, END, MPI_COMM_WORLD);
}

bool _relay(int from, FILE *out, int64_t *bins)
{
    static char *buf = nullptr;
    if (!buf && !(buf = (char *)malloc(CHUNK)))
        _out_of_memory("the buffer of the output of other ranks");
    for (;;) {
        MPI_Message msg;
        MPI_Status st;
        // MPI does not let messages from one sender overtake each other here, so accepting any tag
        // keeps text, marks and end in sequence.
        MPI_Mprobe(from, MPI_ANY_TAG, MPI_COMM_WORLD, &msg, &st);
        int n = 0;
        MPI_Get_count(&st, MPI_BYTE, &n);
        MPI_Mrecv(buf, n, MPI_BYTE, &msg, &st);
        if (st.MPI_TAG == END)
            return false;
        if (st.MPI_TAG == MARK) {
            int64_t b[5];
            memcpy(b, buf, sizeof b);
            for (int i = 0; i < 5; i++)
                bins[i] += b[i];
            return true;
        }
        engine::_put(out, buf, (size_t)n);
    }
}

} // namespace rp::mpi
