// Text number lexers and stream-to-array loading.
#pragma once
#include <cstddef>
#include <cstdio>

// A lexer reads `in` to its end, writes one 4-byte value per token to `out`
// and returns the count, or -1 after a failure it has reported on stderr.
typedef int (*LEXER)(FILE *in, FILE *out);

// Byte-at-a-time lexers: the grammar as defined.
int lex_uint32_stream(FILE *in, FILE *out);
int lex_float_stream(FILE *in, FILE *out);

// The same grammars read through large buffers; same values, counts and
// messages as the byte-at-a-time lexers.
int lex_uint32_stream_fast(FILE *in, FILE *out);
int lex_float_stream_fast(FILE *in, FILE *out);

// Lex `in` into a temporary file, then into a new calloc'd array of the
// exact size stored through *ppi.  Returns the count, 0 or -1.
int array_from_stream(FILE *in, LEXER lex, size_t type_size, void **ppi);

// The same, telling a failure apart from an input without numbers: after a
// result of 0, *failure is null when the lexer found no token, otherwise
// what failed (no temporary file, no memory, the read-back).
int array_from_stream_checked(FILE *in, LEXER lex, size_t type_size, void **ppi, const char **failure);

// The integer grammar over a NUL-terminated buffer.
int parse_int_buffer(const char *pc, FILE *out);
