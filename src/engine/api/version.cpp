// The library's version, from the build.
#include "rankpair/rankpair.h"

namespace rankpair {

const char *version() { return RANKPAIR_LIBRARY_VERSION; }

} // namespace rankpair
