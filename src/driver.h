// The analysis driver's run settings and the steps main() strings together.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "rankmatrix.h"

namespace rp {

inline constexpr int MAX_FNAME = 4096;
inline constexpr int MAX_ANALYSIS = 256;

struct run_settings_t {
    char fname_groups[MAX_FNAME + 1];
    char fname_matrix[MAX_FNAME + 1];
    char analysis[MAX_ANALYSIS + 1];
    int verbosity;
    bool only_validate_args;
    bool input_is_ranks;
    bool exhaustive;
    bool pre_validate;
    time_t START;
};

[[noreturn]] void _game_over_man(const char *file, int line, const char *msg);
#define GAME_OVER(msg) ::rp::_game_over_man(__FILE_NAME__, __LINE__, msg)

bool _endswith(const char *s, const char *suffix);
uint32_t _sum(const uint32_t *pi, int n);
void _dump_matrix_float(const float *data, int nr, int nc, FILE *fp);
void _dump_matrix_uint32(const uint32_t *data, int nr, int nc, FILE *fp);

// Load both files into *m, print the header (and dump) on `out`, scale or
// validate the values.  Returns 0, or 255 after writing the reason on
// stderr; on failure *m holds no arrays.
int _assemble_inputs(const run_settings_t *s, rank_matrix_t *m, FILE *out);

// Run the analysis the string names, or report that it names none.
void _run_analysis(const run_settings_t *s, const rank_matrix_t *m, FILE *out);

} // namespace rp
