// The registration of the native functions (the form cpp11::cpp_register
// writes; kept by hand as it needs packages Debian does not ship together).
#include "cpp11/declarations.hpp"
#include <R_ext/Visibility.h>

// rankpair_r.cpp
cpp11::doubles rp_ranks(cpp11::list input, int threads);
// Each wrapper takes and returns bare SEXP because .Call passes nothing else. The as_cpp
// conversions run before rp_ranks is entered, so an argument of the wrong type becomes an R error
// without any ranking done.
extern "C" SEXP _rankpair_rp_ranks(SEXP input, SEXP threads) {
  // Opens a try block, so the conversions must stay inside it: a C++ exception that escaped into
  // R's C code would end the process.
  BEGIN_CPP11
    return cpp11::as_sexp(rp_ranks(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<int>>(threads)));
  // Catches what was thrown and raises the R error only after the C++ objects are destroyed. R's
  // errors are long jumps that skip destructors, so raising one earlier would leak the matrices
  // and result vectors.
  END_CPP11
}
// This declaration is repeated by hand, so change it together with the definition. Different
// parameter types fail at link or load time, but a different return type goes unnoticed, as the
// mangled name leaves it out.
cpp11::doubles rp_fixed_pairs(cpp11::list input, double rd_threshold, int threads);
extern "C" SEXP _rankpair_rp_fixed_pairs(SEXP input, SEXP rd_threshold, SEXP threads) {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_fixed_pairs(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<double>>(rd_threshold), cpp11::as_cpp<cpp11::decay_t<int>>(threads)));
  END_CPP11
}
// The bins come back as one flat vector, five per entry: bin 3 of entry 2 (both from 0) sits at 2
// * 5 + 3 = 13.
cpp11::list rp_md(cpp11::list input, double rd_threshold, int threads);
extern "C" SEXP _rankpair_rp_md(SEXP input, SEXP rd_threshold, SEXP threads) {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_md(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<double>>(rd_threshold), cpp11::as_cpp<cpp11::decay_t<int>>(threads)));
  END_CPP11
}
cpp11::list rp_reversals(cpp11::list input, double rd_threshold, double dd_threshold, bool strong, int threads, cpp11::logicals keep, int top);
// `keep` must be a logical vector even when nothing is filtered: logical(0) converts, NULL does
// not. A positive `top` bounds the result: 4 groups make 6 group pairs, so top = 10 returns at
// most 60 rows.
extern "C" SEXP _rankpair_rp_reversals(SEXP input, SEXP rd_threshold, SEXP dd_threshold, SEXP strong, SEXP threads, SEXP keep, SEXP top) {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_reversals(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<double>>(rd_threshold), cpp11::as_cpp<cpp11::decay_t<double>>(dd_threshold), cpp11::as_cpp<cpp11::decay_t<bool>>(strong), cpp11::as_cpp<cpp11::decay_t<int>>(threads), cpp11::as_cpp<cpp11::decay_t<cpp11::logicals>>(keep), cpp11::as_cpp<cpp11::decay_t<int>>(top)));
  END_CPP11
}
cpp11::list rp_participation(cpp11::list input, double rd_threshold, double dd_threshold, bool strong, int threads, bool all);
// `all` sets the result's size: with 100 genes and 3 groups, hence 3 group pairs, TRUE gives 300
// rows.
extern "C" SEXP _rankpair_rp_participation(SEXP input, SEXP rd_threshold, SEXP dd_threshold, SEXP strong, SEXP threads, SEXP all) {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_participation(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<double>>(rd_threshold), cpp11::as_cpp<cpp11::decay_t<double>>(dd_threshold), cpp11::as_cpp<cpp11::decay_t<bool>>(strong), cpp11::as_cpp<cpp11::decay_t<int>>(threads), cpp11::as_cpp<cpp11::decay_t<bool>>(all)));
  END_CPP11
}
cpp11::doubles rp_portrait(cpp11::list input, double rd_threshold, double dd_threshold, bool strong, int threads, int a, int b);
// `a` and `b` pass through 1-based; rp_portrait subtracts the one itself, so shifting them here
// would pick the wrong genes.
extern "C" SEXP _rankpair_rp_portrait(SEXP input, SEXP rd_threshold, SEXP dd_threshold, SEXP strong, SEXP threads, SEXP a, SEXP b) {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_portrait(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<double>>(rd_threshold), cpp11::as_cpp<cpp11::decay_t<double>>(dd_threshold), cpp11::as_cpp<cpp11::decay_t<bool>>(strong), cpp11::as_cpp<cpp11::decay_t<int>>(threads), cpp11::as_cpp<cpp11::decay_t<int>>(a), cpp11::as_cpp<cpp11::decay_t<int>>(b)));
  END_CPP11
}
cpp11::list rp_strict(cpp11::list input, int threads);
extern "C" SEXP _rankpair_rp_strict(SEXP input, SEXP threads) {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_strict(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<int>>(threads)));
  END_CPP11
}
cpp11::list rp_permutations(cpp11::list input, double rd_threshold, double dd_threshold, bool strong, int threads, cpp11::logicals keep, int permutations, double seed);
// `seed` travels as a double because R has no 64-bit integer. Whole numbers from 0 to 2^53 arrive
// exactly; a fraction is dropped, so 12.7 seeds like 12.
extern "C" SEXP _rankpair_rp_permutations(SEXP input, SEXP rd_threshold, SEXP dd_threshold, SEXP strong, SEXP threads, SEXP keep, SEXP permutations, SEXP seed) {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_permutations(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<double>>(rd_threshold), cpp11::as_cpp<cpp11::decay_t<double>>(dd_threshold), cpp11::as_cpp<cpp11::decay_t<bool>>(strong), cpp11::as_cpp<cpp11::decay_t<int>>(threads), cpp11::as_cpp<cpp11::decay_t<cpp11::logicals>>(keep), cpp11::as_cpp<cpp11::decay_t<int>>(permutations), cpp11::as_cpp<cpp11::decay_t<double>>(seed)));
  END_CPP11
}
cpp11::list rp_relaxed(cpp11::list input, int threads, cpp11::logicals keep, double alpha, double fdr, bool list);
// `alpha` and `fdr` are neighbours of the same type, so swapping them would compile silently. With
// `list` false the pairs element is still returned, with zero-length columns.
extern "C" SEXP _rankpair_rp_relaxed(SEXP input, SEXP threads, SEXP keep, SEXP alpha, SEXP fdr, SEXP list) {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_relaxed(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(input), cpp11::as_cpp<cpp11::decay_t<int>>(threads), cpp11::as_cpp<cpp11::decay_t<cpp11::logicals>>(keep), cpp11::as_cpp<cpp11::decay_t<double>>(alpha), cpp11::as_cpp<cpp11::decay_t<double>>(fdr), cpp11::as_cpp<cpp11::decay_t<bool>>(list)));
  END_CPP11
}
cpp11::r_string rp_version();
extern "C" SEXP _rankpair_rp_version() {
  BEGIN_CPP11
    return cpp11::as_sexp(rp_version());
  END_CPP11
}

extern "C" {
// The DL_FUNC cast erases the signature, so the compiler cannot check the last number. It must
// equal the wrapper's count of SEXP parameters, since R checks calls against it. The NULL row ends
// the table; R reads until it finds it.
static const R_CallMethodDef CallEntries[] = {
    {"_rankpair_rp_fixed_pairs",   (DL_FUNC) &_rankpair_rp_fixed_pairs,   3},
    {"_rankpair_rp_md",            (DL_FUNC) &_rankpair_rp_md,            3},
    {"_rankpair_rp_participation", (DL_FUNC) &_rankpair_rp_participation, 6},
    {"_rankpair_rp_permutations",  (DL_FUNC) &_rankpair_rp_permutations,  8},
    {"_rankpair_rp_portrait",      (DL_FUNC) &_rankpair_rp_portrait,      7},
    {"_rankpair_rp_ranks",         (DL_FUNC) &_rankpair_rp_ranks,         2},
    {"_rankpair_rp_relaxed",       (DL_FUNC) &_rankpair_rp_relaxed,       6},
    {"_rankpair_rp_reversals",     (DL_FUNC) &_rankpair_rp_reversals,     7},
    {"_rankpair_rp_strict",        (DL_FUNC) &_rankpair_rp_strict,        2},
    {"_rankpair_rp_version",       (DL_FUNC) &_rankpair_rp_version,       0},
    {NULL, NULL, 0}
};
}

// R finds this function by name when it loads the library, so the part after R_init_ must match
// the library's name. The attribute keeps it exported when symbols are hidden by default.
extern "C" attribute_visible void R_init_rankpair(DllInfo* dll){
  // The NULLs stand for the .C, .Fortran and .External tables; only .Call routines exist here.
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  // Makes .Call refuse a routine named by a string, so R code must use the registered symbol
  // objects.
  R_forceSymbols(dll, TRUE);
}
