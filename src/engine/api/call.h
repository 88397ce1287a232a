// What every call of the library does around its analysis: the checks of
// the matrix view and the options, the engine's record of the matrix, and
// the run itself on the threads the options ask for, with the cancel and
// progress callbacks on the calling thread and every failure turned into
// a status.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "rankpair/rankpair.h"
#include "core/matrix.h"
#include "engine/control.h"
#include "engine/engine.h"

namespace rankpair::detail {

// The matrix as the engine reads it: the caller's values in place, or a
// copy without the gaps of a row stride wider than the columns.
struct engine_matrix {
    rp::rank_matrix_t m{};
    std::vector<float> dense;
    std::vector<uint32_t> sizes;
};

// Checks the view and the options and fills in the engine's matrix and
// options; not ok says why.
outcome prepare(const matrix_view &v, const options &o, engine_matrix &em, rp::engine::options_t &eo);

// Runs work(control) with o's threads, polling o.cancel and reporting
// o.progress from the calling thread meanwhile; the outcome of the run.
outcome run(const options &o, const std::function<void(rp::engine::control_t &)> &work);

// The outcome of the exception being handled (in a catch block).
outcome failure();

template <class T>
result<T> with(const outcome &x)
{
    result<T> r;
    r.status = x.status;
    r.message = x.message;
    return r;
}

inline outcome invalid(std::string message) { return outcome{status::invalid_input, std::move(message)}; }

// A stream is given as `each`, or as `render` and `write`, or not at all.
template <class Batch>
bool given(const stream<Batch> &s)
{
    return s.each || s.write;
}
template <class Batch>
outcome check(const stream<Batch> &s, const char *name)
{
    if (s.each && (s.render || s.write))
        return invalid(std::string(name) + ": give either `each` or `render` and `write`, not both");
    if (s.render && !s.write)
        return invalid(std::string(name) + ": `render` without `write`");
    return {};
}

// Hands an engine sink's batches on to a stream: `make` turns the engine's
// batch into the stream's (on the worker thread that made it, into storage
// of the slot); render runs there too, each or write in order.
template <class Batch>
struct relay {
    const stream<Batch> &out;
    rp::engine::control_t &ctl;
    std::vector<Batch> batches;
    std::vector<std::string> bytes;

    void open(int64_t slots)
    {
        batches.resize((size_t)slots);
        if (out.render)
            bytes.resize((size_t)slots);
    }
    void render(int64_t slot)
    {
        if (out.render) {
            std::string &b = bytes[(size_t)slot];
            b.clear();
            out.render(batches[(size_t)slot], b);
        }
    }
    void write(int64_t slot)
    {
        if (ctl.stopped())
            return;
        const bool more = out.each ? out.each(batches[(size_t)slot])
                                   : out.write(bytes.empty() ? "" : bytes[(size_t)slot].data(),
                                               bytes.empty() ? 0 : bytes[(size_t)slot].size());
        if (!more)
            ctl.halt();
    }
};

// A group-pair mask of a request: null for all, or one flag per group pair.
// Fills `keep` (left null for an empty mask); false with `why` when the
// mask has not one entry per group pair.
bool keep_mask(const std::vector<uint8_t> &mask, uint32_t groups, std::unique_ptr<bool[]> &keep, outcome &why);

} // namespace rankpair::detail
