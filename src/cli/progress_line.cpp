// The programs' progress line (progress_line.h).
#include "cli/progress_line.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace rp {

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "12.3 M", "456 k", "789": three significant figures.
void human(char *buf, size_t n, double v)
{
    if (v >= 1e9)
        snprintf(buf, n, "%.1f G ", v / 1e9);
    else if (v >= 1e6)
        snprintf(buf, n, "%.1f M ", v / 1e6);
    else if (v >= 1e3)
        snprintf(buf, n, "%.1f k ", v / 1e3);
    else
        snprintf(buf, n, "%.0f ", v);
}

void clock_text(char *buf, size_t n, double s)
{
    const long t = s < 0 ? 0 : (long)(s + 0.5);
    if (t >= 3600)
        snprintf(buf, n, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    else
        snprintf(buf, n, "%ld:%02ld", t / 60, t % 60);
}

constexpr double SHOW_AFTER = 1.0;       // seconds before the first look
constexpr double LONG_RUN = 2.0;         // runs shorter than this show nothing
constexpr double REDRAW = 0.25;          // seconds between redraws

} // namespace

progress_line_t::progress_line_t(const char *analysis, int64_t total, int64_t per)
    : analysis_(analysis), total_(total > 0 ? total : 0), per_(per > 0 ? per : 1), start_(now())
{
    const char *env = getenv("RANKPAIR_PROGRESS");
    forced_ = env && strcmp(env, "1") == 0;
    const bool off = env && strcmp(env, "0") == 0;
    // Standard error a terminal, standard output not one: the line would
    // break into the table.
    enabled_ = total_ > 0 && !off && isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO);
    // The first look at the clock after about 1/1000 of the work.
    next_check_ = total_ / 1000 + 1;
}

progress_line_t::~progress_line_t()
{
    if (shown_) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
}

void progress_line_t::tick(int64_t done)
{
    if (drawing_.exchange(true, std::memory_order_acquire))
        return;
    const double t = now() - start_;
    // Look again after about as much work as took REDRAW seconds so far.
    const double rate = t > 0 ? (double)done / t : 0;
    const int64_t step = rate > 0 ? (int64_t)(rate * REDRAW / 4) + 1 : total_ / 1000 + 1;
    next_check_.store(done + step, std::memory_order_relaxed);
    const bool long_run = forced_ || (t >= SHOW_AFTER && rate > 0 && (double)total_ / rate > LONG_RUN);
    if (long_run && (!shown_ || t - last_draw_ >= REDRAW) && done < total_) {
        draw(done, t);
        last_draw_ = t;
        shown_ = true;
    }
    drawing_.store(false, std::memory_order_release);
}

void progress_line_t::draw(int64_t done, double elapsed)
{
    const double share = 100.0 * (double)done / (double)total_;
    const double rate = elapsed > 0 ? (double)done / elapsed : 0;
    char r[32], tot[32], left[32];
    human(r, sizeof r, rate / (double)per_);
    human(tot, sizeof tot, (double)total_ / (double)per_);
    clock_text(left, sizeof left, rate > 0 ? (double)(total_ - done) / rate : 0);
    fprintf(stderr, "\r%s: %5.1f%% of %srow pairs, %srow pairs/s, %s left\033[K", analysis_, share, tot, r, left);
    fflush(stderr);
}

} // namespace rp
