// Expression values to the analyses' matrix: ranks within each sample.
#include "rankpair/rankpair.h"

namespace rankpair {

} // namespace rankpair
