// The checks, the engine's view of the matrix, and the supervised run.
#include "engine/api/call.h"
#include "engine/alloc.h"
#include "engine/dispatch.h"
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <omp.h>
#include <thread>

namespace rankpair {

namespace {

std::string where(uint64_t r, uint64_t c) { return "row " + std::to_string(r) + ", column " + std::to_string(c); }

} // namespace

// Checks run from cheap to costly and the first one that fails decides the message. The shape
// checks come before the value scan because the scan relies on them to index the array. The empty
// outcome returned at the end counts as ok.
outcome validate(const matrix_view &m)
{
    using detail::invalid;
    if (m.group_sizes.empty())
        return invalid("the matrix has no groups");
    // Summed in 64 bits so that a wrapped total cannot pass: sizes 4294967295 and 5 make
    // 4294967300, which 32 bits would turn into 4.
    uint64_t sum = 0;
    for (size_t g = 0; g < m.group_sizes.size(); g++) {
        if (m.group_sizes[g] == 0)
            return invalid("group " + std::to_string(g) + " is empty");
        sum += m.group_sizes[g];
    }
    if (sum != m.columns)
        return invalid("the group sizes sum to " + std::to_string(sum) + ", the matrix has " + std::to_string(m.columns) +
                       " columns");
    // The engine addresses rows with a 32-bit product, hence the limit. The cast comes before the
    // multiplication, since 65536 rows of 65536 columns would otherwise give 0.
    if ((uint64_t)m.rows * m.columns > 0xffffffffull)
        return invalid("the matrix has " + std::to_string((uint64_t)m.rows * m.columns) +
                       " values; at most 4294967295 can be analysed");
    if (m.row_stride != 0 && m.row_stride < m.columns)
        return invalid("the row stride " + std::to_string(m.row_stride) + " is less than the " +
                       std::to_string(m.columns) + " columns");
    // A null pointer is accepted when there are no rows, because nothing is then read.
    if ((uint64_t)m.rows * m.columns > 0 && !m.values)
        return invalid("the matrix has no values (null pointer)");
    const size_t stride = m.row_stride ? m.row_stride : m.columns;
    for (uint32_t r = 0; r < m.rows; r++) {
        const float *row = m.values + (size_t)r * stride;
        // The range test is negated as a whole so that a NaN, for which both comparisons are
        // false, is refused too.
        for (uint32_t c = 0; c < m.columns; c++)
            if (!(row[c] > 0.0f && row[c] <= 1.0f)) {
                char v[32];
                snprintf(v, sizeof v, "%g", (double)row[c]);
                return invalid(where(r, c) + ": the value " + v + " is not in (0, 1]");
            }
    }
    return {};
}

std::vector<std::string> supported_simd()
{
    std::vector<std::string> names;
    for (int64_t t : rp::engine::_runnable_targets())
        names.push_back(rp::engine::_target_name(t));
    return names;
}

namespace detail {

// Call this only inside a catch handler, as it rethrows the exception being handled. The derived
// out_of_memory_t is caught before std::bad_alloc to keep the name of the memory; any other
// exception passes through to the caller.
outcome failure()
{
    try {
        throw;
    } catch (const rp::engine::out_of_memory_t &e) {
        return outcome{status::out_of_memory, std::string("out of memory: cannot allocate ") + e.what()};
    } catch (const std::bad_alloc &) {
        return outcome{status::out_of_memory, "out of memory"};
    }
}

// Fills em and eo for a run. em.m holds bare pointers into em.sizes and into either em.dense or
// the caller's values, so em and the caller's matrix must both outlive the run.
outcome prepare(const matrix_view &v, const options &o, engine_matrix &em, rp::engine::options_t &eo)
{
    outcome ok = validate(v);
    if (!ok.ok())
        return ok;
    if (o.threads < 0)
        return invalid("threads must be 0 (all) or more, not " + std::to_string(o.threads));
    const rules &r = o.rules;
    if (!std::isfinite(r.rd_threshold) || !std::isfinite(r.dd_threshold))
        return invalid("the thresholds must be finite numbers");
    // Zero stays in place when no instruction set is named, and it is also the lookup's answer for
    // an unknown name.
    int64_t cap = 0;
    if (!o.simd.empty()) {
        cap = rp::engine::_target_from_name(o.simd.c_str());
        if (!cap)
            return invalid("unknown instruction set \"" + o.simd + "\" (this architecture's: " +
                           rp::engine::_target_names() + ")");
    }
    try {
        em.sizes.assign(v.group_sizes.begin(), v.group_sizes.end());
        em.m.rows = v.rows;
        em.m.columns = v.columns;
        em.m.groups = (uint32_t)em.sizes.size();
        em.m.group_size = em.sizes.data();
        if (v.row_stride == 0 || v.row_stride == v.columns) {
            em.m.data = const_cast<float *>(v.values);   // the engine only reads it
        } else {
            // Padded rows are packed, since the engine steps from row to row by the column count.
            // With 3 columns and a stride of 5, row 2 is read from offset 10 and written at offset
            // 6.
            em.dense.resize((size_t)v.rows * v.columns);
            for (uint32_t i = 0; i < v.rows; i++)
                std::copy(v.values + (size_t)i * v.row_stride, v.values + (size_t)i * v.row_stride + v.columns,
                          em.dense.begin() + (ptrdiff_t)((size_t)i * v.columns));
            em.m.data = em.dense.data();
        }
    } catch (...) {
        return failure();
    }
    eo = rp::engine::options_t{};
    // The final false is flag_line, so "md" runs without its row-pair flag line.
    eo.rules = rp::rules_t{r.rd_threshold, r.dd_threshold, r.dd_test == test::strong, false};
    eo.simd = cap;
    return {};
}

namespace {

// The outcome a finished run leaves in its control.
outcome ending(const rp::engine::control_t &ctl, bool cancelled)
{
    // The order sets the precedence: an error outranks a cancellation, which outranks a halt by
    // the sink. A run that finished after cancellation was requested still reports cancelled.
    if (ctl.error) {
        try {
            std::rethrow_exception(ctl.error);
        } catch (const std::bad_alloc &) {
            return failure();
        }
        // Anything else a caller's callback threw goes back to the caller.
    }
    if (cancelled)
        return outcome{status::cancelled, "cancelled"};
    if (ctl.halted)
        return outcome{status::stopped, "stopped by the caller's sink"};
    return {};
}

} // namespace

outcome run(const options &o, const std::function<void(rp::engine::control_t &)> &work)
{
    rp::engine::control_t ctl;
    // The thread count is set inside the body because OpenMP keeps that setting per calling
    // thread; it must be made on the thread that runs the analysis.
    auto body = [&] {
        if (o.threads > 0)
            omp_set_num_threads(o.threads);
        rp::engine::_guarded(ctl, [&] { work(ctl); });
    };
    // A run cancelled before it starts does nothing.
    if (o.cancel && o.cancel())
        return outcome{status::cancelled, "cancelled"};
    if (!o.cancel && !o.progress) {
        // Nothing to poll: the calling thread runs the analysis itself.
        const int before = omp_get_max_threads();
        body();
        // Restores the caller's own setting, which would otherwise carry over into its later
        // parallel regions.
        omp_set_num_threads(before);
        return ending(ctl, false);
    }
    // The analysis on a thread of its own (and the OpenMP team it starts);
    // the calling thread polls the cancel callback every 50 ms and reports
    // the progress every 250 ms until it ends.
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    std::thread worker([&] {
        body();
        // Setting the flag under the lock keeps the notification from falling between the poller's
        // test of it and its wait.
        std::lock_guard<std::mutex> g(lock);
        finished = true;
        ended.notify_one();
    });
    bool cancelled = false;
    std::exception_ptr thrown;
    using clock = std::chrono::steady_clock;
    auto shown = clock::now();
    try {
        std::unique_lock<std::mutex> g(lock);
        while (!finished) {
            ended.wait_for(g, std::chrono::milliseconds(50));
            if (finished)
                break;
            // The callbacks run unlocked, so a slow one does not keep the worker from recording
            // its end.
            g.unlock();
            if (o.cancel && !cancelled && o.cancel()) {
                cancelled = true;
                ctl.stop.store(true);
            }
            if (o.progress && clock::now() - shown >= std::chrono::milliseconds(250)) {
                shown = clock::now();
                // The total may still be 0 early on, which reports 0.0; 30 done of 120 reports
                // 0.25.
                const int64_t total = ctl.total.load();
                o.progress(total > 0 ? std::min(1.0, (double)ctl.done.load() / (double)total) : 0.0);
            }
            g.lock();
        }
    } catch (...) {
        // A callback threw: stop the run, then hand the exception back.
        thrown = std::current_exception();
        ctl.stop.store(true);
    }
    // The join must come on every path: the worker uses this function's locals by reference, and
    // destroying a joinable std::thread terminates the process.
    worker.join();
    if (thrown)
        std::rethrow_exception(thrown);
    const outcome x = ending(ctl, cancelled);
    // Polling may miss the end of a run, so completion is reported here, and only for a successful
    // one.
    if (x.ok() && o.progress)
        o.progress(1.0);
    return x;
}

// An empty mask leaves keep untouched and succeeds. Otherwise one entry per group pair is
// required, 6 for 4 groups, and any non-zero byte keeps its pair. On false, why holds the reason.
bool keep_mask(const std::vector<uint8_t> &mask, uint32_t groups, std::unique_ptr<bool[]> &keep, outcome &why)
{
    if (mask.empty())
        return true;
    const uint64_t np = (uint64_t)groups * (groups - 1) / 2;
    if (mask.size() != np) {
        why = invalid("the group-pair mask has " + std::to_string(mask.size()) + " entries; the " +
                      std::to_string(groups) + " groups make " + std::to_string(np) + " group pairs");
        return false;
    }
    keep.reset(new bool[np]);
    for (size_t k = 0; k < np; k++)
        keep[k] = mask[k] != 0;
    return true;
}

} // namespace detail

} // namespace rankpair
