/* Preloaded into a program under test: the process kills itself with SIGKILL
 * - just before its n-th file deletion (counted from 0 over remove(), unlink()
 *   and unlinkat()), n given by JXBOX_TEST_KILL_AT_DELETE;
 * - just before its n-th rename of a path whose text holds a given part
 *   (counted from 0 over rename(), renameat() and renameat2()), given by
 *   JXBOX_TEST_KILL_AT_RENAME as "part:n". A file written to a temporary name
 *   and renamed into place is then complete but still under its temporary name.
 * Kills a program at a chosen point of its work without any hook in its code.
 * With JXBOX_TEST_FS_LOG naming a file, each rename ("rename <from>", before
 * it is made) and each file-system flush ("syncfs", once it has returned) is
 * also appended to that file as one line, so that a test can see their
 * order. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long counter = 0;
static long rename_counter = 0;

static void maybe_die(void) {
    const char* at = getenv("JXBOX_TEST_KILL_AT_DELETE");
    if (at && *at && counter++ == atol(at)) raise(SIGKILL);
}

static void log_line(const char* what, const char* name) {
    const char* path = getenv("JXBOX_TEST_FS_LOG");
    if (!path || !*path) return;
    char line[4096];
    const int n = snprintf(line, sizeof line, "%s %s\n", what, name ? name : "");
    if (n <= 0 || (size_t)n >= sizeof line) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, (size_t)n) < 0) { /* the log is best effort */ }
    close(fd);
}

static void maybe_die_renaming(const char* from) {
    log_line("rename", from);
    const char* wanted = getenv("JXBOX_TEST_KILL_AT_RENAME");
    if (!wanted || !*wanted || !from) return;
    const char* colon = strrchr(wanted, ':');
    if (!colon) return;
    char part[256];
    size_t len = (size_t)(colon - wanted);
    if (len == 0 || len >= sizeof part) return;
    memcpy(part, wanted, len);
    part[len] = '\0';
    if (!strstr(from, part)) return;
    if (rename_counter++ == atol(colon + 1)) raise(SIGKILL);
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

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*) = NULL;
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    maybe_die_renaming(from);
    return real(from, to);
}

int renameat(int from_fd, const char* from, int to_fd, const char* to) {
    static int (*real)(int, const char*, int, const char*) = NULL;
    if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    maybe_die_renaming(from);
    return real(from_fd, from, to_fd, to);
}

int renameat2(int from_fd, const char* from, int to_fd, const char* to, unsigned int flags) {
    static int (*real)(int, const char*, int, const char*, unsigned int) = NULL;
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    maybe_die_renaming(from);
    return real(from_fd, from, to_fd, to, flags);
}

int syncfs(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    const int r = real(fd);
    log_line("syncfs", "");
    return r;
}
