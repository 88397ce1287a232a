// The analysis driver: the program's own rules, the run settings, and the
// steps main() strings together.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/matrix.h"
#include "core/rules.h"
#include "engine/engine.h"

namespace rp {

inline constexpr int MAX_FNAME = 4096;
inline constexpr int MAX_ANALYSIS = 256;

// What makes one analysis program differ from another: its rules at start
// (thresholds, flag line of "md"), and whether -t and -T set the thresholds
// at run time.  Each program defines PROGRAM in its own src/cli/program_*.cpp.
struct program_t {
    rules_t rules;
    bool runtime_thresholds;
    bool output_file = false;    // -o FILE (the MPI programs)
};
extern const program_t PROGRAM;

struct run_settings_t {
    char fname_groups[MAX_FNAME + 1];
    char fname_matrix[MAX_FNAME + 1];
    char analysis[MAX_ANALYSIS + 1];
    char fname_output[MAX_FNAME + 1];   // -o FILE, or empty for standard output
    int verbosity;
    bool only_validate_args;
    bool input_is_ranks;
    bool exhaustive;
    rules_t rules;               // PROGRAM's, then -s / -w / -t / -T
    int64_t simd;                // RANKPAIR_SIMD: the best Highway target the engine may use, 0 for any
    time_t START;
};

// The entry points: the analysis driver and the demonstration program.
int driver_main(int argc, char **argv);

// The command line into *s, with the file checks and the instruction-set
// cap: -1 to go on, or the exit status after the help text or the message.
int _parse_command_line(int argc, char **argv, run_settings_t *s);
int demo_main(int argc, char **argv);

void print_usage(const char *exename, FILE *fp);
bool _verify_and_cache_filename(const char *fname, char *buf);
bool _endswith(const char *s, const char *suffix);
uint32_t _sum(const uint32_t *pi, int n);
void _dump_matrix_float(const float *data, int nr, int nc, FILE *fp);
void _dump_matrix_uint32(const uint32_t *data, int nr, int nc, FILE *fp);

// Load both files into *m, print the header (and dump) on `out`, scale or
// validate the values.  Returns 0, or 255 after writing the reason on
// stderr; on failure *m holds no arrays.
int _assemble_inputs(const run_settings_t *s, rank_matrix_t *m, FILE *out);

// The analysis an analysis string names.
enum class analysis_t { dd, mdd, portrait, md, fp, unknown };
analysis_t _analysis_named(const char *analysis);

// Run the analysis the string names, or report that it names none; with
// `part`, only that part of it (engine.h).
void _run_analysis(const run_settings_t *s, const rank_matrix_t *m, FILE *out, engine::part_t *part = nullptr);

} // namespace rp
