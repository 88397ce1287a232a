// Output in item order from items done in any order.
//
// The threads take items 0 .. n-1 in order and finish them in any order;
// whichever thread finishes the oldest unwritten item writes it, and every
// later item already finished, before it takes the next.  No thread ever
// waits for another to finish an item, except when it is `window` items
// ahead of the last one written: item i uses slot i % window of the
// caller's storage, free once item i - window is written.  A thread that
// waits yields its processor, which is what a descheduled thread holding
// the oldest item needs when the machine is busy.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <algorithm>
#include <sched.h>
#include <ctime>

#include "engine/alloc.h"

namespace rp::engine {

// One round of waiting for another thread: a yield for the first rounds,
// then sleeps growing to 1 ms, so that threads held up by a slow reader of
// the output (a pipe, mpirun's forwarding) do not keep their cores busy.
inline void _wait_a_while(int &rounds)
{
    if (++rounds < 64) {
        sched_yield();
        return;
    }
    const long us = std::min(rounds - 63, 20) * 50;
    timespec t{0, us * 1000};
    nanosleep(&t, nullptr);
}

struct sequence_t {
    int64_t n = 0, window = 1;
    std::atomic<int64_t> next{0}, written{0};
    std::atomic<int> busy{0};
    std::atomic<int64_t> *done = nullptr;     // per slot: the item finished in it
    // Set when the run stops early: take() then hands out nothing more and
    // wait_slot() gives up.
    const std::atomic<bool> *stop = nullptr;

    sequence_t(int64_t items, int64_t slots, const std::atomic<bool> *stop_flag = nullptr)
        : n(items), window(slots > 0 ? slots : 1), stop(stop_flag)
    {
        done = (std::atomic<int64_t> *)_alloc((size_t)window * sizeof *done, "the engine's output sequence");
        for (int64_t s = 0; s < window; s++)
            new (&done[s]) std::atomic<int64_t>(-1);
    }
    ~sequence_t() { _release(done); }
    sequence_t(const sequence_t &) = delete;

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }

    // The next item, once its slot is free; -1 when none is left or the run
    // stops.
    int64_t take()
    {
        if (stopped())
            return -1;
        const int64_t i = next.fetch_add(1);
        if (i >= n)
            return -1;
        return wait_slot(i) ? i : -1;
    }

    // For callers that hand out the items themselves, in order: wait until
    // item i's slot is free; false when the run stops first.
    bool wait_slot(int64_t i)
    {
        for (int rounds = 0; i - written.load() >= window;) {
            if (stopped())
                return false;
            _wait_a_while(rounds);
        }
        return true;
    }

    // Item i is done: write(j) for every item j that can go out now.
    template <class W>
    void finish(int64_t i, W &&write)
    {
        done[i % window].store(i);
        for (;;) {
            if (busy.exchange(1))
                return;           // the thread writing will see item i
            int64_t w = written.load();
            while (w < n && done[w % window].load() == w && !stopped()) {
                write(w);
                written.store(++w);
            }
            // An exchange rather than a store: the load below must not pass
            // it.  Sequential consistency already forbids that, yet under
            // qemu-user on an x86 host an aarch64 store-release followed by
            // a load-acquire was seen to reorder (the host's store buffer),
            // and an item finished meanwhile went unwritten.
            busy.exchange(0);
            // An item finished while this thread held the writer's place
            // may have left it to this thread.
            if (!(w < n && done[w % window].load() == w) || stopped())
                return;
        }
    }
};

} // namespace rp::engine
