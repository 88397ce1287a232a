// Threshold tests and the process-wide selection.
#include "rankmatrix.h"
#include <cmath>

namespace rp {

#ifdef RANKPAIR_RUNTIME_THRESHOLDS
float RD_THRESHOLD = 0.0f;
float DD_THRESHOLD = 0.0f;
#endif

// The comparison is strict: a change equal to the threshold fails.
bool _dd_threshold_weak(float d1, float d2)
{
    return std::fabs(d2 - d1) > DD_THRESHOLD;
}

// Each delta must also pass by itself: with RD_THRESHOLD 0.1, deltas 0.05 and -0.9 fail on the
// first.
bool _dd_threshold_strong(float d1, float d2)
{
    return std::fabs(d2 - d1) > DD_THRESHOLD
        && std::fabs(d1) > RD_THRESHOLD
        && std::fabs(d2) > RD_THRESHOLD;
}

dd_test_t _dd_threshold_test = _dd_threshold_weak;

} // namespace rp
