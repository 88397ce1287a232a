// Streaming line input and buffered output for `names`, which must keep up
// with the analyses (hundreds of MB/s): large reads, no copies of lines
// that fit the buffer, one write call per megabyte.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace rp::kit {

class line_reader {
public:
    static constexpr size_t kSlack = 64; // readable bytes past any line's end
    // fd is read, not closed. `name` is for messages.
    line_reader(int fd, std::string name);
    // The next line without its '\n'; false at the end. A last line without
    // a line break is reported as a truncated input. The view is valid until
    // the next call.
    bool next(std::string_view &line);
    // Every complete line now buffered, each ending in '\n' (reading more when
    // none is); false at the end. They count as read: tell the line count
    // with count_lines(). Valid until the next call.
    bool block(std::string_view &lines);
    void count_lines(size_t n) { line_ += n; }
    size_t number() const { return line_; }
    const std::string &name() const { return name_; }

private:
    bool fill(); // false at the end of input
    int fd_;
    std::string name_;
    std::vector<char> buf_;
    size_t beg_ = 0, end_ = 0, scanned_ = 0, line_ = 0;
    bool eof_ = false;
};

class output_t;

class out_stream {
public:
    // Buffers what goes to `sink`; flush() hands it over.
    explicit out_stream(output_t &sink);
    ~out_stream() = default;
    // Room for at least n more bytes; returns the write position.
    char *reserve(size_t n)
    {
        if (buf_.size() - used_ < n)
            make_room(n);
        return buf_.data() + used_;
    }
    void commit(char *end) { used_ = (size_t)(end - buf_.data()); }
    void put(std::string_view s)
    {
        char *p = reserve(s.size());
        std::copy(s.begin(), s.end(), p);
        used_ += s.size();
    }
    void flush(); // throws input_error on a failed write

private:
    void make_room(size_t n);
    output_t &sink_;
    std::vector<char> buf_;
    size_t used_ = 0;
};

} // namespace rp::kit
