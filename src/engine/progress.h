// How a run tells whoever watches it how far it has come: units of work
// done, from any of its threads.  The engine only counts; what is shown
// and where is the watcher's business (the programs draw a line on
// standard error, src/cli/progress_line.h; the library's calls read
// control_t::done instead).
#pragma once
#include <cstdint>

namespace rp::engine {

class progress_t {
public:
    // `n` more units done.  Called per block of work, from any thread of
    // the run, concurrently: it must be thread-safe and cheap.
    virtual void add(int64_t n) = 0;

protected:
    ~progress_t() = default;
};

} // namespace rp::engine
