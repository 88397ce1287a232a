// The programs' progress line on standard error for long analyses: share
// of the row pairs done, rate and time left, updated in place a few times a
// second and erased at the end.  Only when standard error is a terminal
// (and standard output is not) and the run will take more than about two
// seconds, so output in pipelines, files and tests is never touched.
// RANKPAIR_PROGRESS=0 turns it off; =1 shows it on such a terminal at once,
// however short the run.
#pragma once
#include <atomic>
#include <cstdint>
#include "engine/progress.h"

namespace rp {

class progress_line_t final : public engine::progress_t {
public:
    // `total` units of work, `per` of them to a row pair (the groups of
    // "md", say, or the two sides of a pair in "mdd"); the line counts row
    // pairs.
    progress_line_t(const char *analysis, int64_t total, int64_t per = 1);
    ~progress_line_t();
    progress_line_t(const progress_line_t &) = delete;
    progress_line_t &operator=(const progress_line_t &) = delete;

    void add(int64_t n) override
    {
        if (!enabled_)
            return;
        const int64_t d = done_.fetch_add(n, std::memory_order_relaxed) + n;
        if (d >= next_check_.load(std::memory_order_relaxed))
            tick(d);
    }

private:
    void tick(int64_t done);
    void draw(int64_t done, double elapsed);

    const char *analysis_;
    int64_t total_, per_;
    bool enabled_, forced_;
    double start_;
    std::atomic<int64_t> done_{0}, next_check_{0};
    std::atomic<bool> drawing_{false};
    double last_draw_ = 0;
    bool shown_ = false;
};

} // namespace rp
