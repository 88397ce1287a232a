// Byte-at-a-time text lexers and stream-to-array loading.
//
// Integer grammar: a token is a maximal run of ASCII digits; every other
// byte separates.  Float grammar: a token is a maximal run of digits and
// ".-+eE"; its value is strtod's reading of it, narrowed to float.
#include "arrayldr.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Longest float token in characters; the buffer has one more for the terminating NUL.
constexpr int FLOAT_TOKEN_MAX = 63;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Signs and exponents belong to the token, so "1e-5" is one number. Letters other than e and E
// separate, so "nan" yields no value.
bool is_float_char(int c)
{
    return is_digit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

} // namespace

void lex_too_many(std::string *why)
{
    if (why)
        *why = "input holds more than " + std::to_string(INT_MAX) + " numbers\n";
}

void lex_token_too_long(std::string *why, const char *token, int max)
{
    if (why)
        *why = "input '" + std::string(token) + "' exceeded the max char count (" + std::to_string(max) +
               ") for a float\n";
}

// As perror(what) would print it.
void lex_write_failed(std::string *why, const char *what, int err)
{
    if (why)
        *why = std::string(what) + ": " + strerror(err) + "\n";
}

// Writes each number to out as 4 raw bytes and returns how many, or -1 on failure. A minus sign
// separates like any other byte: "12,-7" gives 12 and 7.
int lex_uint32_stream(FILE *in, FILE *out, std::string *why)
{
    uint32_t v = 0;
    int n = 0;
    int count = 0;
    for (;;) {
        const int c = getc(in);
        if (c != EOF && is_digit(c)) {
            v = v * 10u + (uint32_t)(c - '0');
            // n is a flag here, not a length: it lets "0" count as a number although v stays 0.
            n = 1;
            continue;
        }
        // A number is written when the byte after it arrives. End of input takes this path too, so
        // a last number without a newline is kept.
        if (n > 0) {
            if (count == INT_MAX) {
                lex_too_many(why);
                return -1;
            }
            if (fwrite(&v, sizeof v, 1, out) != 1) {
                lex_write_failed(why, "fwrite error during lex'ing int stream", errno);
                return -1;
            }
            count++;
            v = 0;
            n = 0;
        }
        if (c == EOF)   // end of input or read error (left set on `in`)
            return count;
    }
}

int lex_float_stream(FILE *in, FILE *out, std::string *why)
{
    char buf[FLOAT_TOKEN_MAX + 1];
    int n = 0;
    int count = 0;
    for (;;) {
        const int c = getc(in);
        if (c != EOF && is_float_char(c)) {
            // Tested before storing: a token of 63 characters passes, and the 64th stops the read
            // with buf[63] free for the NUL.
            if (n == FLOAT_TOKEN_MAX) {
                buf[n] = '\0';
                lex_token_too_long(why, buf, FLOAT_TOKEN_MAX);
                return -1;
            }
            buf[n++] = (char)c;
            continue;
        }
        buf[n] = '\0';
        if (n > 0) {
            if (count == INT_MAX) {
                lex_too_many(why);
                return -1;
            }
            // strtod stops at the first character it can't use, so "1-2" gives 1 and a lone "-"
            // gives 0; both count as one value.
            const float f = (float)strtod(buf, nullptr);
            if (fwrite(&f, sizeof f, 1, out) != 1) {
                lex_write_failed(why, "fwrite error during lex'ing float stream", errno);
                return -1;
            }
            count++;
        }
        n = 0;
        if (c == EOF)
            return count;
    }
}

// The count is unknown until the input ends, so the values go through a temporary file and the
// array is then allocated at its exact size. type_size must be the size lex writes per value. With
// no numbers, or a lexer failure of -1, *ppi is left untouched, so callers should set it to null
// beforehand.
int array_from_stream_checked(FILE *in, LEXER lex, size_t type_size, void **ppi, const char **failure,
                              std::string *why)
{
    *failure = nullptr;
    FILE *cache = tmpfile();
    if (!cache) {
        *failure = "cannot create a temporary file";
        return 0;
    }
    int n = lex(in, cache, why);
    if (n > 0 && ppi) {
        // The caller owns this array and releases it with free(). Going back to the start is also
        // what C requires between writing and reading one stream.
        void *a = calloc((size_t)n, type_size);
        *ppi = a;
        if (!a) {
            *failure = "out of memory";
            n = 0;
        } else if (fseek(cache, 0, SEEK_SET) != 0 ||
                   fread(a, type_size, (size_t)n, cache) != (size_t)n) {
            *failure = "cannot read back its temporary file";
            free(a);
            *ppi = nullptr;
            n = 0;
        }
    }
    // Closing a tmpfile() stream also deletes the file.
    fclose(cache);
    return n;
}

// Drops the failure text: a temporary file or memory failure gives 0, the same count as input
// without numbers.
int array_from_stream(FILE *in, LEXER lex, size_t type_size, void **ppi, std::string *why)
{
    const char *failure;
    return array_from_stream_checked(in, lex, type_size, ppi, &failure, why);
}

// A value that cannot be written ends the walk with -1, as in the stream
// lexers.
int parse_int_buffer(const char *pc, FILE *out, std::string *why)
{
    const unsigned char *p = (const unsigned char *)pc;
    uint32_t v = 0;
    int n = 0;
    int count = 0;
    for (;; p++) {
        const unsigned char c = *p;
        if (is_digit(c)) {
            v = v * 10u + (uint32_t)(c - '0');
            n = 1;
            continue;
        }
        // The terminating NUL is not a digit, so it also completes a number at the very end of the
        // string before the return below.
        if (n > 0) {
            if (count == INT_MAX) {
                lex_too_many(why);
                return -1;
            }
            if (fwrite(&v, sizeof v, 1, out) != 1) {
                lex_write_failed(why, "fwrite error during lex'ing int buffer", errno);
                return -1;
            }
            count++;
            v = 0;
            n = 0;
        }
        if (c == '\0')
            return count;
    }
}
