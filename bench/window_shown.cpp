// Starts a program and prints the milliseconds from just before its start to the first map
// of a top-level window that carries its process id (_NET_WM_PID), then ends it. The start-up
// benchmark times the program and the bare window with it, so both are seen the same way.
// With --cpu first, it prints also the processor time the program's main thread had used by
// then (from /proc/PID/schedstat), which a loaded machine stretches far less than the wall
// time.
//   window_shown [--cpu] program [arguments]        (on $DISPLAY, no window manager needed)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long windowPid(Display* display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = *reinterpret_cast<long*>(data); // Xlib hands 32-bit items over as longs
    if (data)
        XFree(data);
    return pid;
}

// Nanoseconds on the processor of the process's main thread; -1 when unknown.
double cpuMs(pid_t child)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", int(child));
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return -1;
    unsigned long long ns = 0;
    const bool read = std::fscanf(file, "%llu", &ns) == 1;
    std::fclose(file);
    return read ? double(ns) / 1e6 : -1;
}

int stop(pid_t child, int code)
{
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool withCpu = argc > 1 && std::strcmp(argv[1], "--cpu") == 0;
    if (withCpu) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_shown [--cpu] program [arguments]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_shown: no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    XSync(display, False);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (child < 0)
        return 2;

    const Clock::time_point deadline = start + std::chrono::seconds(60);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify &&
                windowPid(display, event.xmap.window, pidAtom) == child) {
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (withCpu)
                    std::printf("%.1f %.1f\n", ms, cpuMs(child));
                else
                    std::printf("%.1f\n", ms);
                return stop(child, 0);
            }
        }
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "window_shown: %s ended without a window\n", argv[1]);
            return 1;
        }
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "window_shown: no window of %s within 60 s\n", argv[1]);
            return stop(child, 1);
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 50);
    }
}
