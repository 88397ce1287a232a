// The text lexers on arbitrary bytes, held against a plain reading of the two
// grammars written out below.
//
// Integers: a token is a maximal run of ASCII digits, its value built left
// to right in unsigned 32-bit arithmetic (wrapping modulo 2^32).  Floats: a
// token is a maximal run of [0-9.+-eE] of at most 63 characters, its value
// strtod's reading narrowed to float; a 64th character makes the lexer fail
// with -1 and its reason.  Every other byte separates.
//
// For each input, every lexer (byte-wise and buffered) is run
//   - directly, into a memory stream: count, bytes written (also the values
//     written before a failure) and the reason must match, and nothing may
//     appear on standard error;
//   - through array_from_stream, with and without an array to fill, and
//     through array_from_file from a regular file;
//   - for some inputs, the buffered lexers again behind a run of separators
//     that puts their block boundary inside the input.
// parse_int_buffer is checked on the text up to the first NUL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "io/arrayldr.h"
#include "support/capture.h"

namespace {

// The buffered lexers read their input in blocks of this many bytes.
constexpr size_t FAST_BLOCK = size_t(1) << 20;
constexpr size_t FLOAT_TOKEN_MAX = 63;

struct Expected {
    std::string bytes;   // the 4-byte values, in order, that the lexer writes
    int count = 0;       // -1 when the lexer must fail
    std::string err;     // the reason it gives
};

bool is_float_char(unsigned char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

// Maximal runs of bytes accepted by `in_token`.
template <class Pred>
std::vector<std::string> tokens(const uint8_t *p, size_t n, Pred in_token)
{
    std::vector<std::string> t;
    size_t i = 0;
    while (i < n) {
        while (i < n && !in_token(p[i]))
            i++;
        const size_t start = i;
        while (i < n && in_token(p[i]))
            i++;
        if (i > start)
            t.emplace_back((const char *)p + start, i - start);
    }
    return t;
}

void append4(std::string &s, const void *v) { s.append((const char *)v, 4); }

Expected expect_ints(const uint8_t *p, size_t n)
{
    Expected e;
    for (const std::string &t : tokens(p, n, [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        uint32_t v = 0;
        for (char c : t)
            v = v * 10u + (uint32_t)(c - '0');
        append4(e.bytes, &v);
        e.count++;
    }
    return e;
}

Expected expect_floats(const uint8_t *p, size_t n)
{
    Expected e;
    for (const std::string &t : tokens(p, n, is_float_char)) {
        if (t.size() > FLOAT_TOKEN_MAX) {
            e.err = "input '" + t.substr(0, FLOAT_TOKEN_MAX) + "' exceeded the max char count (63) for a float\n";
            e.count = -1;
            return e;
        }
        const float f = (float)strtod(t.c_str(), nullptr);
        append4(e.bytes, &f);
        e.count++;
    }
    return e;
}

[[noreturn]] void fail(const char *lexer, const char *how, const std::string &detail = "")
{
    fprintf(stderr, "\n*** %s: %s%s%s\n", lexer, how, detail.empty() ? "" : ": ", detail.c_str());
    abort();
}

std::string quoted(const std::string &s)
{
    std::string r = "'";
    for (unsigned char c : s) {
        char b[8];
        if (c >= 32 && c < 127 && c != '\\')
            r += (char)c;
        else
            snprintf(b, sizeof b, "\\x%02x", c), r += b;
    }
    return r + "'";
}

// Everything written on standard error while `fn` runs.  The stream is
// swapped, not the descriptor, so sanitizer reports still reach the terminal.
template <class Fn>
std::string stderr_of(Fn fn)
{
    return support::capture([&](FILE *cap) {
        FILE *saved = stderr;
        stderr = cap;
        fn();
        stderr = saved;
    });
}

FILE *open_input(const std::vector<char> &text, size_t n)
{
    FILE *in = fmemopen((void *)text.data(), n, "r");
    if (!in)
        abort();
    return in;
}

struct Lexer {
    const char *name;
    LEXER fn;
    bool is_float;
    bool buffered;
};

const Lexer LEXERS[] = {
    {"lex_uint32_stream", lex_uint32_stream, false, false},
    {"lex_uint32_stream_fast", lex_uint32_stream_fast, false, true},
    {"lex_float_stream", lex_float_stream, true, false},
    {"lex_float_stream_fast", lex_float_stream_fast, true, true},
};

// One lexer, straight into a memory stream: the count, what it wrote (also
// the values before a failure) and its message.
void check_direct(const Lexer &L, const std::vector<char> &text, size_t n, const Expected &e)
{
    FILE *in = open_input(text, n);
    int got = 0;
    std::string err, why;
    const std::string out = support::capture([&](FILE *o) { err = stderr_of([&] { got = L.fn(in, o, &why); }); });
    fclose(in);
    if (got != e.count)
        fail(L.name, "into a stream", "returned " + std::to_string(got) + ", want " + std::to_string(e.count));
    if (!err.empty())
        fail(L.name, "into a stream", "printed " + quoted(err));
    if (why != e.err)
        fail(L.name, "into a stream", "reason " + quoted(why) + ", want " + quoted(e.err));
    if (out != e.bytes)
        fail(L.name, "into a stream", "wrote " + std::to_string(out.size()) + " bytes, want " +
                                          std::to_string(e.bytes.size()) + " (or other values)");
}

void check_array(const Lexer &L, const std::vector<char> &text, size_t n, const Expected &e)
{
    static int sentinel;
    void *p = &sentinel;
    int got = 0;
    FILE *in = open_input(text, n);
    std::string why;
    std::string err = stderr_of([&] { got = array_from_stream(in, L.fn, 4, &p, &why); });
    fclose(in);
    if (got != e.count)
        fail(L.name, "array_from_stream", "returned " + std::to_string(got) + ", want " + std::to_string(e.count));
    if (!err.empty() || why != e.err)
        fail(L.name, "array_from_stream", "printed " + quoted(err) + ", reason " + quoted(why));
    if (e.count > 0) {
        if (p == &sentinel || p == nullptr || memcmp(p, e.bytes.data(), e.bytes.size()) != 0)
            fail(L.name, "array_from_stream", "array differs");
        free(p);
    } else if (p != &sentinel) {
        fail(L.name, "array_from_stream", "touched the array pointer without values");
    }

    if (L.buffered)   // the rest is array_from_stream's, the same for every lexer
        return;
    in = open_input(text, n);
    why.clear();
    err = stderr_of([&] { got = array_from_stream(in, L.fn, 4, nullptr, &why); });
    fclose(in);
    if (got != e.count || !err.empty() || why != e.err)
        fail(L.name, "array_from_stream without an array", "returned " + std::to_string(got));
}

// The same through array_from_file from a regular file, which is read
// whole into memory without a temporary file.
void check_file_array(bool is_float, const std::vector<char> &text, size_t n, const Expected &e)
{
    static FILE *f = tmpfile();   // reused for every input
    if (!f || ftruncate(fileno(f), 0) != 0)
        abort();
    rewind(f);
    if (n > 0 && fwrite(text.data(), 1, n, f) != n)
        abort();
    fflush(f);
    rewind(f);
    const char *name = is_float ? "array_from_file (floats)" : "array_from_file (integers)";
    static int sentinel;
    void *p = &sentinel;
    const char *failure = nullptr;
    std::string why;
    int got = 0;
    const std::string err = stderr_of([&] {
        got = array_from_file(f, is_float ? text_grammar::floats : text_grammar::uint32, &p, &failure, &why);
    });
    if (got != e.count)
        fail(name, "from a regular file", "returned " + std::to_string(got) + ", want " + std::to_string(e.count));
    if (!err.empty() || why != e.err || failure)
        fail(name, "from a regular file", "printed " + quoted(err) + ", reason " + quoted(why) +
                                              (failure ? ", failure " + std::string(failure) : ""));
    if (e.count > 0) {
        if (p == &sentinel || p == nullptr || memcmp(p, e.bytes.data(), e.bytes.size()) != 0)
            fail(name, "from a regular file", "array differs");
        free(p);
    } else if (p != &sentinel) {
        fail(name, "from a regular file", "touched the array pointer without values");
    }
}

void check_parse_int_buffer(const uint8_t *data, size_t size)
{
    const size_t n = strnlen((const char *)data, size);
    const std::string s((const char *)data, n);
    const Expected e = expect_ints((const uint8_t *)s.data(), n);
    int got = 0;
    const std::string out = support::capture([&](FILE *o) { got = parse_int_buffer(s.c_str(), o, nullptr); });
    if (got != e.count || out != e.bytes)
        fail("parse_int_buffer", "buffer", "returned " + std::to_string(got));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input, and for the block-boundary runs the same input behind
    // separators so that a block ends `cut` bytes into it.
    static std::vector<char> text;
    text.reserve(size + 1);   // fmemopen wants a buffer even for no bytes
    text.assign((const char *)data, (const char *)data + size);

    const Expected ints = expect_ints(data, size);
    const Expected floats = expect_floats(data, size);

    // For some inputs, chosen cheaply from the bytes themselves, the
    // buffered lexers run again with their block boundary inside the text.
    const unsigned h = size ? (unsigned)data[0] * 31u + (unsigned)data[size - 1] + (unsigned)size : 0u;
    const bool across_blocks = size > 0 && h % 16 == 0;

    for (const Lexer &L : LEXERS) {
        const Expected &e = L.is_float ? floats : ints;
        check_direct(L, text, size, e);
        check_array(L, text, size, e);
    }
    check_file_array(false, text, size, ints);
    check_file_array(true, text, size, floats);

    if (across_blocks) {
        static std::vector<char> padded;
        const size_t cut = 1 + (h / 16) % (size < 255 ? size : 255);   // 1 .. size bytes in the first block
        const size_t offset = FAST_BLOCK - cut;
        if (padded.size() < FAST_BLOCK + size)
            padded.resize(FAST_BLOCK + size);
        memset(padded.data(), ' ', FAST_BLOCK);
        memcpy(padded.data() + offset, data, size);
        for (const Lexer &L : LEXERS)
            if (L.buffered)
                check_direct(L, padded, offset + size, L.is_float ? floats : ints);
    }

    check_parse_int_buffer(data, size);
    return 0;
}
