// Block-buffered versions of the text lexers: the same grammars, values,
// counts and messages as lex_uint32_stream and lex_float_stream, but `in` is
// read in windows of pieces (as many pieces as threads for a large regular
// file, read and lexed at once), bytes are classified through tables, eight
// at a time between integer tokens and inside plain decimals, and values
// leave in large writes, or for array_from_file straight into memory.
//
// Failure order follows the byte-wise lexers: before any other failure is
// reported, the values lexed so far are written out, so a write failure
// that the byte-wise lexer would have met first is the one reported.
// Reasons go to the caller's string, as the byte-wise lexers give them.
#include "arrayldr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <omp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int FLOAT_TOKEN_MAX = 63;

// DIGIT[b]: the digit's value for '0'..'9', NOT_DIGIT for every other byte.
constexpr uint8_t NOT_DIGIT = 0xFF;
struct digit_table {
    uint8_t v[256];
    constexpr digit_table() : v{}
    {
        for (int b = 0; b < 256; b++)
            v[b] = (b >= '0' && b <= '9') ? (uint8_t)(b - '0') : NOT_DIGIT;
    }
};
constexpr digit_table DIGIT;

// FLOAT_CHAR[b]: 1 for the float token characters, digits and ".-+eE".
struct float_char_table {
    uint8_t v[256];
    constexpr float_char_table() : v{}
    {
        for (int b = 0; b < 256; b++)
            v[b] = (b >= '0' && b <= '9') || b == '.' || b == '-' || b == '+' ||
                   b == 'e' || b == 'E';
    }
};
constexpr float_char_table FLOAT_CHAR;

// strtod's value of the token [s, s + len), narrowed to float.  from_chars
// agrees with strtod on every successful parse of these characters; a
// leading '+', an unparsable token and an out-of-range value go to strtod
// itself, through the NUL-terminated copy in `scratch`.
float token_value(const char *s, size_t len, char *scratch)
{
    // Plain decimals ("0.526667", "-12", "3."): with at most 15 digits the
    // digits form an exact double w and 10^k is exact for k <= 22, so the
    // one correctly rounded division w / 10^k is strtod's value.
    static const double POW10[16] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    {
        size_t i = s[0] == '-';
        uint64_t w = 0;
        int digits = 0, frac = -1;
        for (; i < len; i++) {
            const unsigned c = (unsigned char)s[i];
            if (c - '0' < 10) {
                w = w * 10 + (c - '0');
                digits++;
                if (frac >= 0)
                    frac++;
            } else if (c == '.' && frac < 0) {
                frac = 0;
            } else {
                break;
            }
        }
        if (i == len && digits > 0 && digits <= 15) {
            double d = (double)w;
            if (frac > 0)
                d /= POW10[frac];
            return (float)(s[0] == '-' ? -d : d);
        }
    }
    if (s[0] != '+') {
        double d;
        const auto r = std::from_chars(s, s + len, d, std::chars_format::general);
        if (r.ec == std::errc())
            return (float)d;
    }
    if (s != scratch)
        memcpy(scratch, s, len);
    scratch[len] = '\0';
    return (float)strtod(scratch, nullptr);
}

constexpr uint64_t ONES = 0x0101010101010101ull;

// The bytes of x (little-endian: the first byte lowest) that are not
// digits, as their high bits; x already xor-ed with '0' in every byte, so
// that a digit is a byte below 10.  No carry crosses a byte: (b & 0x7F) +
// 0x76 is at most 0xF5.
inline uint64_t non_digits(uint64_t a)
{
    return (((a & 0x7F * ONES) + 0x76 * ONES) | a) & 0x80 * ONES;
}

// The value of eight digits in the bytes of a (xor-ed with '0'), the first
// the most significant: pairs, quads and the eight combined.
inline uint32_t eight_digits(uint64_t x)
{
    x = (x & 0x0F * ONES) * 2561 >> 8;
    x = (x & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return (uint32_t)((x & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

// The value of the 0 < n < 8 digits in the low bytes of a: shifted to the
// top, the bytes below are leading zeros.
inline uint32_t digits_value(uint64_t a, int n) { return eight_digits(a << (64 - 8 * n)); }

// The bytes' high bits (0x80 per byte) gathered into 8 bits, the first
// byte lowest: every product of the multiply lands on its own bit.
inline unsigned byte_bits(uint64_t high_bits)
{
    return (unsigned)(((high_bits >> 7) * 0x0102040810204080ull) >> 56);
}

// Bytes the shortcut below may read from a token's start.
constexpr ptrdiff_t PLAIN_READ = 32;

// A plain decimal at p ("0.986083329", "-12", "3.", ".5") whose end lies
// within the 16 bytes after its sign: at most 15 digits, so their value w
// is below 2^53, ended by a byte that is no token character.  Its value is
// then w / 10^k, one correctly rounded division of exact doubles as strtod
// rounds, narrowed; the token's end is returned.  The 16 bytes are looked
// at together: where the digits stop, the point taken out, the digits
// aligned and summed eight at a time.  Anything else is left to
// token_value (null).  At least PLAIN_READ bytes from p belong to the
// caller's piece.
inline const unsigned char *plain_decimal(const unsigned char *p, float *out)
{
    static const double POW10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool neg = *p == '-';
    const unsigned char *q = p + neg;
    uint64_t lo, hi;
    memcpy(&lo, q, 8);
    memcpy(&hi, q + 8, 8);
    lo ^= '0' * ONES;
    hi ^= '0' * ONES;
    // The bytes that are not digits, one bit each.
    const unsigned stops = byte_bits(non_digits(lo)) | byte_bits(non_digits(hi)) << 8;
    if (stops == 0)
        return nullptr;
    const int first = std::countr_zero(stops);
    const bool point = q[first] == '.';
    int end = first;
    if (point) {
        const unsigned after = stops & (stops - 1);
        if (after == 0)
            return nullptr;
        end = std::countr_zero(after);
    }
    const int digits = end - point;
    if (digits == 0 || FLOAT_CHAR.v[q[end]])
        return nullptr;
    unsigned __int128 x = (unsigned __int128)hi << 64 | lo;
    if (point) {
        const unsigned __int128 below = ((unsigned __int128)1 << (8 * first)) - 1;
        x = (x & below) | ((x >> 8) & ~below);
    }
    // The digits in the top bytes, leading zeros below them.
    x <<= 128 - 8 * digits;
    const uint64_t w = (uint64_t)eight_digits((uint64_t)x) * 100000000u + eight_digits((uint64_t)(x >> 64));
    // w as a double through its bits (exact below 2^52): a conversion
    // instruction would wait for the register's previous value, the last
    // token's quotient, and chain every division to the one before.
    const double wd = std::bit_cast<double>(w | 0x4330000000000000ull) - 0x1p52;
    const double d = wd / POW10[point ? end - first - 1 : 0];
    *out = (float)(neg ? -d : d);
    return q + end;
}

// --- windows -----------------------------------------------------------
//
// `in` is read in windows of P pieces.  A window, cut after its last
// separator (the bytes after it wait for the next window), is split at
// separators into P pieces, lexed at once, each into its own part of one
// value array; the values then leave in order, and the first piece's
// failure is reported after the values before it, as the byte-wise lexer
// would.  No token crosses a piece, so every piece starts as the lexer
// starts, between tokens; only a run of digits longer than a window goes on
// into the next one.  A regular file is read with pread, each thread its
// part of the window, from the stream's position; the stream is left at the
// end of what was read.  A read that fails hands the rest to fread, which
// fails again and leaves the error set on `in`, as the byte-wise lexer does.

struct par_tuning_t {
    int pieces = 0;      // 0: the threads OpenMP gives, at most 32
    size_t chunk = 0;    // bytes per piece; 0: sized to the input
    size_t least = 4u << 20;   // the smallest file lexed in many pieces
};
par_tuning_t PAR;

// Pieces sized to the input: one window for a file of up to P x the
// largest, no piece smaller than the smallest.
constexpr size_t PIECE_MIN = 1u << 20, PIECE_MAX = 2u << 20;

// Where a piece's lexing stopped: its values, and for a float token that
// is too long, where it starts.
struct piece_t {
    size_t n = 0;
    const unsigned char *too_long = nullptr;
};

// A digit run that a window cut: its value so far (the next window's
// first piece goes on with it).
struct carry_t {
    uint32_t v = 0;
    bool in_token = false;
};

// The integer grammar over [p, end); a token still open at `end` is
// written unless `open_end` (then it is left in *c).
piece_t uint_piece(const unsigned char *p, const unsigned char *end, uint32_t *vals, carry_t *c, bool open_end)
{
    piece_t r;
    uint32_t v = c->v;
    bool in_token = c->in_token;
    while (p < end) {
        if (!in_token && end - p >= 8) {
            uint64_t x;
            memcpy(&x, p, 8);
            const uint64_t a = x ^ ('0' * ONES), nd = non_digits(a);
            if (nd & 0x80) {
                const uint64_t dg = ~nd & 0x80 * ONES;
                p += dg ? std::countr_zero(dg) / 8 : 8;
                continue;
            }
            if (nd) {
                const int n = std::countr_zero(nd) / 8;
                vals[r.n++] = digits_value(a, n);
                p += n + 1;
                continue;
            }
        }
        const unsigned d = DIGIT.v[*p++];
        if (d != NOT_DIGIT) {
            v = v * 10u + d;
            in_token = true;
        } else if (in_token) {
            vals[r.n++] = v;
            v = 0;
            in_token = false;
        }
    }
    if (in_token && !open_end) {
        vals[r.n++] = v;
        v = 0;
        in_token = false;
    }
    *c = carry_t{v, in_token};
    return r;
}

// The float grammar over [p, end), which holds whole tokens.
piece_t float_piece(const unsigned char *p, const unsigned char *end, float *vals, carry_t *, bool)
{
    piece_t r;
    char tok[FLOAT_TOKEN_MAX + 1];
    while (p < end) {
        while (p < end && !FLOAT_CHAR.v[*p])
            p++;
        if (p == end)
            break;
        if (end - p >= PLAIN_READ) {
            if (const unsigned char *q = plain_decimal(p, &vals[r.n])) {
                r.n++;
                p = q;
                continue;
            }
        }
        const unsigned char *q = p;
        while (q < end && FLOAT_CHAR.v[*q])
            q++;
        if (q - p > FLOAT_TOKEN_MAX) {
            r.too_long = p;
            break;
        }
        vals[r.n++] = token_value((const char *)p, (size_t)(q - p), tok);
        p = q;
    }
    return r;
}

bool uint_separator(unsigned char b) { return DIGIT.v[b] == NOT_DIGIT; }
bool float_separator(unsigned char b) { return !FLOAT_CHAR.v[b]; }

// Large buffers: aligned to and marked for huge pages, so that touching
// them the first time costs a fault per 2 MB rather than per 4 KB.  Freed
// with free().
constexpr size_t HUGE_PAGE = 2u << 20;

void advise_huge(void *p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t a = ((uintptr_t)p + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1),
                    b = ((uintptr_t)p + bytes) & ~(uintptr_t)(HUGE_PAGE - 1);
    if (b > a)
        madvise((void *)a, b - a, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void *big_alloc(size_t bytes)
{
    if (bytes < 2 * HUGE_PAGE)
        return malloc(bytes);
    void *p = aligned_alloc(HUGE_PAGE, (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    if (p)
        advise_huge(p, bytes);
    return p;
}

// Values written to a stream in order, counted as the byte-wise lexers
// count them.
template <typename T>
struct file_sink {
    FILE *out;
    const char *what;   // the lexer's name in the reason of a failed write
    std::string *why;
    int count = 0;

    void prepare(int, bool) {}
    void next_window() {}
    void keep(int, const T *, size_t) {}   // on the piece's thread: nothing

    // Piece i's n values in order, as the byte-wise lexer writes them one
    // by one: at most INT_MAX in all, the next one "too many".
    bool put(int, const T *v, size_t n)
    {
        const size_t k = std::min(n, (size_t)(INT_MAX - count));
        if (k > 0 && fwrite(v, sizeof(T), k, out) != k) {
            lex_write_failed(why, what, errno);
            return false;
        }
        count += (int)k;
        if (k < n) {
            lex_too_many(why);
            return false;
        }
        return true;
    }
    void finish(int, int) {}
};

// Some values in input order: a piece's part of the window's value array
// (borrowed) or an exact copy of it (owned).
struct block_t {
    const void *p = nullptr;
    size_t n = 0;
    bool owned = false;
};

// Values kept in memory and at the end copied into one new calloc'd array
// of their exact count (`array`); counted and refused as in a stream.  The
// window that holds the whole input lends its value array; otherwise each
// piece's values are copied on its own thread into a block of their exact
// size, and a window that comes after a lending one first copies what it
// lent.
template <typename T>
struct memory_sink {
    std::string *why = nullptr;
    bool keep_values = true;   // false: only the count
    int count = 0;
    bool no_memory = false;
    bool lend = false;
    std::vector<block_t> staged, blocks;
    void *array = nullptr;

    void prepare(int pieces, bool whole)
    {
        staged.assign((size_t)pieces, block_t{});
        lend = whole;
    }

    static block_t copy_of(const T *v, size_t n)
    {
        void *p = malloc(n * sizeof(T));
        if (p)
            memcpy(p, v, n * sizeof(T));
        return {p, n, true};
    }

    void next_window()
    {
        for (block_t &b : blocks)
            if (!b.owned)
                b = copy_of((const T *)b.p, b.n);
        lend = false;
    }

    void keep(int i, const T *v, size_t n)
    {
        if (keep_values && n > 0 && !lend)
            staged[(size_t)i] = copy_of(v, n);
    }

    bool put(int i, const T *v, size_t n)
    {
        if (n > (size_t)(INT_MAX - count)) {
            lex_too_many(why);
            return false;
        }
        count += (int)n;
        if (!keep_values || n == 0)
            return true;
        block_t &b = staged[(size_t)i];
        blocks.push_back(lend ? block_t{v, n, false} : b);
        b = block_t{};
        return true;
    }

    // The blocks in order into the array, on `threads` threads.
    void finish(int n, int threads)
    {
        if (n <= 0 || !keep_values)
            return;
        for (const block_t &b : blocks)
            no_memory = no_memory || !b.p;
        if (no_memory)
            return;
        T *a = (T *)calloc((size_t)n, sizeof(T));
        if (!a) {
            no_memory = true;
            return;
        }
        advise_huge(a, (size_t)n * sizeof(T));
        std::vector<size_t> at(blocks.size() + 1, 0);
        for (size_t i = 0; i < blocks.size(); i++)
            at[i + 1] = at[i] + blocks[i].n;
        const int64_t nb = (int64_t)blocks.size();
        const auto copy = [&](int64_t i) {
            memcpy(a + at[(size_t)i], blocks[(size_t)i].p, blocks[(size_t)i].n * sizeof(T));
        };
        // Without threads no parallel region at all: a small input never
        // starts the OpenMP runtime.
        if (threads > 1 && nb > 1) {
#pragma omp parallel for num_threads(threads) schedule(static)
            for (int64_t i = 0; i < nb; i++)
                copy(i);
        } else {
            for (int64_t i = 0; i < nb; i++)
                copy(i);
        }
        array = a;
    }

    void release()
    {
        for (const std::vector<block_t> *v : {&staged, &blocks})
            for (const block_t &b : *v)
                if (b.owned)
                    free(const_cast<void *>(b.p));
        staged.clear();
        blocks.clear();
    }
};

// Where the windows come from: a regular file read with pread at `pos`
// (fd >= 0), or the stream itself.
struct source_t {
    FILE *in;
    int fd = -1;
    off_t pos = 0;
    off_t size = 0;   // the regular file's size when the lexing began
};

source_t source_of(FILE *in)
{
    source_t s{in};
    struct stat st;
    const int fd = fileno(in);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    const long at = ftell(in);
    if (at < 0)
        return s;
    s.fd = fd;
    s.pos = at;
    s.size = st.st_size;
    return s;
}

// How many pieces a window gets: 1 unless `src` is a regular file with at
// least PAR.least bytes to go; by default no more than one a MB, and no
// more than three quarters of the machine's cores.  A region that lasts a
// few milliseconds waits for its last thread to be scheduled at every
// barrier: on a shared 15-core machine the 12,000 x 128 text loaded in 6 ms
// in 12 pieces, and in 20 to 28 ms in 14 or 15.
int pieces_for(const source_t &src)
{
    const off_t rest = src.size - src.pos;
    if (src.fd < 0 || rest < (off_t)PAR.least)
        return 1;
    int P = PAR.pieces;
    if (P == 0) {
        const int procs = omp_get_num_procs(), cores = procs - procs / 4;
        P = (int)std::min<off_t>({32, omp_get_max_threads(), cores, (rest + (off_t)PIECE_MIN - 1) / (off_t)PIECE_MIN});
    }
    return std::max(P, 1);
}

// A regular file of up to this many bytes is read in one window (with
// the default piece size).
constexpr size_t WHOLE_MAX = (size_t)256 << 20;

// The window's size: P pieces of the chosen size, or with the default size
// a regular file of up to WHOLE_MAX bytes whole (and one byte to see its
// end).  A smaller file gets a window of its own size.
size_t window_for(const source_t &src, int P)
{
    const size_t rest = src.fd >= 0 && src.size > src.pos ? (size_t)(src.size - src.pos) : 0;
    if (PAR.chunk == 0 && src.fd >= 0 && rest < WHOLE_MAX)
        return std::max<size_t>(64, rest + 1);
    size_t piece = PAR.chunk;
    if (piece == 0)
        piece = std::clamp((rest + (size_t)P - 1) / (size_t)P, PIECE_MIN, PIECE_MAX);
    const size_t W = (size_t)P * piece;
    return src.fd >= 0 ? std::max<size_t>(64, std::min(W, rest + 1)) : W;
}

// pread of [off, off + len) into p until done, the end or an error: the
// bytes read; *err the errno of a failure, else 0.
size_t read_at(int fd, unsigned char *p, size_t len, off_t off, int *err)
{
    size_t got = 0;
    *err = 0;
    while (got < len) {
        const ssize_t r = pread(fd, p + got, len - got, off + (off_t)got);
        if (r > 0)
            got += (size_t)r;
        else if (r == 0)
            break;
        else if (errno != EINTR) {
            *err = errno;
            break;
        }
    }
    return got;
}

constexpr int NOT_TAKEN = -2;

// One window's plan and results.
struct window_t {
    std::vector<size_t> cut, base, part_got;
    std::vector<int> part_err;
    std::vector<piece_t> res;
    size_t n = 0, lim = 0;
    int np = 1;
    bool open_end = false;
};

// The lexer `piece` over the rest of `in` in windows of P pieces into
// `snk`; the count, -1 on a failure, or NOT_TAKEN (nothing read) without
// the memory.
template <typename T, typename Sink>
int lex_in_windows(source_t &src, Sink &snk, int P,
                   piece_t (*piece)(const unsigned char *, const unsigned char *, T *, carry_t *, bool),
                   bool (*separator)(unsigned char))
{
    const size_t W = window_for(src, P);
    // A piece of b bytes holds at most (b + 1) / 2 tokens.
    const size_t cap = W / 2 + (size_t)P + 1;
    // The pieces' values start at their bounds, far apart: huge pages only
    // for one piece's, which fill from the start.
    unsigned char *buf = (unsigned char *)big_alloc(W);
    T *vals = (T *)(P == 1 ? big_alloc(cap * sizeof(T)) : malloc(cap * sizeof(T)));
    if (!buf || !vals) {
        free(buf);
        free(vals);
        return NOT_TAKEN;
    }
    window_t w;
    w.cut.resize((size_t)P + 1);
    w.base.resize((size_t)P + 1);
    w.part_got.resize((size_t)P);
    w.part_err.resize((size_t)P);
    w.res.resize((size_t)P);
    const bool whole = src.fd >= 0 && (off_t)W > src.size - src.pos;
    snk.prepare(P, whole);
    carry_t carry;
    size_t kept = 0;
    bool eof = false, ok = true;

    // Part j of nparts of the window's unread bytes, from the file.
    const auto read_part = [&](int j, int nparts) {
        const size_t len = W - kept, a = len * (size_t)j / (size_t)nparts, b = len * (size_t)(j + 1) / (size_t)nparts;
        w.part_got[(size_t)j] = read_at(src.fd, buf + kept + a, b - a, src.pos + (off_t)a, &w.part_err[(size_t)j]);
    };
    // What was read, up to the first short part; the stream reads the rest
    // after a failed part, and the window after it.
    const auto gather = [&](int nparts) {
        const size_t len = W - kept;
        size_t got = 0;
        for (int j = 0; j < nparts; j++) {
            const size_t a = len * (size_t)j / (size_t)nparts, b = len * (size_t)(j + 1) / (size_t)nparts;
            got += w.part_got[(size_t)j];
            if (w.part_err[(size_t)j]) {
                src.pos += (off_t)got;
                if (fseek(src.in, src.pos, SEEK_SET) == 0)
                    got += fread(buf + kept + got, 1, len - got, src.in);
                src.fd = -1;
                return got;
            }
            if (w.part_got[(size_t)j] < b - a)
                break;
        }
        src.pos += (off_t)got;
        return got;
    };
    // The window's cut and pieces, once its bytes are in.
    const auto plan = [&](size_t got) {
        eof = eof || got < W - kept;
        w.n = kept + got;
        // Up to the last separator; at the end of the input, everything.
        w.lim = w.n;
        if (!eof)
            while (w.lim > 0 && !separator(buf[w.lim - 1]))
                w.lim--;
        w.np = P;
        w.open_end = false;
        if (w.lim == 0) {
            // One token fills the window: one piece, left open.
            w.lim = w.n;
            w.np = 1;
            w.open_end = !eof;
        }
        w.cut[0] = 0;
        for (int i = 1; i < w.np; i++) {
            size_t c = std::max(w.cut[(size_t)i - 1], w.lim / (size_t)w.np * (size_t)i);
            while (c < w.lim && !separator(buf[c]))
                c++;
            w.cut[(size_t)i] = c;
        }
        w.cut[(size_t)w.np] = w.lim;
        w.base[0] = 0;
        for (int i = 0; i < w.np; i++)
            w.base[(size_t)i + 1] = w.base[(size_t)i] + (w.cut[(size_t)i + 1] - w.cut[(size_t)i] + 1) / 2 + 1;
    };
    carry_t first;
    const auto lex_piece = [&](int i) {
        carry_t none;
        T *v = vals + w.base[(size_t)i];
        w.res[(size_t)i] = piece(buf + w.cut[(size_t)i], buf + w.cut[(size_t)i + 1], v, i == 0 ? &first : &none,
                                 w.open_end);
        snk.keep(i, v, w.res[(size_t)i].n);
    };

    for (bool later = false; ok; later = true) {
        if (later)
            snk.next_window();
        first = carry;
        if (P == 1 || eof || src.fd < 0) {
            if (eof)
                plan(0);
            else if (src.fd < 0)
                plan(fread(buf + kept, 1, W - kept, src.in));
            else {
                read_part(0, 1);
                plan(gather(1));
            }
            if (w.n == 0)
                break;
            // One piece on the calling thread: a small input or a stream
            // never starts the threads.
            if (w.np == 1)
                lex_piece(0);
            else {
#pragma omp parallel for num_threads(w.np) schedule(static, 1)
                for (int i = 0; i < w.np; i++)
                    lex_piece(i);
            }
        } else {
            // Read, plan and lex in one parallel region.
#pragma omp parallel num_threads(P)
            {
                const int t = omp_get_thread_num(), nt = omp_get_num_threads();
                for (int j = t; j < P; j += nt)
                    read_part(j, P);
#pragma omp barrier
#pragma omp single
                plan(gather(P));
                if (w.n > 0)
                    for (int i = t; i < w.np; i += nt)
                        lex_piece(i);
            }
            if (w.n == 0)
                break;
        }
        carry = first;
        for (int i = 0; i < w.np && ok; i++) {
            ok = snk.put(i, vals + w.base[(size_t)i], w.res[(size_t)i].n);
            if (ok && w.res[(size_t)i].too_long) {
                char tok[FLOAT_TOKEN_MAX + 1];
                memcpy(tok, w.res[(size_t)i].too_long, FLOAT_TOKEN_MAX);
                tok[FLOAT_TOKEN_MAX] = '\0';
                lex_token_too_long(snk.why, tok, FLOAT_TOKEN_MAX);
                ok = false;
            }
        }
        kept = w.n - w.lim;
        memmove(buf, buf + w.lim, kept);
        if (eof && kept == 0)
            break;
    }
    // A run of digits that the last window left open ends the input (only
    // the integer grammar leaves one).
    if (ok && carry.in_token) {
        const T last = (T)carry.v;
        snk.next_window();
        snk.prepare(1, false);
        snk.keep(0, &last, 1);
        ok = snk.put(0, &last, 1);
    }
    // The stream at the end of what was read, its end seen.
    if (src.fd >= 0 && fseek(src.in, src.pos, SEEK_SET) == 0) {
        const int c = getc(src.in);
        if (c != EOF)
            ungetc(c, src.in);
    }
    free(buf);
    snk.finish(ok ? snk.count : -1, P);
    free(vals);
    return ok ? snk.count : -1;
}

template <typename T>
int lex_to_stream(FILE *in, FILE *out, std::string *why, const char *what,
                  piece_t (*piece)(const unsigned char *, const unsigned char *, T *, carry_t *, bool),
                  bool (*separator)(unsigned char))
{
    source_t src = source_of(in);
    file_sink<T> snk{out, what, why};
    return lex_in_windows<T>(src, snk, pieces_for(src), piece, separator);
}

template <typename T>
int lex_to_array(FILE *in, LEXER fallback, void **ppi, const char **failure, std::string *why,
                 piece_t (*piece)(const unsigned char *, const unsigned char *, T *, carry_t *, bool),
                 bool (*separator)(unsigned char))
{
    *failure = nullptr;
    source_t src = source_of(in);
    if (src.fd < 0)
        return array_from_stream_checked(in, fallback, sizeof(T), ppi, failure, why);
    memory_sink<T> snk;
    snk.why = why;
    snk.keep_values = ppi != nullptr;
    int n = lex_in_windows<T>(src, snk, pieces_for(src), piece, separator);
    snk.release();
    if (n == NOT_TAKEN)
        return array_from_stream_checked(in, fallback, sizeof(T), ppi, failure, why);
    if (snk.no_memory) {
        *failure = "out of memory";
        *ppi = nullptr;
        return 0;
    }
    if (n > 0 && ppi)
        *ppi = snk.array;
    return n;
}

} // namespace

void lex_windows(int pieces, size_t chunk, size_t least)
{
    PAR = par_tuning_t{pieces, chunk == 0 ? 0 : std::max<size_t>(chunk, 64), least};
}

int lex_uint32_stream_fast(FILE *in, FILE *out, std::string *why)
{
    const int n = lex_to_stream<uint32_t>(in, out, why, "fwrite error during lex'ing int stream", uint_piece,
                                          uint_separator);
    // Without the memory, the byte-wise lexer, which needs none of its own.
    return n != NOT_TAKEN ? n : lex_uint32_stream(in, out, why);
}

int lex_float_stream_fast(FILE *in, FILE *out, std::string *why)
{
    const int n = lex_to_stream<float>(in, out, why, "fwrite error during lex'ing float stream", float_piece,
                                       float_separator);
    return n != NOT_TAKEN ? n : lex_float_stream(in, out, why);
}

int array_from_file(FILE *in, text_grammar g, void **ppi, const char **failure, std::string *why)
{
    if (g == text_grammar::floats)
        return lex_to_array<float>(in, lex_float_stream_fast, ppi, failure, why, float_piece, float_separator);
    return lex_to_array<uint32_t>(in, lex_uint32_stream_fast, ppi, failure, why, uint_piece, uint_separator);
}
