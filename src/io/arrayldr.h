// Text number lexers and stream-to-array loading.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// A lexer reads `in` to its end, writes one 4-byte value per token to `out`
// and returns the count, or -1 on a failure, whose reason (one line ending
// in a newline, as the programs print it) it stores in *why unless `why` is
// null.  Nothing is printed.
typedef int (*LEXER)(FILE *in, FILE *out, std::string *why);

// Byte-at-a-time lexers: the grammar as defined.
int lex_uint32_stream(FILE *in, FILE *out, std::string *why);
int lex_float_stream(FILE *in, FILE *out, std::string *why);

// The same grammars read through large buffers; same values, counts and
// messages as the byte-at-a-time lexers.
int lex_uint32_stream_fast(FILE *in, FILE *out, std::string *why);
int lex_float_stream_fast(FILE *in, FILE *out, std::string *why);

// The fast lexers' windows: `pieces` at once (0: as many as OpenMP's
// threads, at most 32) of `chunk` bytes each (0: sized to the input, 1 to
// 2 MB; 1 MB for a stream), for regular files with at least `least` bytes
// left (others one piece at a time).  The defaults are 0, 0, 4 MB; tests set
// small ones to put many boundaries in small inputs.
void lex_windows(int pieces, size_t chunk, size_t least);

enum class text_grammar { uint32, floats };

// As array_from_stream_checked with the fast lexer of `g` (same count,
// values, reasons and failures), but a regular file needs no temporary
// file: it is read on every core and its values kept in memory, then copied
// into the new calloc'd array of the exact count.  Any other stream goes
// through a temporary file.  Running out of memory on the way is the
// failure "out of memory" (*ppi then null).
int array_from_file(FILE *in, text_grammar g, void **ppi, const char **failure, std::string *why = nullptr);

// Lex `in` into a temporary file, then into a new calloc'd array of the
// exact size stored through *ppi.  Returns the count, 0 or -1 (the lexer's
// failure, its reason in *why unless `why` is null).
int array_from_stream(FILE *in, LEXER lex, size_t type_size, void **ppi, std::string *why = nullptr);

// The same, telling a failure apart from an input without numbers: after a
// result of 0, *failure is null when the lexer found no token, otherwise
// what failed (no temporary file, no memory, the read-back).
int array_from_stream_checked(FILE *in, LEXER lex, size_t type_size, void **ppi, const char **failure,
                              std::string *why = nullptr);

// The integer grammar over a NUL-terminated buffer; failures as a lexer's.
int parse_int_buffer(const char *pc, FILE *out, std::string *why);

// The lexers' three reasons, stored in *why unless it is null: more tokens
// than an int counts; a float token longer than `max` characters (its first
// `max` in `token`); a value that could not be written to `out` (`what` the
// lexer's name for itself, `err` the errno of the failed write).
void lex_too_many(std::string *why);
void lex_token_too_long(std::string *why, const char *token, int max);
void lex_write_failed(std::string *why, const char *what, int err);
