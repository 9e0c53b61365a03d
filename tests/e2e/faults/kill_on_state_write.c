/* LD_PRELOAD shim: the process is killed (SIGKILL, as a power cut or the OOM
 * killer would end it) on its first write to any file whose name begins with
 * ".window-state.json", the state file itself or a file beside it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static int is_state_file(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    const char* name = strrchr(target, '/');
    return name && strncmp(name + 1, ".window-state.json", 18) == 0;
}

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (is_state_file(fd))
        kill(getpid(), SIGKILL);
    return real(fd, buf, count);
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    static ssize_t (*real)(int, const struct iovec*, int);
    if (!real)
        real = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
    if (is_state_file(fd))
        kill(getpid(), SIGKILL);
    return real(fd, iov, iovcnt);
}
