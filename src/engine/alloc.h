// The engine's working memory: aligned blocks, or the out-of-memory stop.
#pragma once
#include <cstddef>

namespace rp::engine {

// _alloc puts blocks of at least this many bytes on large pages of this
// size, aligned to it.
inline constexpr size_t BLOCK_BYTES = (size_t)2 << 20;

// 64-byte aligned block of n bytes (n may be 0), or the out-of-memory stop
// naming `what`.  _zalloc clears it.
void *_alloc(size_t n, const char *what);
void *_zalloc(size_t n, const char *what);

} // namespace rp::engine
