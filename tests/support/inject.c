/* Failure injection for the command-line tests, loaded with LD_PRELOAD.
 * RP_INJECT says what fails:
 *   tmpfile        tmpfile() finds no room for a temporary file (EMFILE)
 *   readback       reading back from a temporary file comes up short (EIO)
 *   write          writing to a temporary file finds no space (ENOSPC)
 *   calloc:BYTES   calloc() of BYTES or more finds no memory (ENOMEM)
 *   memalign:BYTES posix_memalign() of BYTES or more finds no memory (the
 *                  engine's working memory)
 *   malloc:BYTES   malloc() of BYTES or more finds no memory (operator new
 *                  then throws std::bad_alloc), on any thread
 *   thread-malloc:BYTES  the same, and posix_memalign() of BYTES or more,
 *                  on threads other than the main one only (the workers of
 *                  a parallel region and their aligned buffers)
 * Without RP_INJECT everything passes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static const char *mode(void)
{
    const char *m = getenv("RP_INJECT");
    return m ? m : "";
}

static FILE *temporary; /* the last temporary file handed out */

FILE *tmpfile(void)
{
    static FILE *(*next)(void);
    if (strcmp(mode(), "tmpfile") == 0) {
        errno = EMFILE;
        return NULL;
    }
    if (!next)
        next = (FILE * (*)(void)) dlsym(RTLD_NEXT, "tmpfile");
    temporary = next();
    return temporary;
}

size_t fread(void *ptr, size_t size, size_t n, FILE *stream)
{
    static size_t (*next)(void *, size_t, size_t, FILE *);
    if (!next)
        next = (size_t(*)(void *, size_t, size_t, FILE *))dlsym(RTLD_NEXT, "fread");
    if (stream == temporary && stream && strcmp(mode(), "readback") == 0 && n > 0) {
        errno = EIO;
        return next(ptr, size, n - 1, stream);
    }
    return next(ptr, size, n, stream);
}

size_t fwrite(const void *ptr, size_t size, size_t n, FILE *stream)
{
    static size_t (*next)(const void *, size_t, size_t, FILE *);
    if (!next)
        next = (size_t(*)(const void *, size_t, size_t, FILE *))dlsym(RTLD_NEXT, "fwrite");
    if (temporary && stream == temporary && strcmp(mode(), "write") == 0 && n > 0) {
        errno = ENOSPC;
        return 0;
    }
    return next(ptr, size, n, stream);
}

/* dlsym may itself call calloc before the real one is known: those few
 * bytes come from here and are never freed. */
static char boot[1 << 14];
static size_t boot_used;

void *calloc(size_t n, size_t size)
{
    static void *(*next)(size_t, size_t);
    static int resolving;
    if (!next) {
        if (resolving) {
            const size_t want = (n * size + 15) & ~(size_t)15;
            if (boot_used + want > sizeof boot)
                return NULL;
            void *p = boot + boot_used;
            boot_used += want;
            return p; /* static storage: already zero */
        }
        resolving = 1;
        next = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
        resolving = 0;
    }
    const char *m = mode();
    if (strncmp(m, "calloc:", 7) == 0 && n && size && n * size >= strtoull(m + 7, NULL, 10)) {
        errno = ENOMEM;
        return NULL;
    }
    return next(n, size);
}

int posix_memalign(void **p, size_t alignment, size_t n)
{
    static int (*next)(void **, size_t, size_t);
    if (!next)
        next = (int (*)(void **, size_t, size_t))dlsym(RTLD_NEXT, "posix_memalign");
    const char *m = mode();
    if (strncmp(m, "memalign:", 9) == 0 && n >= strtoull(m + 9, NULL, 10))
        return ENOMEM;
    /* A worker's aligned buffers fail with its mallocs. */
    if (strncmp(m, "thread-malloc:", 14) == 0 && n >= strtoull(m + 14, NULL, 10) && syscall(SYS_gettid) != getpid())
        return ENOMEM;
    return next(p, alignment, n);
}

#ifndef RP_INJECT_NO_MALLOC
/* Under the sanitizers, whose runtime owns malloc, the library leaves it
 * alone (the tests that need malloc: or thread-malloc: skip there). */

/* glibc's own entry point: no dlsym, which may itself allocate. */
extern void *__libc_malloc(size_t);

void *malloc(size_t n)
{
    /* Read once: 0 passes everything, else the smallest size that fails. */
    static size_t limit = (size_t)-1;
    static int workers_only;
    if (limit == (size_t)-1) {
        const char *m = mode();
        size_t l = 0;
        if (strncmp(m, "malloc:", 7) == 0)
            l = strtoull(m + 7, NULL, 10);
        else if (strncmp(m, "thread-malloc:", 14) == 0) {
            l = strtoull(m + 14, NULL, 10);
            workers_only = 1;
        }
        limit = l;
    }
    if (limit && n >= limit && (!workers_only || syscall(SYS_gettid) != getpid())) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(n);
}
#endif

