// The help text: one format string with five values, the program name, the
// two thresholds, the build date and the build time.  Its lines under
// "5. Compiled options:" and the -t / -T lines follow the program.
#include "cli/usage.h"

namespace rp {

// Builds the help text by appending fixed pieces to one string, with three optional blocks chosen
// by the program's threshold mode and its flag-line rule. Nothing is formatted here: the caller
// passes the result to a printf-style function, so the conversions must keep their number, types
// and order in every variant. A literal percent sign added to any piece would have to be doubled.
std::string _usage_format(const program_t &p)
{
    std::string u =
    "%s [ OPTIONS ] -g <groups> -m <matrix> -a <analysis>\n"
    "REQUIRED ARGUMENTS\n"
    "  -g <groups> is filename of the column group sizes list. This file must\n"
    "              contain integer values, whether it is in binary or textual\n"
    "              form.\n"
    "  -m <matrix> is filename of the ranks matrix. If this file is binary it\n"
    "              must contain 32-bit integer or (4-byte) floating point data.\n"
    "  -a <analysis> where <analysis> is one of...\n"
    "              \"tsp\" output probability calculations for kTSP method\n"
    "              \"dd\" for the exhaustive delta-delta matrix\n"
    "              \"mdd\" for the delta-delta for each gene marginalized\n"
    "                    over the column group (cell type).\n"
    "                    a.k.a. \"gene participation\"\n"
    "              \"dd(a,b)\" for delta-delta for the (1-based) gene indices\n"
    "                        a and b printed as a square matrix indexed by\n"
    "                        column groups (cell types).\n"
    "                        a.k.a. \"gene pair portrait\"\n"
    "              \"fp\" count fixed-pairs (according to threshold) by column\n"
    "                   group (cell type)\n"
    "              \"md\" marginalized delta by column group (cell type)\n"
    "              There must be NO SPACES in the string specifying analysis.\n"
    "OPTIONS\n"
    "  -D don't actually run; just interpret arguments and report arguments'\n"
    "     values\n"
    "  -v <verbosity> Larger values spew more status/debug info (default:0)\n"
    "  -x <exhaustive> output. Meaning depends on analysis, but in general\n"
    "     this turns on extra output.\n"
    ;
    // This test and the one for the compiled options are exact opposites, so one pair of %f enters
    // the text in every variant. Both places lie after the program name and before the build date,
    // which lets one argument list serve all programs.
    if (p.runtime_thresholds)
        u += "  -t <threshold> for rank differences (default:%f)\n"
             "  -T <threshold> for rank difference of differences (default:%f)\n";
    u +=
    "  -w Use weak threshold test in delta-delta tests. THIS IS THE DEFAULT.\n"
    "     abs(d2-d2) > DD_THRESHOLD\n"
    "  -s Use strong threshold test in delta-delta tests\n"
    "     abs(d2-d2) > DD_THRESHOLD AND abs(d1) > RD_THRESHOLD AND abs(d2) > RD_THRESHOLD\n"
    "  -r Input is raw (integral) rank data. Without this option ranks should\n"
    "     be pre-scaled (by 1/max(rank)).\n"
    "---\n"
    "Notes:\n"
    "1. If file name ends in \"bin\", file is treated as binary; otherwise text.\n"
    "2. If either input file is binary it must consist of 4-byte integer values.\n"
    "3. The matrix size is inferred from the column groups and the file size\n"
    "   of the matrix file.\n"
    "4. RD_THRESHOLD referse to Rank Diff threshold, and DD_THRESHOLD to\n"
    "   Difference of Differences threshold.\n"
    "5. Compiled options:\n"
    ;
    // With thresholds 0.0 and 1.0 compiled in, as in rankpair, these lines print as
    // RD_THRESHOLD=0.000000 and DD_THRESHOLD=1.000000.
    if (!p.runtime_thresholds)
        u += "   RD_THRESHOLD=%f\n"
             "   DD_THRESHOLD=%f\n";
    u +=
    "   SPECULATIVE_DIFFERENCE_COMPUTATION\n"
    ;
    // Holds no conversion, so its presence does not shift the arguments.
    if (p.rules.flag_line)
        u += "   UNINFORMATIVE_GENES_IDENTIFICATION\n";
    // The two %s take the build date and then the time, and must stay the last conversions in the
    // text.
    u +=
    "rankpair: consistent orders, reversals and delta-deltas of gene pairs. (Compiled on %s %s) \n";
    return u;
}

} // namespace rp
