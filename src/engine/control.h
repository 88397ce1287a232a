// How one run of an analysis is watched and stopped: the work done so far,
// a stop that every thread of the run looks at between units of work, and
// the first failure of any of its threads.  One per run, shared by its
// threads; the caller reads it once the run has returned.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include "engine/progress.h"
#include "engine/sequence.h"

namespace rp::engine {

struct control_t {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};      // units of work done
    std::atomic<int64_t> total{0};     // units of the whole run, once the analysis knows them
    progress_t *progress = nullptr;    // told of the work done (the programs' line), or none

    // Why the run stopped early: nothing yet, a sink, a failure.
    bool halted = false;
    std::exception_ptr error;

    bool stopped() const { return stop.load(std::memory_order_relaxed); }
    // Called from a catch block: the first failure is kept, every thread stops.
    void fail() noexcept
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!error)
            error = std::current_exception();
        stop.store(true);
    }
    // A sink asked to stop.
    void halt() noexcept
    {
        std::lock_guard<std::mutex> g(lock_);
        halted = true;
        stop.store(true);
    }
    void start(int64_t units) { total.store(units > 0 ? units : 0); }
    void add(int64_t n)
    {
        done.fetch_add(n, std::memory_order_relaxed);
        if (progress)
            progress->add(n);
    }

private:
    std::mutex lock_;
};

// f(), with any exception it throws kept in c (and the run stopped): the body
// of every parallel region, which must not let one escape.
template <class F>
void _guarded(control_t &c, F &&f) noexcept
{
    try {
        f();
    } catch (...) {
        c.fail();
    }
}

// Wait until v reaches `value`; false when the run stops first.
inline bool _wait_for(const std::atomic<int64_t> &v, int64_t value, const control_t &c)
{
    for (int rounds = 0; v.load() < value;) {
        if (c.stopped())
            return false;
        _wait_a_while(rounds);
    }
    return true;
}

} // namespace rp::engine
