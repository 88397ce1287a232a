// The programs' progress line, silent in R.  The engine's objects carry the
// line the programs draw on standard error during long runs; the library
// never shows it (its calls report through options::progress), and an R
// package must not write to standard error at all.  So the package builds
// this definition in place of src/engine/progress.cpp, which bootstrap.sh
// leaves out.
#include "engine/progress.h"

namespace rp::engine {

progress_t::progress_t(const char *analysis, int64_t total, int64_t per)
    : analysis_(analysis), total_(total), per_(per), enabled_(false), forced_(false), start_(0)
{
}

progress_t::~progress_t() = default;

void progress_t::tick(int64_t) {}

void progress_t::draw(int64_t, double) {}

} // namespace rp::engine
