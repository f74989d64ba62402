// A fault injector for the tests, loaded with LD_PRELOAD: every rename waits
// LUMENFOLD_SLOW_RENAME_US microseconds (50 ms when unset) before it is done, so that a
// test sees what concurrent runs do between one rename and the next.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const char* us = getenv("LUMENFOLD_SLOW_RENAME_US");
    usleep(us ? (useconds_t)atoi(us) : 50000);
    return real(from, to);
}
