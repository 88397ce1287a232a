// Whole-file loading.
#include "slurp.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

int64_t fload_blob(const char *path, void **pp)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    if (!pp) {
        fclose(f);
        return 0;
    }
    struct stat st;
    const int64_t size = (stat(path, &st) == 0 && st.st_size > 0) ? (int64_t)st.st_size : 0;
    const size_t want = (size_t)size;
    // Without a block the destination stays as it was: the caller sees a
    // null pointer after a positive size as a failed load.
    void *blk = malloc(want);
    if (blk) {
        // One fread normally delivers everything; it comes up short only on
        // an error or the end of the file, so stop at the first empty read.
        size_t got = 0;
        while (got < want) {
            const size_t r = fread((char *)blk + got, 1, want - got, f);
            if (r == 0)
                break;
            got += r;
        }
        if (got == want)
            *pp = blk;
        else
            free(blk);
    }
    fclose(f);
    return size;
}
