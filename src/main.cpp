// The analysis driver's entry point: command line, help text and file
// checks; then input assembly (inputs.cpp) and the analysis.  Built with
// RANKPAIR_DEMO, the entry point is the demonstration program (demo.cpp).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "driver.h"
#include "fail.h"
#include "rankmatrix.h"
#include "usage.h"

namespace rp {

// -t and -T are listed in every build, but their cases exist only with
// RANKPAIR_RUNTIME_THRESHOLDS; otherwise they reach the default branch and end the run.
static const char OPTIONS[] = "g:m:a:Dv:xt:T:swr";

void print_usage(const char *exename, FILE *fp)
{
    // The arguments must keep the order and types of the conversions in USAGE.
    fprintf(fp, USAGE, exename, (double)RD_THRESHOLD, (double)DD_THRESHOLD, __DATE__, __TIME__);
}

bool _verify_and_cache_filename(const char *fname, char *buf)
{
    if (fname == nullptr || strlen(fname) > (size_t)MAX_FNAME) {
        fprintf(stderr, "The filename '%s' is too long (>%d)...or too short.\n",
                fname ? fname : "", MAX_FNAME);
        return false;
    }
    struct stat st;
    // The size test refuses empty files, and on Linux pipes as well, because they report size 0.
    if (stat(fname, &st) != 0 || (int64_t)st.st_size <= 0 || access(fname, R_OK) != 0) {
        fprintf(stderr, "'%s' was non-existent, empty, or unreadable. You decide.\n", fname);
        return false;
    }
    // Writes exactly MAX_FNAME + 1 bytes, padded with zeros, so buf must have at least that room;
    // the length check above guarantees a terminator.
    strncpy(buf, fname, MAX_FNAME + 1);
    return true;
}

#ifdef RANKPAIR_RUNTIME_THRESHOLDS
static float _threshold_arg(const char *arg, int opt)
{
    char *end = nullptr;
    errno = 0;
    const float t = strtof(arg, &end);
    // Each test catches a different input: "abc" has no number, "0.5x" has text after it, "1e99"
    // overflows and sets errno, "inf" is not finite, "-1" is negative.
    if (end == arg || *end != '\0' || errno != 0 || !std::isfinite(t) || t < 0) {
        fprintf(stderr, "error: -%c needs a threshold >= 0, not '%s'\n", opt, arg);
        exit(255);
    }
    return t;
}
#endif

[[maybe_unused]] static int driver_main(int argc, char **argv)
{
    static run_settings_t S;
    S.START = time(nullptr);
    S.verbosity = 0;
    S.only_validate_args = S.input_is_ranks = S.exhaustive = false;
    S.pre_validate = true;
    memset(S.analysis, 0, sizeof S.analysis);
    // These defaults do not pass through _verify_and_cache_filename; only names given with -g or
    // -m do.
    strncpy(S.fname_groups, "random_groups.txt", sizeof S.fname_groups);
    strncpy(S.fname_matrix, "random_matrix.tab", sizeof S.fname_matrix);
    rank_matrix_t m;
    memset(&m, 0, sizeof m);

    // Needs at least four words after the program name: "-m x.tab -D" is three, so it prints the
    // usage and exits with 1.
    if (argc <= 4) {
        print_usage(argv[0], stdout);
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
            // A specification of exactly MAX_ANALYSIS bytes gets no terminator from strncpy; its
            // end then rests on the zeros from the memset above.
            if (strlen(optarg) > (size_t)MAX_ANALYSIS) {
                fprintf(stderr, "Analysis specification '%s' unexpectedly long.\n", optarg);
                exit(255);
            }
            strncpy(S.analysis, optarg, MAX_ANALYSIS);
            break;
        case 'D': S.only_validate_args = true; break;
        case 'v': S.verbosity = atoi(optarg); break;
        case 'x': S.exhaustive = true; break;
        // -s and -w set the same pointer, so the later one on the command line wins.
        case 's': _dd_threshold_test = _dd_threshold_strong; break;
        case 'w': _dd_threshold_test = _dd_threshold_weak; break;
        case 'r': S.input_is_ranks = true; break;
#ifdef RANKPAIR_RUNTIME_THRESHOLDS
        case 't': RD_THRESHOLD = _threshold_arg(optarg, 't'); break;
        case 'T': DD_THRESHOLD = _threshold_arg(optarg, 'T'); break;
#endif
        default:
            printf("error: unknown option: %c\n", c);
            exit(255);
        }
    }

    if (int status = _assemble_inputs(&S, &m, stdout))
        exit(status);
    // With -D the inputs are still assembled, so their errors set the exit status; only the
    // analysis is left out.
    if (!S.only_validate_args)
        _run_analysis(&S, &m, stdout);
    if (S.verbosity > 0)
        fprintf(stderr, "# %ld seconds\n", (long)(time(nullptr) - S.START));
    _flush_or_die(stdout);
    // m was zeroed at the start, so a pointer that was never set is null and free ignores it.
    free(m.group_size);
    free(m.data);
    return 0;
}

#ifdef RANKPAIR_DEMO
int demo_main(int argc, char **argv);
#endif

} // namespace rp

int main(int argc, char **argv)
{
#ifdef RANKPAIR_DEMO
    // In this build nothing calls driver_main, hence its [[maybe_unused]].
    return rp::demo_main(argc, argv);
#else
    return rp::driver_main(argc, argv);
#endif
}
