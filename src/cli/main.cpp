// The analysis driver: command line, help text and file checks; then input
// assembly (inputs.cpp) and the analysis (select.cpp).  Each program's
// main() (program_*.cpp) calls driver_main with the program's own rules.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/driver.h"
#include "cli/usage.h"
#include "core/fail.h"
#include "engine/dispatch.h"

namespace rp {

static const char OPTIONS[] = "g:m:a:Dv:xt:T:swr";

void print_usage(const char *exename, FILE *fp)
{
    const std::string usage = _usage_format(PROGRAM);
    fprintf(fp, usage.c_str(), exename, (double)PROGRAM.rules.rd_threshold, (double)PROGRAM.rules.dd_threshold,
            __DATE__, __TIME__);
}

bool _verify_and_cache_filename(const char *fname, char *buf)
{
    if (fname == nullptr || strlen(fname) > (size_t)MAX_FNAME) {
        fprintf(stderr, "The filename '%s' is too long (>%d)...or too short.\n",
                fname ? fname : "", MAX_FNAME);
        return false;
    }
    struct stat st;
    if (stat(fname, &st) != 0 || (int64_t)st.st_size <= 0 || access(fname, R_OK) != 0) {
        fprintf(stderr, "'%s' was non-existent, empty, or unreadable. You decide.\n", fname);
        return false;
    }
    strncpy(buf, fname, MAX_FNAME + 1);
    return true;
}

static float _threshold_arg(const char *arg, int opt)
{
    char *end = nullptr;
    errno = 0;
    const float t = strtof(arg, &end);
    if (end == arg || *end != '\0' || errno != 0 || !std::isfinite(t) || t < 0) {
        fprintf(stderr, "error: -%c needs a threshold >= 0, not '%s'\n", opt, arg);
        exit(255);
    }
    return t;
}

int driver_main(int argc, char **argv)
{
    static run_settings_t S;
    S.START = time(nullptr);
    S.verbosity = 0;
    S.only_validate_args = S.input_is_ranks = S.exhaustive = false;
    S.rules = PROGRAM.rules;
    S.simd = 0;
    memset(S.analysis, 0, sizeof S.analysis);
    strncpy(S.fname_groups, "random_groups.txt", sizeof S.fname_groups);
    strncpy(S.fname_matrix, "random_matrix.tab", sizeof S.fname_matrix);
    static rank_matrix_t m;
    memset(&m, 0, sizeof m);

    if (argc <= 4) {
        print_usage(argv[0], stdout);
        if (fflush(stdout) != 0 || ferror(stdout))
            fprintf(stderr, "error writing the help text to standard output: %s\n", strerror(errno));
        exit(1);
    }

    int c;
    while ((c = getopt(argc, argv, OPTIONS)) != -1) {
        switch (c) {
        case 'g':
            if (!_verify_and_cache_filename(optarg, S.fname_groups))
                exit(255);
            break;
        case 'm':
            if (!_verify_and_cache_filename(optarg, S.fname_matrix))
                exit(255);
            break;
        case 'a':
            if (strlen(optarg) > (size_t)MAX_ANALYSIS) {
                fprintf(stderr, "Analysis specification '%s' unexpectedly long.\n", optarg);
                exit(255);
            }
            strncpy(S.analysis, optarg, MAX_ANALYSIS);
            break;
        case 'D': S.only_validate_args = true; break;
        case 'v': S.verbosity = atoi(optarg); break;
        case 'x': S.exhaustive = true; break;
        case 's': S.rules.strong = true; break;
        case 'w': S.rules.strong = false; break;
        case 'r': S.input_is_ranks = true; break;
        case 't':
        case 'T':
            if (PROGRAM.runtime_thresholds) {
                (c == 't' ? S.rules.rd_threshold : S.rules.dd_threshold) = _threshold_arg(optarg, c);
                break;
            }
            [[fallthrough]];
        default:
            printf("error: unknown option: %c\n", c);
            exit(255);
        }
    }

    // The instruction-set cap, before any input is read: an unknown name
    // stops the run (status 255).
    S.simd = engine::_simd_cap_from_env();
    if (int status = _assemble_inputs(&S, &m, stdout))
        exit(status);
    if (!S.only_validate_args)
        _run_analysis(&S, &m, stdout);
    if (S.verbosity > 0)
        fprintf(stderr, "# %ld seconds\n", (long)(time(nullptr) - S.START));
    _flush_or_die(stdout);
    free(m.group_size);
    free(m.data);
    return 0;
}

} // namespace rp
