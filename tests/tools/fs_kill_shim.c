/* Preloaded into a program under test: the process kills itself with SIGKILL
 * just before its n-th change of the file system below a folder (counted from
 * 0 over renames, deletions, hard links and folder creations and removals),
 * n given by JXBOX_TEST_KILL_AT_CHANGE and the folder by
 * JXBOX_TEST_KILL_UNDER. Calls relative to a folder descriptor count too.
 * Kills a program at a chosen point of its work without any hook in its
 * code. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long counter = 0;

static int below(int dirfd, const char* path) {
    const char* under = getenv("JXBOX_TEST_KILL_UNDER");
    if (!under || !*under || !path) return 0;
    if (path[0] != '/') return dirfd != AT_FDCWD;
    return strncmp(path, under, strlen(under)) == 0;
}

static void maybe_die(int dirfd, const char* path) {
    const char* at = getenv("JXBOX_TEST_KILL_AT_CHANGE");
    if (!at || !*at || !below(dirfd, path)) return;
    if (counter++ == atol(at)) raise(SIGKILL);
}

#define REAL(name)                          \
    static __typeof__(&name) real = NULL; \
    if (!real) real = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

int rename(const char* from, const char* to) {
    REAL(rename);
    maybe_die(AT_FDCWD, to);
    return real(from, to);
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
    REAL(renameat);
    maybe_die(fd2, to);
    return real(fd1, from, fd2, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
    REAL(renameat2);
    maybe_die(fd2, to);
    return real(fd1, from, fd2, to, flags);
}

int remove(const char* path) {
    REAL(remove);
    maybe_die(AT_FDCWD, path);
    return real(path);
}

int unlink(const char* path) {
    REAL(unlink);
    maybe_die(AT_FDCWD, path);
    return real(path);
}

int unlinkat(int fd, const char* path, int flags) {
    REAL(unlinkat);
    maybe_die(fd, path);
    return real(fd, path, flags);
}

int rmdir(const char* path) {
    REAL(rmdir);
    maybe_die(AT_FDCWD, path);
    return real(path);
}

int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    maybe_die(AT_FDCWD, path);
    return real(path, mode);
}

int mkdirat(int fd, const char* path, mode_t mode) {
    REAL(mkdirat);
    maybe_die(fd, path);
    return real(fd, path, mode);
}

int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
    REAL(linkat);
    maybe_die(fd2, to);
    return real(fd1, from, fd2, to, flags);
}

int link(const char* from, const char* to) {
    REAL(link);
    maybe_die(AT_FDCWD, to);
    return real(from, to);
}
