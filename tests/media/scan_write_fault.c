/* Preloaded into a start of the program for the registry tests: the
 * library's writes of the codec scan's file (a name with ".scan-", opened
 * for writing by fopen) go through a stream of this file's own, whose
 * KE_FAIL_SCAN_WRITE-th write fails with ENOSPC, as a full disk would fail
 * it; the library's stdio then drops that buffer, as it does for a real
 * one. Each stream's count of writes, and whether one was failed, is
 * appended to KE_SCAN_WRITES_LOG when the stream closes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int g_calls;

struct Sink {
    int fd;
    int failed;
    char buffer[4096];
};

static ssize_t SinkWrite(void* c, const char* buf, size_t n) {
    struct Sink* s = c;
    const char* at = getenv("KE_FAIL_SCAN_WRITE");
    if (at && ++g_calls == atoi(at)) {
        s->failed = 1;
        errno = ENOSPC;
        return -1;
    }
    size_t put = 0;
    while (put < n) {
        const ssize_t w = write(s->fd, buf + put, n - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return put ? (ssize_t)put : -1;
        put += (size_t)w;
    }
    return (ssize_t)n;
}

static int SinkClose(void* c) {
    struct Sink* s = c;
    const char* log = getenv("KE_SCAN_WRITES_LOG");
    if (log) {
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[64];
            const int n = snprintf(line, sizeof line, "writes=%d failed=%d\n", g_calls, s->failed);
            if (n > 0) (void)!write(fd, line, (size_t)n);
            close(fd);
        }
    }
    const int rc = close(s->fd);
    /* The stream's buffer lives in the sink: glibc is done with it. */
    free(s);
    return rc;
}

static FILE* Open(const char* path, const char* mode, const char* real) {
    if (path && mode && mode[0] == 'w' && strstr(path, ".scan-")) {
        struct Sink* s = calloc(1, sizeof *s);
        if (!s) return NULL;
        s->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (s->fd < 0) {
            free(s);
            return NULL;
        }
        cookie_io_functions_t io = {NULL, SinkWrite, NULL, SinkClose};
        FILE* f = fopencookie(s, mode, io);
        // Blocks of a file system's size, as the library's stream writes
        // a file.
        if (f) setvbuf(f, s->buffer, _IOFBF, sizeof s->buffer);
        return f;
    }
    FILE* (*next)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, real);
    return next ? next(path, mode) : NULL;
}

FILE* fopen(const char* path, const char* mode) { return Open(path, mode, "fopen"); }
FILE* fopen64(const char* path, const char* mode) { return Open(path, mode, "fopen64"); }
