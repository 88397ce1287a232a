/*
 * Buffers line input from a file descriptor and output to a sink. The reader keeps its unread
 * bytes between beg_ and end_, with scanned_ marking how far the search for a line break has come;
 * next and block search there and call fill when they find none. The views they return point into
 * the buffer, so the next call may invalidate them. The writer gathers text until make_room or
 * flush passes it on.
 */
#include "stream.h"

#include "kit.h"
#include "write_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace rp::kit {

line_reader::line_reader(int fd, std::string name) : fd_(fd), name_(std::move(name)), buf_((4u << 20) + kSlack) {}

bool line_reader::fill()
{
    // Everything up to end_ has been searched without finding a break, so a long line is not
    // scanned again from its start after each read.
    scanned_ = end_;
    if (eof_) {
        if (beg_ == end_)
            return false;
        throw input_error("'" + name_ + "' line " + std::to_string(line_ + 1) +
                          ": the input ends without a line break (truncated?)");
    }
    // Moving the unfinished line to the front frees the space of lines already handed out; all
    // three positions shift by the same amount.
    if (beg_ > 0) {
        std::memmove(buf_.data(), buf_.data() + beg_, end_ - beg_);
        end_ -= beg_;
        scanned_ -= beg_;
        beg_ = 0;
    }
    // The last kSlack bytes stay unused, so that callers may copy a few
    // bytes past the end of a line in fixed-size moves.
    if (end_ == buf_.size() - kSlack)
        buf_.resize(buf_.size() * 2);
    ssize_t n;
    do
        n = ::read(fd_, buf_.data() + end_, buf_.size() - kSlack - end_);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throw input_error("cannot read '" + name_ + "': " + std::strerror(errno));
    // Still returns true: the caller searches once more, and the next fill decides between a
    // proper end and a cut-off last line.
    if (n == 0)
        eof_ = true;
    end_ += (size_t)n;
    return true;
}

bool line_reader::next(std::string_view &line)
{
    for (;;) {
        const char *base = buf_.data();
        const char *nl = (const char *)std::memchr(base + scanned_, '\n', end_ - scanned_);
        if (nl) {
            line = std::string_view(base + beg_, (size_t)(nl - (base + beg_)));
            beg_ = scanned_ = (size_t)(nl - base) + 1;
            ++line_;
            return true;
        }
        if (!fill())
            return false;
    }
}

bool line_reader::block(std::string_view &lines)
{
    for (;;) {
        const char *base = buf_.data();
        // Searches backwards for the last break, so the view holds as many whole lines as are
        // buffered, final break included. The incomplete rest waits for the next fill.
        const char *nl = (const char *)memrchr(base + scanned_, '\n', end_ - scanned_);
        if (nl) {
            lines = std::string_view(base + beg_, (size_t)(nl + 1 - (base + beg_)));
            beg_ = scanned_ = (size_t)(nl - base) + 1;
            return true;
        }
        if (!fill())
            return false;
    }
}

out_stream::out_stream(output_t &sink) : sink_(sink), buf_(1u << 20) {}

void out_stream::make_room(size_t n)
{
    // Flushing first empties the buffer, so it has to grow only when a single request is larger
    // than all of it.
    flush();
    if (buf_.size() < n)
        buf_.resize(n);
}

void out_stream::flush()
{
    sink_.write(buf_.data(), used_);
    used_ = 0;
}

} // namespace rp::kit
