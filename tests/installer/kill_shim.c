/* Preloaded into a program under test: the process kills itself with SIGKILL
 * just before its n-th file deletion (counted from 0 over remove(), unlink()
 * and unlinkat()), n given by JXBOX_TEST_KILL_AT_DELETE. Kills a program at a
 * chosen point of its work without any hook in its code. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static long counter = 0;

static void maybe_die(void) {
    const char* at = getenv("JXBOX_TEST_KILL_AT_DELETE");
    if (at && *at && counter++ == atol(at)) raise(SIGKILL);
}

int remove(const char* path) {
    static int (*real)(const char*) = NULL;
    if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "remove");
    maybe_die();
    return real(path);
}

int unlink(const char* path) {
    static int (*real)(const char*) = NULL;
    if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    maybe_die();
    return real(path);
}

int unlinkat(int fd, const char* path, int flags) {
    static int (*real)(int, const char*, int) = NULL;
    if (!real) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    maybe_die();
    return real(fd, path, flags);
}
