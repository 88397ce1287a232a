// Block-buffered versions of the text lexers: the same grammars, values,
// counts and messages as lex_uint32_stream and lex_float_stream, but `in` is
// read in windows of 1 MB pieces (as many pieces as threads for a large
// regular file, lexed at once), bytes are classified through tables, eight
// at a time between integer tokens, and values leave in large writes.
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
#include <sys/stat.h>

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

// The lexer's output: values go to `out` in large writes, counted as the
// byte-wise lexers count them.
template <typename T>
struct sink {
    FILE *out;
    const char *what;   // the lexer's name in the reason of a failed write
    std::string *why;
    int count = 0;

    // n values in order, as the byte-wise lexer writes them one by one: at
    // most INT_MAX in all, the next one "too many".
    bool put_many(const T *v, size_t n)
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
};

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

} // namespace

namespace {

constexpr uint64_t ONES = 0x0101010101010101ull;

// The bytes of x (little-endian: the first byte lowest) that are not
// digits, as their high bits; x already xor-ed with '0' in every byte, so
// that a digit is a byte below 10.  No carry crosses a byte: (b & 0x7F) +
// 0x76 is at most 0xF5.
inline uint64_t non_digits(uint64_t a)
{
    return (((a & 0x7F * ONES) + 0x76 * ONES) | a) & 0x80 * ONES;
}

// The value of the n < 8 digits in the low bytes of a (xor-ed with '0'),
// the first the most significant: shifted to the top, the bytes below are
// leading zeros; then pairs, quads and the eight combined.
inline uint32_t digits_value(uint64_t a, int n)
{
    uint64_t x = a << (64 - 8 * n);
    x = (x & 0x0F * ONES) * 2561 >> 8;
    x = (x & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return (uint32_t)((x & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

// --- large files on every core ----------------------------------------
//
// A regular file of at least PAR_MIN bytes is read in windows of P chunks.
// A window, cut after its last separator (the bytes after it wait for the
// next window), is split at separators into P pieces, lexed at once, each
// into its own part of one value array; the main thread then writes the
// pieces' values in order and reports the first piece's failure, after the
// values before it, as the byte-wise lexer would.  No token crosses a
// piece, so every piece starts as the lexer starts, between tokens; only a
// run of digits longer than a window goes on into the next one.

struct par_tuning_t {
    int pieces = 0;          // 0: the threads OpenMP gives, at most 32
    size_t chunk = 1u << 20; // bytes per piece of a window
    size_t least = 4u << 20; // the smallest file lexed this way
};
par_tuning_t PAR;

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

// How many pieces a window of `in` gets: 1 (one stream) unless `in` is a
// regular file with at least PAR.least bytes to go.
int pieces_for(FILE *in)
{
    const int P = PAR.pieces ? PAR.pieces : std::min(32, omp_get_max_threads());
    struct stat st;
    const int fd = fileno(in);
    if (P < 2 || fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 1;
    const long at = ftell(in);
    return at >= 0 && st.st_size - at >= (off_t)PAR.least ? P : 1;
}

constexpr int NOT_TAKEN = -2;

// The lexer `piece` over the rest of `in` in windows of P pieces; the
// count, -1 on a failure, or NOT_TAKEN (nothing read) without the memory.
template <typename T>
int lex_in_windows(FILE *in, FILE *out, std::string *why, const char *what, int P,
                   piece_t (*piece)(const unsigned char *, const unsigned char *, T *, carry_t *, bool),
                   bool (*separator)(unsigned char))
{
    const size_t W = (size_t)P * PAR.chunk;
    // A piece of b bytes holds at most (b + 1) / 2 tokens.
    const size_t cap = W / 2 + (size_t)P + 1;
    unsigned char *buf = (unsigned char *)malloc(W);
    T *vals = (T *)malloc(cap * sizeof(T));
    if (!buf || !vals) {
        free(buf);
        free(vals);
        return NOT_TAKEN;
    }
    sink<T> snk{out, what, why};
    std::vector<size_t> cut((size_t)P + 1), base((size_t)P + 1);
    std::vector<piece_t> res((size_t)P);
    carry_t carry;
    size_t kept = 0;
    bool eof = false, ok = true;
    while (ok) {
        const size_t got = eof ? 0 : fread(buf + kept, 1, W - kept, in);
        eof = eof || got < W - kept;
        const size_t n = kept + got;
        if (n == 0)
            break;
        // Up to the last separator; at the end of the input, everything.
        size_t lim = n;
        if (!eof)
            while (lim > 0 && !separator(buf[lim - 1]))
                lim--;
        int np = P;
        bool open_end = false;
        if (lim == 0) {
            // One token fills the window: one piece, left open.
            lim = n;
            np = 1;
            open_end = !eof;
        }
        cut[0] = 0;
        for (int i = 1; i < np; i++) {
            size_t c = std::max(cut[(size_t)i - 1], lim / (size_t)np * (size_t)i);
            while (c < lim && !separator(buf[c]))
                c++;
            cut[(size_t)i] = c;
        }
        cut[(size_t)np] = lim;
        base[0] = 0;
        for (int i = 0; i < np; i++)
            base[(size_t)i + 1] = base[(size_t)i] + (cut[(size_t)i + 1] - cut[(size_t)i] + 1) / 2 + 1;
        carry_t first = carry;
        const auto lex_piece = [&](int i) {
            carry_t none;
            res[(size_t)i] = piece(buf + cut[(size_t)i], buf + cut[(size_t)i + 1], vals + base[(size_t)i],
                                   i == 0 ? &first : &none, open_end);
        };
        // One piece on the calling thread: a small input or a stream never
        // starts the threads.
        if (np == 1)
            lex_piece(0);
        else {
#pragma omp parallel for num_threads(np) schedule(static, 1)
            for (int i = 0; i < np; i++)
                lex_piece(i);
        }
        carry = first;
        for (int i = 0; i < np && ok; i++) {
            ok = snk.put_many(vals + base[(size_t)i], res[(size_t)i].n);
            if (ok && res[(size_t)i].too_long) {
                char tok[FLOAT_TOKEN_MAX + 1];
                memcpy(tok, res[(size_t)i].too_long, FLOAT_TOKEN_MAX);
                tok[FLOAT_TOKEN_MAX] = '\0';
                lex_token_too_long(why, tok, FLOAT_TOKEN_MAX);
                ok = false;
            }
        }
        kept = n - lim;
        memmove(buf, buf + lim, kept);
        if (eof && kept == 0)
            break;
    }
    // A run of digits that the last window left open ends the input (only
    // the integer grammar leaves one).
    if (ok && carry.in_token) {
        const T last = (T)carry.v;
        ok = snk.put_many(&last, 1);
    }
    free(buf);
    free(vals);
    return ok ? snk.count : -1;
}

} // namespace

void lex_windows(int pieces, size_t chunk, size_t least)
{
    PAR = par_tuning_t{pieces, chunk < 64 ? 64 : chunk, least};
}

int lex_uint32_stream_fast(FILE *in, FILE *out, std::string *why)
{
    const int n = lex_in_windows<uint32_t>(in, out, why, "fwrite error during lex'ing int stream", pieces_for(in),
                                           uint_piece, uint_separator);
    // Without the memory, the byte-wise lexer, which needs none of its own.
    return n != NOT_TAKEN ? n : lex_uint32_stream(in, out, why);
}

int lex_float_stream_fast(FILE *in, FILE *out, std::string *why)
{
    const int n = lex_in_windows<float>(in, out, why, "fwrite error during lex'ing float stream", pieces_for(in),
                                        float_piece, float_separator);
    return n != NOT_TAKEN ? n : lex_float_stream(in, out, why);
}
