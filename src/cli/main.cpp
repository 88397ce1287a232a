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
#include "cli/process.h"
#include "cli/usage.h"
#include "cli/fail.h"
#include "engine/alloc.h"
#include "engine/dispatch.h"

namespace rp {

// A colon marks an option that takes an argument. -t and -T are listed for every program; the
// switch turns them away where runtime_thresholds is false.
static const char OPTIONS[] = "g:m:a:Dv:xt:T:swr";

// The format is built at run time, so its conversions must match these arguments in order and
// type: a string, two doubles, two strings.
void print_usage(const char *exename, FILE *fp)
{
    const std::string usage = _usage_format(PROGRAM);
    fprintf(fp, usage.c_str(), exename, (double)PROGRAM.rules.rd_threshold, (double)PROGRAM.rules.dd_threshold,
            __DATE__, __TIME__);
}

// buf must hold MAX_FNAME + 1 bytes: a name of exactly 4096 characters passes and still gets its
// terminator. On failure buf keeps its old content. The size test also refuses anything that
// reports size 0, such as a pipe.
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

// The whole argument must be one finite number: "0.5" passes, while "0.5x" leaves end at the x and
// fails, as do an empty string, "inf" and "-1". errno is cleared first because strtof sets it only
// on a range error. *t is overwritten even on failure, so the caller must stop then.
static bool _threshold_arg(const char *arg, int opt, float *t)
{
    char *end = nullptr;
    errno = 0;
    *t = strtof(arg, &end);
    if (end == arg || *end != '\0' || errno != 0 || !std::isfinite(*t) || *t < 0) {
        fprintf(stderr, "error: -%c needs a threshold >= 0, not '%s'\n", opt, arg);
        return false;
    }
    return true;
}

int _parse_command_line(int argc, char **argv, run_settings_t *s)
{
    run_settings_t &S = *s;
    S.START = time(nullptr);
    S.verbosity = 0;
    S.only_validate_args = S.input_is_ranks = S.exhaustive = false;
    // Defaults go in before the options are read, so each option overrides them; of -s and -w, the
    // last one given wins.
    S.rules = PROGRAM.rules;
    S.simd = 0;
    memset(S.analysis, 0, sizeof S.analysis);
    memset(S.fname_output, 0, sizeof S.fname_output);
    // These default names do not pass through _verify_and_cache_filename; only names given with -g
    // or -m are checked here.
    strncpy(S.fname_groups, "random_groups.txt", sizeof S.fname_groups);
    strncpy(S.fname_matrix, "random_matrix.tab", sizeof S.fname_matrix);

    // argc counts the program name, so at least four further words are needed: "-g G -m M" makes 5
    // and goes on, "-a dd -r" makes 4 and prints the help.
    if (argc <= 4) {
        print_usage(argv[0], stdout);
        if (fflush(stdout) != 0 || ferror(stdout))
            fprintf(stderr, "error writing the help text to standard output: %s\n", strerror(errno));
        return 1;
    }

    // The MPI programs take -o FILE as well.
    const std::string options = std::string(OPTIONS) + (PROGRAM.output_file ? "o:" : "");
    int c;
    while ((c = getopt(argc, argv, options.c_str())) != -1) {
        switch (c) {
        case 'g':
            if (!_verify_and_cache_filename(optarg, S.fname_groups))
                return 255;
            break;
        case 'm':
            if (!_verify_and_cache_filename(optarg, S.fname_matrix))
                return 255;
            break;
        case 'a':
            if (strlen(optarg) > (size_t)MAX_ANALYSIS) {
                fprintf(stderr, "Analysis specification '%s' unexpectedly long.\n", optarg);
                return 255;
            }
            // Copies at most MAX_ANALYSIS bytes; the memset above has already zeroed the one after
            // them, so a string of full length stays terminated.
            strncpy(S.analysis, optarg, MAX_ANALYSIS);
            break;
        case 'D': S.only_validate_args = true; break;
        case 'v': S.verbosity = atoi(optarg); break;
        case 'x': S.exhaustive = true; break;
        case 's': S.rules.strong = true; break;
        case 'w': S.rules.strong = false; break;
        case 'r': S.input_is_ranks = true; break;
        case 'o':
            if (strlen(optarg) > (size_t)MAX_FNAME || !*optarg) {
                fprintf(stderr, "The output filename '%s' is too long (>%d)...or too short.\n", optarg, MAX_FNAME);
                return 255;
            }
            strncpy(S.fname_output, optarg, MAX_FNAME + 1);
            break;
        case 't':
        case 'T':
            // Without runtime_thresholds, -t and -T fall through and end as unknown options.
            if (PROGRAM.runtime_thresholds) {
                if (!_threshold_arg(optarg, c, c == 't' ? &S.rules.rd_threshold : &S.rules.dd_threshold))
                    return 255;
                break;
            }
            [[fallthrough]];
        default:
            printf("error: unknown option: %c\n", c);
            return 255;
        }
    }

    // The instruction-set cap, before any input is read: an unknown name
    // stops the run (status 255).
    std::string why;
    // -1 is the one result that lets driver_main go on; 0 would count there as an exit status.
    if (engine::_simd_cap_from_env(&S.simd, &why))
        return -1;
    fputs(why.c_str(), stderr);
    return 255;
}

int driver_main(int argc, char **argv)
{
    wait_passively(argv);
    reserve_for_threads();
    // Static storage keeps the settings, with three name buffers of 4097 bytes each, off the
    // stack.
    static run_settings_t S;
    static rank_matrix_t m;
    memset(&m, 0, sizeof m);
    if (int status = _parse_command_line(argc, argv, &S); status >= 0)
        return status;
    // Here 0 means go on, unlike the parser's result above, where every status from 0 up ends the
    // run.
    if (int status = _assemble_inputs(&S, &m, stdout))
        return status;
    // One analysis, then the end: up to 64 MB of the engine's blocks are
    // left for the end of the process to free.
    engine::_unmap_at_exit((size_t)64 << 20);
    // With -D the run ends after the inputs have been loaded, checked and described in the header.
    if (!S.only_validate_args)
        _run_analysis(&S, &m, stdout);
    // The timing goes to standard error, so the analysis output stays the same from run to run.
    if (S.verbosity > 0)
        fprintf(stderr, "# %ld seconds\n", (long)(time(nullptr) - S.START));
    // Must come before the return: a failed write ends the run here with status 255, so status 0
    // means the flush succeeded.
    _flush_or_die(stdout);
    free(m.group_size);
    free(m.data);
    return 0;
}

} // namespace rp
