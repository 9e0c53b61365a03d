/* The floor of a second-launch hand-off: connect to the running instance's
 * socket and write the message a second launch sends (working folder, two
 * zero bytes, the arguments joined by zero bytes), then exit. Nothing else. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SOCKET [ARGS...]\n", argv[0]);
        return 2;
    }
    char message[8192];
    size_t n = 0;
    if (!getcwd(message, sizeof message - 2))
        message[0] = '\0';
    n = strlen(message);
    message[n++] = '\0';
    message[n++] = '\0';
    for (int i = 0; i < argc; ++i) {
        if (i == 1)
            continue; /* the socket path is ours, not the launch's */
        size_t len = strlen(argv[i]);
        if (n + len + 1 > sizeof message)
            return 3;
        if (i > 0)
            message[n++] = '\0';
        memcpy(message + n, argv[i], len);
        n += len;
    }
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        return 1;
    if (send(fd, message, n, MSG_NOSIGNAL) != (ssize_t)n)
        return 1;
    close(fd);
    return 0;
}
