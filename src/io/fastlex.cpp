// Block-buffered versions of the text lexers: the same grammars, values,
// counts and messages as lex_uint32_stream and lex_float_stream, but `in` is
// read in large blocks, bytes are classified through a table and values
// leave through a local buffer in large writes.
//
// Failure order follows the byte-wise lexers: before any other failure is
// reported, the values lexed so far are written out, so a write failure
// that the byte-wise lexer would have met first is the one reported.
// Reasons go to the caller's string, as the byte-wise lexers give them.
#include "arrayldr.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

constexpr size_t IN_BLOCK = 1u << 20;       // bytes per fread of `in`
constexpr size_t OUT_VALUES = 1u << 16;     // 4-byte values per fwrite to `out`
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

// The lexer's output: values collect in `buf` and go to `out` in blocks.
template <typename T>
struct sink {
    FILE *out;
    const char *what;   // the lexer's name in the reason of a failed write
    std::string *why;
    T *buf;
    size_t used = 0;
    int count = 0;

    bool flush()
    {
        if (used > 0 && fwrite(buf, sizeof(T), used, out) != used) {
            lex_write_failed(why, what, errno);
            return false;
        }
        used = 0;
        return true;
    }

    // false after a reported failure.
    bool put(T v)
    {
        if (count == INT_MAX) {
            if (flush())
                lex_too_many(why);
            return false;
        }
        if (used == OUT_VALUES && !flush())
            return false;
        buf[used++] = v;
        count++;
        return true;
    }
};

// Block of `in`; returns the bytes read, 0 at the end of the input or on a
// read error (whose indicator stays set on `in`).
size_t read_block(FILE *in, unsigned char *blk, bool *done)
{
    if (*done)
        return 0;
    const size_t got = fread(blk, 1, IN_BLOCK, in);
    if (got < IN_BLOCK)   // fread comes up short only at the end or on error
        *done = true;
    return got;
}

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

int lex_uint32_stream_fast(FILE *in, FILE *out, std::string *why)
{
    unsigned char *blk = (unsigned char *)malloc(IN_BLOCK);
    uint32_t *vals = (uint32_t *)malloc(OUT_VALUES * sizeof(uint32_t));
    if (!blk || !vals) {
        free(blk);
        free(vals);
        // Fall back to the byte-wise lexer, which needs no memory of its own.
        return lex_uint32_stream(in, out, why);
    }
    sink<uint32_t> snk{out, "fwrite error during lex'ing int stream", why, vals};
    uint32_t v = 0;
    bool in_token = false;
    bool done = false;
    bool ok = true;
    while (ok) {
        const size_t got = read_block(in, blk, &done);
        if (got == 0)
            break;
        const unsigned char *p = blk, *end = blk + got;
        while (p < end) {
            const unsigned d = DIGIT.v[*p++];
            if (d != NOT_DIGIT) {
                v = v * 10u + d;
                in_token = true;
            } else if (in_token) {
                if (!snk.put(v)) {
                    ok = false;
                    break;
                }
                v = 0;
                in_token = false;
            }
        }
    }
    if (ok && in_token)
        ok = snk.put(v);
    if (ok)
        ok = snk.flush();
    free(blk);
    free(vals);
    return ok ? snk.count : -1;
}

int lex_float_stream_fast(FILE *in, FILE *out, std::string *why)
{
    unsigned char *blk = (unsigned char *)malloc(IN_BLOCK);
    float *vals = (float *)malloc(OUT_VALUES * sizeof(float));
    if (!blk || !vals) {
        free(blk);
        free(vals);
        return lex_float_stream(in, out, why);
    }
    sink<float> snk{out, "fwrite error during lex'ing float stream", why, vals};
    // A token cut by the end of a block waits in `tok` for its rest.
    char tok[FLOAT_TOKEN_MAX + 1];
    size_t tn = 0;
    bool done = false;
    bool ok = true;
    while (ok) {
        const size_t got = read_block(in, blk, &done);
        if (got == 0)
            break;
        const char *p = (const char *)blk, *end = p + got;
        while (p < end) {
            if (tn == 0) {
                while (p < end && !FLOAT_CHAR.v[(unsigned char)*p])
                    p++;
                if (p == end)
                    break;
            }
            const char *q = p;
            while (q < end && FLOAT_CHAR.v[(unsigned char)*q])
                q++;
            const size_t len = (size_t)(q - p);
            if (tn + len > FLOAT_TOKEN_MAX) {
                memcpy(tok + tn, p, FLOAT_TOKEN_MAX - tn);
                tok[FLOAT_TOKEN_MAX] = '\0';
                if (snk.flush())
                    lex_token_too_long(why, tok, FLOAT_TOKEN_MAX);
                ok = false;
                break;
            }
            if (q == end) {   // the token may go on in the next block
                memcpy(tok + tn, p, len);
                tn += len;
                break;
            }
            float f;
            if (tn == 0) {
                f = token_value(p, len, tok);
            } else {
                memcpy(tok + tn, p, len);
                f = token_value(tok, tn + len, tok);
                tn = 0;
            }
            if (!snk.put(f)) {
                ok = false;
                break;
            }
            p = q;
        }
    }
    if (ok && tn > 0)
        ok = snk.put(token_value(tok, tn, tok));
    if (ok)
        ok = snk.flush();
    free(blk);
    free(vals);
    return ok ? snk.count : -1;
}
