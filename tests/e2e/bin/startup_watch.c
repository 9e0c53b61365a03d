/* Watches the X root window for start-up notification messages
 * (_NET_STARTUP_INFO_BEGIN / _NET_STARTUP_INFO, 20 bytes a piece) the way a
 * launcher does, and prints each complete message on a line of its own.
 * Prints "ready" once it listens; exits after SECONDS. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 20;
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy)
        return 2;
    Atom begin = XInternAtom(dpy, "_NET_STARTUP_INFO_BEGIN", False);
    Atom more = XInternAtom(dpy, "_NET_STARTUP_INFO", False);
    XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
    XSync(dpy, False);
    printf("ready\n");
    fflush(stdout);
    char message[4096];
    size_t used = 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != ClientMessage || ev.xclient.format != 8)
                continue;
            if (ev.xclient.message_type == begin)
                used = 0;
            else if (ev.xclient.message_type != more)
                continue;
            for (int i = 0; i < 20 && used < sizeof message - 1; ++i) {
                char c = ev.xclient.data.b[i];
                if (c == '\0') {
                    message[used] = '\0';
                    printf("%s\n", message);
                    fflush(stdout);
                    used = 0;
                    break;
                }
                message[used++] = c;
            }
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        double left = seconds - (now.tv_sec - start.tv_sec) - (now.tv_nsec - start.tv_nsec) / 1e9;
        if (left <= 0)
            return 0;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(dpy), &fds);
        struct timeval tv = {0, 100000};
        select(ConnectionNumber(dpy) + 1, &fds, NULL, NULL, &tv);
    }
}
