// The names of the instruction sets and the cap from the environment; the
// targets this processor runs are listed with the tables they choose from,
// in directions.cpp.
#include "engine/dispatch.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include "hwy/targets.h"

namespace rp::engine {

namespace {

// Highway's targets for this architecture, best (lowest bit) first, and
// their names in lower case.
struct names_t {
    int n = 0;
    int64_t target[64];
    char name[64][16];
    names_t()
    {
        for (int b = 0; b < 63; b++) {
            const int64_t t = (int64_t)1 << b;
            const char *s = hwy::TargetName(t);
            if (!strcmp(s, "Unknown"))
                continue;
            target[n] = t;
            size_t i = 0;
            for (; s[i] && i + 1 < sizeof name[n]; i++)
                name[n][i] = (char)tolower((unsigned char)s[i]);
            name[n][i] = 0;
            n++;
        }
    }
};
const names_t NAMES;

} // namespace

const char *_target_name(int64_t target)
{
    for (int i = 0; i < NAMES.n; i++)
        if (NAMES.target[i] == target)
            return NAMES.name[i];
    return "unknown";
}

int64_t _target_from_name(const char *name)
{
    for (int i = 0; i < NAMES.n; i++)
        if (!strcasecmp(NAMES.name[i], name))
            return NAMES.target[i];
    return 0;
}

std::string _target_names()
{
    std::string s;
    for (int i = 0; i < NAMES.n; i++)
        s += (i ? ", " : "") + std::string(NAMES.name[i]);
    return s;
}

bool _simd_cap_from_env(int64_t *cap, std::string *why)
{
    *cap = 0;
    const char *v = getenv("RANKPAIR_SIMD");
    if (!v || !*v)
        return true;
    *cap = _target_from_name(v);
    if (!*cap)
        *why = "RANKPAIR_SIMD=" + std::string(v) + " names no instruction set; use one of: " + _target_names() + "\n";
    return *cap != 0;
}

} // namespace rp::engine
