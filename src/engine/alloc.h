// The engine's working memory: aligned blocks that throw out_of_memory_t
// when the system has none, and the owner that frees them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace rp::engine {

// _alloc puts blocks of at least this many bytes on large pages of this
// size, aligned to it.
inline constexpr size_t BLOCK_BYTES = (size_t)2 << 20;

// An allocation failed; `what` names the memory ("the counts of \"dd\"").
// The analysis that meets it stops all its threads, and the programs report
// "out of memory: cannot allocate <what>".
struct out_of_memory_t : std::bad_alloc {
    const char *name;
    explicit out_of_memory_t(const char *what) : name(what) {}
    const char *what() const noexcept override { return name; }
};

// 64-byte aligned block of n bytes (n may be 0), or out_of_memory_t naming
// `what`.  _zalloc clears it.  Release with _release (never free()).
//
// Blocks of MAP_BYTES or more are mapped from the system on their own,
// those of BLOCK_BYTES or more aligned to BLOCK_BYTES: where such a block
// comes from must not depend on what the process did before.  The C
// library's allocator raises its own threshold for mapping to the largest
// mapped block it has freed (a loaded file, a host's array), and then
// hands out large blocks from arenas that grow under a lock every
// faulting thread waits on: the column preparation at 15 threads took 10
// times as long after an earlier large free.
void *_alloc(size_t n, const char *what);
void *_zalloc(size_t n, const char *what);
void _release(void *p);
inline constexpr size_t MAP_BYTES = (size_t)128 << 10;

// For a program that runs one analysis and then ends: the mapped blocks
// released from now on, up to `bytes` of them in all, stay mapped until the
// process ends, which frees them at once; those beyond are unmapped as
// usual.  Unmapping while the analysis's threads are parked makes every
// core that ran one flush its address translations: 0.9 to 1.9 ms of a
// 30 ms run of "fp" on 15 threads.  0 (the default) unmaps every block.
void _unmap_at_exit(size_t bytes);

// A block of n bytes from _alloc kept on small pages: one thread's scratch,
// of which only the part a run uses is ever touched, should not make whole
// large pages resident.
void _small_pages(void *p, size_t n);

// For the tests: the next `n` allocations succeed and every later one
// fails, until called again with n < 0 (the default: none fails).
void _fail_allocations_after(int64_t n);

// n values of T in one aligned block, freed with the owner.
template <class T>
class buffer_t {
public:
    buffer_t() = default;
    buffer_t(size_t n, const char *what, bool zero = false)
        : p_((T *)(zero ? _zalloc(n * sizeof(T), what) : _alloc(n * sizeof(T), what)))
    {
    }
    ~buffer_t() { _release(p_); }
    buffer_t(buffer_t &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    buffer_t &operator=(buffer_t &&o) noexcept
    {
        if (this != &o) {
            _release(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    buffer_t(const buffer_t &) = delete;
    buffer_t &operator=(const buffer_t &) = delete;

    T *get() const { return p_; }
    operator T *() const { return p_; }

private:
    T *p_ = nullptr;
};

// Arrays laid out in one block, each at a 64-byte boundary: add() gives an
// array's offset, `bytes` the block's size so far.
struct layout_t {
    size_t bytes = 0;
    template <class T>
    size_t add(size_t n)
    {
        const size_t at = bytes;
        bytes += (n * sizeof(T) + 63) / 64 * 64;
        return at;
    }
};

} // namespace rp::engine
